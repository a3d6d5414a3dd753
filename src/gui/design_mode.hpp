#pragma once
// Preview (design) mode: the main page comes from a design folder on disk
// ("designs/{id}/index.html" under the working directory) with the design's
// own catalog ("lang.json"), and the page is reloaded each time the designer
// saves the HTML file.
//
// A design id names one folder under "designs": an id holding "/", "\",
// "..", ":", a NUL character or forming an absolute path could leave that
// folder, so it is replaced by the default design, wherever it was read.
//
// Log target "Launcher::gui".

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.hpp"

namespace vesnor::gui {

inline constexpr std::string_view kDefaultDesignId = "vesnor_v1";

// The working directory, or "." when it cannot be read.
std::filesystem::path design_base_folder();

// True when the trimmed id names exactly one folder inside "designs".
bool is_safe_design_id(std::string_view id);

// The preview file's design id (trimmed, safe, not empty), else the default.
std::string page_design_id(const std::optional<std::string>& preview_design_id);

// As the page id when the preview file has one; without it the id of
// "generated/active_design.toml" under `base` (trimmed, safe, not empty),
// else the default.
std::string catalog_design_id(const std::optional<std::string>& preview_design_id,
                              const std::filesystem::path& base);

struct DesignPage {
    std::string html;                             // the design's page, or the built-in page
    std::optional<std::filesystem::path> watched;  // the page file, when it exists
};

// A design page file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_design_page(const std::filesystem::path& file);

// The page of design `id` under `base`, falling back to `builtin_html`.
DesignPage design_page(const std::filesystem::path& base, std::string_view id, std::string_view builtin_html);

// The design's lang.json (or the built-in design catalog when it cannot be
// read; an empty overlay when it is not JSON) merged over the base catalog.
base::json::Value design_lang_catalog(const std::filesystem::path& base, std::string_view id);

// Watches a file's modification time and calls `changed` (from its own
// thread) each time it differs from the last one seen. Stops when destroyed.
class DesignWatcher {
public:
    DesignWatcher(std::filesystem::path file, std::function<void()> changed,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(450));
    ~DesignWatcher();
    DesignWatcher(const DesignWatcher&) = delete;
    DesignWatcher& operator=(const DesignWatcher&) = delete;

    // Lets the thread run on by itself for the rest of the process.
    void detach();

private:
    std::jthread thread_;
};

}  // namespace vesnor::gui
