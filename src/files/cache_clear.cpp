/*
 * Deletes the launcher's caches below its data folder: two "cas" folders and the file state caches
 * lying directly in it. The targets are collected first, then each is removed depth first, with
 * one CacheClearResult passed through the recursion to sum freed bytes and gather the paths that
 * stayed. A failed deletion is recorded and the work goes on.
 */
#include "files/cache_clear.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "platform/file_entry.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCachePrefix = "file_state_cache";
constexpr std::string_view kCacheSuffix = ".json";

std::string display(const fs::path& path) { return platform::path_to_utf8(path); }

// The folder's entries; a listing that fails part-way gives what it got so far.
std::vector<fs::path> list_folder(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    return entries;
}

}  // namespace

// ASCII case is ignored and anything may stand between prefix and suffix:
// "File_State_Cache_2.JSON" matches, "file_state_cache.json.bak" does not.
bool is_file_state_cache_name(std::string_view name) {
    std::string lowered = base::text::to_lower_ascii(name);
    return lowered.size() >= kCachePrefix.size() && base::text::starts_with(lowered, kCachePrefix) &&
           base::text::ends_with(lowered, kCacheSuffix);
}

// The two "cas" folders are listed whether or not they exist; remove_dir_tree passes over a path
// it gets no information for.
std::vector<fs::path> cache_clear_targets(const fs::path& data_folder) {
    std::vector<fs::path> targets{data_folder / "cas", data_folder / "mods" / "cas"};
    for (const fs::path& entry : list_folder(data_folder)) {
        if (!is_file_state_cache_name(display(entry.filename()))) continue;
        auto info = platform::entry_info_no_follow(entry);
        if (info && info->is_folder) continue;  // only files (and links, removed as such) are caches
        targets.push_back(entry);
    }
    return targets;
}

CacheClearFileOps system_cache_clear_file_ops() {
    return CacheClearFileOps{
        .delete_entry = [](const fs::path& path) { return platform::delete_entry(path); },
        .remove_folder = [](const fs::path& path) -> base::Status {
            std::error_code ec;
            // fs::remove returns false without an error when the path does not exist; ENOENT makes
            // that a failure too, and remove_dir_tree then looks whether the path is really still
            // there.
            if (fs::remove(path, ec) && !ec) return {};
            return base::Error::from_os(ec ? ec.value() : ENOENT);
        },
    };
}

void remove_dir_tree(const fs::path& path, CacheClearResult& outcome, const CacheClearFileOps& ops) {
    auto info = platform::entry_info_no_follow(path);
    if (!info) return;
    // A link to a folder is deleted as an entry and not entered, so the files it points to outside
    // the cache stay untouched.
    if (!info->is_folder || info->is_link) {
        if (ops.delete_entry(path)) {
            outcome.bytes_freed += info->size;
        } else {
            outcome.not_removed.push_back(display(path));
        }
        return;
    }
    // Contents go first because the folder can be removed only when empty. One file that stays
    // therefore also leaves its parents: a locked cas/a/b yields three entries, cas/a/b, cas/a and
    // cas.
    for (const fs::path& entry : list_folder(path)) remove_dir_tree(entry, outcome, ops);
    if (ops.remove_folder(path)) return;
    // Gone after all (say, removed by someone else meanwhile): nothing to report.
    std::error_code ec;
    (void)fs::status(path, ec);
    if (!ec) outcome.not_removed.push_back(display(path));
}

CacheClearResult clear_launcher_cache_in(const fs::path& data_folder, const CacheClearFileOps& ops) {
    CacheClearResult outcome;
    std::error_code ec;
    // A missing data folder gives an empty result, not an error.
    if (!fs::is_directory(data_folder, ec)) return outcome;
    for (const fs::path& target : cache_clear_targets(data_folder)) remove_dir_tree(target, outcome, ops);
    return outcome;
}

// Fails only when the local data folder is unknown; entries that could not be deleted are in the
// result's not_removed.
base::Result<CacheClearResult> clear_launcher_cache() {
    auto local = platform::local_app_data_dir();
    if (!local) return base::Error("LOCALAPPDATA не определён");
    return clear_launcher_cache_in(*local / platform::utf8_path(settings::kLauncherFolderName));
}

// Counts 1048576 bytes to the megabyte: 1572864 gives "1.5", while 40000 rounds down to "0.0".
std::string cache_megabytes_text(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace vesnor::files
