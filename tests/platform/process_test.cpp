#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <thread>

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
    std::uint64_t other_id = main_id;
    std::thread([&] { other_id = current_thread_id(); }).join();
    EXPECT_NE(other_id, main_id);
}

}  // namespace
}  // namespace vesnor::platform
