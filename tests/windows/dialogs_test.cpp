// The progress dialog, the folder picker and the error box on a display (under Wine: Xvfb):
// each is opened, found by its window and closed as a user would, with Cancel
// (the error box with OK).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "desktop/dialogs.hpp"
#include "platform/env.hpp"
#include "desktop/folder_picker.hpp"
#include "desktop/progress_dialog.hpp"
#include "platform/windows/wide.hpp"
#include "support/windows/own_dialogs.hpp"

using namespace vesnor;

namespace {

using vesnor::testing::kDialogBound;

// Wine draws its windows through the X server named by DISPLAY; without one
// it can show none (Windows always has a desktop).
#define REQUIRE_DISPLAY()                                                                                        \
    if (auto display = platform::get_env("DISPLAY"); !display || display->empty())                               \
    GTEST_SKIP() << "no display: DISPLAY is unset, so Wine has no screen to show a window on"

// The test thread learns of the press through this handler alone. The dialog runs on a thread of
// its own, so the flag is atomic.
class CancelRecorder : public desktop::ProgressDialogHandler {
public:
    // The text and the bar position give the open window something to draw; no case checks them.
    bool on_timer(desktop::ProgressDialogView& view) override {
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
    // The skip returns from the test body, so it has to come before the dialog's thread is
    // started.
    REQUIRE_DISPLAY();
    CancelRecorder handler;
    // The flag, the hooks and the handler are used by reference from the other thread. They are
    // declared before the future, whose destructor waits for that thread, so they outlive it.
    std::atomic<bool> shown{false};
    desktop::ProgressDialogHooks hooks;
    hooks.shown = [&] { shown = true; };
    // FindWindowW searches the top-level windows of every process, so the process id in the title
    // keeps a parallel run's dialog from being found instead.
    const std::string title = "Vesnor progress " + std::to_string(GetCurrentProcessId());
    auto dialog = std::async(std::launch::async, [&] {
        return desktop::run_progress_dialog({title, "Установка", "Подготовка"}, handler, hooks);
    });

    const bool on_screen = vesnor::testing::wait_until<base::Status>([&] { return shown.load(); }, dialog);
    // A missing window is only noted here. An assertion at this point would leave the test with
    // the dialog still open, and the future's destructor would wait for it.
    HWND window = on_screen ? FindWindowW(nullptr, platform::win::to_wide(title).c_str()) : nullptr;
    if (window != nullptr) vesnor::testing::press_button(window, IDCANCEL);

    ASSERT_EQ(dialog.wait_for(kDialogBound), std::future_status::ready) << "the dialog is still open";
    base::Status closed = dialog.get();
    // The dialog's own error is checked before the window, so a dialog that could not open reports
    // its reason and not merely that no window was found.
    ASSERT_TRUE(closed.ok()) << closed.error().message();
    ASSERT_TRUE(on_screen);
    ASSERT_NE(window, nullptr) << "no window titled " << title;
    EXPECT_TRUE(handler.cancelled);
}

TEST(WindowsFolderPicker, CancelGivesNoFolder) {
    REQUIRE_DISPLAY();
    auto picker = std::async(std::launch::async, [] { return desktop::pick_folder({}); });

    HWND window = nullptr;
    // The picker gets no title from the test, so its window is looked for by process. The
    // predicate also stores the handle, which the button press needs.
    const bool on_screen = vesnor::testing::wait_until<base::Result<std::optional<std::string>>>(
        [&] { return (window = vesnor::testing::own_dialog_window()) != nullptr; }, picker);
    if (on_screen) vesnor::testing::press_button(window, IDCANCEL);

    ASSERT_EQ(picker.wait_for(kDialogBound), std::future_status::ready) << "the picker is still open";
    auto picked = picker.get();
    ASSERT_TRUE(picked.ok()) << picked.error().message();
    ASSERT_TRUE(on_screen) << "no dialog window of this process";
    // Cancel is an answer and not an error: the result is ok and holds an empty optional.
    EXPECT_EQ(*picked, std::nullopt);
}

TEST(WindowsErrorBox, ShowsItsTextAndReturnsOnOk) {
    REQUIRE_DISPLAY();
    const std::string text = "Не удалось подготовить WebView2.\n\nЗагрузка отменена.";
    auto message = vesnor::testing::answer_message_box([&] { desktop::show_error_message_box("Launcher", text); });
    ASSERT_TRUE(message) << "no message box of this process";
    EXPECT_EQ(*message, text);
}
