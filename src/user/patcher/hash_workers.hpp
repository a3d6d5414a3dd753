#pragma once
// The hashing side of a full scan: a fixed number of worker tasks take files
// from one shared queue and hand back digests with the files' size and time,
// read from the same open file. The check hands out files and collects
// results in batches, so neither side waits on the other once per file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "user/patcher/verify.hpp"

namespace vesnor::patcher {

// A file to hash: its manifest index, local path, algorithm and expected size.
struct HashJob {
    std::size_t index = 0;
    std::filesystem::path local;
    bool blake3 = true;
    std::uint64_t size = 0;
};

// Size and last-write time (whole seconds since 1970, nullopt before 1970).
struct LocalMeta {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;
};

// A digest and, when read from the hashed file itself, its metadata after hashing.
struct LocalDigest {
    std::string digest;
    std::optional<LocalMeta> meta;
};

struct HashOutcome {
    std::size_t index = 0;
    Result<LocalDigest> result;
    std::uint64_t size = 0;  // the job's size
};

// The digest of an open file and its metadata from the same handle; a
// system error becomes its display text. `buffer` is the reused read block.
Result<LocalDigest> hash_local_file(const std::filesystem::path& path, bool blake3, std::vector<std::uint8_t>& buffer);

class HashWorkers {
public:
    // Starts `count` worker tasks on `runtime`. Each returns "Операция
    // отменена" for a job taken while `cancel` is set; `hasher`, when given,
    // replaces the real hashing (then no metadata comes back).
    HashWorkers(rt::Runtime& runtime, std::size_t count, rt::CancelFlag cancel, FileHasher hasher);
    // Ends the workers: they finish the file in hand and take no other; results not taken are dropped.
    ~HashWorkers();
    HashWorkers(const HashWorkers&) = delete;
    HashWorkers& operator=(const HashWorkers&) = delete;

    void hand_out(std::vector<HashJob>& jobs);

    // Waits (abortably) until at least `at_least` results are there, or fewer
    // when a worker ran out of work or hashed a large file, and takes them all.
    std::vector<HashOutcome> collect(std::size_t at_least);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::vector<rt::Task<void>> tasks_;
};

}  // namespace vesnor::patcher
