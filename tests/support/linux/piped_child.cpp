/*
 * Spawns a child with its standard streams on pipes or a file, and collects its end with waitpid.
 * start() leaves this process holding only its own pipe ends, and process_ stays at kNone when a
 * pipe or the spawn fails. Both waiting methods store the wait status in status_, which turns
 * running() false and keeps an id that was already collected from being waited for again.
 */
#include "support/piped_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "support/linux/environment_texts.hpp"

namespace vesnor::testing {

void PipedChild::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const PipedChildOptions& options) {
    std::vector<std::string> env_strings =
        environment_texts(std::map<std::string, std::optional<std::string>>(options.env.begin(), options.env.end()));
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> envp = text_pointers(env_strings);
    std::vector<char*> argv = text_pointers(argv_strings);

    // The -1 marks an end that was never opened, which the closing loop below skips. O_CLOEXEC
    // keeps these descriptors out of the child, while the copies made by dup2 stay open there. A
    // child that inherited in[1] would never see its input end after close_stdin().
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const bool pipes_ok = ::pipe2(in, O_CLOEXEC) == 0 && (options.output_file || ::pipe2(out, O_CLOEXEC) == 0) &&
                          (!options.keep_stderr || ::pipe2(err, O_CLOEXEC) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (options.output_file) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_file->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Copying descriptor 1 instead of opening the file twice gives both streams one file
        // offset, so neither overwrites the other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    // File actions run in the order they were added, so with both options set standard error ends
    // up in the pipe, not in the file.
    if (options.keep_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    if (!pipes_ok || ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    process_ = pid > 0 ? pid : kNone;
    // While this process held out[1] or err[1], a read on the other end would never report the end
    // of the output.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0) ::close(fd);
    }
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
}

std::size_t PipedChild::read_some(Handle pipe, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(pipe), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

void PipedChild::close_pipe(Handle& pipe) {
    // The handle becomes kNone as it is closed, so a second call does nothing.
    if (pipe != kNone) ::close(static_cast<int>(std::exchange(pipe, kNone)));
}

void PipedChild::kill_hard() {
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    // SIGKILL only ends the child; waiting collects it and fills status_.
    wait();
}

int PipedChild::wait() {
    if (!status_) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

std::optional<int> PipedChild::wait_within(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child still runs, and the loop asks again after
        // 5 ms.
        if (::waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == process_) {
            status_ = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!status_) {
        // status_ is filled here too, so a later wait() returns at once with the status of the
        // kill.
        kill_hard();
        return std::nullopt;
    }
    return status_;
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

bool ended_by_kill(int wait_status) { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL; }

}  // namespace vesnor::testing
