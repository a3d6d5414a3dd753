#pragma once
// A modal progress dialog without an owner window: a title, a main line, a
// content text, a progress bar (0-100) and one Cancel button. A timer asks
// the handler about every 200 ms what to show and whether to close; the
// Cancel button, Esc and the window's close box all ask the handler whether
// the dialog may close. Windows: TaskDialogIndirect (comctl32 version 6);
// Linux: a GTK dialog with a 200 ms GLib timer.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace vesnor::desktop {

struct ProgressDialogTexts {
    std::string title;
    std::string instruction;  // the main line
    std::string content;      // the first content text
};

struct ProgressDialogView {
    std::string content;
    std::uint32_t bar_position = 0;  // 0 to 100
    bool cancel_enabled = true;
    bool operator==(const ProgressDialogView&) const = default;
};

class ProgressDialogHandler {
public:
    virtual ~ProgressDialogHandler() = default;
    // A timer tick: true to close the dialog now (it then asks on_cancel, as a
    // click would); otherwise `view` is what to show.
    virtual bool on_timer(ProgressDialogView& view) = 0;
    // Cancel, Esc or the close box: true lets the dialog close.
    virtual bool on_cancel() = 0;
};

// For tests: called on the dialog's thread once the window is on screen, and
// after each tick that redrew it, with what the widgets now show.
struct ProgressDialogHooks {
    std::function<void()> shown{};
    std::function<void(const ProgressDialogView& drawn)> drawn{};
};

// Runs the dialog on the calling thread until it closes. An error when the
// dialog cannot be shown (Windows: the failure code's text; Linux: no display).
base::Status run_progress_dialog(const ProgressDialogTexts& texts, ProgressDialogHandler& handler,
                           const ProgressDialogHooks& hooks = {});

}  // namespace vesnor::desktop
