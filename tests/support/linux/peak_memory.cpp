#include "support/peak_memory.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace vesnor::testing {

namespace {

// This process's resident memory now, from /proc/self/statm.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<std::uint64_t> peak_memory_growth(const std::function<void()>& work) {
    const std::uint64_t before = resident_bytes();
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        work();
        _exit(0);  // no destructors or handlers of the test process
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
    return peak > before ? peak - before : 0;
}

}  // namespace vesnor::testing
