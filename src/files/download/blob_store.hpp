#pragma once
// Files rebuilt from chunks of the content-addressed blob store: each chunk is
// a zstd blob named by the BLAKE3 of its decoded content, taken from the local
// store ("cas" in the launcher's local data folder) when there, else fetched
// with failover over the blob bases, decoded, checked against its name and
// appended to the file.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "core/http.hpp"
#include "shared/manifest_v2.hpp"
#include "files/download/fetch_file.hpp"
#include "files/download/path_keys.hpp"
#include "settings/settings.hpp"

namespace vesnor::files {

// A chunk hash names files and addresses, so it must be exactly 64
// lower-case hexadecimal characters; anything else is refused with
// "Некорректный хеш чанка «{}»: ожидалось 64 шестнадцатеричных символа".
base::Status check_chunk_hash(std::string_view hash);

// "{local data}/VesnorLauncher/cas/{edition}/{hash[0..2]}/{hash}.zst" under the
// per-user local folder; nullopt when that folder is unknown; the
// check_chunk_hash error before any path is built.
base::Result<std::optional<std::filesystem::path>> blob_store_path(settings::ClientKind edition, std::string_view hash);
// The same under a given local data folder (the one holding "VesnorLauncher").
base::Result<std::filesystem::path> blob_store_path_under(const std::filesystem::path& local_app_data, settings::ClientKind edition,
                                                    std::string_view hash);

// "{first two characters, "00" when shorter}/{hash}.zst".
std::string relative_blob_address(std::string_view hash);

// "{blob_tmp file name}.c{index}.plain" beside `blob_tmp` ("chunk" when it has
// no usable file name).
std::filesystem::path chunk_piece_path(const std::filesystem::path& blob_tmp, std::size_t index);

// The chunk's own url, then one address per blob base (mod blobs only on bases
// ending in "/data"), without duplicates.
std::vector<std::string> chunk_candidate_urls(const shared::CasChunk& chunk,
                                              std::span<const std::string> blob_base_urls);

// Unpacks `blob_path` into `piece_path` and checks its BLAKE3 against `hash`:
// the unpack error unchanged, the system error of hashing, or
// "BLAKE3 чанка не совпал с именем блоба (получено {}, ожидалось {})". Blocking.
base::Status verify_chunk_blake3(const std::filesystem::path& blob_path, const std::filesystem::path& piece_path,
                           std::string_view hash);

// Creates the folders of `to` and copies `from` over it; failures are ignored. Blocking.
void copy_with_parent_dirs(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folders of `to` and moves `from` over it: a rename, else a copy
// and the removal of `from`; failures are ignored. Blocking. True when
// `from` is gone afterwards, so the caller need not delete it again.
// `made_folder`, when given, tells whether `to`'s folder had to be made.
bool move_with_parent_dirs(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool* made_folder = nullptr);

// Puts a blob held in memory into the store at `to` as a whole new file,
// making its folders; where the system cannot, writes it to `temp` and moves
// that (move_with_parent_dirs). Failures are ignored. Blocking. True when
// `temp` is not left behind. `made_folder`, when given, tells whether `to`'s
// folder had to be made.
bool store_blob_bytes(std::string_view bytes, const std::filesystem::path& temp, const std::filesystem::path& to,
                      bool* made_folder = nullptr);

// The store folders one download run made itself, with the blobs it moved
// into them: a blob of such a folder that the run did not put there is not
// stored, and nobody need look for it. A folder the run found already there
// is never vouched for.
class MadeStoreFolders {
public:
    // True when `blob` (a path in the store) is surely not there.
    bool surely_missing(const std::filesystem::path& blob) const;
    // The run moved `blob` into the store; `made_folder`: its folder was made for it.
    void stored(const std::filesystem::path& blob, bool made_folder);

private:
    struct Folder {
        bool made = false;
        std::unordered_set<PathText, PathTextHash, std::equal_to<>> blobs;
    };
    mutable std::mutex mutex_;
    std::unordered_map<PathText, Folder, PathTextHash, std::equal_to<>> folders_;
};

// Appends the piece to the end of the existing output: "открытие {piece}: {os}",
// "дозапись {output}: {os}", "сборка файла: {os}". Blocking.
base::Status assemble_file_from_chunks(const std::filesystem::path& piece_path, const std::filesystem::path& output_path);

// Rebuilds `out_path` (deleted and created anew first) from `chunks` in order (a
// single chunk into the context's `unnamed_output` instead, when it is set), using
// `blob_tmp` for each blob and the context's blob bases and edition. A stored
// blob that fails its check is deleted, so the next attempt fetches it anew.
// Returns `out_path`, or the failure text of the first chunk that failed.
// Runs in the caller's task; file work goes to the blocking pool.
base::Result<std::filesystem::path> download_file_chunked(std::span<const shared::CasChunk> chunks,
                                                    const std::filesystem::path& out_path,
                                                    const std::filesystem::path& blob_tmp, const core::HttpClient& client,
                                                    TransferContext& context);

// The BLAKE3 of a file that download_file_chunked has just built from
// `chunks`, when the chunks tell it without reading the file: one chunk, whose
// decoded bytes were checked against its hash as they were written. nullopt
// otherwise.
std::optional<std::string> chunked_file_blake3(std::span<const shared::CasChunk> chunks);

}  // namespace vesnor::files
