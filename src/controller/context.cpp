/*
 * Decides which queued window events a newer one may replace, and holds the two small helpers that
 * act on the shared context for cancelling and for switching the update source.
 */
#include "controller/context.hpp"

#include <variant>

#include "settings/utils.hpp"

namespace vesnor::controller {

namespace {

bool shows_latest_only(const UiEvent& event) {
    return std::holds_alternative<ui::Status>(event) || std::holds_alternative<ui::Progress>(event);
}

}  // namespace

base::rt::Supersedes ui_event_supersedes(const UiEvent& queued, const UiEvent& sent) {
    if (!shows_latest_only(queued) || !shows_latest_only(sent)) return base::rt::Supersedes::No;
    // With Status A and Progress queued, a new Status B passes over the Progress and replaces A.
    return queued.index() == sent.index() ? base::rt::Supersedes::Replaces : base::rt::Supersedes::Passes;
}

void cancel_update(const ControllerContext& context) {
    context.cancel_requested.set();
    send_ui_event(context.ui_events, ui::Status{base::notice_text("launcherCancellingStatus")});
}

void set_active_update_source(const ControllerContext& context, std::string text) {
    context.job_update_source->set(settings::trim_trailing_slash(text));
}

}  // namespace vesnor::controller
