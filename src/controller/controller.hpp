#pragma once
// The controller task: takes the main window's commands one at a time,
// answers with UI events, and runs at most one long job at a time.

#include <memory>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "controller/services.hpp"
#include "settings/settings.hpp"

namespace vesnor::controller {

// What start-up hands to the controller.
struct ControllerInputs {
    UiEventSender ui_events;
    std::string update_source;  // chosen at start-up: base address or local folder
    settings::Config config;
    std::vector<std::string> update_mirror_urls;  // the addresses a manual choice may name
    std::shared_ptr<ActiveUpdateSource> active_update_source;
    CommandReceiver commands;
    std::shared_ptr<settings::SharedSettings> settings;
    std::shared_ptr<const settings::UpdateMirrorList> update_mirrors;
    std::shared_ptr<ServersPanelWakeup> servers_panel_wakeup;
    bool preview = false;
};

// The log line and the busy notice the controller sends.
inline constexpr std::string_view kBusyNotice = "__qxi18n:launcherUpdateRunning";

// Runs until Exit or until every command sender is gone, then closes the
// command receiver. Jobs are spawned on `runtime` and hold the services for as
// long as they run; preview mode calls none of them (`services` may be null there).
void run_controller(base::rt::Runtime& runtime, ControllerInputs inputs, std::shared_ptr<const ControllerServices> services);

}  // namespace vesnor::controller
