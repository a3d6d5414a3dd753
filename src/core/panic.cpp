/*
 * Turns an explicit panic, std::terminate and a fatal signal into one kind of report, logged and
 * then saved as panic.txt. The first two build their text on the heap and end the process in
 * report_and_abort; the signal path fills a fixed buffer, bypasses the logger's lock and returns
 * to its caller. The per-thread flag t_panicking is shared by all of them, so a fault raised while
 * a thread reports does not start a second report on it.
 */
#include "core/panic.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/log.hpp"
#include "platform/crash.hpp"

namespace vesnor::core {
namespace {

constexpr std::string_view kLogPrefix = "ПАНИКА ПОТОКА: ";
constexpr std::string_view kUnknownLocation = "<unknown>";

// Set while this thread reports, so a fault inside the report ends the process instead of looping.
thread_local bool t_panicking = false;

[[noreturn]] void report_and_abort(std::string_view report) {
    if (!t_panicking) {
        t_panicking = true;
        write_panic_report(report);
    }
    platform::abort_process();
}

[[noreturn]] void on_terminate() noexcept {
    std::optional<std::string> payload;
    // The pointer is null when std::terminate was called with no exception in flight; the report
    // is then just "panicked at <unknown>:0:0".
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            payload = fmt::format("uncaught exception: {}", e.what());
        } catch (...) {
            // not a text payload: the report ends at the location
        }
    }
    std::optional<std::string_view> text;
    // The view points into payload, which stays alive because report_and_abort never returns.
    if (payload) text = *payload;
    report_and_abort(panic_report_text(kUnknownLocation, 0, 0, text));
}

// Fixed-size text for the signal path, where nothing may allocate.
struct SignalText {
    char data[1024];
    std::size_t size = 0;
    void put(std::string_view s) noexcept {
        for (char c : s) {
            // Bytes beyond the 1024th are dropped, so a long description is cut short instead of
            // overflowing the buffer.
            if (size < sizeof(data)) data[size++] = c;
        }
    }
};

void on_fatal_signal(const char* description) noexcept {
    if (t_panicking) return;
    t_panicking = true;
    SignalText line;
    line.put(kLogPrefix);
    // The log prefix belongs to the log line only; panic.txt gets the text from this offset on.
    const std::size_t report_start = line.size;
    line.put("panicked at ");
    line.put(kUnknownLocation);
    line.put(":0:0:\nfatal signal ");
    line.put(description);
    std::string_view report(line.data + report_start, line.size - report_start);
    log::write_error_signal_safe(std::string_view(line.data, line.size));
    platform::write_file_raw("panic.txt", report.data(), report.size());
}

}  // namespace

std::string panic_report_text(std::string_view file, std::uint32_t line, std::uint32_t column,
                              std::optional<std::string_view> payload) {
    std::string text = fmt::format("panicked at {}:{}:{}", file, line, column);
    if (payload) {
        text += ":\n";
        text += *payload;
    }
    return text;
}

void write_panic_report(std::string_view report) {
    log::error(log::kMain, std::string(kLogPrefix) + std::string(report));
    platform::write_file_raw("panic.txt", report.data(), report.size());
}

void install_panic_hook() {
    std::set_terminate(on_terminate);
    platform::install_fatal_signal_handlers(on_fatal_signal);
}

void panic(std::string_view message, SourceLocation location) {
    report_and_abort(panic_report_text(location.file_name(), location.line(), location.column(), message));
}

}  // namespace vesnor::core
