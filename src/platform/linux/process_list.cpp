#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text.hpp"
#include "platform/process_list.hpp"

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
std::string name_from_cmdline(const fs::path& proc_entry) {
    std::ifstream in(proc_entry / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    return fs::path(first).filename().string();
}

std::string process_name(const fs::path& proc_entry) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(proc_entry / "exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    return name_from_cmdline(proc_entry);
}

}  // namespace

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return names;
    for (const fs::directory_entry& entry : it) {
        if (!is_pid(entry.path().filename().string())) continue;
        std::string name = process_name(entry.path());
        if (!name.empty()) names.push_back(text::lossy_utf8(name));
    }
    return names;
}

}  // namespace vesnor::platform
