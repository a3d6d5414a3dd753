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

// Version that Linux reports: Windows 10 22H2, so the launcher's Windows
// gate passes and the rules for current Windows (not 7/8/8.1) apply.
inline constexpr WindowsVersion kLinuxReportedVersion{10, 0, 19045};

// The running OS version, read once per process (thread-safe). Windows:
// RtlGetVersion; Linux: kLinuxReportedVersion.
std::optional<WindowsVersion> os_version();

// Test seam: replaces what os_version() returns from now on (nullopt means
// "could not be read"); reset_os_version_for_testing() restores the real one.
void set_os_version_for_testing(std::optional<WindowsVersion> v);
void reset_os_version_for_testing();

bool is_legacy_windows(const WindowsVersion& v);                 // major < 10
bool is_windows8_or_later(const std::optional<WindowsVersion>& v);  // 6.2 and later

}  // namespace vesnor::platform
