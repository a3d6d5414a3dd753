#pragma once
// An event loop for host tests whose work comes from other threads: run()
// blocks the test's thread and runs posted work as it arrives, until quit().
// Timers run in virtual time: only advance() (called on the loop's thread)
// fires them, so a time limit of the host never passes by itself.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/web_window.hpp"

namespace vesnor::test {

class ThreadedTestLoop : public desktop::EventLoop {
public:
    ThreadedTestLoop();
    ~ThreadedTestLoop() override;

    int run() override;
    void quit(int exit_code) override;
    desktop::EventLoopProxy proxy() override;
    desktop::TimerId call_after(std::uint32_t delay_ms, std::function<void()> work) override;
    desktop::TimerId call_every(std::uint32_t period_ms, std::function<void()> work) override;
    void cancel_timer(desktop::TimerId id) override;

    // Loop thread: moves virtual time on and fires the timers that fall due.
    void advance(std::uint32_t ms);
    std::size_t timer_count() const { return timers_.size(); }

private:
    struct Timer {
        std::uint64_t due_ms;
        std::uint32_t period_ms;
        std::function<void()> work;
    };

    std::shared_ptr<desktop::EventLoopProxy::Shared> shared_;
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    std::shared_ptr<Wake> wake_;
    std::map<desktop::TimerId, Timer> timers_;
    desktop::TimerId next_timer_ = 1;
    std::uint64_t now_ms_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace vesnor::test
