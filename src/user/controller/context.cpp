/*
 * Sets the shared cancel flag before announcing the cancellation, and stores a job's update source
 * with its trailing slash trimmed.
 */
#include "user/controller/context.hpp"

#include "user/utils.hpp"

namespace vesnor {

void cancel_update(const ControllerContext& context) {
    context.cancel_requested.set();
    send_ui_event(context.ui_events, ui::Status{"Отмена обновления..."});
}

void set_active_update_source(const ControllerContext& context, std::string text) {
    context.job_update_source->set(trim_trailing_slash(text));
}

}  // namespace vesnor
