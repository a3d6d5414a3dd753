#pragma once
// A file this run creates for itself: the name must not exist yet, the bytes
// are written piece by piece and flushed to disk before anyone reads them.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vesnor::platform {

class NewFile {
public:
    // Creates `path` for writing; an existing entry of that name is an error.
    // `program`: the file will be started as a program (Linux gives it the
    // owner's execute permission; Windows needs nothing).
    static base::Result<NewFile> create(const std::filesystem::path& path, bool program);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();  // closes without flushing

    // Writes every byte; a short write is retried, a failure is the system error.
    base::Status write_all(std::string_view bytes);
    // Flushes the content to disk (fsync / FlushFileBuffers).
    base::Status flush();
    // Closes the file; later calls do nothing.
    base::Status close();

private:
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // file descriptor / HANDLE; -1 when closed
};

}  // namespace vesnor::platform
