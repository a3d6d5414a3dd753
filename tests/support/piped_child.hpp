#pragma once
// A child process the test talks to while it runs (POSIX): its standard input
// is a pipe the test can close, its standard output is read line by line (or
// goes to a file), its standard error can be kept for the end, and it can be
// killed. A child still running at the end is killed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesnor::testing {

struct PipedChildOptions {
    // Variables set for the child over this process's environment.
    std::map<std::string, std::string> env;
    // When set, standard output and standard error both go to this file
    // instead of the pipe.
    std::optional<std::filesystem::path> output_file;
    // Standard error into a pipe that error_text() reads once the child ends.
    bool keep_stderr = false;
};

class PipedChild {
public:
    PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
    PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args, PipedChildOptions options);
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !status_; }

    // The next line the child writes, without its "\n"; nullopt once its output has ended.
    std::optional<std::string> read_line();

    // Reads lines until one equals `wanted`; false when the output ends first.
    bool wait_for_line(std::string_view wanted) { return wait_for_lines(wanted, 1); }
    // Reads lines until `count` of them equal `wanted`; false when the output ends first.
    bool wait_for_lines(std::string_view wanted, int count = 1);

    // The child sees the end of its standard input.
    void close_stdin();

    void kill_hard();

    // Waits for the child to end; its wait status.
    int wait();
    // The same within `patience`; nullopt when the child did not end in time
    // (it is then killed).
    std::optional<int> wait_within(std::chrono::milliseconds patience);

    // Standard error (with keep_stderr) once the child has ended.
    std::string error_text();

private:
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const PipedChildOptions& options);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace vesnor::testing
