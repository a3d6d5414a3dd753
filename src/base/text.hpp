#pragma once
// Unicode text rules shared by every module. Texts are UTF-8 std::strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesnor::text {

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

// Lower-case hexadecimal of bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same two digits a byte written to `out`, which has room for
// 2 * bytes.size() characters (no terminator). Allocates nothing, so a
// signal handler may use it too.
void hex_lower_into(std::span<const std::uint8_t> bytes, char* out);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace vesnor::text
