/*
 * Checks that base::for_each_slice covers each index exactly once, keeps slices to the least
 * length asked for, and hands an exception thrown in a slice back to its caller. The callbacks may
 * run on several threads at once, so what they share is atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/slices.hpp"

namespace vesnor {
namespace {

TEST(ForEachSlice, EveryItemOnceInSlicesOfTheLeastLength) {
    for (const std::size_t count : {0u, 1u, 99u, 100u, 1000u, 100003u}) {
        std::vector<std::atomic<int>> seen(count);
        // count + 1 is longer than a slice can be, so the first slice recorded replaces it.
        std::atomic<std::size_t> shortest{count + 1};
        base::for_each_slice(count, 100, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) ++seen[k];
            std::size_t now = shortest.load();
            // A failed exchange reloads now, so the loop ends once this length is stored or
            // another thread has stored one as short.
            while (end - begin < now && !shortest.compare_exchange_weak(now, end - begin)) {
            }
        });
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(seen[k].load(), 1) << count << " items, item " << k;
        }
        // Fewer than 100 items cannot fill a slice of 100.
        if (count >= 100) {
            EXPECT_GE(shortest.load(), 100u) << count;
        }
    }
}

TEST(ForEachSlice, AnExceptionOfASliceReachesTheCaller) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: one slice, on the caller";
    std::atomic<int> slices{0};
    EXPECT_THROW(base::for_each_slice(1'000'000, 10, [&](std::size_t begin, std::size_t) {
                     ++slices;
                     // The slice that starts at 0 does not throw, so the exception comes from a
                     // later one.
                     if (begin > 0) throw std::runtime_error("a slice failed");
                 }),
                 std::runtime_error);
    EXPECT_GE(slices.load(), 2);
}

}  // namespace
}  // namespace vesnor
