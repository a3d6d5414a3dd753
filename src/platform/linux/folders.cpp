/*
 * Finds the user's and the system's folders from environment variables and fixed fallbacks. The
 * config and data folders come from an XDG variable or else from HOME, and are empty when neither
 * is usable. The desktop has a step between the two, the user-dirs.dirs file. No folder is created
 * or checked for existence here.
 */
#include <fstream>
#include <sstream>

#include "platform/detail.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

namespace vesnor::platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
    if (auto h = get_env_nonempty("HOME")) return utf8_path(*h);
    return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_var(const char* name) {
    auto v = get_env_nonempty(name);
    // A relative value such as "cfg" is treated as unset, so the caller moves on to its fallback.
    if (!v || v->front() != '/') return std::nullopt;
    return utf8_path(*v);
}

std::optional<std::filesystem::path> under_home(const char* relative) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / relative;
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> roaming_app_data_fallback() {
    if (auto v = xdg_var("XDG_CONFIG_HOME")) return v;
    return under_home(".config");
}

std::optional<std::filesystem::path> local_app_data_fallback() {
    if (auto v = xdg_var("XDG_DATA_HOME")) return v;
    return under_home(".local/share");
}

std::optional<std::filesystem::path> program_data_fallback() { return std::filesystem::path("/var/lib"); }

}  // namespace detail

std::optional<std::filesystem::path> desktop_dir() {
    if (auto v = xdg_var("XDG_DESKTOP_DIR")) return v;
    // HOME is needed from here on even when XDG_CONFIG_HOME is set: the parser below takes it, and
    // so does the last fallback.
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::filesystem::path config = xdg_var("XDG_CONFIG_HOME").value_or(*home / ".config");
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (auto dir = xdg_user_dir_from(text.str(), "XDG_DESKTOP_DIR", *home)) return dir;
    }
    // Reached when the file does not open or yields no desktop folder; HOME=/home/u then gives
    // /home/u/Desktop.
    return *home / "Desktop";
}

std::filesystem::path temp_dir() {
    if (auto v = get_env_nonempty("TMPDIR")) return utf8_path(*v);
    return "/tmp";
}

}  // namespace vesnor::platform
