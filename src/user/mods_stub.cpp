#include "user/mods_stub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/clock.hpp"

namespace vesnor::mods {

namespace {

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, platform::now_unix_seconds()));
}

Error not_in_catalog(const std::string& mod_id) { return Error(fmt::format("мод '{}' не найден в каталоге", mod_id)); }

}  // namespace

Result<ModsCatalog> fetch_mods_catalog(const std::string&, const Config&, ClientKind edition) {
    return ModsCatalog{1, edition, now_seconds(), {}};
}

ModsState load_mods_state(ClientKind edition) { return ModsState{1, edition, {}}; }

Result<FetchedModManifest> fetch_mod_manifest(const std::string&, const std::string& mod_id, const Config&,
                                              ClientKind) {
    return not_in_catalog(mod_id);
}

Status run_mod_transaction(const FetchedModManifest&, const std::string&, const LauncherSettings&,
                           const std::string& mod_id, const manifest_v2::Manifest&, const UiEventSender&) {
    return not_in_catalog(mod_id);
}

Result<std::vector<std::string>> disable_mods(ClientKind, const std::vector<ModCatalogEntry>&,
                                              const std::vector<manifest_v2::FileEntry>&,
                                              const std::filesystem::path&) {
    return std::vector<std::string>{};
}

json::Value build_mods_view(ClientKind edition) {
    const std::string client(display_client_kind(edition));
    return json::Value{
        {"catalog",
         {{"client", client}, {"generated_at", now_seconds()}, {"mods", json::Value::array()}, {"schema", 1}}},
        {"install_blockers", json::Value::object()},
        {"state", {{"active", json::Value::array()}, {"client", client}, {"schema", 1}}},
    };
}

Result<std::vector<std::string>> build_mod_overlay(ClientKind, manifest_v2::Manifest&, const std::string&,
                                                   const std::vector<std::string>&) {
    return std::vector<std::string>{};
}

ModsServices stub_mods_services() {
    ModsServices services;
    services.fetch_mods_catalog = fetch_mods_catalog;
    services.load_mods_state = load_mods_state;
    services.fetch_mod_manifest = fetch_mod_manifest;
    services.run_mod_transaction = run_mod_transaction;
    services.disable_mods = disable_mods;
    services.build_mods_view = build_mods_view;
    services.build_mod_overlay = build_mod_overlay;
    return services;
}

}  // namespace vesnor::mods
