#include "core/error.hpp"

#include <cerrno>
#include <system_error>

namespace vesnor {

namespace {

// The category's own text: strerror for C library codes, the system's message
// table for system codes (the same table on Linux; FormatMessage on Windows).
Error os_error(const std::error_category& category, int code) {
    Error e(category.message(code) + " (os error " + std::to_string(code) + ")");
    return e;
}

}  // namespace

Error Error::from_os(int code) {
    Error e = os_error(std::system_category(), code);
    e.os_code_ = code;
    return e;
}

Error Error::from_errno() { return from_errno(errno); }

Error Error::from_errno(int code) {
    Error e = os_error(std::generic_category(), code);
    e.os_code_ = code;
    return e;
}

Error Error::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        Error e = os_error(ec.category(), ec.value());
        e.os_code_ = ec.value();
        return e;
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
