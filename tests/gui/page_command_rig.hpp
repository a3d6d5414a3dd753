#pragma once
// What a test of the page-message handler wires up: English settings and
// texts, the controller's command and event channels, and the scripts the
// page got. Messages go in as the page posts them.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "support/queued.hpp"
#include "gui/page_commands.hpp"

namespace vesnor::test {

struct PageCommandRig {
    std::pair<controller::CommandSender, controller::CommandReceiver> commands = base::rt::channel<controller::ControllerCommand>();
    std::pair<controller::UiEventSender, controller::UiEventReceiver> events = base::rt::channel<controller::UiEvent>();
    gui::WindowCells cells;
    gui::PageCommandContext ctx;
    std::vector<std::string> scripts;

    PageCommandRig() {
        settings::LauncherSettings settings;
        settings.language = "en";
        ctx.settings = std::make_shared<settings::SharedSettings>(settings);
        cells.ui_language = "en";
        ctx.commands = commands.first;
        ctx.ui_events = events.first;
        ctx.host.run_script = [this](const std::string& script) { scripts.push_back(script); };
    }
    PageCommandRig(const PageCommandRig&) = delete;
    PageCommandRig& operator=(const PageCommandRig&) = delete;

    void post(const std::string& message) { gui::handle_main_ipc(message, ctx, cells); }

    // The commands and events sent since the last call.
    std::vector<controller::ControllerCommand> sent() { return vesnor::testing::drain(commands.second); }
    std::vector<controller::UiEvent> ui() { return vesnor::testing::drain(events.second); }
};

}  // namespace vesnor::test
