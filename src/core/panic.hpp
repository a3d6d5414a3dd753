#pragma once
// Panics: broken invariants, uncaught exceptions and fatal signals. Each one
// is logged as "ПАНИКА ПОТОКА: {report}", written to "panic.txt" in the
// working directory, and ends the whole process at once as aborted. A panic
// is never caught; recoverable failures are Result values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace vesnor::core {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang with an older libstdc++ has no std::source_location; the builtins give the same values.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation loc;
        loc.file_ = file;
        loc.line_ = line;
        loc.column_ = column;
        return loc;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

// "panicked at {file}:{line}:{column}", then ":\n{payload}" when the panic
// carries a text.
std::string panic_report_text(std::string_view file, std::uint32_t line, std::uint32_t column,
                              std::optional<std::string_view> payload);

// Logs "ПАНИКА ПОТОКА: {report}" at Error level (target "Launcher") and
// replaces "panic.txt" in the working directory with the report, without a
// final line feed; a failed write is ignored. Does not end the process.
void write_panic_report(std::string_view report);

// Makes uncaught exceptions (std::terminate) and the fatal signals SIGSEGV,
// SIGABRT, SIGFPE, SIGILL and SIGBUS panics. The previous terminate handler
// is replaced and never called. Their location is unknown and reads
// "<unknown>:0:0"; the payload names the exception or the signal.
void install_panic_hook();

// A broken invariant: reports it and aborts the process at once (no exit
// handlers run, no other thread goes on).
[[noreturn]] void panic(std::string_view message, SourceLocation location = SourceLocation::current());

}  // namespace vesnor::core
