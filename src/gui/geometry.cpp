/*
 * Turns a short TOML text into a window place and size and back, and fits the main window to its
 * monitor. On the way in, read_window_state loads the file, parse_window_state checks it and
 * apply_window_geometry moves and sizes the window; on the way out, savable_window_state takes a
 * snapshot and write_window_state_file stores it. No state is kept here between calls: it lives in
 * the window and the file.
 */
#include "gui/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/toml.hpp"
#include "platform/atomic_file.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "settings/settings.hpp"

namespace vesnor::gui {

namespace {

// The file as read: the integers are range-checked after reading.
struct StoredState {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// The position is required and the size optional, so a file with x and y alone still restores the
// place and keeps the created size.
constexpr auto describe(base::rec::Tag<StoredState>) {
    return base::rec::record<StoredState>("LauncherWindowState", base::rec::req("x", &StoredState::x),
                                    base::rec::req("y", &StoredState::y), base::rec::opt("width", &StoredState::width),
                                    base::rec::opt("height", &StoredState::height));
}

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// More than 80 pixels of the window lie inside the monitor both ways.
bool shows_on(const desktop::Rect& m, std::int64_t x, std::int64_t y, const desktop::Size& outer) {
    // Both comparisons are strict. With a monitor from 0 to 1920 and a window 900 wide, x = -819
    // passes and -820 does not; on the right, 1839 passes and 1840 does not.
    return x + outer.width > m.x + 80 && x < m.right() - 80 && y + outer.height > m.y + 80 && y < m.bottom() - 80;
}

std::uint32_t round_pixels(double v) {
    double r = std::round(v);
    // The negated test also catches NaN, which fails every comparison; both limits come before the
    // cast because casting an out-of-range double is undefined.
    if (!(r >= 0)) return 0;
    if (r > 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

void centre(desktop::WebWindow& window) {
    auto monitor = window.current_monitor();
    if (!monitor) return;
    const desktop::Rect& m = monitor->bounds;
    desktop::Size outer = window.outer_size();
    // Widened to signed 64 bits so that a window larger than the monitor gives a negative offset
    // instead of wrapping: m.x 1920, width 1280 and outer 1400 give 1920 - 60 = 1860.
    auto x = static_cast<std::int32_t>(m.x + (static_cast<std::int64_t>(m.width) - outer.width) / 2);
    auto y = static_cast<std::int32_t>(m.y + (static_cast<std::int64_t>(m.height) - outer.height) / 2);
    window.set_outer_position({x, y});
}

void clamp_to_monitor(desktop::WebWindow& window) {
    auto monitor = window.current_monitor();
    if (!monitor) return;
    double scale = std::max(monitor->scale, 0.5);
    // Tests the raw scale because std::max passes a NaN first argument or positive infinity
    // straight through.
    if (!std::isfinite(monitor->scale)) scale = 1.0;
    std::uint32_t min_w = round_pixels(kMinInnerWidth * scale);
    std::uint32_t min_h = round_pixels(kMinInnerHeight * scale);
    // The minimum wins over the monitor share: 1280 pixels at scale 1.5 allow 1229, but the
    // minimum is 1350, so the width becomes 1350.
    std::uint32_t max_w = std::max(round_pixels(monitor->bounds.width * 0.96), min_w);
    std::uint32_t max_h = std::max(round_pixels(monitor->bounds.height * 0.9), min_h);
    desktop::Size now = window.inner_size();
    desktop::Size next{std::max(std::min(now.width, max_w), min_w), std::max(std::min(now.height, max_h), min_h)};
    if (next.width != now.width || next.height != now.height) window.set_inner_size(next);
}

}  // namespace

std::string write_window_state(const LauncherWindowState& s) {
    // A missing size comes back from parsing as a present 0, not as absent; apply_window_geometry
    // treats the two alike.
    return fmt::format("x = {}\ny = {}\nwidth = {}\nheight = {}\n", s.x, s.y, s.width.value_or(0), s.height.value_or(0));
}

std::optional<LauncherWindowState> parse_window_state(std::string_view text) {
    auto stored = base::toml_record::read<StoredState>(text);
    // The range check must precede the narrowing casts below, which would otherwise change the
    // value silently.
    if (!stored || !fits_i32(stored->x) || !fits_i32(stored->y)) return std::nullopt;
    return LauncherWindowState{static_cast<std::int32_t>(stored->x), static_cast<std::int32_t>(stored->y),
                               stored->width, stored->height};
}

std::filesystem::path window_state_path() {
    auto folder = platform::get_env("APPDATA");
    if (!folder) folder = platform::get_env("LOCALAPPDATA");
    if (!folder) return platform::utf8_path(kWindowStateFileName);
    return platform::utf8_path(*folder) / platform::utf8_path(settings::kLauncherFolderName) /
           platform::utf8_path(kWindowStateFileName);
}

std::optional<LauncherWindowState> read_window_state(const std::filesystem::path& file) {
    auto bytes = platform::read_file_bytes(file);
    if (!bytes) return std::nullopt;
    return parse_window_state(*bytes);
}

desktop::Size created_inner_size(const settings::LauncherBundle& bundle) {
    // Each side is raised on its own: 800 by 600 becomes 900 by 600.
    return {std::max(bundle.window_width, kMinInnerWidth), std::max(bundle.window_height, kMinInnerHeight)};
}

void apply_window_geometry(desktop::WebWindow& window, const std::optional<LauncherWindowState>& saved) {
    if (!saved) {
        centre(window);
    } else {
        // One missing or zero side discards both, while the saved position is still tried.
        if (saved->width.value_or(0) != 0 && saved->height.value_or(0) != 0) {
            window.set_inner_size({*saved->width, *saved->height});
        }
        // Read after the resize, since the visibility test depends on the restored size.
        desktop::Size outer = window.outer_size();
        bool visible = std::ranges::any_of(window.monitors(), [&](const desktop::MonitorInfo& m) {
            return shows_on(m.bounds, saved->x, saved->y, outer);
        });
        if (visible) window.set_outer_position({saved->x, saved->y});
        else centre(window);
    }
    // Runs on both paths and after placing, so the monitor is looked up for the window's new
    // position.
    clamp_to_monitor(window);
}

std::optional<LauncherWindowState> savable_window_state(const desktop::WebWindow& window) {
    if (window.is_maximised()) return std::nullopt;
    desktop::Point at = window.outer_position();
    desktop::Size inner = window.inner_size();
    if (inner.width == 0 || inner.height == 0) return std::nullopt;
    return LauncherWindowState{at.x, at.y, inner.width, inner.height};
}

base::Status write_window_state_file(const std::filesystem::path& file, const LauncherWindowState& state) {
    // The bare file name from window_state_path has no parent, so there is no folder to create.
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        // The error code decides, not the return value, which is false for a folder that already
        // exists.
        if (ec) return base::Error::from_error_code(ec);
    }
    return platform::replace_file_durably(file, write_window_state(state));
}

base::Status save_window_state(const desktop::WebWindow& window, const std::filesystem::path& file) {
    auto state = savable_window_state(window);
    if (!state) return {};
    return write_window_state_file(file, *state);
}

}  // namespace vesnor::gui
