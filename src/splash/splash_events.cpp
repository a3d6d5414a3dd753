/*
 * Passes the pick's sender between threads under a lock and carries events to the window's loop.
 */
#include "splash/splash_events.hpp"

namespace vesnor::splash {

void PendingPick::replace(base::rt::OneshotSender<std::string> sender) {
    // Declared before the lock, so the old sender is destroyed after the mutex is released.
    std::optional<base::rt::OneshotSender<std::string>> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::exchange(sender_, std::move(sender));
}

std::optional<base::rt::OneshotSender<std::string>> PendingPick::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sender_, std::nullopt);
}

bool SplashProxy::post(SplashEvent event) const {
    if (!handler_) return false;
    return loop_.post([handler = handler_, event = std::move(event)] { (*handler)(event); });
}

}  // namespace vesnor::splash
