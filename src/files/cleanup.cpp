/*
 * Two passes over a game folder share one recursive walker: the first deletes leftovers recognised
 * by name alone, the second deletes files that neither the manifest nor a keep rule covers. Keep
 * rules compare text, so paths are first made relative to the game folder, given forward slashes
 * and lowered. The prune builds its keep set before it walks, deletes files during the walk and
 * only gathers folders, which it tries to remove afterwards.
 */
#include "files/cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "platform/file_entry.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "files/paths.hpp"
#include "settings/game_folder.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

namespace {

// Matched whole against normalised text, so an entry must be written in lower case with "/" or it
// would protect nothing.
constexpr std::string_view kFixedKeepPaths[] = {"system/qx.exe", "system/qx.bin", "system/tharnwall.dll",
                                                "system/tharnwall.ini"};
// The closing slash confines the prefix to the folder's contents: "system/tharnwall/a.txt"
// matches, "system/tharnwall2/a.txt" does not.
constexpr std::string_view kTharnwallFolder = "system/tharnwall/";
// Beside the launcher's executable: what it needs to start again.
constexpr std::string_view kLauncherConfigName = "config.toml";
constexpr std::string_view kWebViewRuntimeFolder = "webview2runtime/";

// Path text compared by the keep rules: "\" as "/", full Unicode lower case.
std::string normalized_text(const fs::path& path) {
    std::string s = platform::path_utf8_lossy(path);
    // `System\QX.exe` ends up as "system/qx.exe" and so meets the fixed entry of that name.
    std::replace(s.begin(), s.end(), '\\', '/');
    return base::text::to_lower(s);
}

// Walks a folder depth first, each folder before its contents, entries in the
// order the system lists them; links and junctions are never entered, and
// unreadable entries are skipped. A callback returning false ends the walk.
// Links go to `on_link`, which sees only the link's own path.
template <class OnFolder, class OnFile, class OnLink>
bool walk_folder(const fs::path& folder, OnFolder& on_folder, OnFile& on_file, OnLink& on_link) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // True means "carry on": a folder that cannot be opened costs only its own contents, while
    // false would stop its siblings and parents too.
    if (ec) return true;
    // false ends the whole walk
    const auto visit = [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        std::error_code type_ec;
        // The entry's own type is asked for; a status that follows links would show a link to a
        // folder as a folder, and the walk would enter it.
        const fs::file_type type = entry.symlink_status(type_ec).type();
        if (type_ec) return true;
        if (type == fs::file_type::directory) {
            // The platform's own look also catches junctions and other name-surrogate reparse points.
            const auto info = platform::entry_info_no_follow(path);
            if (!info) return true;
            if (info->is_link) return on_link(path);
            if (!info->is_folder) return true;
            return on_folder(path) && walk_folder(path, on_folder, on_file, on_link);
        }
        if (type == fs::file_type::regular) return on_file(path);
        if (type == fs::file_type::symlink) return on_link(path);
        return true;  // special files are left alone
    };
    // An iterator whose increment fails becomes the end iterator, so the rest of that folder is
    // passed over and the walk goes on in the parent.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (!visit(*it)) return false;
    }
    return true;
}

// Asks only whether the status can be had, following a link at the path itself. A plain file
// passes too; the walk then cannot list it and visits nothing.
bool folder_readable(const fs::path& folder) {
    std::error_code ec;
    static_cast<void>(fs::status(folder, ec));
    return !ec;
}

// `path` relative to `base` as normalised text ("" for the base itself), or
// nothing when it lies outside.
std::optional<std::string> normalized_relative(const fs::path& base, const fs::path& path) {
    // Purely textual, without a look at the disk, so both paths must come in the same form.
    // Against "/game", "/game/bin" gives "bin", and "/other" gives "../other", which counts as
    // outside.
    const fs::path rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    if (rel == ".") return std::string();
    return normalized_text(rel);
}

