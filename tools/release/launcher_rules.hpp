#pragma once
// The launcher's own rules for what a release or a mod may name, asked before
// anything is published: a path the launcher would refuse, or read as another
// path, must never reach a signed document.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesnor::release {

// Why the launcher's client path rules refuse `path` as a release file's
// path (or read it as another path); nullopt when they take it as it is.
std::optional<std::string> refused_release_path(std::string_view path);

// The same for a mod file's path, which the mods rules check as well.
std::optional<std::string> refused_mod_path(std::string_view path);

// Players run Windows: the first of `paths` ("/"-separated, relative) that
// Windows cannot hold or reads as another name, or two of them that it takes
// for one name, named with the rule; nullopt when Windows holds them all.
std::optional<std::string> refused_on_windows(const std::vector<std::string>& paths);

}  // namespace vesnor::release
