#pragma once
// Size and place of the main window: the created and minimum sizes, the
// geometry restored from "launcher_window_state.toml" (accepted only when the
// window would still show on a monitor, else centred), a clamp to the
// monitor, and the save of the state file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/web_window.hpp"
#include "settings/bundle.hpp"

namespace vesnor::gui {

inline constexpr std::string_view kWindowStateFileName = "launcher_window_state.toml";
inline constexpr std::uint32_t kMinInnerWidth = 900;
inline constexpr std::uint32_t kMinInnerHeight = 560;

// Outer position and inner size, physical pixels.
struct LauncherWindowState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool operator==(const LauncherWindowState&) const = default;
};

// "x = ..", "y = ..", "width = ..", "height = .." lines (a missing size as 0).
std::string write_window_state(const LauncherWindowState& state);
// Nothing when the text is not a usable state.
std::optional<LauncherWindowState> parse_window_state(std::string_view text);

// APPDATA, else LOCALAPPDATA (set counts, even empty), then "VesnorLauncher";
// the bare file name when neither is set.
std::filesystem::path window_state_path();

std::optional<LauncherWindowState> read_window_state(const std::filesystem::path& file);

// The inner size the window is created with, logical pixels.
desktop::Size created_inner_size(const settings::LauncherBundle& bundle);

// Restore (or centre), then clamp to the monitor; before the window is shown.
void apply_window_geometry(desktop::WebWindow& window, const std::optional<LauncherWindowState>& saved);

// What a save writes: nothing while maximised or when the inner size is 0.
std::optional<LauncherWindowState> savable_window_state(const desktop::WebWindow& window);
// Writes `state` to the state file, making its folder first.
base::Status write_window_state_file(const std::filesystem::path& file, const LauncherWindowState& state);
// Skipped (success) while maximised or when the inner size is 0.
base::Status save_window_state(const desktop::WebWindow& window, const std::filesystem::path& file);

}  // namespace vesnor::gui
