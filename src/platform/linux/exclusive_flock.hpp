#pragma once
// Linux-only: the exclusive flock under the folder lock and the named lock.
// The kernel drops it when its holder ends in any way, SIGKILL included.

#include <chrono>
#include <optional>

namespace vesnor::platform::linux_detail {

enum class FlockTaken { Held, Busy, Failed };

// Takes an exclusive flock on `fd`, trying again until `deadline`; without
// one it does not wait. Failed leaves errno set.
FlockTaken take_exclusive_flock(int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace vesnor::platform::linux_detail
