#pragma once
// What the test programs that update a client folder share: the command line
// "<update source> <client folder> <public key hex>" and the controller
// context a launcher would build from it (Interlude, English, one mirror).

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "controller/context.hpp"

namespace vesnor::testing {

// The usage text on standard error for a wrong command line: false then.
bool client_program_arguments_ok(int argc, char** argv);

// The context for the update source argv[1], the client folder argv[2] and
// the manifest key argv[3]; its events go to `ui_events`.
std::shared_ptr<controller::ControllerContext> client_program_context(char** argv, const controller::UiEventSender& ui_events);

using EventPrinter = std::function<void(controller::UiEventReceiver)>;
using ClientJob = std::function<base::Status(const std::shared_ptr<controller::ControllerContext>&)>;

// Runs `job` on a runtime with that context while `print` reads its events on
// a thread of its own; returns the job's outcome once every event is printed.
base::Status run_client_program(char** argv, const EventPrinter& print, const ClientJob& job);

}  // namespace vesnor::testing
