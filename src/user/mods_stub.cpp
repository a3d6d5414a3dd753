/*
 * Answers the mods operations with fixed results: empty lists, successful statuses or a "not in
 * the catalog" error. The same functions are bound into two sets, one returned by
 * stub_mods_services and one written into the controller's services. The controller jobs answer
 * through UI events and finish with Busy{false}, which ends the busy state whatever the job had to
 * say. Two entries do real work: path resolution goes to the patcher, and dropping the file-state
 * cache deletes a file.
 */
#include "user/mods_stub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/clock.hpp"
#include "user/patcher/file_state_cache.hpp"
#include "user/patcher/paths.hpp"

namespace vesnor::mods {

namespace {

// A clock set before 1970 gives a negative count; clamped to 0 it cannot wrap, as -1 would to
// 18446744073709551615.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, platform::now_unix_seconds()));
}

Error not_in_catalog(const std::string& mod_id) { return Error(fmt::format("мод '{}' не найден в каталоге", mod_id)); }

}  // namespace

Result<ModsCatalog> fetch_mods_catalog(const std::string&, const Config&, ClientKind edition) {
    // An empty catalog is a success, so the caller goes on with no mods instead of handling an
    // error.
    return ModsCatalog{1, edition, now_seconds(), {}};
}

ModsState load_mods_state(ClientKind edition) { return ModsState{1, edition, {}}; }

Result<FetchedModManifest> fetch_mod_manifest(const std::string&, const std::string& mod_id, const Config&,
                                              ClientKind) {
    return not_in_catalog(mod_id);
}

Status run_mod_transaction(const FetchedModManifest&, const std::string&, const LauncherSettings&,
                           const std::string& mod_id, const manifest_v2::Manifest&, const UiEventSender&) {
    // Fails with the same text as fetch_mod_manifest, before touching any file.
    return not_in_catalog(mod_id);
}

Result<std::vector<std::string>> disable_mods(ClientKind, const std::vector<ModCatalogEntry>&,
                                              const std::vector<manifest_v2::FileEntry>&,
                                              const std::filesystem::path&) {
    // An empty list means that no mod was removed; it is not a failure.
    return std::vector<std::string>{};
}

// Builds the view by hand instead of from ModsCatalog and ModsState, so a change to their fields
// has to be repeated here. The time is taken at the call, so two views of the same edition can
// differ in generated_at.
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

namespace {

void refresh_catalog_job(UiEventSender ui_events, std::string, Config, ClientKind edition) {
    // The snapshot goes out before Busy{false}, so the list is already sent when the busy state
    // ends.
    send_ui_event(ui_events, ui::ModsSnapshot{build_mods_view(edition)});
    send_ui_event(ui_events, ui::Busy{false});
}

void install_mod_job(UiEventSender ui_events, Config, LauncherSettings, std::string mod_id,
                     std::shared_ptr<ControllerContext>, std::shared_ptr<VerifiedEditions>) {
    send_ui_event(ui_events, ui::Error{not_in_catalog(mod_id).message()});
    send_ui_event(ui_events, ui::Busy{false});
}

void remove_mod_job(UiEventSender ui_events, std::vector<std::string>, std::shared_ptr<ControllerContext>,
                    std::shared_ptr<VerifiedEditions>, ClientKind) {
    send_ui_event(ui_events, ui::Busy{false});
}

void drop_file_state_cache(ClientKind edition) {
    const auto path = patcher::file_state_cache_path(edition);
    if (!path) return;
    // With the error_code overload, a missing or locked cache file raises no exception.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace

// Assigns just the slots named here; the others in `services` keep what they held.
void fill_stub_controller_services(ControllerServices& services) {
    services.refresh_mods_catalog_job = refresh_catalog_job;
    services.install_mod_job = install_mod_job;
    services.remove_mod_job = remove_mod_job;
    services.is_game_running = [](const std::string&) { return false; };
    services.load_mods_state = load_mods_state;
    // A default Status is a success, so callers continue as after a finished save.
    services.save_mods_state = [](ClientKind, const ModsState&) { return Status{}; };
    services.save_mods_transaction = [](ClientKind, const ModsTransaction&) { return Status{}; };
    services.delete_mods_transaction = [](ClientKind) {};
    services.resolve_client_path = [](const std::filesystem::path& folder, const std::string& relative) {
        return patcher::resolve_client_file_path(folder, relative);
    };
    services.invalidate_file_state_cache = drop_file_state_cache;
    services.build_mods_view = build_mods_view;
}

}  // namespace vesnor::mods
