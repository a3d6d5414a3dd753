/*
 * Loads, prunes and saves the per-edition cache of file states, a JSON text keyed by manifest
 * path. Loading tries a reader for the exact layout written here and falls back to the general
 * JSON reader; a text neither accepts yields an empty map, not an error. Saving prunes the map,
 * streams the sorted text into a temporary file and renames that over the old cache. Loading and
 * saving share one retention cutoff, counted back from the time the caller passes in, so both need
 * that time in Unix seconds.
 */
#include "files/file_state_cache.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_ops.hpp"
#include "files/file_io.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "files/file_state_cache_layout.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

std::optional<fs::path> file_state_cache_path(settings::ClientKind edition) {
    auto local = platform::local_app_data_dir();
    if (!local) return std::nullopt;
    return file_state_cache_path_under(*local, edition);
}

fs::path file_state_cache_path_under(const fs::path& local_app_data, settings::ClientKind edition) {
    const std::string name = "file_state_cache_" + std::string(settings::display_client_kind(edition)) + ".json";
    return local_app_data / platform::utf8_path(settings::kLauncherFolderName) / platform::utf8_path(name);
}

// Fractions are cut off and times before 1970 become 0: 1.9 seconds gives 1, and -5 gives 0
// instead of wrapping to a huge unsigned number.
std::uint64_t unix_seconds(base::rt::WallTime time) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

namespace {

// nullopt keeps an unreadable text apart from a valid cache without entries, which
// load_file_state_cache reports differently through `intact`.
std::optional<FileStateMap> read_general_json(std::string_view text) {
    if (!base::text::is_valid_utf8(text)) return std::nullopt;
    auto cache = base::json::read<FileStateCache>(text);
    if (!cache) return std::nullopt;
    return FileStateMap(cache->entries);
}

}  // namespace

FileStateMap parse_file_state_cache(std::string_view text) {
    if (auto map = read_written_layout(text)) return std::move(*map);
    return read_general_json(text).value_or(FileStateMap{});
}

namespace {

void append_number(std::string& out, std::uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // cannot run out of room. No terminator is written, hence the append up to `end`.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void append_entry(std::string& out, const FileStateEntry& state) {
    out += "    ";
    base::json::append_quoted(out, state.path);
    out += ": {\n      \"size\": ";
    append_number(out, state.size);
    out += ",\n      \"modified_unix_sec\": ";
    append_number(out, state.modified_unix_sec);
    out += ",\n      \"sha256\": ";
    // A digest not held in packed form is kept as text that may contain anything, so it goes
    // through the quoting writer.
    if (state.sha256.packed()) {
        // Hex digits need no escape.
        out += '"';
        state.sha256.append_to(out);
        out += '"';
    } else {
        base::json::append_quoted(out, state.sha256.stored());
    }
    out += ",\n      \"last_seen_unix_sec\": ";
    append_number(out, state.last_seen_unix_sec);
    out += "\n    }";
}

// Text pieces this large go to the sink: a large client's whole text in
// memory at once cost more in fresh pages than the writing itself.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The cache text, in pieces, in the layout of the pretty JSON writer; building
// a JSON value of a large client first cost more than the whole check of a warm cache.
template <class Sink>
void write_pieces(const FileStateMap& map, Sink&& sink) {
    // An empty map has its own text because the general path would put line breaks between the
    // braces.
    if (map.empty()) {
        sink(std::string_view("{\n  \"entries\": {}\n}"));
        return;
    }
    std::vector<FileStateMap::Iterator> items;
    items.reserve(map.size());
    for (auto item = map.begin(); item != map.end(); ++item) items.push_back(item);
    // Sorted by path, so the text does not depend on the iteration order of the map. Iterators are
    // sorted instead of entries; they stay usable because the map is not changed here.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return (*a).path < (*b).path; });
    std::string piece = "{\n  \"entries\": {\n";
    // An entry is never split, so a piece can pass kPieceBytes by part of its last entry; the
    // extra 1024 bytes leave room for that.
    piece.reserve(kPieceBytes + 1024);
    for (const auto& item : items) {
        // The comma goes before each entry but the first, which leaves none after the last and
        // works across piece borders.
        if (item != items.front()) piece += ",\n";
        append_entry(piece, *item);
        if (piece.size() >= kPieceBytes) {
            sink(std::string_view(piece));
            piece.clear();
        }
    }
    piece += "\n  }\n}";
    sink(std::string_view(piece));
}

}  // namespace

std::string write_file_state_cache(const FileStateMap& map) {
    std::string out;
    write_pieces(map, [&](std::string_view piece) { out += piece; });
    return out;
}

