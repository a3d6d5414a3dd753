/*
 * Creates a file that must not exist yet, writes bytes to it in order, and flushes and closes it
 * on request. Each step reports the system's error, and writing and flushing need the handle still
 * open.
 */
#include <windows.h>

#include <utility>

#include "platform/new_file.hpp"

namespace vesnor::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

base::Result<NewFile> NewFile::create(const std::filesystem::path& path, bool) {
    // CREATE_NEW makes an existing file an error instead of overwriting it, and share mode 0 keeps
    // others from opening the file until the handle is closed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return base::Error::from_os(static_cast<int>(GetLastError()));
    return NewFile(reinterpret_cast<std::intptr_t>(h));
}

base::Status NewFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so long text goes out in pieces of at most 1 GiB.
        DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), piece, &written, nullptr)) {
            return base::Error::from_os(static_cast<int>(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

base::Status NewFile::flush() {
    if (!FlushFileBuffers(as_handle(handle_))) return base::Error::from_os(static_cast<int>(GetLastError()));
    return {};
}

base::Status NewFile::close() {
    if (handle_ == -1) return {};
    // The handle is forgotten before it is closed, so a second close() does nothing even when this
    // one fails.
    HANDLE h = as_handle(std::exchange(handle_, -1));
    if (!CloseHandle(h)) return base::Error::from_os(static_cast<int>(GetLastError()));
    return {};
}

}  // namespace vesnor::platform
