#include "support/peak_memory.hpp"

namespace vesnor::testing {

// No copy of a running process to be had: the tests' bounds of memory are Linux's.
std::optional<std::uint64_t> peak_memory_growth(const std::function<void()>&) { return std::nullopt; }

}  // namespace vesnor::testing
