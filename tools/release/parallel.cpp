/*
 * Threads draw indices from one shared atomic counter, so a slow item holds up only its own
 * thread, while the caller sleeps on a condition variable between progress calls.
 */
#include "release/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vesnor::release {

// hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1, and 16
// becomes 4.
unsigned release_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void for_each_in_parallel(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work,
                          const std::function<void()>& tick, std::chrono::milliseconds interval) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::exception_ptr failure;
    // With no items this is 0: no thread starts and the wait ends at once.
    std::size_t running = std::min<std::size_t>(std::max(workers, 1u), count);
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                next = count;  // no new item starts
            }
        }
        const std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    };
    std::vector<std::thread> threads;
    // Counts down a copy, since threads already started may be lowering `running`.
    for (std::size_t t = running; t > 0; --t) threads.emplace_back(worker);
    {
        std::unique_lock lock(mutex);
        while (!ended.wait_for(lock, interval, [&] { return running == 0; })) {
            // Unlocked during `tick`, so workers can still record a failure or finish.
            lock.unlock();
            if (tick) tick();
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vesnor::release
