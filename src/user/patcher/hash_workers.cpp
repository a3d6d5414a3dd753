/*
 * Hashes files on a fixed set of worker tasks that share one job queue and one result list, both
 * guarded by a single mutex. hand_out fills the queue, each worker loops over take_job and put,
 * and collect sleeps until put finds enough results or one that should not wait. The workers hold
 * the shared state through a shared_ptr, so a worker still busy with a file can report its result
 * after the HashWorkers object is gone.
 */
#include "user/patcher/hash_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

#include "core/hash.hpp"
#include "platform/input_file.hpp"
#include "user/patcher/verify.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;

namespace {

// A result for a file at least this large wakes the check at once: its cost
// dwarfs a wake-up, and the page should see its progress without delay.
constexpr std::uint64_t kPromptResultBytes = 1 << 20;

template <class Hasher>
Status feed_file(platform::InputFile& file, Hasher& hasher, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        auto got = file.read(buffer);
        if (!got) return got.error();
        // A read of zero bytes marks the end, so an empty file feeds nothing and gets the digest
        // of no data.
        if (*got == 0) return {};
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    }
}

}  // namespace

Result<LocalDigest> hash_local_file(const fs::path& path, bool blake3, std::vector<std::uint8_t>& buffer) {
    // Allocates for a worker's first file; later calls find the buffer at this size already.
    buffer.resize(hash::kFileBlockSize);
    auto file = platform::InputFile::open(path);
    if (!file) return Error(file.error().chain());
    LocalDigest out;
    if (blake3) {
        hash::Blake3Hasher hasher;
        auto fed = feed_file(*file, hasher, buffer);
        if (!fed) return Error(fed.error().chain());
        out.digest = hasher.finalize_hex();
    } else {
        hash::Sha256Hasher hasher;
        auto fed = feed_file(*file, hasher, buffer);
        if (!fed) return Error(fed.error().chain());
        out.digest = hasher.finalize_hex();
    }
    // Taken from the open handle after the last block, so a file swapped in at the same path
    // meanwhile cannot lend its time to this digest.
    auto meta = file->meta();
    if (!meta) return Error(meta.error().chain());
    out.meta = LocalMeta{meta->size, meta->modified_unix_sec};
    return out;
}

struct HashWorkers::Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable results_ready;
    std::deque<HashJob> jobs;
    std::vector<HashOutcome> results;
    std::size_t wanted = 0;  // results the check waits for; 0 while it does not wait
    bool prompt = false;     // a result that should not wait for the batch
    bool closed = false;

    // The next job, or nullopt once the queue is closed.
    std::optional<HashJob> take_job() {
        std::unique_lock lock(mutex);
        rt::wait_abortable(lock, work_ready, std::nullopt, [&] { return closed || !jobs.empty(); });
        if (closed) return std::nullopt;
        HashJob job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    void put(HashOutcome outcome) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            // With no queued job left, `wanted` may be out of reach: if collect(8) waits and only
            // three files were queued, the count alone would never wake it.
            if (outcome.size >= kPromptResultBytes || jobs.empty()) prompt = true;
            results.push_back(std::move(outcome));
            wake = wanted != 0 && (prompt || results.size() >= wanted);
        }
        if (wake) results_ready.notify_one();
    }
};

namespace {

void run_worker(const std::shared_ptr<HashWorkers::Shared>& shared, const rt::CancelFlag& cancel,
                const FileHasher& hasher) {
    std::vector<std::uint8_t> buffer;
    while (auto job = shared->take_job()) {
        // Starts out as cancelled, so a job skipped below still yields a result and the caller
        // gets one outcome per job taken.
        HashOutcome outcome{job->index, Error(kCancelledText), job->size};
        if (!cancel.is_set()) {
            if (hasher) {
                auto digest = hasher(job->local, job->blake3);
                outcome.result = digest ? Result<LocalDigest>(LocalDigest{std::move(*digest), std::nullopt})
                                        : Result<LocalDigest>(digest.error());
            } else {
                outcome.result = hash_local_file(job->local, job->blake3, buffer);
            }
        }
        shared->put(std::move(outcome));
    }
}

}  // namespace

HashWorkers::HashWorkers(rt::Runtime& runtime, std::size_t count, rt::CancelFlag cancel, FileHasher hasher)
    : shared_(std::make_shared<Shared>()) {
    tasks_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tasks_.push_back(runtime.spawn([shared = shared_, cancel, hasher] { run_worker(shared, cancel, hasher); }));
    }
}

HashWorkers::~HashWorkers() {
    for (auto& task : tasks_) task.abort();
    {
        // `closed` changes under the lock, so a worker between its test and its sleep cannot miss
        // the wake-up below.
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->jobs.clear();
    }
    shared_->work_ready.notify_all();
}

void HashWorkers::hand_out(std::vector<HashJob>& jobs) {
    if (jobs.empty()) return;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& job : jobs) shared_->jobs.push_back(std::move(job));
    }
    jobs.clear();
    shared_->work_ready.notify_all();
}

std::vector<HashOutcome> HashWorkers::collect(std::size_t at_least) {
    std::unique_lock lock(shared_->mutex);
    auto& s = *shared_;
    // Raised to 1 because 0 tells put that nobody waits. With no job outstanding and no result
    // stored, only an abort can end this wait.
    s.wanted = std::max<std::size_t>(at_least, 1);
    rt::wait_abortable(lock, s.results_ready, std::nullopt, [&] { return s.prompt || s.results.size() >= s.wanted; });
    s.wanted = 0;
    s.prompt = false;
    std::vector<HashOutcome> out;
    out.swap(s.results);
    return out;
}

}  // namespace vesnor::patcher
