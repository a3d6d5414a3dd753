#include "platform/linux/exclusive_flock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace vesnor::platform::linux_detail {

FlockTaken take_exclusive_flock(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    // flock has no time-out of its own: try without blocking until the deadline.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FlockTaken::Held;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return FlockTaken::Failed;
        if (!deadline || std::chrono::steady_clock::now() >= *deadline) return FlockTaken::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vesnor::platform::linux_detail
