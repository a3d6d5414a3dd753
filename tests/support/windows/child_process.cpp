#include "support/child_process.hpp"

#include <windows.h>

#include <functional>
#include <thread>

#include "base/error.hpp"

#include "platform/spawn.hpp"
#include "platform/windows/wide.hpp"
#include "support/windows/create_process.hpp"
#include "support/windows/environment_block.hpp"

namespace vesnor::testing {

namespace {

// STATUS_FAIL_FAST_EXCEPTION, the exit code of a process ended by
// RaiseFailFastException (ntstatus.h, which <windows.h> leaves out).
constexpr DWORD kFailFastStatus = 0xC0000602;

// The read end is this process's alone; the write end is inherited by the child.
bool make_output_pipe(HANDLE& read_end, HANDLE& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    return SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Everything from `pipe` until every writer has closed it; then closes it.
void read_all(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
    CloseHandle(pipe);
}

void close_handle(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The child started with its output into the pipes' write ends; the system's
// error when it could not be.
base::Result<PROCESS_INFORMATION> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const ChildOptions& options, HANDLE out_write, HANDLE err_write) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring command_line =
        platform::win::to_wide(platform::windows_command_line(platform::win::to_utf8(program.native()), args));
    std::wstring environment = environment_block(options.env);
    const wchar_t* folder = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
    PROCESS_INFORMATION info{};
    if (!create_test_process(program, command_line, environment, folder, startup, info)) {
        return base::Error::from_os(static_cast<int>(GetLastError()));
    }
    CloseHandle(info.hThread);
    return info;
}

}  // namespace

bool ChildResult::exited() const { return true; }
int ChildResult::exit_code() const { return wait_status; }
bool ChildResult::killed_by_signal() const { return false; }
int ChildResult::signal() const { return 0; }
bool ChildResult::ended_as_aborted(int) const { return static_cast<DWORD>(wait_status) == kFailFastStatus; }

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!make_output_pipe(out_read, out_write) || !make_output_pipe(err_read, err_write)) {
        for (HANDLE h : {out_read, out_write, err_read, err_write}) close_handle(h);
        return {-1, {}, "pipe failed"};
    }
    const auto child = start(program, args, options, out_write, err_write);
    // The child's ends are the child's alone now, so the reads end when it (and
    // whatever inherited them from it) has ended.
    CloseHandle(out_write);
    CloseHandle(err_write);

    ChildResult result;
    if (!child) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.wait_status = -1;
        result.err = "CreateProcessW failed: " + child.error().message();
        return result;
    }
    std::thread watcher;
    if (options.while_running) watcher = std::thread(options.while_running, std::uint64_t{child->dwProcessId});
    std::thread err_reader(read_all, err_read, std::ref(result.err));
    read_all(out_read, result.out);
    err_reader.join();
    WaitForSingleObject(child->hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child->hProcess, &code);
    CloseHandle(child->hProcess);
    result.wait_status = static_cast<int>(code);
    if (watcher.joinable()) watcher.join();
    return result;
}

}  // namespace vesnor::testing
