#pragma once
// The job behind the main button: brings the client folder of the active
// edition in line with the published release (manifest, mods, check,
// download, prune), marks the edition verified and, when asked, starts the
// game. It reports only through UI events; a failure ends it with Cancelled,
// MirrorError (another update server may help) or Error. It changes the
// folder only while it holds the folder's lock; when another launcher or job
// holds it, the run ends at once with Error and Busy false.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"
#include "mods/catalog.hpp"
#include "mods/overlay.hpp"
#include "mods/storage.hpp"
#include "mods/transaction.hpp"
#include "mods/view.hpp"

namespace vesnor::controller {

// How a failed run is reported.
enum class FailureKind { Cancelled, Mirror, Error };

// Whether the text names a failure of the update server or the way to it:
// manifest download and read failures, a missing file (404), and network
// failures of the HTTP client.
bool is_mirror_failure(std::string_view text);

// Cancelled for a cancelled error (a cause deep in its chain included; a
// word of its text decides nothing); Mirror for a mirror failure when there is
// another mirror to offer (more than one in the list); else Error.
FailureKind classify_failure(const base::Error& error, std::size_t mirror_count);

// The mods steps of a run: each is the mods module's own function, called
// straight through; a test points one at its own to play a scripted catalog,
// state or failure.
struct PrepareClientModSteps {
    base::Result<mods::ModCatalog> (*fetch_mods_catalog)(const std::string& base, const settings::Config& config, settings::ClientKind edition,
                                                   const std::optional<base::rt::CancelFlag>& cancel) =
        mods::fetch_mods_catalog;
    mods::ModsState (*load_mods_state)(settings::ClientKind edition) = mods::load_mods_state;
    base::Result<mods::FetchedModManifest> (*fetch_mod_manifest)(const std::string& base, const settings::Config& config,
                                                           settings::ClientKind edition, const std::string& mod_id,
                                                           const std::optional<base::rt::CancelFlag>& cancel) =
        mods::fetch_mod_manifest;
    base::Status (*run_mod_transaction)(const mods::FetchedModManifest& fetched, const std::string& mod_id,
                                  const shared::Manifest& release, const mods::TransactionEnv& env) =
        mods::run_mod_transaction;
    base::Result<std::vector<std::string>> (*disable_mods)(settings::ClientKind edition,
                                                     const std::vector<mods::ModCatalogEntry>& catalog_mods,
                                                     const std::vector<shared::FileEntry>& release_files,
                                                     const std::filesystem::path& client_folder) = mods::disable_mods;
    base::json::Value (*build_mods_view)(settings::ClientKind edition) = mods::build_mods_view;
    base::Result<std::vector<std::string>> (*build_mod_overlay)(settings::ClientKind edition, shared::Manifest& manifest,
                                                          const std::string& source_base,
                                                          const std::vector<std::string>& excluded_ids) =
        mods::build_mod_overlay;
};

// What the job takes from outside besides its arguments.
struct PrepareClientSeams {
    base::rt::Clock* clock = nullptr;  // waits between manifest attempts; nullptr: the real clock
    PrepareClientModSteps mods;
};

// One run of the job (see the header comment). `config` is the job's copy of
// the configuration, `ui_events` the channel for its own events.
void prepare_client_job(std::shared_ptr<ControllerContext> context, settings::Config config, UiEventSender ui_events,
                        std::shared_ptr<const settings::UpdateMirrorList> update_mirrors,
                        std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch,
                        const PrepareClientSeams& seams = {});

}  // namespace vesnor::controller
