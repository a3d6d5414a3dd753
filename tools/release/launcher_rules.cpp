#include "release/launcher_rules.hpp"

#include <fmt/format.h>

#include "mods/rules.hpp"
#include "files/paths.hpp"

namespace vesnor::release {

std::optional<std::string> refused_release_path(std::string_view path) {
    auto checked = patcher::check_relative_path(path);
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

}  // namespace vesnor::release
