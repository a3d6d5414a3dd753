/*
 * Turns the launcher's path rules and Windows' naming rules into refusal texts, where nullopt
 * means the path may be published. The checks of a single path compare the normalized path with
 * the one given, so a path that would merely be rewritten is refused too. The check over a whole
 * list first judges each name alone, then looks for two paths that share one Windows key.
 */
#include "release/launcher_rules.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/windows_path.hpp"
#include "mods/rules.hpp"
#include "files/paths.hpp"

namespace vesnor::release {

namespace {

// A name already given: the path as written up to it, and whether it is a file's whole path.
struct Taken {
    // Points into the caller's strings, so an entry must not outlive the list of paths.
    std::string_view as_written;
    bool file = false;
};

std::optional<std::string> refused_name_in(std::string_view path) {
    // The bound is inclusive, so an empty path or a trailing slash still gives an empty last name
    // to judge: "a/" gives "a", then "".
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (auto rule = core::windows_path::refused_name(name)) {
            return fmt::format("{}: Windows cannot hold the name \"{}\": {}", path, name, *rule);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string clash(const Taken& earlier, std::string_view name, bool file) {
    if (earlier.file && file) {
        return fmt::format("{} and {}: Windows takes both for one file, as it does not tell letter case apart",
                           earlier.as_written, name);
    }
    return fmt::format("{} and {}: Windows takes both for one name, as it does not tell letter case apart, and one "
                       "is a file, the other a folder",
                       earlier.as_written, name);
}

}  // namespace

std::optional<std::string> refused_release_path(std::string_view path) {
    auto checked = files::check_relative_path(path);
    if (!checked) return checked.error().message();
    if (*checked != path) return fmt::format("the launcher reads it as \"{}\"", *checked);
    return std::nullopt;
}

std::optional<std::string> refused_mod_path(std::string_view path) {
    if (auto refused = refused_release_path(path)) return refused;
    auto normalized = mods::normalize_client_path(path);
    if (!normalized) return normalized.error().message();
    if (*normalized != path) return fmt::format("the launcher reads it as \"{}\"", *normalized);
    return std::nullopt;
}

std::optional<std::string> refused_on_windows(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (auto refused = refused_name_in(path)) return refused;
    }
    // Every file's path and every folder above it, by Windows' key.
    std::map<std::string, Taken> taken;
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder = std::string_view(path).substr(0, slash);
            const auto [at, added] = taken.try_emplace(core::windows_path::name_key(folder), Taken{folder, false});
            // Paths may share a folder, so a folder met again is fine unless a file holds its key.
            if (!added && at->second.file) return clash(at->second, folder, false);
        }
        // Here an earlier entry of either kind clashes: after "data/x", a file "Data" meets the
        // folder "data".
        const auto [at, added] = taken.try_emplace(core::windows_path::name_key(path), Taken{path, true});
        if (!added) return clash(at->second, path, true);
    }
    return std::nullopt;
}

}  // namespace vesnor::release
