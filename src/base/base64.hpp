#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::base::base64 {

// Padded standard encoding.
std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);

// "data:{mime};base64,{encoded bytes}", for images handed to a page.
std::string data_url(std::string_view mime, std::string_view bytes);

// Strict decoding: only alphabet symbols, canonical "=" padding (the padded
// length a multiple of four), unused bits of the last symbol zero, no white
// space anywhere. Errors carry the decoder's own texts:
//   "Invalid symbol {byte}, offset {index}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {index}."
//   "Invalid padding"
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace vesnor::base::base64
