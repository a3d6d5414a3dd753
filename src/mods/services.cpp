/*
 * Completes a set of replaceable functions: a slot the caller filled is kept, an empty one gets
 * this module's own function. Callers can therefore replace a single step and leave the rest, and
 * after the call each slot tested here can be called.
 */
#include "mods/services.hpp"

#include "mods/overlay.hpp"
#include "mods/storage.hpp"
#include "mods/view.hpp"

namespace vesnor::mods {

ModsServices with_module_defaults(ModsServices given) {
    if (!given.fetch_mods_catalog) {
        given.fetch_mods_catalog = [](const std::string& base, const Config& config, ClientKind edition) {
            return fetch_mods_catalog(base, config, edition);
        };
    }
    if (!given.load_mods_state) given.load_mods_state = load_mods_state;
    if (!given.fetch_mod_manifest) {
        // The slot takes the id before the config, while the function takes it last, so the lambda
        // reorders the arguments.
        given.fetch_mod_manifest = [](const std::string& base, const std::string& id, const Config& config,
                                      ClientKind edition) { return fetch_mod_manifest(base, config, edition, id); };
    }
    if (!given.run_mod_transaction) given.run_mod_transaction = run_mod_transaction;
    if (!given.disable_mods) given.disable_mods = disable_mods;
    if (!given.build_mods_view) given.build_mods_view = build_mods_view;
    if (!given.build_mod_overlay) given.build_mod_overlay = build_mod_overlay;
    return given;
}

}  // namespace vesnor::mods
