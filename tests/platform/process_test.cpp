/*
 * Checks what a process can learn about itself and others: its executable path, its arguments, the
 * names of running processes and its thread ids. The process list is read from a made-up folder
 * first, where each entry is under control, and then from the real system.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "platform/linux/proc_names.hpp"
#include "platform/process_list.hpp"
#include "support/test_files.hpp"
#endif

namespace vesnor::platform {
namespace {

TEST(PlatformProcess, ExecutablePathIsThisTestBinary) {
    auto path = executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->stem(), "vesnor_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

#ifndef _WIN32
// A process that ends while the list is read fails the read of its command
// line; a folder in its place fails the read the same way, on every run.
TEST(PlatformProcess, AProcessWhoseCommandLineFailsToReadGivesNoNameAndStopsNothing) {
    vesnor::testing::TempDir proc;
    // The explicit length of 27 keeps the NUL bytes that separate the arguments. The name is the
    // last part of the first argument, here qx.exe.
    proc.write("100/cmdline", std::string("/opt/game/system/qx.exe\0-w\0", 27));
    std::filesystem::create_directories(proc.path() / "200/cmdline");
    proc.write("300/cmdline", "");
    // Readable, yet "sh" must not appear in the result.
    proc.write("self/cmdline", std::string("/bin/sh\0", 8));
    std::vector<std::string> names = linux_detail::process_names_under(proc.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"qx.exe"}));
    EXPECT_FALSE(running_process_names().empty());
}

TEST(PlatformProcess, ArgumentsAfterTheProgramName) {
    char prog[] = "Launcher";
    char a1[] = "--preview";
    char a2[] = "дизайн.toml";
    char* argv[] = {prog, a1, a2, nullptr};
    EXPECT_EQ(command_line_args(3, argv), (std::vector<std::string>{"--preview", "дизайн.toml"}));
    EXPECT_TRUE(command_line_args(1, argv).empty());
}
#endif

TEST(PlatformProcess, ThreadIdsDifferPerThread) {
    const std::uint64_t main_id = current_thread_id();
    EXPECT_EQ(current_thread_id(), main_id);
    // Starts equal to the main id, so the test fails if the thread leaves it unchanged.
    std::uint64_t other_id = main_id;
    std::thread([&] { other_id = current_thread_id(); }).join();
    EXPECT_NE(other_id, main_id);
}

}  // namespace
}  // namespace vesnor::platform
