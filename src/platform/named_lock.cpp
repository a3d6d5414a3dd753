#include "platform/named_lock.hpp"

namespace vesnor::platform {

std::string lock_file_name(std::string_view name) {
    const std::size_t slash = name.rfind('\\');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Appended piece by piece: gcc 12 wrongly reports `"." + std::string` as an
    // overlapping copy (-Wrestrict) when built for Windows.
    std::string file = ".";
    file.append(name).append(".lock");
    return file;
}

NamedLock::NamedLock(NamedLock&& other) noexcept : handle_(other.handle_), held_(other.held_) {
    other.handle_ = -1;
    other.held_ = false;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        held_ = other.held_;
        other.handle_ = -1;
        other.held_ = false;
    }
    return *this;
}

NamedLock::~NamedLock() { release(); }

}  // namespace vesnor::platform
