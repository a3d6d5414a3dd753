/*
 * Builds errors from system codes or plain texts and reads them back by walking the chain of
 * causes. Questions about behaviour (system code, cancel) follow every cause, while the texts stop
 * at the first cause whose message is already told by the error above it. The catalog form runs
 * beside the plain one and falls back to it when no shown error has a notice.
 */
#include "base/error.hpp"

#include <cerrno>
#include <system_error>

// The JSON library itself, not base/json.hpp: that reader builds on this
// file's Result, and a marked text only needs one flat object written.
#include <nlohmann/json.hpp>

namespace vesnor::base {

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

// Codes of other categories keep only their text: os_code() stays 0 for them, since their numbers
// would be mistaken for system codes.
Error Error::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        Error e = os_error(ec.category(), ec.value());
        e.os_code_ = ec.value();
        return e;
    }
    return Error(ec.message());
}

Error Error::cancelled(std::string message) {
    Error e(std::move(message));
    e.cancelled_ = true;
    return e;
}

// The nearest non-zero code wins. The walk uses cause(), not shows_cause(), so a cause hidden by
// wrap() still answers.
int Error::os_code() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->os_code_ != 0) return e->os_code_;
    }
    return 0;
}

bool Error::is_cancelled() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->cancelled_) return true;
    }
    return false;
}

Error Error::wrap(std::string message, Error inner) {
    Error e(std::move(message), std::move(inner));
    e.cause_told_ = true;
    return e;
}

// With b wrapped as "X: b" and then given the context "Y", this yields "Y → X: b"; b is not
// repeated.
std::string Error::chain() const {
    std::string out = message_;
    for (const Error* e = this; e->shows_cause(); e = e->cause()) {
        out += " → ";
        out += e->cause()->message_;
    }
    return out;
}

std::string notice_text(std::string_view key, const NoticeValues& values) {
    std::string out(kNoticeMarker);
    out += key;
    if (values.empty()) return out;
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : values) object[name] = value;
    // The replace handler puts a substitute character for invalid UTF-8, on which dump would
    // otherwise throw.
    return out + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error Error::known_as(std::string_view key, const NoticeValues& values) const {
    Error e = *this;
    e.notice_ = notice_text(key, values);
    return e;
}

Error Error::flattened() const {
    Error e = wrap(chain(), *this);
    // notice() equals chain() when the catalog knows none of the messages; notice_ then stays
    // empty, so the new error does not pass for a known one.
    if (std::string shown = notice(); shown != e.message_) e.notice_ = std::move(shown);
    return e;
}

std::string Error::notice() const {
    bool known = false;
    for (const Error* e = this; e != nullptr; e = e->shows_cause() ? e->cause() : nullptr) known = known || !e->notice_.empty();
    if (!known) return chain();
    auto own = [](const Error& e) { return e.notice_.empty() ? e.message_ : e.notice_; };
    std::string out = own(*this);
    // Nests from the outside in: A, B, C becomes errorChain of (errorChain of A and B) and C.
    // Messages without a notice go in as plain text.
    for (const Error* e = this; e->shows_cause(); e = e->cause()) {
        out = notice_text("errorChain", {{"error", std::move(out)}, {"cause", own(*e->cause())}});
    }
    return out;
}

}  // namespace vesnor::base
