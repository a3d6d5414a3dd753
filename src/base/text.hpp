#pragma once
// Unicode text rules shared by every module. Texts are UTF-8 std::strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesnor::base::text {

// White_Space as Unicode defines it.
bool is_white_space(char32_t c);

// Removes Unicode white space from both ends (invalid UTF-8 is never trimmed into).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

bool is_valid_utf8(std::string_view s);
// Each byte of a malformed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// Decodes one code point at `pos` (advancing it); nullopt on a malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Full Unicode case mappings (root locale), e.g. "ß" upper-cases to "SS".
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII letters only; other bytes unchanged.
std::string to_lower_ascii(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Length in UTF-16 code units, as a page script would count it.
std::size_t utf16_length(std::string_view s);

// UTF-16 code units (char16_t, or wchar_t where it is 16 bits wide) as UTF-8.
// A surrogate without its partner becomes U+FFFD and clears `valid`: a
// reader that must refuse such text checks it, one that shows text need not.
template <class Unit>
std::string utf8_from_utf16(std::basic_string_view<Unit> units, bool& valid) {
    static_assert(sizeof(Unit) == 2, "UTF-16 code units");
    const auto is_high = [](char32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto is_low = [](char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    std::string out;
    out.reserve(units.size());
    valid = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto c = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
        const auto next = i + 1 < units.size() ? static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1])) : 0;
        if (is_high(c) && is_low(next)) {
            append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (is_high(c) || is_low(c)) {
            append_utf8(out, 0xFFFD);
            valid = false;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// Lower-case hexadecimal of bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same two digits a byte written to `out`, which has room for
// 2 * bytes.size() characters (no terminator). Allocates nothing, so a
// signal handler may use it too.
void hex_lower_into(std::span<const std::uint8_t> bytes, char* out);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace vesnor::base::text
