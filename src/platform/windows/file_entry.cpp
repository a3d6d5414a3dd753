/*
 * Inspects, deletes and renames a directory entry itself, without following a link found under its
 * name. Links are told from other reparse points by their tag. Deletion tries the plain call first
 * and turns to a handle-based one only when access is denied.
 */
#include <windows.h>

#include "platform/file_entry.hpp"

namespace vesnor::platform {

namespace {

// Reparse tag of an entry that has the reparse-point attribute; 0 when unknown.
DWORD reparse_tag(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    // dwReserved0 holds the tag only when the attribute is set. 0 is not a name surrogate, so an
    // entry whose tag cannot be read does not count as a link.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

#ifndef FILE_DISPOSITION_FLAG_DELETE
#define FILE_DISPOSITION_FLAG_DELETE 0x00000001
#define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002
#define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010
#endif

// Has the layout of the system's FILE_DISPOSITION_INFO_EX, a single flags word.
struct DispositionInfoEx {
    DWORD Flags;
};

// FileDispositionInfoEx (Windows 10 1607 and later).
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

}  // namespace

std::optional<EntryInfo> entry_info_no_follow(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    EntryInfo info;
    bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.is_link = reparse && IsReparseTagNameSurrogate(reparse_tag(path));
    info.is_reparse_point = reparse;
    // A junction has the directory attribute too, but is reported as a link and not as a folder.
    info.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !info.is_link;
    // A high part of 1 and a low part of 5 give 4294967301; without the cast the shift would
    // overflow 32 bits.
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

base::Status delete_entry(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str())) return {};
    DWORD code = GetLastError();
    // DeleteFileW also answers access denied for a read-only file or a junction, which the handle
    // below can still delete.
    if (code != ERROR_ACCESS_DENIED) return base::Error::from_os(static_cast<int>(code));
    // One flag opens a link instead of its target; the other is required to open a folder, which a
    // junction is.
    HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    // POSIX semantics free the name once this handle closes, even if others still hold the file
    // open.
    DispositionInfoEx disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                  FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    BOOL ok = SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(handle);
    if (!ok) return base::Error::from_os(static_cast<int>(error));
    return {};
}

base::Status rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` fails the move.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return base::Error::from_os(static_cast<int>(GetLastError()));
    return {};
}

}  // namespace vesnor::platform
