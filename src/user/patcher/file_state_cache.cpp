#include "user/patcher/file_state_cache.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;

std::optional<fs::path> file_state_cache_path(ClientKind edition) {
    auto local = platform::local_app_data_dir();
    if (!local) return std::nullopt;
    return file_state_cache_path_under(*local, edition);
}

fs::path file_state_cache_path_under(const fs::path& local_app_data, ClientKind edition) {
    const std::string name = "file_state_cache_" + std::string(display_client_kind(edition)) + ".json";
    return local_app_data / platform::path_from_utf8(kLauncherFolderName) / platform::path_from_utf8(name);
}

std::uint64_t unix_seconds(rt::WallTime time) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

FileStateMap parse_file_state_cache(std::string_view text) {
    if (!text::is_valid_utf8(text)) return {};
    auto cache = json::read<FileStateCache>(text);
    if (!cache) return {};
    FileStateMap map;
    map.reserve(cache->entries.size());
    for (auto& [path, state] : cache->entries) map.emplace(path, std::move(state));
    return map;
}

std::string write_file_state_cache(const FileStateMap& map) {
    FileStateCache cache;
    for (const auto& [path, state] : map) cache.entries.emplace(path, state);
    return json::write_pretty(cache);
}

FileStateMap load_file_state_cache(const fs::path& file, std::uint64_t now_unix_sec) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    FileStateMap map = parse_file_state_cache(bytes);
    prune_file_state_cache(map, now_unix_sec);
    return map;
}

void prune_file_state_cache(FileStateMap& map, std::uint64_t now_unix_sec) {
    const std::uint64_t cutoff = now_unix_sec > kFileStateRetentionSecs ? now_unix_sec - kFileStateRetentionSecs : 0;
    std::erase_if(map, [cutoff](const auto& item) { return item.second.last_seen_unix_sec < cutoff; });
}

const CachedFileState* find_cached_file_state(const FileStateMap& map, std::string_view manifest_path) {
    auto it = map.find(std::string(manifest_path));
    return it == map.end() ? nullptr : &it->second;
}

void take_cached_file_state(FileStateMap& map, std::string_view manifest_path) {
    map.erase(std::string(manifest_path));
}

void store_cached_file_state(FileStateMap& map, const manifest_v2::FileEntry& entry,
                             std::uint64_t modified_unix_sec, std::string digest, std::uint64_t now_unix_sec) {
    map.insert_or_assign(entry.path, CachedFileState{entry.size, modified_unix_sec, std::move(digest), now_unix_sec});
}

Status save_file_state_cache(const fs::path& file, FileStateMap& map, std::uint64_t now_unix_sec) {
    prune_file_state_cache(map, now_unix_sec);
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return Error::from_error_code(ec);
    }
    const std::string text = write_file_state_cache(map);
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return Error::from_os(errno != 0 ? errno : EIO);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return Error::from_os(errno != 0 ? errno : EIO);
    return {};
}

}  // namespace vesnor::patcher
