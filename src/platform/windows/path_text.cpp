#include "platform/path_text.hpp"

#include "base/text.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace {

bool is_high(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD and clears `valid`.
std::string convert(const std::wstring& w, bool& valid) {
    std::string out;
    valid = true;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const wchar_t c = w[i];
        if (is_high(c) && i + 1 < w.size() && is_low(w[i + 1])) {
            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                       (static_cast<char32_t>(w[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high(c) || is_low(c)) {
            text::append_utf8(out, 0xFFFD);
            valid = false;
        } else {
            text::append_utf8(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    bool valid = true;
    std::string out = convert(path.native(), valid);
    if (!valid) return std::nullopt;
    return out;
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(win::to_wide(utf8)); }

std::filesystem::path utf8_path_under(const std::filesystem::path& root, std::string_view relative) {
    // The join's rules for drives and shares are Windows' own: kept as they are.
    std::filesystem::path tail = utf8_path(relative);
    tail.make_preferred();
    return root / tail;
}

PathText utf8_path_text_under(const std::filesystem::path& root, std::string_view relative) {
    return utf8_path_under(root, relative).native();
}

std::filesystem::path native_path(const PathText& text) { return std::filesystem::path(text); }

std::string path_utf8_lossy(const std::filesystem::path& path) {
    bool valid = true;
    return convert(path.native(), valid);
}

}  // namespace vesnor::platform
