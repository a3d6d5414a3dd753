#include "core/windows_path.hpp"

#include <gtest/gtest.h>

namespace vesnor::windows_path {
namespace {

TEST(WindowsPath, Absolute) {
    for (const char* yes : {"C:\\x", "c:/", "\\\\server\\share", "\\\\server\\share\\x", "\\\\?\\C:\\x", "\\\\.\\COM1",
                            "\\\\?\\x", "//server/share"}) {
        EXPECT_TRUE(is_absolute(yes)) << yes;
    }
    for (const char* no : {"C:", "C:x", "\\x", "/x", "x\\y", "\\\\server", "\\\\server\\", "\\\\", "", "game"}) {
        EXPECT_FALSE(is_absolute(no)) << no;
    }
}

TEST(WindowsPath, PrefixLength) {
    struct Case {
        const char* path;
        std::size_t length;
    } cases[] = {
        {"C:\\x", 2},
        {"C:x", 2},
        {"\\\\server\\share\\x", 14},
        {"\\\\?\\C:\\x", 6},
        {"\\\\?\\UNC\\server\\share\\x", 20},
        {"\\\\.\\COM1\\x", 8},
        {"\\\\server", 0},
        {"x\\y", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(prefix_length(c.path), c.length) << c.path;
}

}  // namespace
}  // namespace vesnor::windows_path
