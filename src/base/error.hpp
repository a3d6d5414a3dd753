#pragma once
// One error type for the whole program: a human-readable text plus the chain
// of causes that led to it. The text is for people; what a caller acts on (a
// cancel, a system code) is asked of the error, never read from its text.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace vesnor::base {

// Values of a catalog text: {name} in the text becomes value.
using NoticeValues = std::vector<std::pair<std::string, std::string>>;

// A text the window shows in its own language: "__qxi18n:", the catalog key
// and, when there are values, one compact JSON object of them (a value may be
// such a text in turn).
inline constexpr std::string_view kNoticeMarker = "__qxi18n:";
std::string notice_text(std::string_view key, const NoticeValues& values = {});

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // "{system message} (os error {code})", the form every system error is shown in.
    static Error from_os(int code);  // a system code: errno on Linux, GetLastError/WSAGetLastError on Windows
    static Error from_errno();       // the current errno of the C library
    static Error from_errno(int code);
    static Error from_error_code(const std::error_code& ec);
    // Work the user or the program called off; `message` is how it is shown.
    static Error cancelled(std::string message);

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // The numeric system code of this error or of the nearest cause that came
    // from the system, else 0.
    int os_code() const;
    // True when this error or one of its causes is a cancel: a wrapped cancel
    // is still a cancel, whatever the outer text says.
    bool is_cancelled() const;

    // Wraps this error as the cause of a new one with the given text; the
    // chain shows both.
    Error context(std::string outer) const { return Error(std::move(outer), *this); }
    // A new text that already tells `inner` in its own words ("X: {inner}"):
    // the chain shows the text alone, while `inner` stays the cause for what
    // callers ask of it.
    static Error wrap(std::string message, Error inner);
    // The whole chain as one message, for callers that show message() alone;
    // the error itself stays the cause.
    Error flattened() const;
    // False when the message already tells the cause (see wrap).
    bool shows_cause() const { return cause_ != nullptr && !cause_told_; }

    // The message followed by every cause not already told, joined by " → ".
    std::string chain() const;

    // This error as the catalog knows its message: key and values (the
    // Russian message stays what chain() and the log show). Values that tell
    // an inner error take that error's notice().
    Error known_as(std::string_view key, const NoticeValues& values) const;
    // The chain as the window gets it: each message the catalog knows as its
    // notice text, joined as "errorChain"; just chain() when none is known.
    std::string notice() const;

private:
    std::string message_;
    std::string notice_;  // empty: the catalog does not know the message
    std::shared_ptr<const Error> cause_;
    int os_code_ = 0;
    bool cancelled_ = false;
    bool cause_told_ = false;
};

// A value or an error. Kept minimal: C++20 has no std::expected.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    // Builds the value where it lives: no moved-from copy is left behind.
    template <class... Args>
    explicit Result(std::in_place_t, Args&&... args) : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vesnor::base
