#pragma once
// Screenshots of shown windows for a person to look at (window tests only).

#include <filesystem>
#include <string>

namespace vesnor::test {

// Saves what the X server shows of the window titled `title` (its whole
// content area) as a PNG; false when there is no such shown window.
bool save_window_png(const std::string& title, const std::filesystem::path& file);

}  // namespace vesnor::test
