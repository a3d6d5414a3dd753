#include "windows/child_modes.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <string>

#include "platform/windows/wide.hpp"

namespace vesnor::testing::windows_child {

namespace {

namespace fs = std::filesystem;

fs::path path_of(const std::string& utf8) { return fs::path(platform::win::to_wide(utf8)); }

// Writes the program's arguments as the system splits its command line, one
// UTF-8 argument per line, so the parent sees what a Windows program sees.
int echo_args(const fs::path& out) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return 2;
    std::ofstream file(out, std::ios::binary);
    // argv[0] is the program, [1] "--child", [2] the mode, [3] the output file.
    for (int i = 4; i < count; ++i) file << platform::win::to_utf8(argv[i]) << '\n';
    LocalFree(argv);
    return file ? 0 : 3;
}

// Opens the file as a reader that shares everything, reads it whole, closes,
// and again, until the stop file exists; signals `ready` after the first read.
int read_until_stopped(const fs::path& target, const fs::path& ready, const fs::path& stop) {
    bool signalled = false;
    while (!fs::exists(stop)) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD read = 0;
            while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
            }
            CloseHandle(file);
        }
        if (!signalled) {
            std::ofstream(ready) << "ready";
            signalled = true;
        }
    }
    return 0;
}

// Takes the named mutex and ends without releasing it: the mutex is abandoned.
int abandon_mutex(const std::string& name, const fs::path& ready) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, platform::win::to_wide(name).c_str());
    if (mutex == nullptr || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 2;
    std::ofstream(ready) << "held";
    ExitProcess(0);
}

// Holds the named mutex until the stop file exists.
int hold_mutex(const std::string& name, const fs::path& ready, const fs::path& stop) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, platform::win::to_wide(name).c_str());
    if (mutex == nullptr || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 2;
    std::ofstream(ready) << "held";
    while (!fs::exists(stop)) Sleep(10);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

// Keeps running (its executable mapped) until the stop file exists.
int wait_for(const fs::path& ready, const fs::path& stop) {
    std::ofstream(ready) << "running";
    while (!fs::exists(stop)) Sleep(10);
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0] != "--child") return -1;
    const std::string& mode = args[1];
    if (mode == "echo-args" && args.size() >= 3) return echo_args(path_of(args[2]));
    if (mode == "read-loop" && args.size() == 5) return read_until_stopped(path_of(args[2]), path_of(args[3]), path_of(args[4]));
    if (mode == "abandon-mutex" && args.size() == 4) return abandon_mutex(args[2], path_of(args[3]));
    if (mode == "hold-mutex" && args.size() == 5) return hold_mutex(args[2], path_of(args[3]), path_of(args[4]));
    if (mode == "wait" && args.size() == 4) return wait_for(path_of(args[2]), path_of(args[3]));
    return 64;
}

fs::path self() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer);
}

}  // namespace vesnor::testing::windows_child
