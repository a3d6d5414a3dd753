/*
 * Runs a child process and lets its owner poll for the exit code or end it by force. start
 * launches the child and keeps its process handle; try_wait checks it without blocking, and
 * kill_and_reap terminates it and waits. Once either has obtained the end of the process, the
 * handle is closed, handle_ becomes -1 and the exit code stays in the object.
 */
#include <windows.h>

#include <utility>

#include "platform/spawn.hpp"
#include "platform/watched_process.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

base::Result<WatchedProcess> WatchedProcess::start(const ProcessCommand& command) {
    for (const auto& arg : command.args) {
        // A NUL would end the command line early and drop the remaining arguments.
        if (arg.find('\0') != std::string::npos) return base::Error::from_os(ERROR_INVALID_PARAMETER);
    }
    std::wstring application = command.program.native();
    std::wstring command_line = win::to_wide(windows_command_line(win::to_utf8(application), command.args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Handles are inherited so the child shares the launcher's standard streams.
    BOOL ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             static_cast<DWORD>(command.creation_flags), nullptr, nullptr, &startup, &info);
    if (!ok) return base::Error::from_os(static_cast<int>(GetLastError()));
    CloseHandle(info.hThread);
    WatchedProcess process;
    process.handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    return process;
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), exit_code_(other.exit_code_) {}

WatchedProcess::~WatchedProcess() {
    // Closing the handle doesn't stop the child: one still running goes on unwatched.
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

// An empty optional means still running. After the exit has been seen, later calls repeat the
// stored code.
base::Result<std::optional<std::uint32_t>> WatchedProcess::try_wait() {
    if (handle_ == -1) return exit_code_;
    // The wait comes before the exit code is read because a running process reports 259 there,
    // which a finished one could also have returned.
    DWORD rc = WaitForSingleObject(as_handle(handle_), 0);
    if (rc == WAIT_TIMEOUT) return std::optional<std::uint32_t>{};
    if (rc != WAIT_OBJECT_0) return base::Error::from_os(static_cast<int>(GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(handle_), &code)) return base::Error::from_os(static_cast<int>(GetLastError()));
    CloseHandle(as_handle(std::exchange(handle_, -1)));
    exit_code_ = static_cast<std::uint32_t>(code);
    return exit_code_;
}

void WatchedProcess::kill_and_reap() {
    if (handle_ == -1) return;
    HANDLE h = as_handle(std::exchange(handle_, -1));
    TerminateProcess(h, 1);
    // Termination is only requested by the call above; the wait makes sure the process is gone
    // before this returns. If it had already exited by itself, its own exit code is the one read
    // below.
    WaitForSingleObject(h, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    exit_code_ = static_cast<std::uint32_t>(code);
    CloseHandle(h);
}

}  // namespace vesnor::platform
