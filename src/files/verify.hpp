#pragma once
// The full file check: every file the release lists is compared with the
// client folder of the active edition, and the ones missing or different come
// back as the files to download. The quick mode trusts the file-state cache
// for files whose size and modification time are unchanged; the full-scan
// mode hashes every file of the right size, in parallel.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/hash_file.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "files/file_job.hpp"
#include "files/hash_workers.hpp"

namespace vesnor::files {

using shared::FileEntry;
using shared::Manifest;

// One file the check found missing or different: its position in the
// manifest and a copy of its entry.
struct PendingFile {
    std::size_t index = 0;
    shared::FileEntry entry;
};

// What one hash task hands back.
struct HashedFile {
    shared::FileEntry entry;
    std::size_t index = 0;
    std::string digest;
};

// What the check takes from outside besides its job; every member left
// empty means the real one.
struct FullCheckSeams {
    FileHasher hash_file;                   // default: hash::hash_file
    const base::rt::Clock* clock = nullptr;       // wall time of the file-state cache
    std::optional<unsigned> processor_count;  // logical processors; 0 means unknown
};

// The files to download, in manifest order, or the failure text. Runs inside
// a job of the runtime (hashing goes to the blocking pool); reports Checking,
// Progress, Status and Log while it runs.
base::Result<std::vector<shared::FileEntry>> full_check(const FileJob& job, const shared::Manifest& manifest, bool full_scan,
                                          const FullCheckSeams& seams = {});

// One file of a full scan: "Операция отменена" without hashing when the
// cancel flag is set, else the digest of `local_path` computed on the
// blocking pool.
base::Result<HashedFile> hash_file_task(shared::FileEntry entry, std::filesystem::path local_path, base::rt::CancelFlag cancel,
                                  std::size_t index, bool blake3, const FileHasher& hasher = {});

// Parallel hash tasks of a full scan: never more than the files, capped by
// the processor count (2 when unknown).
std::size_t full_scan_worker_count(std::size_t total, unsigned processors);


}  // namespace vesnor::files
