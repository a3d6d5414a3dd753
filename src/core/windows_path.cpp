/*
 * Reads Windows path text byte by byte, without asking the file system, so the answers are the
 * same on every system. prefix_of sorts the start of a path into a kind and a length, and both
 * prefix_length and is_absolute rest on it. refused_name checks a single component and name_key
 * folds a whole path for comparison; neither looks at the prefix.
 */
#include "core/windows_path.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text.hpp"

namespace vesnor::core::windows_path {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kForbiddenCharacters = "<>:\"/\\|?*";

// The device `base` names ("CON", "com1", "LPT²"), in upper case; nullopt for none.
std::optional<std::string> device_named(std::string_view base) {
    // Only ASCII letters are raised, so the bytes of a superscript digit pass through unchanged.
    std::string upper(base);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (upper == device) return upper;
    }
    // Sizes are in bytes: "COM1" has four and "LPT²" five, as the superscript takes two. "COM10"
    // passes this test too, but its number "10" is neither one digit nor a superscript, so it is
    // no device.
    if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return std::nullopt;
    const std::string_view number = std::string_view(upper).substr(3);
    const bool digit = number.size() == 1 && number[0] >= '1' && number[0] <= '9';
    const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
    if (digit || superscript) return upper;
    return std::nullopt;
}

// The part of a name Windows looks up as a device: up to the first dot, without the blanks before it.
std::string_view device_part(std::string_view name) {
    // Without a dot, find gives npos and substr keeps the whole name. "aux .dat" is cut to "aux "
    // and then, by the loop, to "aux".
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return base;
}

enum class PrefixKind { None, Disk, Unc, Verbatim, Device };

struct Prefix {
    PrefixKind kind = PrefixKind::None;
    std::size_t length = 0;
};

// The "\\?\" and "\\.\" forms must be tested before the share form, or "?" and "." would be taken
// for server names. For "\\server\share\x" the server ends at 8 and the share at 14, so the length
// is 14 and the separator after the share stays outside the prefix.
Prefix prefix_of(std::string_view s) {
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) {
            if (s[2] == '.') return {PrefixKind::Device, component_end(s, 4)};
            const std::string_view rest = s.substr(4);
            if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
                // The server name starts at 8, after the four characters of "\\?\" and the four of
                // "UNC\". If no separator follows it, the prefix ends with the server.
                const std::size_t server_end = component_end(s, 8);
                return {PrefixKind::Verbatim, server_end < s.size() ? component_end(s, server_end + 1) : server_end};
            }
            // Four characters of "\\?\" and two of "C:" make 6.
            if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':') return {PrefixKind::Verbatim, 6};
            return {PrefixKind::Verbatim, component_end(s, 4)};
        }
        const std::size_t server_end = component_end(s, 2);
        if (server_end > 2 && server_end < s.size()) {
            const std::size_t share_end = component_end(s, server_end + 1);
            if (share_end > server_end + 1) return {PrefixKind::Unc, share_end};
        }
        // Two leading separators without both a server and a share, as in "\\server", count as no
        // prefix at all.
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

std::optional<std::string> refused_name(std::string_view name) {
    for (const char c : name) {
        // The cast matters where char is signed: the bytes of non-ASCII UTF-8 text would be
        // negative there and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return fmt::format("it holds a control character (code {}), which Windows does not allow in a name",
                               static_cast<int>(static_cast<unsigned char>(c)));
        }
        if (kForbiddenCharacters.find(c) != std::string_view::npos) {
            return fmt::format("it holds the character \"{}\", which Windows does not allow in a name", c);
        }
    }
    if (name.ends_with('.')) return std::string("it ends with a dot, which Windows drops");
    if (name.ends_with(' ')) return std::string("it ends with a space, which Windows drops");
    if (auto device = device_named(device_part(name))) {
        return fmt::format("it names the device {} on Windows, whatever follows the first dot", *device);
    }
    return std::nullopt;
}

std::string name_key(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t start = at;
        // On success the decoder itself moves `at` past the character; only the malformed case
        // below advances it by hand, by one byte.
        const std::optional<char32_t> c = base::text::decode_utf8(path, at);
        if (!c) {
            key.push_back(path[start]);  // kept as it is: a malformed byte matches only itself
            at = start + 1;
            continue;
        }
        const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(*c)));
        // The mapped character is used only if it and the original both lie in the basic plane;
        // otherwise the original is kept. The mapping is one to one, so "é" becomes "É" but "ß"
        // never becomes "SS".
        base::text::append_utf8(key, *c <= 0xFFFF && upper <= 0xFFFF ? upper : *c);
    }
    return key;
}

bool is_absolute(std::string_view path) {
    const Prefix prefix = prefix_of(path);
    switch (prefix.kind) {
        case PrefixKind::None: return false;
        // "C:" and "C:x" fail here, "C:\" and "C:/x" pass.
        case PrefixKind::Disk: return path.size() > 2 && is_separator(path[2]);
        default: return true;
    }
}

}  // namespace vesnor::core::windows_path
