/*
 * Decides where updates come from and builds the address or path of each file. A source text
 * becomes a remote base URL or a local folder. For a folder, references are resolved to paths, and
 * those that are relative or web addresses are rebuilt under it component by component. For a
 * remote source, URLs are joined as text, with trailing slashes taken off the base first so that
 * one slash separates the parts.
 */
#include "settings/update_source.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "base/url.hpp"
#include "core/windows_path.hpp"
#include "platform/file_url.hpp"
#include "platform/path_text.hpp"

namespace vesnor::settings {

namespace fs = std::filesystem;

base::Result<UpdateSource> parse_update_source(std::string_view text) {
    const std::string_view trimmed = base::text::trim(text);
    if (trimmed.empty()) return base::Error("источник обновлений не указан");
    // Only the lower-case schemes count; "HTTP://x" is a folder of that name.
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
        return UpdateSource{UpdateSource::Remote{std::string(base::text::strip_trailing_slashes(trimmed))}};
    }
    if (trimmed.starts_with("file://")) {
        auto parsed = base::url::parse(trimmed);
        if (!parsed) {
            return base::Error::wrap(fmt::format("Некорректный file URL источника обновлений: {}", parsed.error().message()),
                               parsed.error());
        }
        auto path = platform::file_url_to_path(*parsed);
        if (!path) return base::Error("Не удалось преобразовать file URL в локальный путь");
        return UpdateSource{UpdateSource::Local{std::move(*path)}};
    }
    // Whatever has none of the schemes above is taken as a folder path, and nothing here checks
    // that it exists.
    return UpdateSource{UpdateSource::Local{platform::utf8_path(trimmed)}};
}

base::Result<fs::path> confine_local_update_path(const fs::path& folder, std::string_view relative) {
    fs::path out = folder;
    // Starting behind a drive or similar prefix, and skipping separators in the loop, places even
    // a rooted text under the folder: "C:\a\\b" gives a, then b, below `folder`.
    std::size_t pos = core::windows_path::prefix_length(relative);
    while (pos < relative.size()) {
        if (core::windows_path::is_separator(relative[pos])) {
            ++pos;
            continue;
        }
        const std::size_t end = core::windows_path::component_end(relative, pos);
        const std::string_view component = relative.substr(pos, end - pos);
        pos = end;
        if (component == ".") continue;
        // Refused wherever it stands, even if the path as a whole would stay inside: "a/../b" is
        // an error too.
        if (component == "..") {
            return base::Error(fmt::format("Путь '{}' выходит за пределы локальной папки обновлений", relative));
        }
        out /= platform::utf8_path(component);
    }
    return out;
}

fs::path local_manifest_path(const fs::path& folder) { return folder / "game" / "manifest.json"; }

base::Result<fs::path> resolve_update_file(const fs::path& folder, std::string_view reference) {
    const std::string_view trimmed = base::text::trim(reference);
    if (trimmed.empty()) return base::Error("Пустая ссылка на локальный файл");
    if (trimmed.starts_with("file://")) {
        auto parsed = base::url::parse(trimmed);
        if (!parsed) {
            return base::Error::wrap(fmt::format("Некорректный file URL локального файла: {}", parsed.error().message()),
                               parsed.error());
        }
        auto path = platform::file_url_to_path(*parsed);
        if (!path) return base::Error("Не удалось преобразовать file URL локального файла в путь");
        return std::move(*path);
    }
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
        auto parsed = base::url::parse(trimmed);
        if (!parsed) {
            return base::Error::wrap(fmt::format("Некорректный URL файла обновления: {}", parsed.error().message()),
                               parsed.error());
        }
        // The address's path is mapped onto the same place inside the folder.
        std::string path = parsed->path;
        std::size_t lead = 0;
        while (lead < path.size() && path[lead] == '/') ++lead;
        path.erase(0, lead);
        if (path.find('%') != std::string::npos) {
            // Decoding has to come before confine_local_update_path, so that ".." written as
            // "%2e%2e" is seen there as a component and refused. Decoded bytes can be anything,
            // hence the UTF-8 check before they become a path.
            path = base::url::percent_decode(path);
            if (auto bad = base::url::utf8_error_text(path)) return base::Error(fmt::format("Invalid UTF-8 path: {}", *bad));
        }
        return confine_local_update_path(folder, path);
    }
    // An absolute path, like a file URL above, is used as given; `folder` matters only for web
    // addresses and relative references.
    if (core::windows_path::is_absolute(trimmed)) return platform::utf8_path(trimmed);
    return confine_local_update_path(folder, trimmed);
}

std::string join_source_url(std::string_view base, std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    return fmt::format("{}/{}", base::text::strip_trailing_slashes(base), rel);
}

std::string game_file_url(std::string_view source_base, std::string_view manifest_base,
                          const shared::FileEntry& entry) {
    if (entry.url_override) {
        const std::string_view over = base::text::trim(*entry.url_override);
        // A blank override counts as none, and the address is then built from the path.
        if (!over.empty()) return std::string(over);
    }
    std::string relative;
    relative.reserve(entry.path.size() + 16);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < entry.path.size() && !core::windows_path::is_separator(entry.path[end])) ++end;
        // Each segment is encoded by itself so that the separators stay real slashes: "system\a
        // b.dll" gives "system/a%20b.dll".
        relative += base::url::percent_encode_segment(std::string_view(entry.path).substr(start, end - start));
        if (end >= entry.path.size()) break;
        relative += '/';
        start = end + 1;
    }
    // A manifest base already names the folder the files lie under, so "game" is added only when
    // the source base is used instead.
    if (!base::text::is_blank(manifest_base)) return join_source_url(manifest_base, relative);
    return fmt::format("{}/game/{}", base::text::strip_trailing_slashes(source_base), relative);
}

std::vector<ManifestUrlPair> manifest_url_candidates(std::string_view base, ClientKind edition) {
    const std::string_view b = base::text::strip_trailing_slashes(base::text::trim(base));
    const std::string folder = fmt::format("game/{}", display_client_kind(edition));
    std::vector<ManifestUrlPair> out;
    out.push_back({fmt::format("{}/{}/manifest.json", b, folder), fmt::format("{}/{}/manifest.sig", b, folder)});
    if (edition == ClientKind::Interlude) {
        out.push_back({fmt::format("{}/game/manifest.json", b), fmt::format("{}/game/manifest.sig", b)});
        out.push_back({fmt::format("{}/manifest.json", b), fmt::format("{}/manifest.sig", b)});
    }
    return out;
}

}  // namespace vesnor::settings