// Resolving needs an existing path, so a missing or unreachable one gives nothing and callers fall
// back to comparing text.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// The launcher executable and the files beside it that it needs to start again.
class LauncherFiles {
public:
    LauncherFiles(const std::optional<fs::path>& executable, const fs::path& game_folder,
                  const fs::path& canonical_game_folder)
        : executable_(executable) {
        if (!executable_) return;
        canonical_executable_ = canonical_or_none(*executable_);
        // A resolved executable is measured against the resolved game folder, an unresolved one
        // against the plain normalised path: mixing the forms could make a launcher inside the
        // folder look outside.
        std::optional<std::string> dir =
            canonical_executable_ ? normalized_relative(canonical_game_folder, canonical_executable_->parent_path())
                                  : normalized_relative(game_folder.lexically_normal(),
                                                        executable_->lexically_normal().parent_path());
        // "launcher" becomes "launcher/", and the game folder itself becomes "". With the
        // executable outside, the prefix stays unset and only the executable's own identity is
        // checked.
        if (dir) prefix_ = dir->empty() ? std::string() : *dir + "/";
    }

    // `relative` is the file's normalised path relative to the game folder.
    bool keeps(const fs::path& file, std::string_view relative) const {
        if (!executable_) return false;
        if (prefix_) {
            // With the prefix "launcher/", "launcher/config.toml" is kept but a "config.toml"
            // directly in the game folder is not.
            if (relative == *prefix_ + std::string(kLauncherConfigName)) return true;
            if (base::text::starts_with(relative, *prefix_ + std::string(kWebViewRuntimeFolder))) return true;
        }
        return is_executable(file);
    }

private:
    bool is_executable(const fs::path& file) const {
        if (file == *executable_) return true;
        const auto canonical_file = canonical_or_none(file);
        if (canonical_file && canonical_executable_) return *canonical_file == *canonical_executable_;
        // Reached when either path could not be resolved; text that ignores case and slash
        // direction then decides.
        return normalized_text(file) == normalized_text(*executable_);
    }

    std::optional<fs::path> executable_;
    std::optional<fs::path> canonical_executable_;
    std::optional<std::string> prefix_;  // folder of the executable inside the game folder, "" or ending in "/"
};

bool has_kept_extension(const fs::path& file) {
    const std::string name = platform::path_utf8_lossy(file.filename());
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first has no extension: ".ini" is not kept by this rule, while
    // "a.b.INI" is, by what follows its last dot.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = base::text::to_lower(std::string_view(name).substr(dot + 1));
    return extension == "ini" || extension == "log";
}

bool is_fixed_keep_path(std::string_view relative) {
    for (auto fixed : kFixedKeepPaths) {
        if (relative == fixed) return true;
    }
    return base::text::starts_with(relative, kTharnwallFolder);
}

}  // namespace

bool is_download_temp_name(std::string_view name) {
    return base::text::ends_with(name, ".download") || base::text::ends_with(name, ".download.zst");
}

// Taken apart from the end: "a.download.zst.c12.plain" loses ".plain", then the digits "12", then
// ".c", and "a.download.zst" passes the temporary-name test. The pattern must stay in step with
// the names chunk_piece_path builds.
bool is_chunk_piece_name(std::string_view name) {
    constexpr std::string_view kPlain = ".plain";
    if (!base::text::ends_with(name, kPlain)) return false;
    name.remove_suffix(kPlain.size());
    std::size_t digits = 0;
    // The size check comes first, so a name made only of digits cannot index before its start.
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0) return false;
    name.remove_suffix(digits);
    if (!base::text::ends_with(name, ".c")) return false;
    name.remove_suffix(2);
    return is_download_temp_name(name);
}

