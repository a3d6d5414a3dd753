#include "files/file_look_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "files/paths.hpp"
#include "files/task_lease.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;

namespace {

// Files a task takes at once: consecutive files mostly share a folder, which
// the metadata reader keeps open, and the check meets a lock once per batch.
constexpr std::size_t kBatch = 64;
// Batches held at once: how far the tasks may run ahead of the check. Far
// enough (8,192 files, about 1 MiB of paths) that they get through a large
// client's first thousands of files while the check reads its cache.
constexpr std::size_t kWindowBatches = 128;

std::size_t batch_count(std::size_t files) { return (files + kBatch - 1) / kBatch; }

}  // namespace

base::Result<LookedAtFile> look_at_file(const fs::path& game_dir, const shared::FileEntry& entry,
                                  platform::FolderReader& reader) {
    auto local = resolve_client_file_text(game_dir, entry.path);
    if (!local) return local.error();
    LookedAtFile out;
    out.preserved = is_preserved_user_file(*local);
    if (!out.preserved && !entry.force) {
        const auto meta = reader.meta(*local);
        if (meta && meta->is_regular) out.meta = LocalMeta{meta->size, meta->modified_unix_sec};
    }
    out.local = std::move(*local);
    return out;
}

struct FileLookAhead::Shared {
    Shared(const fs::path& game_dir, const std::vector<shared::FileEntry>& files, std::size_t tasks)
        : game_dir(game_dir),
          files(files),
          batches(batch_count(files.size())),
          window(std::min(batches, kWindowBatches)),
          slots(window * kBatch),
          filled(window, 0),
          leases(tasks) {}

    const fs::path game_dir;
    const std::vector<shared::FileEntry>& files;
    const std::size_t batches;
    const std::size_t window;
    std::vector<std::optional<LookedAtFile>> slots;  // window * kBatch, batch n at (n % window) * kBatch
    std::vector<std::size_t> filled;   // per window place: the batch number + 1 that is in it

    std::mutex mutex;
    std::condition_variable batch_done;  // the check waits for its next batch
    std::condition_variable room;        // tasks wait for a free window place
    std::size_t next_batch = 0;     // the next batch a task takes
    std::size_t released = 0;       // batches below this the check is done with
    std::size_t room_told = 0;      // `released` when the waiting tasks were last woken
    std::size_t waiting_tasks = 0;  // tasks asleep until there is room
    bool stopped = false;
    LeaseCount leases;

    // The next batch to look at, once the window has room for it; nothing at the end.
    std::optional<std::size_t> claim() {
        std::unique_lock lock(mutex);
        const auto ready = [&] { return stopped || next_batch >= batches || next_batch < released + window; };
        if (!ready()) {
            ++waiting_tasks;
            room.wait(lock, ready);
            --waiting_tasks;
        }
        if (stopped || next_batch >= batches) return std::nullopt;
        return next_batch++;
    }

    // The check is done with the batches below `batch`. Waking the tasks costs a
    // system call each, so they are woken once half the window is free, or at
    // once when the check is about to wait: the batch it waits for may be one
    // no task has taken yet.
    void release_below(std::size_t batch, bool check_waits) {
        released = batch;
        if (waiting_tasks == 0 || (!check_waits && released - room_told < std::max<std::size_t>(window / 2, 1))) return;
        room_told = released;
        room.notify_all();
    }

    void publish(std::size_t batch) {
        {
            std::lock_guard lock(mutex);
            filled[batch % window] = batch + 1;
        }
        batch_done.notify_one();
    }
};

namespace {

void look_at_batch(FileLookAhead::Shared& s, std::size_t batch, platform::FolderReader& reader) {
    const std::size_t first = batch * kBatch;
    const std::size_t end = std::min(first + kBatch, s.files.size());
    auto* slot = &s.slots[(batch % s.window) * kBatch];
    for (std::size_t i = first; i < end; ++i, ++slot) {
        // A file that could not be worked out is left to the check, which then
        // meets the same failure in manifest order.
        slot->reset();
        try {
            if (auto looked = look_at_file(s.game_dir, s.files[i], reader)) *slot = std::move(*looked);
        } catch (...) {
        }
    }
}

void run_task(FileLookAhead::Shared& s) {
    platform::FolderReader reader;
    while (const auto batch = s.claim()) {
        look_at_batch(s, *batch, reader);
        s.publish(*batch);
    }
}

}  // namespace

FileLookAhead::FileLookAhead(base::rt::Runtime& runtime, const fs::path& game_dir,
                             const std::vector<shared::FileEntry>& files, unsigned processors) {
    const std::size_t tasks = full_scan_worker_count(batch_count(files.size()), processors);
    shared_ = std::make_shared<Shared>(game_dir, files, tasks);
    for (std::size_t i = 0; i < tasks; ++i) {
        (void)runtime.spawn_blocking([lease = TaskLease<Shared>(shared_)] { run_task(*lease); });
    }
}

FileLookAhead::~FileLookAhead() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->room.notify_all();
    // A task in the middle of a batch finishes it first.
    shared_->leases.wait_all_ended();
}

LookedAtFile* FileLookAhead::take(std::size_t index) {
    auto& s = *shared_;
    if (index >= s.files.size()) return nullptr;
    const std::size_t batch = index / kBatch;
    if (batch != ready_batch_) {
        std::unique_lock lock(s.mutex);
        const auto ready = [&] { return s.filled[batch % s.window] == batch + 1; };
        // The check is past every earlier batch: their places are free again.
        if (batch > s.released) s.release_below(batch, !ready());
        base::rt::wait_abortable(lock, s.batch_done, std::nullopt, ready);
        ready_batch_ = batch;
    }
    // Left in place: a path freed by the task that made it, when the place is
    // filled again, costs no lock on another thread's memory.
    auto& slot = s.slots[(batch % s.window) * kBatch + index % kBatch];
    return slot ? &*slot : nullptr;
}

}  // namespace vesnor::files
