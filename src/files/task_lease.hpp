#pragma once
// A few tasks that share state with their owner, which must not go away while
// any of them still runs: each task holds a lease, and the owner waits until
// every lease has ended. A lease ends when the runtime drops the task's job,
// whether or not the job ever ran, so the wait cannot outlast a task that was
// never started.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace vesnor::files {

// How many leases are still held.
class LeaseCount {
public:
    explicit LeaseCount(std::size_t leases) : held_(leases) {}

    void end_one() {
        std::lock_guard lock(mutex_);
        --held_;
        all_ended_.notify_all();
    }

    // Not an abortable wait: the owner's own abort may be what unwinds it.
    void wait_all_ended() {
        std::unique_lock lock(mutex_);
        all_ended_.wait(lock, [&] { return held_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_ended_;
    std::size_t held_;
};

// A task's hold on `Shared`, which has a LeaseCount member `leases`.
template <class Shared>
class TaskLease {
public:
    explicit TaskLease(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    TaskLease(TaskLease&&) noexcept = default;
    TaskLease& operator=(TaskLease&&) = delete;
    ~TaskLease() {
        if (shared_) shared_->leases.end_one();
    }
    Shared& operator*() const { return *shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace vesnor::files
