#pragma once
#include <cstdint>
#include <optional>

namespace vesnor::platform {

struct WindowsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    bool operator==(const WindowsVersion&) const = default;
};

// The running OS version, read once per process (thread-safe). The Linux
// implementation reports a version that passes the launcher's gate.
std::optional<WindowsVersion> os_version();

// Test seam: replaces what os_version() returns from now on (nullopt means
// "could not be read"); reset_os_version_for_testing() restores the real one.
void set_os_version_for_testing(std::optional<WindowsVersion> v);
void reset_os_version_for_testing();

bool is_legacy_windows(const WindowsVersion& v);                 // major < 10
bool is_windows8_or_later(const std::optional<WindowsVersion>& v);  // 6.2 and later

}  // namespace vesnor::platform
