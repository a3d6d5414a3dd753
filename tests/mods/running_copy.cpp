#include <gtest/gtest.h>

#include "mods_fixture.hpp"

namespace vesnor::mods::testing {

// A test program that waits for the end of its standard input, copied under
// the client's name: the process list then shows a client running.
RunningCopy::RunningCopy(const fs::path& folder, const std::string& name) {
    const fs::path copy = folder / name;
    fs::create_directories(folder);
    fs::copy_file(VESNOR_TESTPROG_folder_lock, copy, fs::copy_options::overwrite_existing);
    child_ = std::make_unique<vesnor::testing::PipedChild>(copy, std::vector<std::string>{"--idle"});
    EXPECT_TRUE(child_->wait_for_line("ready")) << "the copy under " << name << " did not start";
}

RunningCopy::~RunningCopy() = default;

}  // namespace vesnor::mods::testing
