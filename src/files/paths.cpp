#include "files/paths.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/slices.hpp"
#include "base/text.hpp"
#include "platform/native_name.hpp"
#include "platform/path_text.hpp"

namespace vesnor::files {

namespace {

// Paths a thread checks at the least: fewer are not worth its start.
constexpr std::size_t kPathsPerSlice = 2048;
constexpr std::string_view kEmpty = "путь пустой";
constexpr std::string_view kAbsolute = "абсолютные пути запрещены";
constexpr std::string_view kEscapes = "путь выходит за пределы каталога игры";
constexpr std::string_view kNoSegments = "путь не содержит допустимых сегментов";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Windows roots and prefixes as text: a leading separator (root, "\\server\share",
// "\\?\...", "\\.\...") or a drive letter with its colon ("C:", "C:\x", "C:x").
bool has_root_or_prefix(std::string_view s) {
    if (!s.empty() && is_separator(s[0])) {
        return true;
    }
    return s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The file name as UTF-8, or nothing when the path has none or it is not valid Unicode.
std::optional<std::string> file_name_utf8(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return platform::path_utf8(name);
}

std::filesystem::path with_file_name(const std::filesystem::path& target, const std::filesystem::path& name) {
    std::filesystem::path out = target;
    const std::filesystem::path old = target.filename();
    if (old.empty() || old == "." || old == "..") {
        out /= name;
    } else {
        out.replace_filename(name);
    }
    return out;
}

// Whether `name` (in the path's own character type) is `ascii` without regard to ASCII case.
template <class Char>
bool equals_ascii_ignoring_case(std::basic_string_view<Char> name, std::string_view ascii) {
    if (name.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        Char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<Char>(c - 'A' + 'a');
        }
        if (c != static_cast<Char>(ascii[i])) {
            return false;
        }
    }
    return true;
}

// The game's own settings files, which the player changes; checked once per
// client file, so the name is looked at where it lies, without copies.
bool has_preserved_name(platform::NativeText path) {
    const platform::NativeText name = platform::native_file_name(path);
    for (std::string_view preserved : {"windowsinfo.ini", "chatfilter.ini", "option.ini"}) {
        if (equals_ascii_ignoring_case(name, preserved)) {
            return true;
        }
    }
    return false;
}

}  // namespace

base::Result<std::string> check_relative_path(std::string_view text) {
    const std::string_view s = base::text::trim(text);
    if (s.empty()) {
        return base::Error(std::string(kEmpty));
    }
    if (has_root_or_prefix(s)) {
        return base::Error(std::string(kAbsolute));
    }
    std::string out;
    out.reserve(s.size());  // never longer than the text: one allocation, made once
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_separator(s[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < s.size() && !is_separator(s[end])) {
            ++end;
        }
        const std::string_view segment = s.substr(pos, end - pos);
        pos = end;
        if (segment == ".") {
            continue;
        }
        // Refused outright, even where it would stay inside the client folder.
        if (segment == "..") {
            return base::Error(std::string(kEscapes));
        }
        // A drive further in ("a/C:/b") would make a Windows path join drop
        // everything before it and leave the client folder.
        if (has_root_or_prefix(segment)) {
            return base::Error(std::string(kAbsolute));
        }
        if (!out.empty()) {
            out += '/';
        }
        out += segment;
    }
    if (out.empty()) {
        return base::Error(std::string(kNoSegments));
    }
    // Separators are ASCII, so replacing bad bytes in the joined text equals doing it per segment.
    if (!base::text::is_valid_utf8(out)) {
        out = base::text::lossy_utf8(out);
    }
    return out;
}

base::Result<std::filesystem::path> resolve_client_file_path(const std::filesystem::path& root, std::string_view text) {
    auto relative = check_relative_path(text);
    if (!relative) {
        return relative.error();
    }
    // The checked path holds no root, no "." and no "..": joined in one piece.
    return platform::utf8_path_under(root, *relative);
}

base::Result<platform::PathText> resolve_client_file_text(const std::filesystem::path& root, std::string_view text) {
    auto relative = check_relative_path(text);
    if (!relative) {
        return relative.error();
    }
    return platform::utf8_path_text_under(root, *relative);
}

base::Status check_manifest_paths(std::span<const shared::FileEntry> entries) {
    // A large release's paths are checked on every processor; the first wrong
    // one in the list is the one told, as when they are checked in turn.
    std::atomic<std::size_t> first_wrong = entries.size();
    base::for_each_slice(entries.size(), kPathsPerSlice, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end && k < first_wrong.load(std::memory_order_relaxed); ++k) {
            if (check_relative_path(entries[k].path)) continue;
            std::size_t seen = first_wrong.load();
            while (k < seen && !first_wrong.compare_exchange_weak(seen, k)) {
            }
            return;
        }
    });
    if (first_wrong == entries.size()) return {};
    const auto& entry = entries[first_wrong];
    auto checked = check_relative_path(entry.path);
    return base::Error::wrap(fmt::format("Некорректный путь '{}' в манифесте: {}", entry.path, checked.error().message()),
                       checked.error());
}

std::filesystem::path make_download_temp_path(const std::filesystem::path& target) {
    if (file_name_utf8(target)) {
        // The name with ".download" after it, as replacing the name would give, in one step.
        std::filesystem::path out = target;
        out += ".download";
        return out;
    }
    return with_file_name(target, "download.tmp");
}

std::filesystem::path append_zst_suffix(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out += ".zst";
    return out;
}

bool is_preserved_user_file(const platform::PathText& path) {
    // The name is read off the text; only a preserved name makes it a path.
    return has_preserved_name(path) && is_preserved_user_file(platform::native_path(path));
}

bool is_preserved_user_file(const std::filesystem::path& path) {
    if (!has_preserved_name(path.native())) {
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace vesnor::files
