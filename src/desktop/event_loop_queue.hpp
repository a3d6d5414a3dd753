#pragma once
// The queue behind EventLoopProxy: portable, so every loop (the system's and
// the test loop) shares one posting rule.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "desktop/web_window.hpp"

namespace vesnor::desktop {

struct EventLoopProxy::Shared {
    // Called (outside the lock, on the posting thread) when a post made the
    // queue non-empty, so the loop's thread comes round to drain it.
    std::function<void()> wake;

    // Loop side: ends posting for good and drops what is queued.
    void close();
    // Loop side: the next queued work, if the loop is still open.
    std::optional<std::function<void()>> take();

    bool push(std::function<void()> work);

private:
    std::mutex mutex_;
    bool open_ = true;
    std::deque<std::function<void()>> queue_;
};

}  // namespace vesnor::desktop
