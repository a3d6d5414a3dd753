#pragma once
// The process logger. Line format:
//   "HH:MM:SS [LEVEL] message"                      (Error, Warn, Info)
//   "HH:MM:SS [DEBUG] (thread-id) target: message"  (Debug)
// time of day in UTC; Error lines go to stderr, the others to stdout; each
// line is written under one lock and flushed; Trace is never written.
// Only the level tag is coloured, and only when the stream is a terminal.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesnor::core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kMain = "Launcher";  // target of the main module

// Installs the process logger (decides the colour of each stream). A second
// call is ignored. Lines written before it reach the streams all the same.
void install();

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// One line as the logger writes it, final "\n" included; `colour` wraps the
// level tag ("[INFO]") in the level's ANSI colour.
std::string format_line(Level level, std::string_view target, std::string_view message, std::int64_t unix_seconds,
                        std::uint64_t thread_id, bool colour);

// For fatal-signal handlers: writes one Error line to the standard error
// stream without lock or allocation (async-signal-safe); the sink is bypassed.
void write_error_signal_safe(std::string_view message) noexcept;

// Test seam: while set, every formatted line (with its final "\n") goes to
// the sink instead of the streams, tagged with whether it would go to stderr.
using Sink = std::function<void(bool to_stderr, const std::string& line)>;
void set_sink_for_testing(Sink sink);

}  // namespace vesnor::core::log
