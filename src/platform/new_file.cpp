#include "platform/new_file.hpp"

#include <utility>

namespace vesnor::platform {

// Ownership moves the same way on every system; only close() differs.
NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

NewFile::~NewFile() { (void)close(); }

}  // namespace vesnor::platform
