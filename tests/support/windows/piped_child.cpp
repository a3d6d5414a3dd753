/*
 * Runs a child program with its standard streams on pipes or an output file, and ends it by
 * waiting or by force. start() creates the child's inheritable ends, passes them on, closes its
 * own copies and keeps the parent's ends as integers in the members. Waiting and killing meet in
 * wait_within(), which stores the exit code and closes the process handle; after that, waits
 * answer from the stored code alone.
 */
#include "support/piped_child.hpp"

#include <windows.h>

#include <utility>

#include "platform/spawn.hpp"
#include "platform/windows/wide.hpp"
#include "support/windows/create_process.hpp"
#include "support/windows/environment_block.hpp"

namespace vesnor::testing {

namespace {

// The exit code kill_hard() ends a child with, so that its wait status tells.
constexpr UINT kKilledExitCode = 0xDEAD;

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t value(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// A pipe whose `child_end` is inheritable and whose other end is not.
bool make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    // CreatePipe made both ends inheritable, so the parent's end is taken out here. A child that
    // inherited the write end of its own input would never see that input end.
    return SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

HANDLE output_file_handle(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The sharing flags let a test read, rename or delete the file while the child still writes
    // it; CREATE_ALWAYS empties one that is already there.
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void close_handle(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

void PipedChild::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const PipedChildOptions& options) {
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    HANDLE err_read = nullptr, err_write = nullptr;
    bool ok = make_pipe(in_read, in_write, true);
    if (options.output_file) {
        out_write = output_file_handle(*options.output_file);
        ok = ok && out_write != INVALID_HANDLE_VALUE;
    } else {
        ok = ok && make_pipe(out_read, out_write, false);
    }
    if (options.keep_stderr) ok = ok && make_pipe(err_read, err_write, false);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    // Errors go to their own pipe if kept, else into the output file together with standard
    // output, else to this process's own error stream.
    startup.hStdError = options.keep_stderr ? err_write : options.output_file ? out_write : GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command_line =
        platform::win::to_wide(platform::windows_command_line(platform::win::to_utf8(program.native()), args));
    std::map<std::string, std::optional<std::string>> changes(options.env.begin(), options.env.end());
    std::wstring environment = environment_block(changes);
    PROCESS_INFORMATION info{};
    if (ok && create_test_process(program, command_line, environment, nullptr, startup, info)) {
        CloseHandle(info.hThread);
        process_ = value(info.hProcess);
    }
    // The child's ends are the child's alone now.
    for (HANDLE h : {in_read, out_write, err_write}) close_handle(h);
    stdin_ = in_write != nullptr ? value(in_write) : kNone;
    stdout_ = out_read != nullptr ? value(out_read) : kNone;
    stderr_ = err_read != nullptr ? value(err_read) : kNone;
}

std::size_t PipedChild::read_some(Handle pipe, char* buffer, std::size_t size) {
    DWORD got = 0;
    // Once every write end is closed, ReadFile fails with a broken pipe, so the end of output and
    // a failed read both give 0. This end is only reached because start() closed the parent's copy
    // of the child's end.
    if (!ReadFile(handle(pipe), buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
}

void PipedChild::close_pipe(Handle& pipe) {
    // The member becomes kNone as the handle is taken out, so a second call does nothing.
    if (pipe != kNone) CloseHandle(handle(std::exchange(pipe, kNone)));
}

void PipedChild::kill_hard() {
    TerminateProcess(handle(process_), kKilledExitCode);
    // Waiting here collects the kill's exit code into status_ and closes the process handle.
    wait();
}

int PipedChild::wait() {
    if (!status_) wait_within(std::chrono::milliseconds(INFINITE));
    return *status_;
}

std::optional<int> PipedChild::wait_within(std::chrono::milliseconds patience) {
    if (status_) return status_;
    // INFINITE is the largest DWORD, so a patience that reaches it becomes a wait without limit,
    // which is what wait() asks for; 5 seconds becomes 5000.
    const DWORD limit = patience.count() >= INFINITE ? INFINITE : static_cast<DWORD>(patience.count());
    if (WaitForSingleObject(handle(process_), limit) != WAIT_OBJECT_0) {
        // The child that overstayed is killed and its status stored by the nested wait. This call
        // reports nullopt, while a later wait() returns the kill's exit code.
        kill_hard();
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(handle(process_), &code);
    CloseHandle(handle(process_));
    status_ = static_cast<int>(code);
    return status_;
}

// A Windows process has no other end than its exit code.
int exit_code_of(int wait_status) { return wait_status; }

bool ended_by_kill(int wait_status) { return wait_status == static_cast<int>(kKilledExitCode); }

}  // namespace vesnor::testing
