/*
 * Starts a program with its own arguments, environment and working directory, and gathers its
 * output and wait status. run_child prepares all texts, forks, and then drains both pipes before
 * it reaps the child. An optional callback runs on a second thread meanwhile.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/linux/environment_texts.hpp"

namespace vesnor::testing {

namespace {

// Reads both pipes until both have ended.
void collect(int out_fd, int err_fd, ChildResult& result) {
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                // Zero means all write ends are closed. poll skips negative descriptors, so -1
                // retires this slot while the other goes on.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

bool ChildResult::exited() const { return WIFEXITED(wait_status); }
// Meaningful only when exited() is true; signal() likewise needs killed_by_signal().
int ChildResult::exit_code() const { return WEXITSTATUS(wait_status); }
bool ChildResult::killed_by_signal() const { return WIFSIGNALED(wait_status); }
int ChildResult::signal() const { return WTERMSIG(wait_status); }
bool ChildResult::ended_as_aborted(int posix_signal) const { return killed_by_signal() && signal() == posix_signal; }

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
    // Everything the child needs is built before fork: only exec-safe calls follow it.
    std::vector<std::string> env_strings = environment_texts(options.env);
    std::vector<char*> envp = text_pointers(env_strings);
    std::string program_text = program.string();
    std::vector<std::string> argv_strings{program_text};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = text_pointers(argv_strings);
    std::string dir = options.working_dir.string();

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {-1, {}, "pipe failed"};

    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 lack the close-on-exec flag and so survive execve, while the
        // original pipe ends close.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // Changing directory first makes a relative program path resolve against the working
        // directory. _exit skips the exit handlers and buffers copied from the parent.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execve(program_text.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held these write ends, the pipes would never report their end and collect()
    // would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread watcher;
    if (options.while_running && pid > 0) {
        watcher = std::thread(options.while_running, static_cast<std::uint64_t>(pid));
    }

    ChildResult result;
    collect(out_pipe[0], err_pipe[0], result);
    waitpid(pid, &result.wait_status, 0);
    // The child is already reaped here, so the callback must return by itself or this join blocks.
    if (watcher.joinable()) watcher.join();
    return result;
}

}  // namespace vesnor::testing
