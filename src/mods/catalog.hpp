#pragma once
// The signed mods catalog of an edition and the manifest of one mod: the
// catalog is fetched from the update source in use, its Ed25519 signature
// checked over the served bytes, validated and kept beside its signature; a
// mod manifest is fetched by the address its catalog entry names and checked
// against the entry's BLAKE3. When the catalog cannot be fetched, the kept
// copy serves once its kept signature verifies again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "settings/config.hpp"
#include "mods/records.hpp"

namespace vesnor::mods {

// A verified mod manifest with the catalog it was found in.
struct FetchedModManifest {
    ModManifest manifest;
    std::vector<ModCatalogEntry> catalog;
};

// The configuration's connect and read time-outs, no proxy of its own.
core::HttpSettings mods_http_settings(const settings::Config& config);

// Reads and validates a catalog document for `client`; checks no signature.
base::Result<ModCatalog> parse_mod_catalog(std::string_view bytes, settings::ClientKind client);

// Downloads, verifies, validates and keeps the edition's catalog. `cancel`,
// when given, stops a transfer in progress.
base::Result<ModCatalog> fetch_mods_catalog(const std::string& base, const settings::Config& config, settings::ClientKind client,
                                      const std::optional<base::rt::CancelFlag>& cancel = std::nullopt);

// The catalog (fresh, else the kept copy after its signature check) and the
// verified manifest of `mod_id`.
base::Result<FetchedModManifest> fetch_mod_manifest(const std::string& base, const settings::Config& config, settings::ClientKind client,
                                              const std::string& mod_id,
                                              const std::optional<base::rt::CancelFlag>& cancel = std::nullopt);

// The rules of a manifest's file list.
base::Status validate_mod_manifest_files(const std::vector<ModFileOverride>& files);

}  // namespace vesnor::mods
