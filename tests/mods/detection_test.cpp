// Whether the game client runs, by the names of the running processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mods_fixture.hpp"
#include "platform/process_list.hpp"
#include "support/test_files.hpp"
#include "mods/detection.hpp"

namespace vesnor::mods {
namespace {

namespace fs = std::filesystem;

TEST(ModsDetection, NamesCompareLowerCased) {
    EXPECT_EQ(configured_client_name("bin\\Client64.exe"), "client64.exe");
    EXPECT_EQ(configured_client_name("system/Game.EXE/"), "game.exe");
    EXPECT_EQ(configured_client_name(""), "qx.exe");
    EXPECT_TRUE(is_client_among("bin\\Client64.exe", {"bash", "CLIENT64.EXE"}));
    EXPECT_TRUE(is_client_among("", {"qx.exe"}));
    EXPECT_TRUE(is_client_among("system/other.exe", {"RurederEV.exe"}));
    EXPECT_FALSE(is_client_among("system/qx.exe", {"qx.exe.bak", "q"}));
}

TEST(ModsDetection, ARunningCopyUnderTheClientsNameIsSeen) {
    // A name longer than the 15 characters the kernel keeps as a process's "comm".
    const std::string name = testing::unique_program_name("vesnor-test-client-", ".exe");
    // Another program may run under a built-in client name meanwhile, which
    // the detection rightly sees, so its absence is read off the list itself.
    auto listed = [&] {
        const std::vector<std::string> names = platform::running_process_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_FALSE(listed());
    vesnor::testing::TempDir dir;
    {
        testing::RunningCopy running(dir.path(), name);
        EXPECT_TRUE(listed());
        EXPECT_TRUE(is_game_running("bin/" + name));
    }
    EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace vesnor::mods
