#include "files/hash_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <utility>

#include "shared/manifest_v2.hpp"
#include "platform/input_file.hpp"
#include "files/task_lease.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

namespace {

// A finished file at least this large wakes the check at once: its cost
// dwarfs a wake-up, and the page should see its progress without delay.
constexpr std::uint64_t kPromptResultBytes = 1 << 20;

// Reads to the end of the file. A read that stops short exactly at the size
// the check saw is the end, as the next read would say: a small file then
// costs one read, not two. A file that grew before that read fills more, and
// one that shrank stops short elsewhere: both are read on until a read gives nothing.
template <class Hasher>
base::Status feed_file(platform::InputFile& file, Hasher& hasher, std::vector<std::uint8_t>& buffer,
                 std::uint64_t seen_size) {
    std::uint64_t total = 0;
    for (;;) {
        auto got = file.read(buffer);
        if (!got) return got.error();
        if (*got == 0) return {};
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
        total += *got;
        if (*got < buffer.size() && total == seen_size) return {};
    }
}

template <class Hasher>
base::Result<std::string> digest_of(platform::InputFile& file, std::vector<std::uint8_t>& buffer, std::uint64_t seen_size) {
    Hasher hasher;
    auto fed = feed_file(file, hasher, buffer, seen_size);
    if (!fed) return fed.error().flattened();
    return hasher.finalize_hex();
}

}  // namespace

base::Result<std::string> hash_local_file(platform::FolderReader& folder, const platform::PathText& path, bool blake3,
                                    std::vector<std::uint8_t>& buffer, std::uint64_t seen_size) {
    buffer.resize(core::hash::kFileBlockSize);
    auto file = folder.open(path);
    if (!file) return file.error().flattened();
    return blake3 ? digest_of<base::hash::Blake3Hasher>(*file, buffer, seen_size)
                  : digest_of<base::hash::Sha256Hasher>(*file, buffer, seen_size);
}

struct HashWorkers::Shared {
    Shared(std::size_t workers, const PieceSharing& sharing)
        : low_water(workers), pieces(sharing.piece_bytes), leases(workers + sharing.helpers) {}

    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable results_ready;
    // Jobs in hand-out order, taken from `next_job` on, and finished results.
    // Both keep their memory from batch to batch: nothing is allocated or
    // freed while the lock is held, where a wait for the allocator's own lock
    // would hold up every worker.
    std::vector<HashJob> jobs;
    std::size_t next_job = 0;
    std::vector<HashOutcome> results;
    const std::size_t low_water;  // fewer queued jobs than this: the check should hand out more
    std::size_t wanted = 0;       // results the check waits for; 0 while it does not wait
    bool prompt = false;          // a result that should not wait for the batch
    bool closed = false;
    PieceQueue pieces;  // large files, hashed by every worker and helper
    LeaseCount leases;  // one per worker and helper

    // The next job, by value; nullopt once the queue is closed.
    std::optional<HashJob> take_job() {
        std::unique_lock lock(mutex);
        base::rt::wait_abortable(lock, work_ready, std::nullopt, [&] { return closed || queued() > 0; });
        if (closed) return std::nullopt;
        std::optional<HashJob> job(std::move(jobs[next_job++]));
        if (next_job == jobs.size()) {
            jobs.clear();
            next_job = 0;
        }
        return job;
    }

    std::size_t queued() const { return jobs.size() - next_job; }

    // Called with the lock held.
    void queue(std::vector<HashJob>& more) {
        // The taken jobs' places are reused once they are half the block.
        if (next_job > 0 && next_job * 2 >= jobs.size()) {
            jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(next_job));
            next_job = 0;
        }
        for (auto& job : more) jobs.push_back(std::move(job));
    }

    void put(HashOutcome outcome, std::uint64_t bytes) {
        bool wake = false;
        {
            const std::unique_lock lock(mutex);
            if (bytes >= kPromptResultBytes || queued() < low_water) prompt = true;
            results.push_back(std::move(outcome));
            wake = wanted != 0 && (prompt || results.size() >= wanted);
        }
        if (wake) results_ready.notify_one();
    }
};

