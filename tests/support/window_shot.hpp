#pragma once
// Screenshots of shown windows for a person to look at (window tests only).

#include <filesystem>
#include <string>

namespace vesnor::test {

// Saves a snapshot of the web view in the window titled `title` as a PNG;
// false when there is no such window or no snapshot.
bool save_window_png(const std::string& title, const std::filesystem::path& file);

}  // namespace vesnor::test
