/*
 * Turns log messages into single lines with a UTC time of day and a level, and sends errors to
 * stderr and the rest to stdout. Normal writes format and emit under one mutex, or hand the
 * uncoloured line to a sink when one is set. A separate path for signal handlers builds its prefix
 * on the stack and uses neither the mutex nor the sink. Both paths share the colour flags, which
 * are decided once.
 */
#include "core/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/crash.hpp"
#include "platform/process.hpp"

namespace vesnor::core::log {
namespace {

std::mutex g_mutex;
Sink g_sink;
std::once_flag g_colour_once;
// Atomic because the signal path reads its flag without the mutex; until the streams have been
// checked, both stay false and lines come out plain.
std::atomic<bool> g_colour_out{false};
std::atomic<bool> g_colour_err{false};

void decide_colour() {
    std::call_once(g_colour_once, [] {
        g_colour_out.store(platform::stream_supports_colour(false));
        g_colour_err.store(platform::stream_supports_colour(true));
    });
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";  // red
        case Level::Warn: return "\x1b[33m";   // yellow
        case Level::Info: return "\x1b[34m";   // blue
        case Level::Debug: return "\x1b[36m";  // cyan
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

// Called early, this lets the signal path use colour, as that path never runs the check itself.
void install() { decide_colour(); }

std::string format_line(Level level, std::string_view target, std::string_view message, std::int64_t unix_seconds,
                        std::uint64_t thread_id, bool colour) {
    std::string line = platform::utc_time_of_day(unix_seconds);
    line += ' ';
    if (colour) line += level_colour(level);
    line += '[';
    line += level_name(level);
    line += ']';
    if (colour) line += kColourReset;
    line += ' ';
    if (level == Level::Debug) line += fmt::format("({}) {}: ", thread_id, target);
    line += message;
    line += '\n';
    return line;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Trace) return;
    decide_colour();
    const bool to_stderr = level == Level::Error;
    const std::uint64_t thread_id = level == Level::Debug ? platform::current_thread_id() : 0;

    // Held during the sink call too, so a sink that logs or replaces the sink on the same thread
    // would lock this non-recursive mutex twice.
    std::lock_guard lock(g_mutex);
    const std::int64_t now = platform::now_unix_seconds();
    if (g_sink) {
        g_sink(to_stderr, format_line(level, target, message, now, thread_id, false));
        return;
    }
    const bool colour = (to_stderr ? g_colour_err : g_colour_out).load();
    std::string line = format_line(level, target, message, now, thread_id, colour);
    FILE* stream = to_stderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);  // a stream that cannot be written loses the line
    std::fflush(stream);
}

void write_error_signal_safe(std::string_view message) noexcept {
    // now_unix_seconds reads the clock with clock_gettime, which is async-signal-safe.
    std::int64_t secs = platform::now_unix_seconds() % 86400;
    // The remainder keeps the sign of a time before 1970: -1 becomes 86399, shown as 23:59:59.
    if (secs < 0) secs += 86400;
    // The longest prefix takes 26 bytes: 9 for the time and its space, 5 for the colour, 7 for
    // "[ERROR]", 4 for the reset and a last space.
    char prefix[40];
    std::size_t n = 0;
    // Writes exactly two digits, so v must lie in 0 to 99.
    auto two = [&](std::int64_t v) {
        prefix[n++] = static_cast<char>('0' + v / 10);
        prefix[n++] = static_cast<char>('0' + v % 10);
    };
    two(secs / 3600);
    prefix[n++] = ':';
    two(secs / 60 % 60);
    prefix[n++] = ':';
    two(secs % 60);
    prefix[n++] = ' ';
    const bool colour = g_colour_err.load();
    auto put = [&](std::string_view s) {
        for (char c : s) prefix[n++] = c;
    };
    if (colour) put(level_colour(Level::Error));
    put("[ERROR]");
    if (colour) put(kColourReset);
    prefix[n++] = ' ';
    platform::write_stderr_raw(prefix, n);
    platform::write_stderr_raw(message.data(), message.size());
    platform::write_stderr_raw("\n", 1);
}

void set_sink_for_testing(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace vesnor::core::log
