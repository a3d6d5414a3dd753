#pragma once
// Brings one file of a mod revision into the staging folder: from the mods
// blob store when a good copy is there, else downloaded from the update
// source; decoded, checked against the file's size and BLAKE3, written, and
// a downloaded blob kept in the store for later installs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "mods/mod_report.hpp"
#include "mods/records.hpp"

namespace vesnor::mods {

// A counting semaphore whose wait observes the job's abort.
class Permits {
public:
    explicit Permits(std::size_t count) : free_(count) {}
    void acquire();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t free_;
};

// What the blob tasks of one transaction share.
struct BlobShared {
    ModReporter report;
    std::string mod_id;
    std::filesystem::path staging_folder;  // of the revision
    std::shared_ptr<Permits> permits;
    std::shared_ptr<const core::HttpClient> http;
    std::shared_ptr<std::atomic<std::uint64_t>> done;
    std::uint64_t total = 1;
    settings::ClientKind client = settings::ClientKind::Interlude;
    std::optional<base::rt::CancelFlag> cancel;
};

// The progress weight of a file: its archive size, 1 when that is 0.
std::uint64_t progress_unit(const ModFileOverride& file);

// Decodes zstd frames one after another, stopping once the output passes
// `limit` bytes; nullopt then. Errors "распаковка {}: {}" carry `label`.
base::Result<std::optional<std::string>> decode_zstd_limited(std::string_view bytes, std::uint64_t limit,
                                                       std::string_view label);

// Decodes `bytes`, checks size and BLAKE3 against the file, writes `destination`.
base::Status decode_mod_blob(std::string_view bytes, const std::filesystem::path& destination, const ModFileOverride& file);

// The whole task for one file; `blob_url` already rebased.
base::Status mod_blob_worker(const BlobShared& shared, const ModFileOverride& file, const std::string& blob_url);

}  // namespace vesnor::mods
