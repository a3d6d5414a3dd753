#pragma once
// The content of a release file read as a stream, a block at a time, from
// memory or from disk, and written onto a live update server: a blob or plain
// copy goes under a temporary name, is flushed and renamed into place, and a
// file that already holds the right content is left untouched. Memory stays
// a few buffers per call, whatever the file's size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "release/release_file.hpp"

namespace vesnor::release {

// Reads one block size at a time.
inline constexpr std::size_t kContentBlock = 1 << 20;

// Where a file's content comes from: in memory or a file on disk.
struct ContentSource {
    std::string_view bytes;        // used when `file` is empty
    std::filesystem::path file;    // read a block at a time
};

ContentSource source_of(const ReleaseFile& file);

struct ContentDigest {
    std::string blake3;  // lower-case hex
    std::string sha256;  // lower-case hex; only when asked for
    std::uint64_t size = 0;
};

// The digests of the content; `on_block` (when given) is told each block's size.
// Throws std::runtime_error naming the file and the system's reason.
ContentDigest digest_content(const ContentSource& source, bool with_sha256,
                             const std::function<void(std::size_t)>& on_block = {});

// What storing one file did.
struct Stored {
    std::uint64_t stored_size = 0;  // bytes of the file at `target`
    bool written = false;           // false: the file there already held the content
};

// The content as one zstd frame (level 3) at `target`, unless `target` already
// decodes to the content `digest` names. The content is hashed again while it
// is compressed: a file that changed since it was hashed is an error.
// `on_block` (when given) is told the size of each block compressed.
Stored store_compressed(const ContentSource& source, const std::filesystem::path& target, const ContentDigest& digest,
                        const std::function<void(std::size_t)>& on_block = {});

// The content as it is at `target`, unless `target` already holds it.
Stored store_plain(const ContentSource& source, const std::filesystem::path& target, const ContentDigest& digest);

// `bytes` at `target` through a temporary name and a rename, unless `target`
// holds them already. Throws naming the file.
void store_text(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` to `path` in place, creating its folders: for a folder that
// nothing serves yet. Throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesnor::release
