#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mods_fixture.hpp"

namespace vesnor::mods::testing {

RunningCopy::RunningCopy(const fs::path& folder, const std::string& name) {
    const fs::path copy = folder / name;
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    // The write end closes on exec, so the read below returns once the copy runs.
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(copy.c_str(), copy.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(exec_done[1]);
    char ignored;
    EXPECT_EQ(::read(exec_done[0], &ignored, 1), 0);
    ::close(exec_done[0]);
}

RunningCopy::~RunningCopy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace vesnor::mods::testing
