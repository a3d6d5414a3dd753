#pragma once
// The hashing side of a full scan: a fixed number of worker tasks take files
// from one shared queue and hand back their digests. The check hands out files and collects
// results in batches, so neither side waits on the other once per file.
//
// Everything a worker touches is owned by the queue's shared state (jobs and
// results are held by value), and the pool does not outlive its owner: its
// destructor waits until every worker has ended.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/hash.hpp"
#include "base/runtime.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "files/subtree_hashing.hpp"
#include "files/file_job.hpp"

namespace vesnor::files {

// Hashes a file by the algorithm: lower-case hex or the error; hash::hash_file
// unless a test puts another in its place.
using FileHasher = std::function<base::Result<std::string>(const std::filesystem::path& path, base::hash::Algorithm algorithm)>;

// The algorithm of a manifest entry's digest.
inline base::hash::Algorithm algorithm_of(bool blake3) { return blake3 ? base::hash::Algorithm::Blake3 : base::hash::Algorithm::Sha256; }

// Size and last-write time (whole seconds since 1970, nullopt before 1970).
struct LocalMeta {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;
};

// A file to hash: its manifest index, local path, algorithm, and the size and
// time the check read before handing it out.
struct HashJob {
    std::size_t index = 0;
    platform::PathText local;
    bool blake3 = true;
    LocalMeta meta;
};

// A job's digest, with the job's index and metadata.
struct HashOutcome {
    std::size_t index = 0;
    LocalMeta meta;
    base::Result<std::string> digest;
};

// The digest of a file as hash::hash_file gives it (a system error becomes its
// display text), opened through `folder` and read through `buffer`, the
// caller's reused reader and read block. `seen_size` is the size the check
// read before: a read that stops short there ends the file without one more.
base::Result<std::string> hash_local_file(platform::FolderReader& folder, const platform::PathText& path, bool blake3,
                                    std::vector<std::uint8_t>& buffer, std::uint64_t seen_size);

// How a BLAKE3 file larger than a piece is shared out: `helpers` tasks besides
// the workers that only hash pieces of such files, and the piece size.
struct PieceSharing {
    std::size_t helpers = 0;
    std::size_t piece_bytes = kHashPieceBytes;
};

class HashWorkers {
public:
    // Starts `count` worker tasks and the piece helpers on `runtime`. A job
    // taken while `cancel` is set comes back as "Операция отменена" without
    // hashing; `hasher`, when given, replaces the real hashing (and files are
    // not cut into pieces).
    HashWorkers(base::rt::Runtime& runtime, std::size_t count, base::rt::CancelFlag cancel, FileHasher hasher,
                PieceSharing pieces = {});
    // Drops the jobs not taken and waits until every worker and helper has
    // ended (a worker finishes the file in hand first).
    ~HashWorkers();
    HashWorkers(const HashWorkers&) = delete;
    HashWorkers& operator=(const HashWorkers&) = delete;

    // Queues the jobs (taken over; `jobs` is left empty).
    void hand_out(std::vector<HashJob>& jobs);

    // Waits (abortably) until at least `at_least` results are there, or fewer
    // when the queue runs low or a large file was finished, and takes them all
    // into `into` (its old contents are dropped, its memory reused).
    void collect(std::size_t at_least, std::vector<HashOutcome>& into);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace vesnor::files