namespace {

// A worker's own reader and read blocks, reused from file to file.
struct WorkerTools {
    platform::FolderReader folder;
    std::vector<std::uint8_t> buffer;
    PieceTools pieces;
};

// A file larger than a piece, in pieces on every thread of the scan; as a
// stream when it changed size meanwhile.
base::Result<std::string> hash_in_pieces(PieceQueue& pieces, const HashJob& job, WorkerTools& tools) {
    auto file = tools.folder.open(job.local);
    if (!file) return file.error().flattened();
    auto digest = pieces.hash(*file, job.meta.size, tools.pieces);
    if (!digest) return digest.error().flattened();
    if (*digest) return std::move(**digest);
    return hash_local_file(tools.folder, job.local, true, tools.buffer, job.meta.size);
}

base::Result<std::string> hash_job(HashWorkers::Shared& shared, const HashJob& job, const base::rt::CancelFlag& cancel,
                             const FileHasher& hasher, WorkerTools& tools) {
    if (cancel.is_set()) return base::Error::cancelled(kCancelledText);
    if (hasher) return hasher(platform::native_path(job.local), algorithm_of(job.blake3));
    if (job.blake3 && job.meta.size > shared.pieces.piece_bytes()) return hash_in_pieces(shared.pieces, job, tools);
    return hash_local_file(tools.folder, job.local, job.blake3, tools.buffer, job.meta.size);
}

void run_worker(HashWorkers::Shared& shared, const base::rt::CancelFlag& cancel, const FileHasher& hasher) {
    WorkerTools tools;
    while (auto job = shared.take_job()) {
        HashOutcome outcome{job->index, job->meta, hash_job(shared, *job, cancel, hasher, tools)};
        const std::uint64_t bytes = outcome.digest ? outcome.meta.size : 0;
        shared.put(std::move(outcome), bytes);
    }
}

}  // namespace

HashWorkers::HashWorkers(base::rt::Runtime& runtime, std::size_t count, base::rt::CancelFlag cancel, FileHasher hasher,
                         PieceSharing pieces)
    : shared_(std::make_shared<Shared>(count, pieces)) {
    for (std::size_t i = 0; i < count; ++i) {
        // The task handle is not kept: the lease tells when the worker is gone.
        (void)runtime.spawn_blocking(
            [lease = TaskLease<Shared>(shared_), cancel, hasher] { run_worker(*lease, cancel, hasher); });
    }
    for (std::size_t i = 0; i < pieces.helpers; ++i) {
        (void)runtime.spawn_blocking([lease = TaskLease<Shared>(shared_)] { (*lease).pieces.help(); });
    }
}

HashWorkers::~HashWorkers() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->jobs.clear();
        shared_->next_job = 0;
    }
    shared_->work_ready.notify_all();
    shared_->pieces.close();
    // A worker's hasher may refer to what our owner holds, so none may outlive us.
    shared_->leases.wait_all_ended();
}

void HashWorkers::hand_out(std::vector<HashJob>& jobs) {
    if (jobs.empty()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue(jobs);
    }
    jobs.clear();
    shared_->work_ready.notify_all();
}

void HashWorkers::collect(std::size_t at_least, std::vector<HashOutcome>& into) {
    auto& s = *shared_;
    into.clear();
    std::unique_lock lock(s.mutex);
    s.wanted = std::max<std::size_t>(at_least, 1);
    base::rt::wait_abortable(lock, s.results_ready, std::nullopt,
                       [&] { return s.results.size() >= s.wanted || (s.prompt && !s.results.empty()); });
    s.wanted = 0;
    s.prompt = false;
    into.swap(s.results);  // the workers go on in the caller's emptied block
}

}  // namespace vesnor::files
