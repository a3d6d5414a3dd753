/*
 * Starts other programs, either directly with CreateProcessW or through the shell, and looks up
 * short path names. spawn_detached builds one quoted command line from the argument list and keeps
 * no hold on the child beyond returning its process id. shell_execute and short_path_name hand
 * back the raw Win32 result, so their callers must know its meaning.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/spawn.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

base::Result<std::uint64_t> spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& working_dir) {
    for (const auto& arg : args) {
        // The command line ends at its first NUL, so an argument containing one would silently cut
        // off itself and all that follow.
        if (arg.find('\0') != std::string::npos) return base::Error::from_os(ERROR_INVALID_PARAMETER);
    }
    std::wstring application = program.native();
    std::wstring command_line = win::to_wide(windows_command_line(win::to_utf8(application), args));
    std::wstring folder = working_dir.native();

    // The launcher's own standard handles go to the child, as a console program expects.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // These three handles reach the child only because CreateProcessW below is called with handle
    // inheritance on.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // The command line is passed as writable data because CreateProcessW may modify it in place.
    // An empty folder becomes null, which gives the child the launcher's current directory.
    BOOL ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    if (!ok) return base::Error::from_os(static_cast<int>(GetLastError()));
    // Closing both handles doesn't end the child; it merely drops this process's references to it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<std::uint64_t>(info.dwProcessId);
}

bool shell_execute_available() { return true; }

base::Result<std::int64_t> shell_execute(const std::optional<std::string>& verb, const fs::path& file,
                                   const std::optional<std::string>& parameters, const fs::path& directory) {
    std::wstring verb_w = verb ? win::to_wide(*verb) : std::wstring();
    std::wstring parameters_w = parameters ? win::to_wide(*parameters) : std::wstring();
    // A null verb asks for the file type's default action, so an absent verb is kept apart from an
    // empty one. Values above 32 mean success, lower ones are error codes.
    HINSTANCE result = ShellExecuteW(nullptr, verb ? verb_w.c_str() : nullptr, file.c_str(),
                                     parameters ? parameters_w.c_str() : nullptr, directory.c_str(), SW_SHOWNORMAL);
    return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(result));
}

bool has_short_path_names() { return true; }

std::uint32_t short_path_name(const std::u16string& path, char16_t* buffer, std::uint32_t size) {
    std::wstring long_path(path.begin(), path.end());
    // Returns the length without the terminator when the result fits, the needed size including it
    // when the buffer is too small, and 0 on failure.
    return GetShortPathNameW(long_path.c_str(), reinterpret_cast<LPWSTR>(buffer), size);
}

}  // namespace vesnor::platform
