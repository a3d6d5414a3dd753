/*
 * Removal runs as journal, deletions, saved state, journal gone, and that order is what makes an
 * interruption recoverable. The manifest stored with the installed mod, not the catalog, decides
 * which files are deleted and which are handed back to the caller.
 */
#include "mods/removal.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mods/overlay.hpp"
#include "mods/storage.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;

base::Status delete_new_mod_file(const fs::path& client_folder, const std::string& relative_path,
                           platform::FileOps& ops) {
    base::Result<fs::path> target = resolve_client_path(client_folder, relative_path);
    if (!target) return target.error();
    // Success here lets a removal that stopped halfway be run again over the same list.
    if (!exists_no_follow(*target)) return {};  // already gone
    if (base::Status removed = ops.remove(*target); !removed) {
        return base::Error(fmt::format("не удалось удалить новый файл {}: {}", relative_path, removed.error().message()));
    }
    return {};
}

base::Result<std::vector<std::string>> remove_mod(settings::ClientKind client, const fs::path& client_folder,
                                            const std::string& mod_id, platform::FileOps& ops) {
    ModsState state = load_mods_state(client);
    auto found = std::find_if(state.active.begin(), state.active.end(),
                              [&](const InstalledMod& mod) { return mod.id == mod_id; });
    if (found == state.active.end()) return base::Error(fmt::format("мод '{}' не установлен", mod_id));
    // Copied because the erase below invalidates `found`.
    const std::vector<ModFileOverride> files = found->manifest.files;

    std::vector<std::string> replaced;
    for (const ModFileOverride& file : files) {
        // With a manifest of replaced A and new B, the journal and the result name only A, while B
        // is deleted below.
        if (!file.is_new_file) replaced.push_back(file.relative_path);
    }
    // Comes before the first deletion, so a failure here leaves the client files as they were.
    if (base::Status begun = begin_mods_journal(client, ModOperation::Remove, mod_id, replaced, ops); !begun) {
        return begun.error();
    }
    for (const ModFileOverride& file : files) {
        if (!file.is_new_file) continue;
        if (base::Status deleted = delete_new_mod_file(client_folder, file.relative_path, ops); !deleted) {
            // The state on disk still lists the mod at this point, so the removal can be asked for
            // again.
            return deleted.error();
        }
    }
    std::erase_if(state.active, [&](const InstalledMod& mod) { return mod.id == mod_id; });
    if (base::Status saved = save_mods_state(client, state, ops); !saved) return saved.error();

    // Only after the state was saved: until then the journal is the sign that the removal is
    // unfinished.
    delete_mods_transaction(client, ops);
    invalidate_file_state_cache(client);
    return replaced;
}

}  // namespace vesnor::mods
