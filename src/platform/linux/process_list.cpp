#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text.hpp"
#include "platform/process_list.hpp"
#include "platform/linux/proc_names.hpp"

namespace vesnor::platform {

namespace {

namespace fs = std::filesystem;

bool is_pid(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The file name of the first NUL-separated word of /proc/<pid>/cmdline.
// Read by getline, which turns a failed read into the stream's state: a
// process that has just ended fails its read (ESRCH), and a streambuf
// iterator would throw that out of the scan.
std::string name_from_cmdline(const fs::path& proc_entry) {
    std::ifstream in(proc_entry / "cmdline", std::ios::binary);
    std::string first;
    if (!std::getline(in, first, '\0')) return {};
    return fs::path(first).filename().string();
}

std::string process_name(const fs::path& proc_entry) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(proc_entry / "exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    return name_from_cmdline(proc_entry);
}

}  // namespace

namespace linux_detail {

std::vector<std::string> process_names_under(const fs::path& proc) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(proc, ec);
    if (ec) return names;
    for (const fs::directory_entry& entry : it) {
        if (!is_pid(entry.path().filename().string())) continue;
        std::string name = process_name(entry.path());
        if (!name.empty()) names.push_back(base::text::lossy_utf8(name));
    }
    return names;
}

}  // namespace linux_detail

std::vector<std::string> running_process_names() { return linux_detail::process_names_under("/proc"); }

}  // namespace vesnor::platform
