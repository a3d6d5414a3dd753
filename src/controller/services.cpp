/*
 * Builds the set of operations the controller calls and tells which of them are unset.
 * default_controller_services fills a ControllerServices with callables that forward their
 * arguments to the launcher's own functions, adapting the result where the two sides use different
 * types. missing() then goes over the slots of such an object and collects the names of the empty
 * ones, so a caller can find a gap before the first call.
 */
#include "controller/services.hpp"

#include "files/cache_clear.hpp"
#include "controller/game_launch.hpp"
#include "controller/prepare_client.hpp"
#include "controller/server_selector.hpp"
#include "settings/update_source_label.hpp"

namespace vesnor {

// Tests each slot through its conversion to bool, so no operation is run. The names come back in
// the order of the checks, and an empty list means that every slot checked here is set. A new slot
// needs a line of its own, or its absence goes unnoticed.
std::vector<std::string> ControllerServices::missing() const {
    std::vector<std::string> names;
    auto check = [&](const auto& fn, const char* name) {
        if (!fn) names.emplace_back(name);
    };
    check(prepare_client_job, "prepare_client_job");
    check(refresh_mods_catalog_job, "refresh_mods_catalog_job");
    check(install_mod_job, "install_mod_job");
    check(remove_mod_job, "remove_mod_job");
    check(clear_launcher_cache, "clear_launcher_cache");
    check(launch_game_client, "launch_game_client");
    check(select_fastest_server, "select_fastest_server");
    check(update_source_label, "update_source_label");
    check(is_game_running, "is_game_running");
    check(remove_mod, "remove_mod");
    check(build_mods_view, "build_mods_view");
    return names;
}

ControllerServices default_controller_services() {
    ControllerServices services;
    services.prepare_client_job = [](std::shared_ptr<ControllerContext> context, Config config, UiEventSender ui_events,
                                     std::shared_ptr<const UpdateMirrorList> update_mirrors,
                                     std::shared_ptr<VerifiedEditions> verified, bool full_scan, bool launch) {
        // The arguments came in by value and are moved on, so forwarding adds no second copy of
        // the config or the shared pointers.
        patcher::prepare_client_job(std::move(context), std::move(config), std::move(ui_events),
                                    std::move(update_mirrors), std::move(verified), full_scan, launch);
    };
    services.clear_launcher_cache = [] { return clear_launcher_cache(); };
    services.launch_game_client = launch_game_client;
    services.select_fastest_server = [](const Config& config, const UpdateMirrorList& update_mirrors,
                                        const std::string& language,
                                        const UiEventSender& ui_events) -> std::optional<FastestServer> {
        auto chosen = vesnor::select_fastest_server(config, update_mirrors, language, ui_events);
        // No answer stays nullopt; otherwise the address is moved out of the local result and the
        // ping copied.
        if (!chosen) return std::nullopt;
        return FastestServer{std::move(chosen->url), chosen->ping_ms};
    };
    services.update_source_label = [](const std::string& language, const std::string& source,
                                      const UpdateMirrorList& update_mirrors) {
        return vesnor::update_source_label(language, source, update_mirrors);
    };
    return services;
}

}  // namespace vesnor
