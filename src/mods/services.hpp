#pragma once
// The mods services the prepare-client job calls, as one set of functions so
// that its tests can script them; members left empty take this module's.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "shared/manifest_v2.hpp"
#include "settings/config.hpp"
#include "mods/catalog.hpp"
#include "mods/transaction.hpp"

namespace vesnor::mods {

struct ModsServices {
    std::function<Result<ModCatalog>(const std::string& source_base, const Config& config, ClientKind edition)>
        fetch_mods_catalog;
    std::function<ModsState(ClientKind edition)> load_mods_state;
    std::function<Result<FetchedModManifest>(const std::string& source_base, const std::string& mod_id,
                                             const Config& config, ClientKind edition)>
        fetch_mod_manifest;
    std::function<Status(const FetchedModManifest& fetched, const std::string& mod_id,
                         const manifest_v2::Manifest& release, const TransactionEnv& env)>
        run_mod_transaction;
    std::function<Result<std::vector<std::string>>(ClientKind edition, const std::vector<ModCatalogEntry>& catalog,
                                                   const std::vector<manifest_v2::FileEntry>& files,
                                                   const std::filesystem::path& game_folder)>
        disable_mods;
    std::function<json::Value(ClientKind edition)> build_mods_view;
    std::function<Result<std::vector<std::string>>(ClientKind edition, manifest_v2::Manifest& manifest,
                                                   const std::string& source_base,
                                                   const std::vector<std::string>& leave_out)>
        build_mod_overlay;
};

// `given` with every empty member set to this module's operation.
ModsServices with_module_defaults(ModsServices given);

}  // namespace vesnor::mods
