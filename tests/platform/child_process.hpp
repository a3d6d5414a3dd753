/*
 * Starts a program with fork and execve, gathers its standard output and standard error through
 * two pipes, and returns both with its wait status. The call blocks until both pipes have closed
 * and the child has been reaped. Two text helpers then cut captured output into lines or pick out
 * its log lines.
 */
#pragma once
// Runs a program as a child process and collects what it wrote (POSIX).

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace vesnor::testing {

// wait_status is the raw value from waitpid. exit_code() has a meaning only if exited() is true,
// and signal() only if killed_by_signal() is true.
struct ChildResult {
    int wait_status = 0;
    std::string out;
    std::string err;

    bool exited() const { return WIFEXITED(wait_status); }
    int exit_code() const { return WEXITSTATUS(wait_status); }
    bool killed_by_signal() const { return WIFSIGNALED(wait_status); }
    int signal() const { return WTERMSIG(wait_status); }
};

struct ChildOptions {
    // When empty, the child keeps the working directory of this process.
    std::filesystem::path working_dir;
    // Changes to this process's environment for the child: nullopt removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    // Runs on a thread of its own while the child runs (its output is still
    // being collected), with the child's process id; joined before the result.
    std::function<void(pid_t)> while_running = {};
};

inline ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const ChildOptions& options) {
    // Everything the child needs is built before fork: only exec-safe calls follow it.
    std::map<std::string, std::string> env_map;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env_map[name] = *value;
        } else {
            env_map.erase(name);
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env_map) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings, so env_strings must be complete by now: growing it later could
    // move them. The same holds for argv below, and execve needs a null pointer at the end of
    // both.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program_text = program.string();
    std::vector<std::string> argv_strings{program_text};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string dir = options.working_dir.string();

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC closes the child's original pipe ends at exec. The copies that dup2 makes do not
    // carry the flag, so standard output and standard error stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {-1, {}, "pipe failed"};

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // chdir comes before execve, so a relative program path is resolved from the new
        // directory. Exit code 126 means that chdir failed and 127 that execve failed. _exit
        // avoids flushing buffers and running exit handlers copied from the parent.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execve(program_text.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread watcher;
    if (options.while_running && pid > 0) watcher = std::thread(options.while_running, pid);

    ChildResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        // Waits on both pipes at once. Draining one to its end first could hang when the child
        // fills the other and blocks.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe also sets revents, so the read below runs and returns 0, which ends
            // that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores an entry with a negative descriptor.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    waitpid(pid, &result.wait_status, 0);
    // A std::thread that is still joinable when destroyed ends the whole process.
    if (watcher.joinable()) watcher.join();
    return result;
}

// Splits text into lines without their "\n".
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but the final newline adds none.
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
        // The whole line must match, so other output is dropped. "12:30:05 [INFO] ready" gives
        // "[INFO] ready".
        if (std::regex_match(text, match, line)) result.push_back(match[1]);
    }
    return result;
}

}  // namespace vesnor::testing
