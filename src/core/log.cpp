#include "core/log.hpp"

// Minimal logger until the full one lands: writes the message lines plainly.
#include <cstdio>
#include <mutex>

namespace vesnor::log {
namespace {
std::mutex g_mutex;
Sink g_sink;
}  // namespace

void install() {}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Trace) return;
    std::lock_guard lock(g_mutex);
    std::string line = std::string(message) + "\n";
    (void)target;
    if (g_sink) {
        g_sink(level == Level::Error, line);
        return;
    }
    FILE* f = level == Level::Error ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
}

void set_sink_for_testing(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace vesnor::log
