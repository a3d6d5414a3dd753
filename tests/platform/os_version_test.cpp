/*
 * Checks the two version predicates against a table, then the override that lets tests replace the
 * version os_version() reports. The override holds until it is reset, so a test that sets it must
 * also reset it.
 */
#include "platform/os_version.hpp"

#include <gtest/gtest.h>

namespace vesnor::platform {
namespace {

TEST(PlatformOsVersion, Predicates) {
    struct Case {
        WindowsVersion version;
        bool legacy;
        bool windows8_or_later;
    };
    // The predicates overlap: 6.2 and 6.3 are both legacy and Windows 8 or later, so neither is
    // the negation of the other.
    const Case cases[] = {
        {{6, 1, 7601}, true, false},    // Windows 7 SP1
        {{6, 2, 9200}, true, true},     // Windows 8
        {{6, 3, 9600}, true, true},     // Windows 8.1
        {{10, 0, 19045}, false, true},  // Windows 10
        {{10, 0, 22631}, false, true},  // Windows 11
        {{6, 0, 6002}, true, false},    // Vista
    };
    for (const auto& c : cases) {
        const auto& v = c.version;
        EXPECT_EQ(is_legacy_windows(v), c.legacy) << v.major << "." << v.minor;
        EXPECT_EQ(is_windows8_or_later(v), c.windows8_or_later) << v.major << "." << v.minor;
    }
    // An unknown version does not count as Windows 8 or later.
    EXPECT_FALSE(is_windows8_or_later(std::nullopt));
}

TEST(PlatformOsVersion, TestSeamReplacesAndRestores) {
    // Taken before the override, so the last comparison holds on any system.
    const auto real = os_version();
    set_os_version_for_testing(std::nullopt);
    EXPECT_EQ(os_version(), std::nullopt);
    set_os_version_for_testing(WindowsVersion{6, 1, 7600});
    EXPECT_EQ(os_version(), (WindowsVersion{6, 1, 7600}));
    reset_os_version_for_testing();
    EXPECT_EQ(os_version(), real);
}

#ifndef _WIN32
TEST(PlatformOsVersion, LinuxReportsCurrentWindows) {
    ASSERT_EQ(os_version(), kLinuxReportedVersion);
    EXPECT_FALSE(is_legacy_windows(*os_version()));
    EXPECT_TRUE(is_windows8_or_later(os_version()));
}
#endif

}  // namespace
}  // namespace vesnor::platform
