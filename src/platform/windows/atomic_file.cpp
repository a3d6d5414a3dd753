#include <windows.h>

#include <algorithm>

#include "platform/atomic_file.hpp"
#include "platform/detail.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// Creates `temp` exclusively: never an existing file, never through a link.
HANDLE create_new(const fs::path& temp) {
    return CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes, flushes and renames the temporary file open at `file`; removes it on failure.
Status write_and_rename(HANDLE file, const fs::path& temp, const fs::path& target, std::string_view bytes) {
    auto fail = [&](DWORD code) -> Status {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(temp.c_str());
        return Error::from_os(static_cast<int>(code));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fail(GetLastError());
        done += written;
    }
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    BOOL closed = CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!closed) return fail(GetLastError());
    detail::before_replace_rename(temp);
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(GetLastError());
    }
    return {};
}

}  // namespace

Status replace_file_durably(const fs::path& target, const fs::path& temp, std::string_view bytes, FileMode) {
    HANDLE file = create_new(temp);
    if (file == INVALID_HANDLE_VALUE) return Error::from_os(static_cast<int>(GetLastError()));
    return write_and_rename(file, temp, target, bytes);
}

bool is_missing_path_error(const Error& error) {
    switch (error.os_code()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return true;
        default:
            return false;
    }
}

// The new folders inherit the parent's access list whatever the mode.
Status create_folders(const fs::path& folder, FileMode) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::from_os(ec.value());
    return {};
}

bool detail::is_name_taken(const Error& error) {
    return error.os_code() == ERROR_FILE_EXISTS || error.os_code() == ERROR_ALREADY_EXISTS;
}

Result<std::string> read_file(const fs::path& file) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Error::from_os(static_cast<int>(GetLastError()));
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle, buf, sizeof buf, &n, nullptr)) {
            Error error = Error::from_os(static_cast<int>(GetLastError()));
            CloseHandle(handle);
            return error;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(handle);
    return out;
}

std::optional<std::string> read_file_bytes(const fs::path& file) {
    auto bytes = read_file(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace vesnor::platform
