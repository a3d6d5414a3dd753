#include "platform/named_lock.hpp"

namespace vesnor::platform {

std::string lock_file_name(std::string_view name) {
    const std::size_t slash = name.rfind('\\');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return "." + std::string(name) + ".lock";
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
