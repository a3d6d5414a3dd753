/*
 * Shows a task dialog with a progress bar and a Cancel button, and lets a handler drive it.
 * run_progress_dialog looks up TaskDialogIndirect, fills its configuration and blocks until the
 * dialog closes. Meanwhile on_notification receives the dialog's events along with a pointer to
 * the Dialog on that stack frame: timer ticks fetch a fresh view from the handler, and a button
 * click asks it whether the dialog may close.
 */
#include <windows.h>
#include <commctrl.h>

#include "desktop/progress_dialog.hpp"
#include "platform/windows/hresult_text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::desktop {
namespace {

struct Dialog {
    // Borrowed from the caller, as is hooks; both must outlive the blocking call.
    ProgressDialogHandler* handler = nullptr;
    const ProgressDialogHooks* hooks = nullptr;
    std::wstring content;  // kept alive while the dialog may read it
};

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

void on_timer(HWND window, Dialog& d) {
    ProgressDialogView view;
    // True ends the run: this view is not drawn.
    if (d.handler->on_timer(view)) {
        // The click comes back as TDN_BUTTON_CLICKED, where the handler lets the dialog close.
        SendMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
        return;
    }
    d.content = platform::win::to_wide(view.content);
    SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_CONTENT, reinterpret_cast<LPARAM>(d.content.c_str()));
    // No range is set, so the position is on the default scale of 0 to 100; 50 fills half the bar.
    SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(view.bar_position), 0);
    SendMessageW(window, TDM_ENABLE_BUTTON, IDCANCEL, view.cancel_enabled ? TRUE : FALSE);
    if (d.hooks->drawn) d.hooks->drawn(view);
}

HRESULT CALLBACK on_notification(HWND window, UINT code, WPARAM, LPARAM, LONG_PTR data) {
    auto& d = *reinterpret_cast<Dialog*>(data);
    switch (code) {
        case TDN_CREATED:
            if (d.hooks->shown) d.hooks->shown();
            return S_OK;
        case TDN_TIMER:
            on_timer(window, d);
            return S_OK;
        case TDN_BUTTON_CLICKED:
            // S_FALSE keeps the dialog open. The button id is not examined because Cancel is the
            // one button; Esc and the close box arrive as the same click.
            return d.handler->on_cancel() ? S_OK : S_FALSE;
        default:
            return S_OK;
    }
}

// TaskDialogIndirect exists only in comctl32 version 6; looked up so that an
// older library is a reported failure rather than a missing import at start.
TaskDialogIndirectFn task_dialog_indirect() {
    // The module is not released here, so the returned function pointer stays valid.
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    if (comctl == nullptr) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

}  // namespace

base::Status run_progress_dialog(const ProgressDialogTexts& texts, ProgressDialogHandler& handler,
                           const ProgressDialogHooks& hooks) {
    TaskDialogIndirectFn show = task_dialog_indirect();
    // GetLastError must be read before another call can overwrite the lookup's error.
    if (show == nullptr) return base::Error(platform::win::hresult_text(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()))));

    Dialog d;
    d.handler = &handler;
    d.hooks = &hooks;
    std::wstring title = platform::win::to_wide(texts.title);
    std::wstring instruction = platform::win::to_wide(texts.instruction);
    std::wstring content = platform::win::to_wide(texts.content);

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER;
    config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
    // The configuration holds raw pointers, so the strings above must live until show() returns.
    config.pszWindowTitle = title.c_str();
    config.pszMainInstruction = instruction.c_str();
    config.pszContent = content.c_str();
    config.pfCallback = &on_notification;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&d);
    HRESULT hr = show(&config, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return base::Error(platform::win::hresult_text(static_cast<std::uint32_t>(hr)));
    return {};
}

}  // namespace vesnor::desktop