namespace {

// Entries last seen before this are dropped.
std::uint64_t retention_cutoff(std::uint64_t now_unix_sec) {
    // The comparison guards the unsigned subtraction: a clock at or below the retention period
    // gives cutoff 0, and then nothing counts as too old.
    return now_unix_sec > kFileStateRetentionSecs ? now_unix_sec - kFileStateRetentionSecs : 0;
}

}  // namespace

FileStateMap load_file_state_cache(const fs::path& file, std::uint64_t now_unix_sec, bool* intact,
                                   std::uint64_t* oldest_seen) {
    // Set for the early returns below: a cache that could not be read is not intact, and its empty
    // map holds nothing older than the cutoff.
    if (intact != nullptr) *intact = false;
    if (oldest_seen != nullptr) *oldest_seen = retention_cutoff(now_unix_sec);
    std::uint64_t oldest = 0;  // unknown for the general reader: the map is pruned
    auto map = read_written_layout_file(file, &oldest);
    // The fast reader refused the file, so its bytes are read again for the general one.
    if (!map) {
        const auto bytes = platform::read_file_bytes(file);
        if (!bytes) return {};
        map = read_general_json(*bytes);
        if (!map) return {};
        oldest = 0;
    }
    // The oldest time decides first whether walking the map can drop anything; a warm cache with
    // no expired entry skips the walk.
    const bool pruned = file_state_cache_may_prune(oldest, now_unix_sec) && prune_file_state_cache(*map, now_unix_sec);
    // After pruning, the map holds less than the file, so the file no longer counts as intact.
    if (intact != nullptr) *intact = !pruned;
    // A lower bound for the entries left. With a cutoff of 1000, an oldest time of 800 means
    // pruning has run and the answer is 1000; an oldest time of 1500 stays 1500.
    if (oldest_seen != nullptr) *oldest_seen = std::max(oldest, retention_cutoff(now_unix_sec));
    return std::move(*map);
}

bool prune_file_state_cache(FileStateMap& map, std::uint64_t now_unix_sec) {
    const std::uint64_t cutoff = retention_cutoff(now_unix_sec);
    // An entry last seen exactly at the cutoff stays. The result tells whether anything was
    // dropped.
    return map.erase_if([cutoff](const FileStateEntry& entry) { return entry.last_seen_unix_sec < cutoff; }) > 0;
}

bool file_state_cache_may_prune(std::uint64_t oldest_seen, std::uint64_t now_unix_sec) {
    return oldest_seen < retention_cutoff(now_unix_sec);
}

std::optional<FileStateEntry> find_cached_file_state(const FileStateMap& map, std::string_view manifest_path) {
    return map.find(manifest_path);
}

bool take_cached_file_state(FileStateMap& map, std::string_view manifest_path) { return map.erase(manifest_path); }

// Path and size come from the manifest entry, while the caller supplies the modification time and
// digest. `now_unix_sec` becomes the last-seen time, from which retention is counted.
void store_cached_file_state(FileStateMap& map, const shared::FileEntry& entry,
                             std::uint64_t modified_unix_sec, std::string_view digest, std::uint64_t now_unix_sec) {
    map.insert_or_assign(entry.path, entry.size, modified_unix_sec, digest, now_unix_sec);
}

namespace {

// The cache text into a new file, flushed to disk.
base::Status write_cache_file(const fs::path& path, const FileStateMap& map) {
    auto out = fileio::StreamFile::open(path, fileio::OpenMode::CreateTruncate, kPieceBytes);
    if (!out) return out.error();
    base::Status written;
    write_pieces(map, [&](std::string_view piece) {
        // write_pieces cannot be stopped, so after the first failure the remaining pieces are
        // skipped and that error is kept.
        if (written) written = out->write_all(piece);
    });
    if (!written) return written;
    // Closed explicitly because the last, smaller piece usually still sits in the buffer, and the
    // destructor would hide a failure to write it.
    if (base::Status closed = out->close(); !closed) return closed;
    return platform::flush_file(path);
}

}  // namespace

base::Status save_file_state_cache(const fs::path& file, FileStateMap& map, std::uint64_t now_unix_sec,
                             platform::FileOps& ops) {
    // Prunes the caller's own map, which stays pruned even if the save then fails.
    prune_file_state_cache(map, now_unix_sec);
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return base::Error::from_error_code(ec);
    }
    // Written beside it and renamed over it: an interrupted save leaves the old cache whole.
    const fs::path temp = platform::sibling_temp_path(file);
    base::Status saved = write_cache_file(temp, map);
    // The rename comes only after the new text is complete and flushed, so a failed write never
    // touches the old cache.
    if (saved) saved = ops.rename(temp, file);
    if (!saved) {
        fileio::remove_quietly(temp);
        return saved;
    }
    // Done after the rename, since it is the folder that records the new name. A bare file name
    // has no parent path, so the current folder stands in.
    ops.flush_folder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    return {};
}

}  // namespace vesnor::files
