#pragma once
// The mods services the prepare-client job calls, as one set of functions,
// and the stand-in set used until the mods subsystem exists: no catalog
// entries, no installed mods, and an overlay that leaves the manifest as it
// is. The mods subsystem fills the same set with its real operations.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "shared/manifest_v2.hpp"
#include "user/config.hpp"
#include "user/controller/context.hpp"
#include "user/controller/services.hpp"
#include "user/settings.hpp"

namespace vesnor::mods {

// What the job reads of one catalog entry.
struct ModCatalogEntry {
    std::string id;
    ClientKind client = ClientKind::Interlude;
    std::string revision;
    bool operator==(const ModCatalogEntry&) const = default;
};

// The signed mods catalog of one edition.
struct ModsCatalog {
    std::uint32_t schema = 1;
    ClientKind client = ClientKind::Interlude;
    std::uint64_t generated_at = 0;
    std::vector<ModCatalogEntry> mods;
    bool operator==(const ModsCatalog&) const = default;
};

// A verified mod manifest with the entries of the catalog it was found in.
struct FetchedModManifest {
    ModManifest manifest;
    std::vector<ModCatalogEntry> catalog;
};

struct ModsServices {
    // (source base, configuration, edition) -> the verified catalog, or an error text.
    std::function<Result<ModsCatalog>(const std::string& source_base, const Config& config, ClientKind edition)>
        fetch_mods_catalog;
    // Never fails: a missing or unusable state is an empty one.
    std::function<ModsState(ClientKind edition)> load_mods_state;
    std::function<Result<FetchedModManifest>(const std::string& source_base, const std::string& mod_id,
                                             const Config& config, ClientKind edition)>
        fetch_mod_manifest;
    // Installs or updates one mod over the release files.
    std::function<Status(const FetchedModManifest& fetched, const std::string& source_base,
                         const LauncherSettings& settings, const std::string& mod_id,
                         const manifest_v2::Manifest& game_manifest, const UiEventSender& ui_events)>
        run_mod_transaction;
    // Removes the installed mods that left the catalog or no longer fit the release; their ids.
    std::function<Result<std::vector<std::string>>(ClientKind edition, const std::vector<ModCatalogEntry>& catalog,
                                                   const std::vector<manifest_v2::FileEntry>& files,
                                                   const std::filesystem::path& game_folder)>
        disable_mods;
    // {"catalog", "install_blockers", "state"} of the edition.
    std::function<json::Value(ClientKind edition)> build_mods_view;
    // Puts the active mods' files, except those of `leave_out`, into the
    // manifest; one text per overlaid file.
    std::function<Result<std::vector<std::string>>(ClientKind edition, manifest_v2::Manifest& manifest,
                                                   const std::string& source_base,
                                                   const std::vector<std::string>& leave_out)>
        build_mod_overlay;
};

// The stand-in operations.
Result<ModsCatalog> fetch_mods_catalog(const std::string& source_base, const Config& config, ClientKind edition);
ModsState load_mods_state(ClientKind edition);
Result<FetchedModManifest> fetch_mod_manifest(const std::string& source_base, const std::string& mod_id,
                                              const Config& config, ClientKind edition);
Status run_mod_transaction(const FetchedModManifest& fetched, const std::string& source_base,
                           const LauncherSettings& settings, const std::string& mod_id,
                           const manifest_v2::Manifest& game_manifest, const UiEventSender& ui_events);
Result<std::vector<std::string>> disable_mods(ClientKind edition, const std::vector<ModCatalogEntry>& catalog,
                                              const std::vector<manifest_v2::FileEntry>& files,
                                              const std::filesystem::path& game_folder);
json::Value build_mods_view(ClientKind edition);
Result<std::vector<std::string>> build_mod_overlay(ClientKind edition, manifest_v2::Manifest& manifest,
                                                   const std::string& source_base,
                                                   const std::vector<std::string>& leave_out);

// The stand-in operations as one set.
ModsServices stub_mods_services();

// The controller's mods services as stand-ins: the catalog is always empty,
// so an install finds nothing, no mod is ever installed, and no journal or
// state is written. The file-state cache is really dropped.
void fill_stub_controller_services(ControllerServices& services);

}  // namespace vesnor::mods
