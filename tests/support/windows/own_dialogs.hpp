#pragma once
// Finding and answering this process's own dialog windows, as a user at the
// screen would: the Windows tests' way to close a modal box that waits.
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/windows/wide.hpp"

namespace vesnor::testing {

inline constexpr auto kDialogBound = std::chrono::seconds(60);

// Waits until `ready` holds or `task` has ended; false when neither came within the bound.
template <class T>
bool wait_until(const std::function<bool()>& ready, std::future<T>& task) {
    const auto deadline = std::chrono::steady_clock::now() + kDialogBound;
    while (!ready()) {
        if (task.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// A visible top-level dialog window of this process, or nullptr.
inline HWND own_dialog_window() {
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

// A button pressed: what the button sends its dialog.
inline void press_button(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Runs `show`, which opens a message box and waits for its answer, and
// presses OK once the box is on screen. The box's message, or nullopt when
// no box appeared while `show` ran.
inline std::optional<std::string> answer_message_box(const std::function<void()>& show) {
    auto shown = std::async(std::launch::async, show);
    HWND box = nullptr;
    std::optional<std::string> message;
    if (wait_until<void>([&] { return (box = own_dialog_window()) != nullptr; }, shown)) {
        wchar_t text[4096] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 4096);  // the box's message is its static item 0xFFFF
        message = platform::win::to_utf8(text);
        press_button(box, IDOK);
    }
    shown.get();
    return message;
}

}  // namespace vesnor::testing
