#pragma once
// Linux-only: the process names read from a /proc-shaped folder.

#include <filesystem>
#include <string>
#include <vector>

namespace vesnor::platform::linux_detail {

// running_process_names() over `proc` instead of /proc. A process that ends
// while it is read, its files then failing to read, gives no name.
std::vector<std::string> process_names_under(const std::filesystem::path& proc);

}  // namespace vesnor::platform::linux_detail
