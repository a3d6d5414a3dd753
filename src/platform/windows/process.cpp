/*
 * Asks Win32 about the running process: the path of its executable, its arguments as UTF-8 and the
 * id of the calling thread.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace vesnor::platform {

std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A cut path makes the call return the full buffer size, so a smaller count means the
        // whole path fitted. The sizes tried run 260, 520 and on to 33280, where the loop gives
        // up.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;  // longest path Windows has
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

// The narrow argv is ignored because it may have lost characters to the ANSI code page; the wide
// command line is split again instead, and entry 0, the program, is skipped.
std::vector<std::string> command_line_args(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::to_utf8(argv[i]));
    LocalFree(argv);
    return args;
}

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

}  // namespace vesnor::platform
