#pragma once
// Large files of a full scan hashed by several threads at once. A file larger
// than a piece is cut into pieces (BLAKE3 subtrees, base/blake3_subtrees) that
// any thread of the scan takes from one queue: the file's own worker, the
// other workers' owners of large files and the helper tasks. The owner then
// joins the pieces' values into the file's digest, the same digest a stream
// of the file gives.
//
// Memory: one piece buffer per thread that hashes, whatever the file sizes.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/input_file.hpp"

namespace vesnor::files {

// 1 MiB: a piece costs a lock besides its hashing, well under a microsecond
// against about 200 for the hashing, and 32 bytes of the file's memory.
inline constexpr std::size_t kHashPieceBytes = 1 << 20;

// A piece is read and hashed this much at a time, as a stream reads a file: a
// block this small stays in the processor's cache between the read and the hashing.
inline constexpr std::size_t kPieceReadBytes = 64 * 1024;

// A thread's read block and the hasher's room, reused from piece to piece.
struct PieceTools {
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> scratch;
    std::vector<std::array<std::uint8_t, 32>> parts;
};

class PieceQueue {
public:
    // `piece_bytes`: a power of two number of 1 KiB chunks.
    explicit PieceQueue(std::size_t piece_bytes = kHashPieceBytes);
    PieceQueue(const PieceQueue&) = delete;
    PieceQueue& operator=(const PieceQueue&) = delete;

    std::size_t piece_bytes() const { return piece_bytes_; }

    // The BLAKE3 digest of `file`, `size` bytes long (more than one piece),
    // as lower-case hex; the calling thread hashes pieces until every piece
    // of the file is done. nullopt when the file was not `size` bytes long
    // while it was read: the caller then hashes it as a stream. A read error
    // comes back as the system error.
    base::Result<std::optional<std::string>> hash(platform::InputFile& file, std::uint64_t size, PieceTools& tools);

    // Hashes the pieces of any file until the queue is closed.
    void help();
    // Ends help(); no file may be hashed any more.
    void close();

    struct File;

private:
    bool hash_one_piece(std::unique_lock<std::mutex>& lock, PieceTools& tools);

    const std::size_t piece_bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<File*> open_;  // files with pieces no thread has taken yet
    bool closed_ = false;
};

}  // namespace vesnor::files
