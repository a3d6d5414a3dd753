/*
 * Reads files and their metadata through Win32 handles. Lookups by path open a handle just long
 * enough to query it, while an InputFile owns its handle from open() until it is destroyed or
 * assigned over. The handle is kept as an integer in which -1 means none, the same value as
 * INVALID_HANDLE_VALUE. Reading goes on from the file position with read(), or from a given offset
 * with read_at().
 */
#include <windows.h>

#include <utility>

#include "platform/input_file.hpp"

namespace vesnor::platform {

namespace {

// 100-nanosecond ticks from 1601 to 1970.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;

std::optional<std::uint64_t> unix_seconds_of(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // A time before 1970 gives no value, since the unsigned subtraction below would wrap to a huge
    // number.
    if (ticks < kUnixEpochTicks) return std::nullopt;
    // Whole seconds, the fraction dropped: 15,000,000 ticks past the epoch give 1.
    return (ticks - kUnixEpochTicks) / 10'000'000;
}

FileMeta meta_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
    FileMeta meta;
    // Folders and devices are the exceptions; other attributes, such as read-only or hidden, leave
    // a file regular.
    meta.is_regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    meta.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
    meta.modified_unix_sec = unix_seconds_of(written);
    return meta;
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so a folder gets metadata
// too, with is_regular false. A path that cannot be opened or queried gives no value, without the
// reason.
std::optional<FileMeta> file_meta(const std::filesystem::path& path) {
    // Opened without access rights, only to read what the handle (of the link's target) says.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return meta_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

// A handle opened on a folder would keep it from being renamed or deleted,
// and lookups by full path are cheap enough here.
FolderReader::~FolderReader() = default;

std::optional<FileMeta> FolderReader::meta(const std::wstring& path) { return file_meta(std::filesystem::path(path)); }

base::Result<InputFile> FolderReader::open(const std::wstring& path) { return InputFile::open(std::filesystem::path(path)); }

base::Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    // Sharing everything lets others write, rename or delete the file while it is being read.
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder fails here with the system's error.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    return InputFile(reinterpret_cast<std::intptr_t>(h));
}

// When the type is refused, `file` goes out of scope and its destructor closes the handle.
base::Result<InputFile> InputFile::open_regular(const std::filesystem::path& path) {
    auto file = open(path);
    if (!file) return file;
    // A named pipe, a console or another device is no file on disk.
    if (GetFileType(as_handle(file->handle_)) != FILE_TYPE_DISK) return base::Error(std::string(kNotRegularFile));
    return file;
}

// The source is left with -1, so its destructor does not close the handle a second time.
InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

base::Result<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 2 GiB less one byte. The caller may
    // get less than the buffer holds; 0 for a non-empty buffer means the end of the file.
    const DWORD want = buffer.size() > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(buffer.size());
    if (!ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) {
        return base::Error::from_os(static_cast<int>(GetLastError()));
    }
    return static_cast<std::size_t>(got);
}

// Unlike read(), this repeats until the buffer is full or the file ends, so a count below the
// buffer's size means the end was reached. The handle is a synchronous one, so ReadFile also moves
// the file position, and a later read() goes on from there.
base::Result<std::size_t> InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = buffer.size() - done;
        const DWORD want = left > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(as_handle(handle_), buffer.data() + done, want, &got, &where)) {
            const DWORD error = GetLastError();
            // With an explicit offset, reading at or past the end is reported as this error, not
            // as a success with 0 bytes; what was read before it still counts.
            if (error == ERROR_HANDLE_EOF) break;
            return base::Error::from_os(static_cast<int>(error));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace vesnor::platform