void cleanup_old_temp_files(const FileJob& job) {
    // A cancel left set by an earlier job would otherwise carry over into this one; a request made
    // before this line is lost.
    job.cancel_requested.clear();
    const fs::path game_folder = settings::resolve_active_game_dir(job);
    if (folder_readable(game_folder)) {
        std::uint64_t deleted = 0;
        std::optional<std::string> failure;
        auto on_folder = [](const fs::path&) { return true; };
        // A link at a leftover's name goes too: deleted itself, its target untouched.
        auto on_file = [&](const fs::path& file) {
            // A name without a UTF-8 form cannot be tested, so the file stays.
            const auto name = platform::path_utf8(file.filename());
            if (!name || !(is_download_temp_name(*name) || is_chunk_piece_name(*name))) return true;
            base::Status removed = platform::delete_entry(file);
            if (!removed) {
                failure = fmt::format("Не удалось удалить временный файл {}: {}", platform::path_utf8_lossy(file),
                                      removed.error().message());
                return false;
            }
            ++deleted;
            return true;
        };
        walk_folder(game_folder, on_folder, on_file, on_file);
        if (failure) {
            // After a failure only the error is logged, not how many files had already gone.
            job.report.log(fmt::format("Не удалось очистить старые временные файлы: {}", *failure));
        } else if (deleted > 0) {
            job.report.log(fmt::format("Удалены старые временные файлы: {}", deleted));
        }
    }
    // Sent on every path, even when the folder could not be read or a deletion failed, so the
    // displays start from zero.
    job.report(report::Progress{0.0f, 0.0f});
    job.report(report::BytesCleared{});
}

base::Result<PruneResult> prune_extra_files(const fs::path& game_folder, const shared::Manifest& manifest) {
    return prune_extra_files(game_folder, manifest, platform::executable_path());
}

base::Result<PruneResult> prune_extra_files(const fs::path& game_folder, const shared::Manifest& manifest,
                                      const std::optional<fs::path>& launcher_executable) {
    PruneResult result;
    // A folder whose status cannot be had gives an empty result, not an error.
    if (!folder_readable(game_folder)) return result;

    std::unordered_set<std::string> keep;
    keep.reserve(manifest.files.size());
    for (const auto& entry : manifest.files) {
        auto relative = check_relative_path(entry.path);
        if (!relative) return relative.error();
        // Lookup is by exact text, so the key is lowered as the walked paths are: "Data/A.pak"
        // becomes "data/a.pak", which a file on disk named "DATA/a.pak" also meets.
        keep.insert(base::text::to_lower(*relative));
    }

    const fs::path canonical_game_folder = canonical_or_none(game_folder).value_or(game_folder);
    const LauncherFiles launcher(launcher_executable, game_folder, canonical_game_folder);

    std::vector<fs::path> folders;
    // Folders are only noted here: the walk reports each before its contents, when it may still
    // hold files.
    auto on_folder = [&](const fs::path& folder) {
        folders.push_back(folder);
        return true;
    };
    auto on_file = [&](const fs::path& file) {
        const fs::path relative = file.lexically_relative(game_folder);
        if (relative.empty() || *relative.begin() == "..") return true;
        const std::string normalized = normalized_text(relative);
        // One matching rule is enough. The launcher test stands last because it may resolve the
        // file on disk, while the others compare text only.
        if (keep.count(normalized) != 0 || is_fixed_keep_path(normalized) || has_kept_extension(file) ||
            launcher.keeps(file, normalized)) {
            return true;
        }
        base::Status removed = platform::delete_entry(file);
        // A failed deletion does not end the walk, unlike in the temporary-file cleanup. From the
        // 21st failure on, the file is still tried but no longer listed.
        if (removed) {
            ++result.removed;
        } else if (result.failures.size() < kMaxPruneFailures) {
            result.failures.push_back(
                fmt::format("{} ({})", platform::path_utf8_lossy(relative), removed.error().message()));
        }
        return true;
    };
    // Links stay even when the manifest does not list them, and so does a folder that holds one,
    // as it is not empty.
    auto leave_link = [](const fs::path&) { return true; };
    walk_folder(game_folder, on_folder, on_file, leave_link);

    // Longest paths first, so a child goes before its parent.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        // A child's path holds its parent's and more, so it is always longer; the order among
        // equal lengths does not matter.
        return a.native().size() > b.native().size();
    });
    for (const auto& folder : folders) {
        if (folder == canonical_game_folder || folder == game_folder) continue;
        // Looked at again because the entry may have changed since the walk, and fs::remove would
        // also delete a file or link now at that name.
        const auto info = platform::entry_info_no_follow(folder);
        if (!info || info->is_link || !info->is_folder) continue;
        std::error_code ec;
        fs::remove(folder, ec);  // only an empty folder goes; anything else is left silently
    }
    return result;
}

}  // namespace vesnor::files
