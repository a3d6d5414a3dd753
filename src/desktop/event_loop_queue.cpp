/*
 * Carries work from posting threads to the loop through a first-in, first-out queue under one
 * mutex; once closed, it refuses posts and hands out nothing.
 */
#include "desktop/event_loop_queue.hpp"

namespace vesnor::desktop {

void EventLoopProxy::Shared::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(queue_);
    }
    // The dropped work is destroyed here, outside the lock: its captures may post.
}

std::optional<std::function<void()>> EventLoopProxy::Shared::take() {
    std::lock_guard lock(mutex_);
    if (!open_ || queue_.empty()) return std::nullopt;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
}

bool EventLoopProxy::Shared::push(std::function<void()> work) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        // Only a post into an empty queue wakes the loop, so one wake can stand for several items
        // and the loop must take until nothing comes back.
        first = queue_.empty();
        queue_.push_back(std::move(work));
    }
    if (first && wake) wake();
    return true;
}

bool EventLoopProxy::post(std::function<void()> work) const {
    return shared_ && shared_->push(std::move(work));
}

}  // namespace vesnor::desktop
