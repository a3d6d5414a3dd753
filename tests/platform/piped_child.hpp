#pragma once
// A child process the test talks to while it runs (POSIX): its standard input
// is a pipe the test can close, its standard output is read line by line, and
// it can be killed. A child still running at the end is killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vesnor::testing {

class PipedChild {
public:
    // `env`: variables set for the child over this process's environment.
    PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : env) merged[name] = value;
        std::vector<std::string> env_strings;
        for (const auto& [name, value] : merged) env_strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv_strings{program.string()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_ = in_pipe[1];
        stdout_ = out_pipe[0];
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild() {
        if (running()) kill_hard();
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
    }

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !status_; }

    // The next line the child writes, without its "\n"; nullopt once its output has ended.
    std::optional<std::string> read_line() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one equals `wanted`; false when the output ends first.
    bool wait_for_line(const std::string& wanted) {
        while (auto line = read_line()) {
            if (*line == wanted) return true;
        }
        return false;
    }

    // The child sees the end of its standard input.
    void close_stdin() {
        if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    }

    void kill_hard() {
        ::kill(pid_, SIGKILL);
        wait();
    }

    // Waits for the child to end; its wait status.
    int wait() {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return *status_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace vesnor::testing
