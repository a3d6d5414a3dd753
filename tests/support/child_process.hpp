#pragma once
// Runs a program as a child process and collects what it wrote. One
// implementation per system (support/linux, support/windows); the reading of
// its output into lines is shared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vesnor::testing {

struct ChildResult {
    // How the child ended: the wait status on Linux, the exit code on Windows.
    int wait_status = 0;
    std::string out;
    std::string err;

    bool exited() const;
    int exit_code() const;
    // A Windows process is never ended by a signal (an abort or a fault ends
    // it with an exit code), so these are false and 0 there: a case that
    // checks a signal is a POSIX case.
    bool killed_by_signal() const;
    int signal() const;
    // Whether the child ended as a panic ends a process (platform::abort_process):
    // killed by `posix_signal` on Linux; on Windows by its fail-fast exception,
    // whatever the signal.
    bool ended_as_aborted(int posix_signal) const;
};

struct ChildOptions {
    std::filesystem::path working_dir;
    // Changes to this process's environment for the child: nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    // Runs on a thread of its own while the child runs (its output is still
    // being collected), with the child's process id; joined before the result.
    std::function<void(std::uint64_t)> while_running = {};
};

// Runs `program` with `args` and waits for it to end. A child that cannot be
// started gives an error text in `err` and a status that is no success.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options);

// `text` with each "\r\n" read as "\n": on Windows the C runtime ends the
// lines of a program's text output with "\r\n".
inline std::string lf_line_ends(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
    }
    return out;
}

// Splits text into lines without their "\n".
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The log lines in a process's output, each without its "hh:mm:ss " time.
inline std::vector<std::string> log_lines(const std::string& stream) {
    std::vector<std::string> result;
    static const std::regex line(R"((?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d (\[(?:ERROR|WARN|INFO|DEBUG)\] .*))");
    std::smatch match;
    for (const auto& text : split_lines(stream)) {
        if (std::regex_match(text, match, line)) result.push_back(match[1]);
    }
    return result;
}

}  // namespace vesnor::testing
