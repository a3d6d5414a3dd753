/*
 * Pure text checks and rewrites that touch neither disk nor network. Paths pass through
 * normalize_client_path, and client_path_key builds on its result, so a path that fails the first
 * has no key either.
 */
#include "mods/rules.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "base/byte_text.hpp"

namespace vesnor::mods {

// The trimmed text is judged but not returned, so the caller's id keeps its outer white space.
// Capital letters are refused, not lowered.
base::Status validate_mod_id(std::string_view id) {
    const std::string_view trimmed = base::text::trim(id);
    if (trimmed.size() < 2 || trimmed.size() > 64) return base::Error("id мода должен содержать 2–64 символа");
    for (const char c : trimmed) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return base::Error("id мода: только a-z, 0-9, '-' и '_'");
    }
    return {};
}

// Only the scheme is tested; `field` serves the error text alone.
base::Status validate_http_url(std::string_view value, std::string_view field) {
    const std::string lowered = base::text::to_lower_ascii(base::text::trim(value));
    if (!lowered.empty() && (base::text::starts_with(lowered, "https://") || base::text::starts_with(lowered, "http://"))) {
        return {};
    }
    return base::Error(fmt::format("{}: разрешены только HTTP(S) URL", field));
}

bool is_blake3_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool hashes_match(std::string_view a, std::string_view b) { return base::text::equals_ignore_ascii_case(a, b); }

// Splits at "/" and joins the kept segments again: "Data\.\Maps//a.txt" becomes "Data/Maps/a.txt".
// A success is never empty, because the text does not start with "/" and its first segment is
// either kept or refused.
base::Result<std::string> normalize_client_path(std::string_view path) {
    std::string work(base::text::trim(path));
    for (char& c : work) {
        if (c == '\\') c = '/';
    }
    // A colon is refused anywhere in the path, not only after a drive letter.
    if (work.empty() || work.front() == '/' || work.find(':') != std::string::npos) {
        return base::Error(fmt::format("недопустимый относительный путь: {}", path));
    }
    std::string out;
    bool first = true;
    std::size_t start = 0;
    // `start` may equal the size, as after the last slash of "a/": that gives one empty segment,
    // which is skipped, and then the loop ends.
    while (start <= work.size()) {
        std::size_t end = work.find('/', start);
        if (end == std::string::npos) end = work.size();
        const std::string_view segment(work.data() + start, end - start);
        start = end + 1;
        if (segment.empty()) continue;
        // Refused even where it would stay inside, as in "a/../b".
        if (segment == "..") return base::Error(fmt::format("путь выходит за корень клиента: {}", path));
        if (segment == ".") {
            // "./a" is an error while "a/./b" becomes "a/b".
            if (first) return base::Error(fmt::format("путь выходит за корень клиента: {}", path));
            continue;
        }
        first = false;
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

base::Result<std::string> client_path_key(std::string_view path) {
    auto normalized = normalize_client_path(path);
    if (!normalized) return normalized.error();
    // Only ASCII letters are folded: "Data\A.TXT" gives "data/a.txt", but Cyrillic letters keep
    // their case.
    return base::text::to_lower_ascii(*normalized);
}

std::string rebase_mods_url(std::string_view base, settings::ClientKind client, std::string_view url) {
    const std::string marker = fmt::format("/game/{}/mods/", settings::display_client_kind(client));
    const std::size_t at = url.find(marker);
    if (at == std::string_view::npos) return std::string(url);
    // The kept part begins with the marker's own slash, so the base loses its trailing ones: base
    // "root/" and "old/game/{client}/mods/x" give "root/game/{client}/mods/x".
    return std::string(base::text::strip_trailing_slashes(base)) + std::string(url.substr(at));
}

bool is_file_in_use_text(std::string_view text) {
    // Unicode lowering is needed for the Russian phrase, and the phrases in kWords must themselves
    // be lower case to be found.
    const std::string lowered = base::text::to_lower(text);
    constexpr std::array kWords = {"os error 32", "used by another process", "используется другим процессом"};
    for (const char* word : kWords) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vesnor::mods
