/*
 * Builds one edition's view as JSON from two loads, the kept catalog and the installed state, and
 * a pass that relates them. That pass condenses the installed mods into profiles and a map of the
 * paths they own, then tests each catalog mod that is not installed against both. A shared group
 * or a similar title is tried before a shared file path.
 */
#include "mods/view.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "mods/catalog.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"
#include "mods/titles.hpp"

namespace vesnor::mods {

namespace {

// What an installed mod that the catalog lists blocks by.
struct PurposeProfile {
    std::string id;
    std::string group;
    TitlePairs pairs;
};

// No path, an unreadable file and a failed parse all end in the same empty catalog, so callers
// cannot tell them apart.
ModCatalog kept_catalog_or_empty(settings::ClientKind client) {
    if (auto path = mods_catalog_path(client)) {
        if (auto bytes = platform::read_file(*path)) {
            if (auto catalog = parse_mod_catalog(*bytes, client)) return std::move(*catalog);
        }
    }
    return ModCatalog{1, client, unix_now_secs(), {}};
}

base::json::Value install_blockers(const ModCatalog& catalog, const ModsState& state) {
    std::map<std::string, const ModCatalogEntry*> index;
    // The index points into catalog.mods, so the catalog must outlive it; a repeated id keeps its
    // first entry.
    for (const ModCatalogEntry& entry : catalog.mods) index.emplace(entry.id, &entry);
    std::set<std::string> installed;
    std::map<std::string, std::string> path_owners;
    std::vector<PurposeProfile> profiles;
    for (const InstalledMod& mod : state.active) {
        installed.insert(mod.id);
        auto entry = index.find(mod.id);
        // An installed mod absent from the catalog adds neither a profile nor paths, so it blocks
        // nothing.
        if (entry == index.end()) continue;
        for (const ModFileOverride& file : mod.manifest.files) {
            // emplace keeps the first owner: when two installed mods hold one path, the earlier in
            // state.active is named.
            if (auto key = client_path_key(file.relative_path)) path_owners.emplace(*key, mod.id);
        }
        profiles.push_back({mod.id, group_key(entry->second->exclusive_group), title_pairs(entry->second->title)});
    }

    base::json::Value blockers = base::json::Value::object();
    for (const ModCatalogEntry& entry : catalog.mods) {
        if (installed.contains(entry.id)) continue;
        const std::string group = group_key(entry.exclusive_group);
        const TitlePairs pairs = title_pairs(entry.title);
        std::string blocker;
        for (const PurposeProfile& profile : profiles) {
            // An empty group matches nothing, otherwise all mods without a group would block each
            // other. The first matching profile in installed order wins.
            if ((!group.empty() && group == profile.group) || bigram_sets_overlap(pairs, profile.pairs)) {
                blocker = profile.id;
                break;
            }
        }
        for (std::size_t i = 0; blocker.empty() && i < entry.target_paths.size(); ++i) {
            auto key = client_path_key(entry.target_paths[i]);
            if (!key) continue;
            if (auto owner = path_owners.find(*key); owner != path_owners.end()) blocker = owner->second;
        }
        // Only blocked mods get a key, so a missing id means no blocker was found.
        if (!blocker.empty()) blockers[entry.id] = blocker;
    }
    return blockers;
}

}  // namespace

base::json::Value build_mods_view(settings::ClientKind client) {
    const ModCatalog catalog = kept_catalog_or_empty(client);
    const ModsState state = load_mods_state(client);
    return base::json::Value{{"catalog", record_value(catalog)},
                       {"install_blockers", install_blockers(catalog, state)},
                       {"state", record_value(state)}};
}

}  // namespace vesnor::mods
