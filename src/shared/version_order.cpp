/*
 * Splits both version texts at their dots into 64-bit numbers and lets the first differing
 * position decide, so "1.10" is newer than "1.9" because 10 > 9 at index 1.
 */
#include "shared/version_order.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vesnor::shared {

namespace {

std::uint64_t version_part(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return 0;
    return value;
}

// There is at least one part: an empty text gives a single 0, and "1..2" gives 1, 0, 2.
std::vector<std::uint64_t> version_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(version_part(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view reference) {
    const auto a = version_parts(candidate);
    const auto b = version_parts(reference);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter list is padded with zeros, so "1.2" and "1.2.0" are equal and neither is
        // newer.
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace vesnor::shared
