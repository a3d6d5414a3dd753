/*
 * Starts a child process and follows it until its exit code is known. handle_ holds the pid while
 * the child is unreaped and -1 afterwards, and the methods branch on it. try_wait polls without
 * blocking, kill_and_reap ends the child and waits for it, and the destructor leaves an unreaped
 * child running and hands it to a background thread.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/spawn_args.hpp"
#include "platform/watched_process.hpp"

extern char** environ;

namespace vesnor::platform {
namespace {

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    // The shell's convention: a child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 255;
}

}  // namespace

base::Result<WatchedProcess> WatchedProcess::start(const ProcessCommand& command) {
    for (const auto& arg : command.args) {
        if (arg.find('\0') != std::string::npos) return base::Error::from_os(EINVAL);
    }
    linux_detail::SpawnArgv argv(command.program.native(), command.args);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the program must be a path. With no file actions, the
    // child inherits the current folder and the standard streams.
    int rc = ::posix_spawn(&pid, argv.program(), nullptr, nullptr, argv.argv(), environ);
    if (rc != 0) return base::Error::from_os(rc);
    WatchedProcess process;
    process.handle_ = pid;
    return process;
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), exit_code_(other.exit_code_) {}

WatchedProcess::~WatchedProcess() {
    if (handle_ >= 0) linux_detail::reap_in_background(static_cast<pid_t>(handle_));
}

base::Result<std::optional<std::uint32_t>> WatchedProcess::try_wait() {
    // After reaping, the pid may belong to another process, so the stored code is returned without
    // another waitpid.
    if (handle_ < 0) return exit_code_;
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return base::Error::from_errno();
    // Zero from WNOHANG means the child is still running, which the caller sees as an empty value.
    if (rc == 0) return std::optional<std::uint32_t>{};
    handle_ = -1;
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

void WatchedProcess::kill_and_reap() {
    if (handle_ < 0) return;
    // An ended child keeps its pid until it is reaped, so the signal below cannot reach an
    // unrelated process.
    const pid_t pid = static_cast<pid_t>(std::exchange(handle_, -1));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that had already exited before the signal keeps its own exit code here.
    exit_code_ = exit_code_of(status);
}

}  // namespace vesnor::platform
