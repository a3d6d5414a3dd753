/*
 * Resolves known folders by taking the first environment variable that is set and not empty, and
 * asks a detail fallback only when none is. The desktop entry of a user-dirs.dirs text is parsed
 * apart from that, purely from the strings passed in, with no file or environment access.
 */
#include "platform/folders.hpp"

#include "platform/detail.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"

namespace vesnor::platform {

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    // u8string yields char8_t, which does not convert to std::string, so the bytes are copied
    // unchanged.
    return std::string(s.begin(), s.end());
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto v = get_env_nonempty("APPDATA")) return utf8_path(*v);
    return detail::roaming_app_data_fallback();
}

std::optional<std::filesystem::path> local_app_data_dir() {
    if (auto v = get_env_nonempty("LOCALAPPDATA")) return utf8_path(*v);
    // The data folder of the launcher lives under APPDATA when LOCALAPPDATA is missing.
    if (auto v = get_env_nonempty("APPDATA")) return utf8_path(*v);
    return detail::local_app_data_fallback();
}

std::optional<std::filesystem::path> program_data_dir() {
    if (auto v = get_env_nonempty("ProgramData")) return utf8_path(*v);
    if (auto v = get_env_nonempty("ALLUSERSPROFILE")) return utf8_path(*v);
    return detail::program_data_fallback();
}

std::optional<std::filesystem::path> xdg_user_dir_from(std::string_view text, std::string_view key,
                                                       const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // Advanced before any continue below, so a skipped line cannot stall the loop; a last line
        // without a break leaves the text empty.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        // The key must touch the "=": "KEY =x" does not match KEY.
        if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
        std::string_view raw = line.substr(eq + 1);
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);

        // The file is shell syntax: drop the backslash of escaped characters.
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        std::filesystem::path result;
        // "$HOME" must end there or at a slash, so "$HOMEDIR/x" is not taken for it.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            // With home /home/u, "$HOME/Desktop" leaves "/Desktop"; its slash has to go, since
            // joining an absolute path would replace home.
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            result = rest.empty() ? home : home / utf8_path(rest);
        } else if (!value.empty() && value.front() == '/') {
            result = utf8_path(value);
        } else {
            // A relative or empty value is skipped and leaves an earlier valid assignment in
            // force.
            continue;
        }
        found = result;  // the last assignment wins, as when the shell sources the file
    }
    return found;
}

}  // namespace vesnor::platform
