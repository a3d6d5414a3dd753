/*
 * Feeds literal path strings to the Windows path functions and compares the answers for
 * absoluteness, prefix length, name comparison keys and refused names. The tests share no state
 * and can run in any order.
 */
#include "core/windows_path.hpp"

#include <gtest/gtest.h>

namespace vesnor::core::windows_path {
namespace {

TEST(WindowsPath, Absolute) {
    for (const char* yes : {"C:\\x", "c:/", "\\\\server\\share", "\\\\server\\share\\x", "\\\\?\\C:\\x", "\\\\.\\COM1",
                            "\\\\?\\x", "//server/share"}) {
        EXPECT_TRUE(is_absolute(yes)) << yes;
    }
    // A drive without a separator depends on that drive's current folder, and a leading single
    // slash depends on the current drive. A network path needs both a server and a share.
    for (const char* no : {"C:", "C:x", "\\x", "/x", "x\\y", "\\\\server", "\\\\server\\", "\\\\", "", "game"}) {
        EXPECT_FALSE(is_absolute(no)) << no;
    }
}

TEST(WindowsPath, PrefixLength) {
    // The length stops before the separator that follows the prefix: two slashes, "server", a
    // slash and "share" make 2 + 6 + 1 + 5 = 14.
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

// Windows compares names by the simple upper case of each character of the
// basic plane: no full mappings ("ß" is not "SS"), nothing beyond the plane.
TEST(WindowsPath, NameKeyIsWindowsCaseBlindness) {
    EXPECT_EQ(name_key("Текстуры/Ёлка.dds"), name_key("ТЕКСТУРЫ/ёлка.DDS"));
    EXPECT_EQ(name_key("Σίσυφος"), name_key("ΣΊΣΥΦΟΣ"));
    EXPECT_EQ(name_key("system/L2.ini"), "SYSTEM/L2.INI");
    EXPECT_NE(name_key("straße"), name_key("STRASSE"));
    EXPECT_NE(name_key("\xF0\x90\x90\xA8"), name_key("\xF0\x90\x90\x80"));  // Deseret small and capital long I
    // An invalid byte passes through unchanged. The literal is split so that the "b" is not read
    // as part of the hex escape.
    EXPECT_EQ(name_key("bad\xFF" "byte"), "BAD\xFF" "BYTE");
}

TEST(WindowsPath, RefusedNames) {
    // Device names are refused in any letter case, with an extension or with spaces before it. The
    // superscript two counts as a device digit.
    for (const char* name : {"CON", "con.txt", "Aux.dat.bak", "nul ", "PRN  .x", "COM1", "lpt9.log", "COM\xC2\xB2",
                             "a?b", "a:b", "a*", "x.", "x ", "tab\t", "\x1F", "a/b", "a\\b", "<", "\"q\"", "|"}) {
        EXPECT_TRUE(refused_name(name)) << name;
    }
    // Near misses: a device name must match in full, with one digit that is not 0.
    for (const char* name : {"CONSOLE", "con_", "COM0", "COM10", "LPT", "auxiliary.dat", ".hidden", "a.b.c", " lead",
                             "ёлка", "COM\xC2\xB4"}) {
        EXPECT_FALSE(refused_name(name)) << name;
    }
}

}  // namespace
}  // namespace vesnor::core::windows_path
