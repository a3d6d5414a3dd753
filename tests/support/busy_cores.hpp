#pragma once
// A loaded machine for tests and the start-up benchmark: threads that spin
// until the object ends.

#include <atomic>
#include <thread>
#include <vector>

namespace vesnor::testsupport {

class BusyCores {
public:
    // One spinning thread per processor unless told how many.
    explicit BusyCores(unsigned threads = std::thread::hardware_concurrency()) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace vesnor::testsupport
