#pragma once
// How much memory a piece of work takes at its peak, measured in a child
// process of its own so that what the test process already holds does not
// hide it. One implementation per system (support/linux, support/windows).

#include <cstdint>
#include <functional>
#include <optional>

namespace vesnor::testing {

// Runs `work` in a copy of this process and gives how far that copy's peak
// resident memory rose above this process's resident memory at the copy;
// nullopt where the system makes no such copies (Windows) or the copy failed.
std::optional<std::uint64_t> peak_memory_growth(const std::function<void()>& work);

}  // namespace vesnor::testing
