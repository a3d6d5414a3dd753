#include "files/subtree_hashing.hpp"

#include <span>
#include <utility>

#include "base/blake3_subtrees.hpp"
#include "base/text.hpp"

namespace vesnor::files {

struct PieceQueue::File {
    File(platform::InputFile& input, std::uint64_t size, std::size_t pieces)
        : input(input), size(size), pieces(pieces), values(pieces) {}

    platform::InputFile& input;
    const std::uint64_t size;
    const std::size_t pieces;
    std::size_t taken = 0;  // pieces handed to a thread
    std::size_t done = 0;
    std::vector<base::hash::Blake3ChainingValue> values;
    std::optional<base::Error> error;  // the first read error
    bool short_read = false;     // the file ended before `size`
};

PieceQueue::PieceQueue(std::size_t piece_bytes) : piece_bytes_(piece_bytes) {}

namespace {

// A piece's value, or what went wrong: told to its file under the lock.
struct PieceOutcome {
    base::hash::Blake3ChainingValue value{};
    std::optional<base::Error> error;
    bool short_read = false;
};

// Reads and hashes one piece a block at a time, without the lock.
PieceOutcome read_and_hash(platform::InputFile& input, std::uint64_t offset, std::size_t size, PieceTools& tools) {
    PieceOutcome out;
    const std::size_t block = std::min(size, kPieceReadBytes);
    tools.buffer.resize(block);
    tools.parts.clear();
    for (std::size_t done = 0; done < size; done += block) {
        const std::size_t want = std::min(block, size - done);
        auto got = input.read_at(offset + done, std::span(tools.buffer.data(), want));
        if (!got) {
            out.error = std::move(got.error());
            return out;
        }
        if (*got != want) {
            out.short_read = true;
            return out;
        }
        tools.parts.push_back(base::hash::blake3_piece(std::span<const std::uint8_t>(tools.buffer.data(), want),
                                                 (offset + done) / base::hash::kBlake3ChunkBytes, tools.scratch));
    }
    out.value = tools.parts.size() == 1 ? tools.parts.front() : base::hash::blake3_join_piece(tools.parts);
    return out;
}

}  // namespace

// Takes the next piece of the first open file and hashes it, the lock let go
// meanwhile; false when no piece is waiting.
bool PieceQueue::hash_one_piece(std::unique_lock<std::mutex>& lock, PieceTools& tools) {
    if (open_.empty()) return false;
    File& file = *open_.front();
    const std::size_t piece = file.taken++;
    if (file.taken == file.pieces) open_.pop_front();
    lock.unlock();

    const std::uint64_t offset = static_cast<std::uint64_t>(piece) * piece_bytes_;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes_, file.size - offset));
    PieceOutcome outcome = read_and_hash(file.input, offset, size, tools);

    lock.lock();
    if (outcome.error) {
        if (!file.error) file.error = std::move(outcome.error);
    } else if (outcome.short_read) {
        file.short_read = true;
    } else {
        file.values[piece] = outcome.value;
    }
    if (++file.done == file.pieces) changed_.notify_all();
    return true;
}

base::Result<std::optional<std::string>> PieceQueue::hash(platform::InputFile& input, std::uint64_t size,
                                                    PieceTools& tools) {
    File file(input, size, static_cast<std::size_t>((size + piece_bytes_ - 1) / piece_bytes_));
    {
        std::unique_lock lock(mutex_);
        open_.push_back(&file);
        changed_.notify_all();
        // Other files' pieces too: a thread of the scan is never idle while any wait.
        while (file.done < file.pieces) {
            if (!hash_one_piece(lock, tools)) changed_.wait(lock);
        }
    }
    if (file.error) return std::move(*file.error);
    // A file that grew since its size was read hashes as a stream, as it is now.
    std::uint8_t beyond = 0;
    auto more = input.read_at(size, std::span(&beyond, 1));
    if (!more) return more.error();
    if (file.short_read || *more != 0) return std::optional<std::string>();
    return std::optional<std::string>(base::text::hex_lower(base::hash::blake3_join(file.values)));
}

void PieceQueue::help() {
    PieceTools tools;
    std::unique_lock lock(mutex_);
    while (!closed_) {
        if (!hash_one_piece(lock, tools)) changed_.wait(lock);
    }
}

void PieceQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace vesnor::files
