#pragma once
// Work over a long list shared out to the processors, a slice each.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vesnor::base {

// Calls work(begin, end) over [0, count) in contiguous slices of at least
// `min_slice` items, at most one per processor, the first on the calling
// thread; returns when all are done. An exception of one slice is rethrown.
template <class Work>
void for_each_slice(std::size_t count, std::size_t min_slice, Work&& work) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slices = std::clamp<std::size_t>(count / std::max<std::size_t>(min_slice, 1), 1, processors);
    std::vector<std::exception_ptr> errors(slices);
    auto run = [&](std::size_t k) {
        try {
            work(count * k / slices, count * (k + 1) / slices);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(slices);
    for (std::size_t k = 1; k < slices; ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);  // no thread to be had: this one does it
        }
    }
    if (count > 0) run(0);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace vesnor::base
