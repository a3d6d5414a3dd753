/*
 * Plain scans over bytes that keep no state; the views they return point into the caller's text,
 * which must outlive them.
 */
#include "base/byte_text.hpp"

namespace vesnor::base::text {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) break;
        runs.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    // Adds the run after the last separator, even an empty one: splitting "a." at "." leaves start
    // at 2, the size, which substr accepts.
    runs.push_back(s.substr(start));
    return runs;
}

}  // namespace vesnor::base::text
