/*
 * Answers which Windows version the program acts on: a test override when one is set, else the
 * real version, read on first need and kept. One mutex guards the override's flag and value
 * together; it is released before the real version is read.
 */
#include "platform/os_version.hpp"

#include <mutex>

#include "platform/detail.hpp"

namespace vesnor::platform {
namespace {

std::mutex g_override_mutex;
// Kept apart from the value because an override of nullopt is itself an answer.
bool g_overridden = false;
std::optional<WindowsVersion> g_override;

}  // namespace

std::optional<WindowsVersion> os_version() {
    {
        std::lock_guard lock(g_override_mutex);
        if (g_overridden) return g_override;
    }
    // Initialised once; concurrent first callers wait for the one that reads it.
    static const std::optional<WindowsVersion> real = detail::read_os_version();
    return real;
}

void set_os_version_for_testing(std::optional<WindowsVersion> v) {
    std::lock_guard lock(g_override_mutex);
    g_overridden = true;
    g_override = v;
}

void reset_os_version_for_testing() {
    std::lock_guard lock(g_override_mutex);
    g_overridden = false;
    g_override.reset();
}

bool is_legacy_windows(const WindowsVersion& v) { return v.major < 10; }

bool is_windows8_or_later(const std::optional<WindowsVersion>& v) {
    return v && (v->major > 6 || (v->major == 6 && v->minor >= 2));
}

}  // namespace vesnor::platform
