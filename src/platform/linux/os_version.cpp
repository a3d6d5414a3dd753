/*
 * Reports a fixed Windows version constant without asking the system.
 */
#include "platform/detail.hpp"
#include "platform/os_version.hpp"

namespace vesnor::platform::detail {

std::optional<WindowsVersion> read_os_version() { return kLinuxReportedVersion; }

}  // namespace vesnor::platform::detail
