#include "core/windows_path.hpp"

namespace vesnor::windows_path {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class PrefixKind { None, Disk, Unc, Verbatim, Device };

struct Prefix {
    PrefixKind kind = PrefixKind::None;
    std::size_t length = 0;
};

Prefix prefix_of(std::string_view s) {
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) {
            if (s[2] == '.') return {PrefixKind::Device, component_end(s, 4)};
            const std::string_view rest = s.substr(4);
            if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
                const std::size_t server_end = component_end(s, 8);
                return {PrefixKind::Verbatim, server_end < s.size() ? component_end(s, server_end + 1) : server_end};
            }
            if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':') return {PrefixKind::Verbatim, 6};
            return {PrefixKind::Verbatim, component_end(s, 4)};
        }
        const std::size_t server_end = component_end(s, 2);
        if (server_end > 2 && server_end < s.size()) {
            const std::size_t share_end = component_end(s, server_end + 1);
            if (share_end > server_end + 1) return {PrefixKind::Unc, share_end};
        }
        return {};
    }
    if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') return {PrefixKind::Disk, 2};
    return {};
}

}  // namespace

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::size_t component_end(std::string_view s, std::size_t from) {
    while (from < s.size() && !is_separator(s[from])) ++from;
    return from;
}

std::size_t prefix_length(std::string_view s) { return prefix_of(s).length; }

bool is_absolute(std::string_view path) {
    const Prefix prefix = prefix_of(path);
    switch (prefix.kind) {
        case PrefixKind::None: return false;
        case PrefixKind::Disk: return path.size() > 2 && is_separator(path[2]);
        default: return true;
    }
}

}  // namespace vesnor::windows_path
