#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace vesnor {

Error Error::from_os(int code) {
    Error e(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    e.os_code_ = code;
    return e;
}

Error Error::from_errno() { return from_os(errno); }

Error Error::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return from_os(ec.value());
    }
    return Error(ec.message());
}

std::string Error::chain() const {
    std::string out = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        out += " → ";
        out += c->message_;
    }
    return out;
}

}  // namespace vesnor
