#pragma once
// The benchmark drivers' stand-in for the main window: a thread that takes
// the UI events off the channel every 50 ms, whatever has been queued
// meanwhile, and counts them. Like the window's, its channel keeps only the
// latest status and progress queued.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/runtime.hpp"
#include "controller/context.hpp"

namespace vesnor::bench {

class UiEventDrain {
public:
    explicit UiEventDrain(base::rt::Receiver<controller::UiEvent> rx)
        : thread_([this, rx = keeping_latest(std::move(rx))]() mutable { run(rx); }) {}
    UiEventDrain(const UiEventDrain&) = delete;
    UiEventDrain& operator=(const UiEventDrain&) = delete;
    ~UiEventDrain() { stop(); }

    // Told to stop, the thread drains the rest at once instead of sleeping on.
    // How many events it took.
    std::uint64_t stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return events_;
    }

private:
    static base::rt::Receiver<controller::UiEvent> keeping_latest(base::rt::Receiver<controller::UiEvent> rx) {
        rx.keep_latest(controller::ui_event_supersedes);
        return rx;
    }

    void run(base::rt::Receiver<controller::UiEvent>& rx) {
        for (;;) {
            while (auto got = rx.try_receive()) ++events_;
            std::unique_lock lock(mutex_);
            if (stop_) break;
            wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_; });
        }
        while (auto got = rx.try_receive()) ++events_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::uint64_t events_ = 0;
    std::thread thread_;  // last: it starts once the members it uses exist
};

}  // namespace vesnor::bench
