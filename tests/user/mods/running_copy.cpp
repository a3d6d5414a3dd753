/*
 * Gives tests a live process under a chosen executable name, and a way to see which programs this
 * process has running as children. The constructor returns only after its child has left the
 * forked code, so a listing made next sees the copy rather than the test binary. The destructor
 * kills and reaps that child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
    // End of file also comes when exec fails and the child exits with 127, so 0 doesn't prove that
    // the copy runs.
    EXPECT_EQ(::read(exec_done[0], &ignored, 1), 0);
    ::close(exec_done[0]);
}

RunningCopy::~RunningCopy() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> child_process_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream rest(line.substr(name_end + 1));
        std::string state;
        long parent = 0;
        if (!(rest >> state >> parent) || parent != ::getpid()) continue;
        // The kernel cuts comm at 15 bytes, while this link keeps the full name.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec) names.push_back(exe.filename().string());
    }
    return names;
}

}  // namespace vesnor::mods::testing
