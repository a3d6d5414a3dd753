/*
 * Swaps a running program's file for a new one by renaming. The new file is copied beside the
 * executable and flushed, the running file is moved aside, and the copy takes over its name; on
 * failure the copy is deleted and, if needed, the old file moved back. The file set aside cannot
 * be deleted while it runs, so remove_replaced_executable is for a later call.
 */
#include <windows.h>

#include "platform/exe_replace.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

base::Error last_error() { return base::Error::from_os(static_cast<int>(GetLastError())); }

fs::path aside_path(const fs::path& executable) {
    fs::path aside = executable;
    // Appends without a separator: app.exe becomes app.exe.old in the same folder.
    aside += ".old";
    return aside;
}

}  // namespace

base::Status replace_running_executable(const fs::path& new_file, const fs::path& executable) {
    if (GetFileAttributesW(executable.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();

    // A copy in the same folder keeps the later move a plain rename within one volume and leaves
    // `new_file` in place.
    fs::path sibling = executable;
    sibling += ".new";
    if (!CopyFileW(new_file.c_str(), sibling.c_str(), FALSE)) return last_error();
    auto fail = [&](base::Error error) -> base::Status {
        DeleteFileW(sibling.c_str());
        return error;
    };
    if (auto synced = sync_file(sibling); !synced) return fail(synced.error());

    // Windows refuses to overwrite a running program but lets it be renamed.
    // An aside file of an earlier update may still run: then it stays and this one waits.
    const fs::path aside = aside_path(executable);
    DeleteFileW(aside.c_str());
    if (!MoveFileExW(executable.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_error());
    }
    if (!MoveFileExW(sibling.c_str(), executable.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken first, because the move back can overwrite the thread's last error.
        base::Error error = last_error();
        MoveFileExW(aside.c_str(), executable.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        return fail(error);
    }
    // Only administrators may schedule this; otherwise the next start removes it.
    MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return {};
}

void remove_replaced_executable(const fs::path& executable) { DeleteFileW(aside_path(executable).c_str()); }

std::optional<fs::path> replaced_executable_aside(const fs::path& executable) { return aside_path(executable); }

base::Status sync_file(const fs::path& path) {
    // Opened for writing although nothing is written: FlushFileBuffers needs that access.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    if (!FlushFileBuffers(file)) {
        base::Error error = last_error();
        CloseHandle(file);
        return error;
    }
    CloseHandle(file);
    return {};
}

}  // namespace vesnor::platform
