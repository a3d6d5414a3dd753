#include "support/page_process.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesnor::test {

namespace {

// The parent of `pid` from /proc/<pid>/stat ("pid (name) state ppid ..."; the
// name may hold spaces and parentheses, so the fields after the last ")" count).
pid_t parent_of(const std::filesystem::path& proc) {
    // One line; getline keeps the read error of a process that just ended in the stream.
    std::ifstream in(proc / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The program a process runs, from the first word of its command line.
std::string program_of(const std::filesystem::path& proc) {
    std::ifstream in(proc / "cmdline");
    std::string first;
    std::getline(in, first, '\0');
    return std::filesystem::path(first).filename().string();
}

}  // namespace

std::vector<pid_t> page_processes() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (parent_of(entry.path()) == getpid() && program_of(entry.path()) == "WebKitWebProcess")
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

int kill_page_processes() {
    int killed = 0;
    for (pid_t pid : page_processes())
        if (kill(pid, SIGKILL) == 0) ++killed;
    return killed;
}

}  // namespace vesnor::test
#endif
