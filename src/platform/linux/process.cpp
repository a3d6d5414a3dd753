/*
 * Gives the path of the running executable, the command line as strings and the kernel's id of the
 * calling thread.
 */
#include <unistd.h>

#include <system_error>

#include "platform/process.hpp"

namespace vesnor::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::vector<std::string> command_line_args(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name; an argc of 0 gives an empty list.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

}  // namespace vesnor::platform
