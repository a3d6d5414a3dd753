#pragma once
// Where a client release comes from: a remote base address on an update
// server or mirror, or a local folder with the same layout. These functions
// turn the source text into an `UpdateSource` and build the addresses and
// local paths of a release's files. They are pure: no file, network or shared
// state is touched, and no folder or file is tested for existence.
//
// Local paths follow Windows rules as text ("\" and "/" both separate, drive,
// share and device prefixes are recognised) on every platform; joined paths
// use the platform's own separator.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "shared/manifest_v2.hpp"
#include "settings/settings.hpp"

namespace vesnor::settings {

struct UpdateSource {
    // A base address beginning "http://" or "https://", without trailing "/"
    // and without white space at either end.
    struct Remote {
        std::string base_url;
        bool operator==(const Remote&) const = default;
    };
    // A folder, as given (a relative path stays relative to the working directory).
    struct Local {
        std::filesystem::path folder;
        bool operator==(const Local&) const = default;
    };

    std::variant<Remote, Local> kind;

    const Remote* remote() const { return std::get_if<Remote>(&kind); }
    const Local* local() const { return std::get_if<Local>(&kind); }
    bool operator==(const UpdateSource&) const = default;
};

// The source named by a configured or chosen text. Errors:
// "источник обновлений не указан", "Некорректный file URL источника обновлений: {}",
// "Не удалось преобразовать file URL в локальный путь".
base::Result<UpdateSource> parse_update_source(std::string_view text);

// `relative` inside `folder`: the drive, share or device prefix, the root and
// every "." are dropped, so even an absolute path lands inside the folder; a
// ".." fails with "Путь '{relative}' выходит за пределы локальной папки обновлений".
base::Result<std::filesystem::path> confine_local_update_path(const std::filesystem::path& folder,
                                                        std::string_view relative);

// {folder}/game/manifest.json
std::filesystem::path local_manifest_path(const std::filesystem::path& folder);

// The local file a reference of a local source names: a file URL or an
// absolute Windows path as it stands; the path of an http(s) address, and any
// other text, confined to the folder.
base::Result<std::filesystem::path> resolve_update_file(const std::filesystem::path& folder, std::string_view reference);

// The address of a file of a remote source: the entry's non-blank
// `url_override` (trimmed), else its path percent-encoded segment by segment
// under the manifest's base address when that is not blank, else under
// "{source base}/game/".
std::string game_file_url(std::string_view source_base, std::string_view manifest_base,
                          const shared::FileEntry& entry);

// "{base less trailing '/'}/{relative less leading '/', '\' as '/'}"; nothing
// is trimmed or encoded.
std::string join_source_url(std::string_view base, std::string_view relative);

struct ManifestUrlPair {
    std::string manifest_url;
    std::string signature_url;
    bool operator==(const ManifestUrlPair&) const = default;
};

// Where the older "manifest.json" and its "manifest.sig" may be, in the order
// to try: {b}/game/{edition}/, then for interlude also {b}/game/ and {b}/.
std::vector<ManifestUrlPair> manifest_url_candidates(std::string_view base, ClientKind edition);

}  // namespace vesnor::settings
