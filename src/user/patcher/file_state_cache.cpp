/*
 * Keeps a per-edition JSON record of file states (size, modification time, digest, last use),
 * keyed by manifest path. Loading parses the text and drops entries not seen within the retention
 * period; the lookup and store functions work on the map in memory, and saving prunes again before
 * writing it out. A missing or unparsable file simply gives an empty map, so the cache can be lost
 * without an error.
 */
#include "user/patcher/file_state_cache.hpp"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;

std::optional<fs::path> file_state_cache_path(ClientKind edition) {
    auto local = platform::local_app_data_dir();
    if (!local) return std::nullopt;
    return file_state_cache_path_under(*local, edition);
}

fs::path file_state_cache_path_under(const fs::path& local_app_data, ClientKind edition) {
    const std::string name = "file_state_cache_" + std::string(display_client_kind(edition)) + ".json";
    return local_app_data / platform::utf8_path(kLauncherFolderName) / platform::utf8_path(name);
}

std::uint64_t unix_seconds(rt::WallTime time) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // A time before 1970 becomes 0; cast directly, a negative count would wrap to a huge unsigned
    // value.
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

namespace {

// Returns nullopt for broken text, which lets the loader tell it from a valid cache with no
// entries.
std::optional<FileStateMap> parse_cache_text(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    auto cache = json::read<FileStateCache>(text);
    if (!cache) return std::nullopt;
    return std::move(cache->entries);
}

}  // namespace

FileStateMap parse_file_state_cache(std::string_view text) { return parse_cache_text(text).value_or(FileStateMap{}); }

namespace {

// Leaves out the comma and line break after the entry; the caller puts them between entries.
// Doubled braces are fmt's escape for a single one.
void append_entry(std::string& out, const std::string& path, const CachedFileState& state) {
    out += "    ";
    json::append_quoted(out, path);
    fmt::format_to(std::back_inserter(out), ": {{\n      \"size\": {},\n      \"modified_unix_sec\": {},\n",
                   state.size, state.modified_unix_sec);
    out += "      \"sha256\": ";
    json::append_quoted(out, state.sha256);
    fmt::format_to(std::back_inserter(out), ",\n      \"last_seen_unix_sec\": {}\n    }}", state.last_seen_unix_sec);
}

}  // namespace

// Written as text in the layout of the pretty JSON writer: building a JSON
// value of a large client first cost more than the whole check of a warm cache.
std::string write_file_state_cache(const FileStateMap& map) {
    // Handled apart because the code below reads items.front(), which needs at least one entry.
    if (map.empty()) return "{\n  \"entries\": {}\n}";
    std::vector<const FileStateMap::value_type*> items;
    items.reserve(map.size());
    for (const auto& item : map) items.push_back(&item);
    // Sorted by path, so equal maps give identical text whatever order the map iterates in.
    std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{\n  \"entries\": {\n";
    // Only an estimate from the first path's length: 1000 entries with a 40-character first path
    // reserve 240000 bytes. Longer text just reallocates.
    out.reserve(items.size() * (items.front()->first.size() + 200));
    for (const auto* item : items) {
        if (item != items.front()) out += ",\n";
        append_entry(out, item->first, item->second);
    }
    out += "\n  }\n}";
    return out;
}

// `intact` becomes true only if the file was read, parsed and lost nothing to pruning, that is,
// when the returned map still matches the file's entries.
FileStateMap load_file_state_cache(const fs::path& file, std::uint64_t now_unix_sec, bool* intact) {
    if (intact != nullptr) *intact = false;
    const auto bytes = platform::read_file_bytes(file);
    if (!bytes) return {};
    auto map = parse_cache_text(*bytes);
    if (!map) return {};
    const bool pruned = prune_file_state_cache(*map, now_unix_sec);
    if (intact != nullptr) *intact = !pruned;
    return std::move(*map);
}

bool prune_file_state_cache(FileStateMap& map, std::uint64_t now_unix_sec) {
    // Clamped at 0 so that a small clock value cannot wrap. With a retention of 100 and now at
    // 1000 the cutoff is 900: an entry seen at 900 stays, one at 899 goes.
    const std::uint64_t cutoff = now_unix_sec > kFileStateRetentionSecs ? now_unix_sec - kFileStateRetentionSecs : 0;
    return std::erase_if(map, [cutoff](const auto& item) { return item.second.last_seen_unix_sec < cutoff; }) > 0;
}

// The pointer leads into the map and must not be used once that entry is erased.
const CachedFileState* find_cached_file_state(const FileStateMap& map, const std::string& manifest_path) {
    auto it = map.find(manifest_path);
    return it == map.end() ? nullptr : &it->second;
}

bool take_cached_file_state(FileStateMap& map, std::string_view manifest_path) {
    return map.erase(std::string(manifest_path)) > 0;
}

void store_cached_file_state(FileStateMap& map, const manifest_v2::FileEntry& entry,
                             std::uint64_t modified_unix_sec, std::string digest, std::uint64_t now_unix_sec) {
    // Replaces an earlier entry for the same path. The size stored is the manifest's; nothing is
    // measured on disk here.
    map.insert_or_assign(entry.path, CachedFileState{entry.size, modified_unix_sec, std::move(digest), now_unix_sec});
}

Status save_file_state_cache(const fs::path& file, FileStateMap& map, std::uint64_t now_unix_sec) {
    // Prunes the caller's own map, not a copy.
    prune_file_state_cache(map, now_unix_sec);
    std::error_code ec;
    // A bare file name has no parent, and creating an empty path would fail.
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return Error::from_error_code(ec);
    }
    const std::string text = write_file_state_cache(map);
    // Cleared so that a failure below does not report a stale code; if the stream sets none, EIO
    // stands in.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return Error::from_errno(errno != 0 ? errno : EIO);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered rest, so a write error may show only now; the stream is
    // therefore tested afterwards.
    out.close();
    if (!out) return Error::from_errno(errno != 0 ? errno : EIO);
    return {};
}

}  // namespace vesnor::patcher
