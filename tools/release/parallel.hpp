#pragma once
// Work over a list of files on a few threads, with a progress call from the
// calling thread while they run.

#include <chrono>
#include <cstddef>
#include <functional>

namespace vesnor::release {

// Threads a release step uses: a few, so memory stays a few buffers each.
unsigned release_workers();

// Runs work(i) for every i below `count` on up to `workers` threads. After the
// first exception no new item starts; it is rethrown once all threads ended.
// `tick`, when given, runs on the calling thread every `interval` meanwhile.
void for_each_in_parallel(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& work,
                          const std::function<void()>& tick = {},
                          std::chrono::milliseconds interval = std::chrono::milliseconds(250));

}  // namespace vesnor::release
