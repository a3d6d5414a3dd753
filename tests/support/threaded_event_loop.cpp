/*
 * Runs posted work on the test's thread and timers on a virtual clock. run() drains the queue it
 * shares with the proxies and sleeps on the Wake flag when the queue is empty; advance() fires
 * timers in order of due time. The timers, the clock and the exit code have no lock, so they
 * belong to the loop's thread.
 */
#include "support/threaded_event_loop.hpp"

#include <algorithm>

#include "desktop/event_loop_queue.hpp"

namespace vesnor::test {

ThreadedTestLoop::ThreadedTestLoop()
    : shared_(std::make_shared<desktop::EventLoopProxy::Shared>()),
      wake_(std::make_shared<Wake>()) {
    // Captures the Wake and not `this`, so a proxy that outlives the loop still wakes live memory.
    shared_->wake = [wake = wake_] {
        std::lock_guard lock(wake->mutex);
        wake->woken = true;
        wake->cv.notify_all();
    };
}

ThreadedTestLoop::~ThreadedTestLoop() { shared_->close(); }

int ThreadedTestLoop::run() {
    while (!exit_code_) {
        if (auto work = shared_->take()) {
            (*work)();
            // Goes back to the exit code first, so work queued behind a quit() is not run.
            continue;
        }
        // A post into the empty queue sets `woken`, also one that came after take() found nothing.
        std::unique_lock lock(wake_->mutex);
        wake_->cv.wait(lock, [&] { return wake_->woken; });
        wake_->woken = false;
    }
    return *exit_code_;
}

void ThreadedTestLoop::quit(int exit_code) {
    if (exit_code_) return;
    exit_code_ = exit_code;
    shared_->close();
    timers_.clear();
}

desktop::EventLoopProxy ThreadedTestLoop::proxy() { return desktop::EventLoopProxy(shared_); }

desktop::TimerId ThreadedTestLoop::call_after(std::uint32_t delay_ms, std::function<void()> work) {
    desktop::TimerId id = next_timer_++;
    if (!exit_code_) timers_[id] = Timer{now_ms_ + delay_ms, 0, std::move(work)};
    return id;
}

desktop::TimerId ThreadedTestLoop::call_every(std::uint32_t period_ms, std::function<void()> work) {
    desktop::TimerId id = next_timer_++;
    // A period of 0 marks a one-shot timer in advance(), so it is raised to 1 to keep repeating.
    period_ms = std::max<std::uint32_t>(period_ms, 1);
    if (!exit_code_) timers_[id] = Timer{now_ms_ + period_ms, period_ms, std::move(work)};
    return id;
}

void ThreadedTestLoop::cancel_timer(desktop::TimerId id) { timers_.erase(id); }

void ThreadedTestLoop::advance(std::uint32_t ms) {
    const std::uint64_t until = now_ms_ + ms;
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const auto& a, const auto& b) { return a.second.due_ms < b.second.due_ms; });
        if (next == timers_.end() || next->second.due_ms > until || exit_code_) break;
        now_ms_ = next->second.due_ms;
        // Copied, and the map updated, before the call, because the work may cancel this very
        // timer or add others.
        auto work = next->second.work;
        if (next->second.period_ms == 0) {
            timers_.erase(next);
        } else {
            // From a clock of 0 with a period of 10, advance(25) fires at 10 and 20 and leaves the
            // timer due at 30.
            next->second.due_ms += next->second.period_ms;
        }
        work();
    }
    now_ms_ = until;
}

}  // namespace vesnor::test
