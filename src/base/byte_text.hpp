#pragma once
// Byte-level helpers for text that addresses, lists and hex fields share: a
// split at one separator, trailing "/" removed, a hexadecimal digit's value.

#include <string_view>
#include <vector>

namespace vesnor::base::text {

// The value of one hexadecimal digit (either case); -1 for any other byte.
int hex_digit_value(char c);

// `s` without its trailing "/" (all of them): "a//" -> "a", "/" -> "".
std::string_view strip_trailing_slashes(std::string_view s);

// The runs of `s` between each `separator` ("a..b" -> "a", "", "b"; "" -> one
// empty run). They view `s`.
std::vector<std::string_view> split(std::string_view s, char separator);

}  // namespace vesnor::base::text
