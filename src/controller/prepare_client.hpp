#pragma once
// The job behind the main button: brings the client folder of the active
// edition in line with the published release (manifest, mods, check,
// download, prune), marks the edition verified and, when asked, starts the
// game. It reports only through UI events; a failure ends it with Cancelled,
// MirrorError (another update server may help) or Error. It changes the
// folder only while it holds the folder's lock; when another launcher or job
// holds it, the run ends at once with Error and Busy false.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/runtime.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "mods/services.hpp"

namespace vesnor::patcher {

// How a failed run is reported.
enum class FailureKind { Cancelled, Mirror, Error };

// Whether the text names a failure of the update server or the way to it:
// manifest download and read failures, a missing file (404), and network
// failures of the HTTP client.
bool is_mirror_failure(std::string_view text);

// Cancelled for a cancelled error (a cause deep in its chain included; a
// word of its text decides nothing); Mirror for a mirror failure when there is
// another mirror to offer (more than one in the list); else Error.
FailureKind classify_failure(const Error& error, std::size_t mirror_count);

// What the job takes from outside besides its arguments; members left empty
// mean the real ones.
struct PrepareClientSeams {
    rt::Clock* clock = nullptr;  // waits between manifest attempts
    mods::ModsServices mods;     // each unset member: the mods module's
};

// One run of the job (see the header comment). `config` is the job's copy of
// the configuration, `ui_events` the channel for its own events.
void prepare_client_job(std::shared_ptr<ControllerContext> context, Config config, UiEventSender ui_events,
                        std::shared_ptr<const UpdateMirrorList> update_mirrors,
                        std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch,
                        const PrepareClientSeams& seams = {});

}  // namespace vesnor::patcher
