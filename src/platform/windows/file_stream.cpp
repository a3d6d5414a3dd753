#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/file_entry.hpp"
#include "platform/file_stream.hpp"

namespace vesnor::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Spec {
    DWORD access;
    DWORD disposition;   // of the first open
    bool may_create;     // a link at the name is replaced rather than refused
    int crt_flags;       // for _open_osfhandle
};

Spec spec_for(StreamOpen mode) {
    switch (mode) {
        case StreamOpen::Read: return {GENERIC_READ, OPEN_EXISTING, false, _O_RDONLY};
        // Emptied only after the entry proved not to be a link, so a link's target is never truncated.
        case StreamOpen::CreateTruncate: return {GENERIC_WRITE, OPEN_ALWAYS, true, _O_WRONLY};
        case StreamOpen::Append: return {GENERIC_WRITE, OPEN_ALWAYS, true, _O_WRONLY | _O_APPEND};
        case StreamOpen::AppendExisting: return {GENERIC_WRITE, OPEN_EXISTING, false, _O_WRONLY | _O_APPEND};
        // CREATE_NEW fails on any existing entry; a link found there is refused, not replaced.
        case StreamOpen::CreateNew: return {GENERIC_WRITE, CREATE_NEW, false, _O_WRONLY};
    }
    return {GENERIC_READ, OPEN_EXISTING, false, _O_RDONLY};
}

base::Error last_error() { return base::Error::from_os(static_cast<int>(GetLastError())); }

// A name-surrogate reparse point: a symbolic link or a junction (not, say, a cloud placeholder).
bool is_link_handle(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.ReparseTag);
}

HANDLE open_entry(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags) {
    // No security attributes: the handle is not inherited by child processes.
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Opens the entry itself for writing: a link at the name is deleted and a new
// file created exclusively in its place, or refused when `may_create` is false.
base::Result<HANDLE> open_for_writing(const std::filesystem::path& path, const Spec& spec) {
    HANDLE handle = open_entry(path, spec.access, spec.disposition, FILE_FLAG_OPEN_REPARSE_POINT);
    bool link = false;
    if (handle != INVALID_HANDLE_VALUE) {
        if (is_link_handle(handle)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
            link = true;
        }
    } else {
        // A junction is a folder and does not open as a file: look at the entry itself.
        const base::Error failure = last_error();
        const auto info = entry_info_no_follow(path);
        if (!info || !info->is_link) return failure;
        link = true;
    }
    if (link) {
        if (!spec.may_create) return base::Error::from_os(static_cast<int>(ERROR_CANT_ACCESS_FILE));
        if (base::Status deleted = delete_entry(path); !deleted) return deleted.error();
        handle = open_entry(path, spec.access, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
        if (handle == INVALID_HANDLE_VALUE) return last_error();
    }
    return handle;
}

}  // namespace

base::Result<int> open_file_descriptor(const std::filesystem::path& path, StreamOpen mode) {
    const Spec spec = spec_for(mode);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (mode == StreamOpen::Read) {
        handle = open_entry(path, spec.access, spec.disposition, 0);
        if (handle == INVALID_HANDLE_VALUE) return last_error();
    } else {
        auto opened = open_for_writing(path, spec);
        if (!opened) return opened.error();
        handle = *opened;
    }
    if (mode == StreamOpen::CreateTruncate && !SetEndOfFile(handle)) {
        const base::Error failure = last_error();
        CloseHandle(handle);
        return failure;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), spec.crt_flags | _O_BINARY);
    if (fd == -1) {
        const int saved = errno;
        CloseHandle(handle);
        return base::Error::from_errno(saved);
    }
    return fd;
}

base::Result<std::size_t> read_descriptor(int fd, std::span<char> out) {
    const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(out.size(), INT_MAX));
    const int n = _read(fd, out.data(), count);
    if (n < 0) return base::Error::from_errno();
    return static_cast<std::size_t>(n);
}

base::Result<std::size_t> write_descriptor(int fd, std::string_view data) {
    const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = _write(fd, data.data(), count);
    if (n < 0) return base::Error::from_errno();
    return static_cast<std::size_t>(n);
}

base::Status rewind_descriptor(int fd) {
    if (_lseeki64(fd, 0, SEEK_SET) < 0) return base::Error::from_errno();
    return {};
}

base::Status close_descriptor(int fd) {
    if (_close(fd) != 0) return base::Error::from_errno();  // closes the handle too
    return {};
}

}  // namespace vesnor::platform
