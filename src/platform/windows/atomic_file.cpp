#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/detail.hpp"
#include "platform/windows/owner_only_security.hpp"

namespace vesnor::platform {

namespace fs = std::filesystem;

namespace {

// Creates `temp` exclusively: never an existing file, never through a link.
HANDLE create_new(const fs::path& temp, SECURITY_ATTRIBUTES* security) {
    return CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Makes one folder with the owner-only access list; one already there is left as it is.
base::Status create_owner_only_folder(const fs::path& folder) {
    auto security = win::OwnerOnlySecurity::make(win::OwnerOnlySecurity::For::Folder);
    if (!security) return security.error();
    SECURITY_ATTRIBUTES attributes = security->attributes();
    if (CreateDirectoryW(folder.c_str(), &attributes)) return {};
    const DWORD error = GetLastError();
    const DWORD found = GetFileAttributesW(folder.c_str());
    if (error == ERROR_ALREADY_EXISTS && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    return base::Error::from_os(static_cast<int>(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
}

// MoveFileExW refuses to replace a file that another process holds open
// (access denied), even when that process shares delete access, as readers of
// our files do. Since Windows 10 1607, NTFS can replace such a file when the
// rename asks for POSIX semantics: the readers keep the old content, new
// opens see the new one. MoveFileExW does not ask for it; a rename through the
// handle does. Older systems and other file systems refuse this too, and the
// caller then keeps the first error.
// Windows 10 1607 names, which the headers hide when building for older systems.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

bool rename_over_open_target(const fs::path& temp, const fs::path& target) {
    HANDLE file = CreateFileW(temp.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::wstring name = fs::absolute(target).wstring();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The flags word shares its place with the older ReplaceIfExists byte.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.c_str(), name_bytes);
    const BOOL renamed =
        SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    CloseHandle(file);
    return renamed != FALSE;
}

// Replaces `target` by `temp`; see rename_over_open_target for the retry.
bool rename_replacing(const fs::path& temp, const fs::path& target) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && rename_over_open_target(temp, target)) return true;
    SetLastError(error);
    return false;
}

// Writes, flushes and renames the temporary file open at `file`; removes it on failure.
base::Status write_and_rename(HANDLE file, const fs::path& temp, const fs::path& target, std::string_view bytes) {
    auto fail = [&](DWORD code) -> base::Status {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(temp.c_str());
        return base::Error::from_os(static_cast<int>(code));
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
    if (!rename_replacing(temp, target)) return fail(GetLastError());
    return {};
}

}  // namespace

base::Status replace_file_durably(const fs::path& target, const fs::path& temp, std::string_view bytes, FileMode mode) {
    // The rename keeps the temporary file's access list: the new file has it from its first byte.
    std::optional<win::OwnerOnlySecurity> security;
    if (mode == FileMode::OwnerOnly) {
        auto made = win::OwnerOnlySecurity::make(win::OwnerOnlySecurity::For::File);
        if (!made) return made.error();
        security = std::move(*made);
    }
    SECURITY_ATTRIBUTES attributes{};
    if (security) attributes = security->attributes();
    HANDLE file = create_new(temp, security ? &attributes : nullptr);
    if (file == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    return write_and_rename(file, temp, target, bytes);
}

bool is_access_denied_error(const base::Error& error) { return error.os_code() == ERROR_ACCESS_DENIED; }

bool is_missing_path_error(const base::Error& error) {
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

// Missing parents inherit their parent's access list; the folder itself, in
// the owner-only mode, gets its own.
base::Status create_folders(const fs::path& folder, FileMode mode) {
    const fs::path inherited = mode == FileMode::OwnerOnly ? folder.parent_path() : folder;
    std::error_code ec;
    if (!inherited.empty()) fs::create_directories(inherited, ec);
    if (ec) return base::Error::from_os(ec.value());
    if (mode == FileMode::OwnerOnly) return create_owner_only_folder(folder);
    return {};
}

bool detail::is_name_taken(const base::Error& error) {
    return error.os_code() == ERROR_FILE_EXISTS || error.os_code() == ERROR_ALREADY_EXISTS;
}

base::Result<std::string> read_file(const fs::path& file) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle, buf, sizeof buf, &n, nullptr)) {
            base::Error error = base::Error::from_os(static_cast<int>(GetLastError()));
            CloseHandle(handle);
            return error;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(handle);
    return out;
}

}  // namespace vesnor::platform
