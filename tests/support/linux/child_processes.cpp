/*
 * Lists the executable names of this process's direct children by scanning /proc and comparing
 * each parent id with its own.
 */
#include "support/child_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesnor::testing {

std::vector<std::string> child_process_names() {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes have no such file and are skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        // From "42 (a) b) S 7" this leaves " S 7": state S, parent 7.
        std::istringstream rest(line.substr(name_end + 1));
        std::string state;
        long parent = 0;
        if (!(rest >> state >> parent) || parent != ::getpid()) continue;
        // A process whose link cannot be read, such as a zombie, is left out.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec) names.push_back(exe.filename().string());
    }
    return names;
}

}  // namespace vesnor::testing
