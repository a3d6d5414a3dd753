#pragma once
// A child process the test talks to while it runs: its standard input is a
// pipe the test can close, its standard output is read line by line (or goes
// to a file), its standard error can be kept for the end, and it can be
// killed. A child still running at the end is killed. One implementation per
// system (support/linux, support/windows); the line reading is shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    bool started() const { return process_ != kNone; }
    bool running() const { return started() && !status_; }

    // The next line the child writes, without its "\n"; nullopt once its output has ended.
    std::optional<std::string> read_line();

    // Reads lines until one equals `wanted`; false when the output ends first.
    bool wait_for_line(std::string_view wanted) { return wait_for_lines(wanted, 1); }
    // Reads lines until `count` of them equal `wanted`; false when the output ends first.
    bool wait_for_lines(std::string_view wanted, int count = 1);

    // The child sees the end of its standard input.
    void close_stdin();

    void kill_hard();

    // Waits for the child to end; its wait status (see exit_code_of).
    int wait();
    // The same within `patience`; nullopt when the child did not end in time
    // (it is then killed).
    std::optional<int> wait_within(std::chrono::milliseconds patience);

    // Standard error (with keep_stderr) once the child has ended, its lines ending in "\n".
    std::string error_text();

private:
    // A process, a pipe end: a POSIX id or descriptor, or a Windows handle.
    using Handle = std::intptr_t;
    static constexpr Handle kNone = -1;

    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const PipedChildOptions& options);
    // Up to `size` bytes from `pipe`; 0 at its end or on an error.
    static std::size_t read_some(Handle pipe, char* buffer, std::size_t size);
    static void close_pipe(Handle& pipe);

    Handle process_ = kNone;
    Handle stdin_ = kNone;
    Handle stdout_ = kNone;
    Handle stderr_ = kNone;
    std::string buffer_;
    std::optional<int> status_;
};

// The exit code in a wait status; -1 when the child did not exit by itself.
int exit_code_of(int wait_status);
// Whether the wait status is that of a child ended by kill_hard().
bool ended_by_kill(int wait_status);

}  // namespace vesnor::testing
