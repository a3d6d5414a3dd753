// The progress dialog and the folder picker on a display (under Wine: Xvfb):
// each is opened, found by its window and closed as a user would, with Cancel.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/env.hpp"
#include "platform/folder_picker.hpp"
#include "platform/progress_dialog.hpp"
#include "platform/windows/wide.hpp"

using namespace vesnor;

namespace {

constexpr auto kBound = std::chrono::seconds(60);

// Wine draws its windows through the X server named by DISPLAY; without one
// it can show none (Windows always has a desktop).
#define REQUIRE_DISPLAY()                                                                                        \
    if (auto display = platform::get_env("DISPLAY"); !display || display->empty())                               \
    GTEST_SKIP() << "no display: DISPLAY is unset, so Wine has no screen to show a window on"

// Waits until `ready` holds or `task` has ended; false when neither came within the bound.
template <class T>
bool wait_until(const std::function<bool()>& ready, std::future<T>& task) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!ready()) {
        if (task.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// A visible top-level dialog window of this process, or nullptr.
HWND own_dialog_window() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, 64);
            if (process != GetCurrentProcessId() || !IsWindowVisible(window) || std::wstring(class_name) != L"#32770") {
                return TRUE;
            }
            reinterpret_cast<Search*>(param)->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The Cancel button pressed: what the button sends its dialog.
void press_cancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

class CancelRecorder : public platform::ProgressDialogHandler {
public:
    bool on_timer(platform::ProgressDialogView& view) override {
        view.content = "Загрузка файлов";
        view.bar_position = 40;
        return false;
    }
    bool on_cancel() override {
        cancelled = true;
        return true;
    }
    std::atomic<bool> cancelled{false};
};

}  // namespace

TEST(WindowsProgressDialog, CancelClosesItAndTheHandlerSeesIt) {
    REQUIRE_DISPLAY();
    CancelRecorder handler;
    std::atomic<bool> shown{false};
    platform::ProgressDialogHooks hooks;
    hooks.shown = [&] { shown = true; };
    const std::string title = "Vesnor progress " + std::to_string(GetCurrentProcessId());
    auto dialog = std::async(std::launch::async, [&] {
        return platform::run_progress_dialog({title, "Установка", "Подготовка"}, handler, hooks);
    });

    const bool on_screen = wait_until<Status>([&] { return shown.load(); }, dialog);
    HWND window = on_screen ? FindWindowW(nullptr, platform::win::to_wide(title).c_str()) : nullptr;
    if (window != nullptr) press_cancel(window);

    ASSERT_EQ(dialog.wait_for(kBound), std::future_status::ready) << "the dialog is still open";
    Status closed = dialog.get();
    ASSERT_TRUE(closed.ok()) << closed.error().message();
    ASSERT_TRUE(on_screen);
    ASSERT_NE(window, nullptr) << "no window titled " << title;
    EXPECT_TRUE(handler.cancelled);
}

TEST(WindowsFolderPicker, CancelGivesNoFolder) {
    REQUIRE_DISPLAY();
    auto picker = std::async(std::launch::async, [] { return platform::pick_folder({}); });

    HWND window = nullptr;
    const bool on_screen = wait_until<Result<std::optional<std::string>>>(
        [&] { return (window = own_dialog_window()) != nullptr; }, picker);
    if (on_screen) press_cancel(window);

    ASSERT_EQ(picker.wait_for(kBound), std::future_status::ready) << "the picker is still open";
    auto picked = picker.get();
    ASSERT_TRUE(picked.ok()) << picked.error().message();
    ASSERT_TRUE(on_screen) << "no dialog window of this process";
    EXPECT_EQ(*picked, std::nullopt);
}
