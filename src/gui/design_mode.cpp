/*
 * Chooses a design id, loads that design's page and catalog from disk with built-in fallbacks, and
 * polls the page file for changes. The two id functions pass their candidate through
 * usable_id_or_default; design_folder checks nothing itself, so it should be given an id that came
 * from them. design_page returns a path only when the page file exists, and that path is what a
 * DesignWatcher can follow. The watcher runs one thread that works on its own copies and reports
 * through a callback.
 */
#include "gui/design_mode.hpp"

#include <system_error>

#include "core/log.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "gui/ui_pump.hpp"
#include "settings/i18n_launcher.hpp"

namespace fs = std::filesystem;

namespace vesnor::gui {

namespace {

struct ActiveDesignFile {
    std::string design_id;
};

constexpr auto describe(base::rec::Tag<ActiveDesignFile>) {
    return base::rec::record<ActiveDesignFile>("ActiveDesignFile", base::rec::req("design_id", &ActiveDesignFile::design_id));
}

// The empty test is needed besides the safety test: is_safe_design_id accepts an empty string, and
// an empty id would make design_folder point at "designs" itself.
std::string usable_id_or_default(std::string_view candidate) {
    std::string_view id = base::text::trim(candidate);
    if (id.empty() || !is_safe_design_id(id)) return std::string(kDefaultDesignId);
    return std::string(id);
}

fs::path design_folder(const fs::path& base, std::string_view id) {
    return base / "designs" / platform::utf8_path(id);
}

std::optional<std::string> read_text(const fs::path& file) {
    auto bytes = platform::read_file_bytes(file);
    if (!bytes || !base::text::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

// A missing or unreadable file gives nothing instead of an exception, so the watcher can go on
// polling while the file is being replaced.
std::optional<fs::file_time_type> modified_time(const fs::path& file) {
    std::error_code ec;
    auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

}  // namespace

std::optional<std::string> read_design_page(const fs::path& file) { return read_text(file); }

fs::path design_base_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return ".";
    return cwd;
}

bool is_safe_design_id(std::string_view id) {
    id = base::text::trim(id);
    // The length 4 is passed because the set ends in a NUL character; built from the literal
    // alone, the view would stop before it and NUL would be let through.
    if (id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
    if (id.find("..") != std::string_view::npos) return false;
    return !platform::utf8_path(id).is_absolute();
}

std::string page_design_id(const std::optional<std::string>& preview_design_id) {
    return usable_id_or_default(preview_design_id.value_or(""));
}

std::string catalog_design_id(const std::optional<std::string>& preview_design_id, const fs::path& base) {
    // A preview id that is present but unusable gives the default at once; the TOML file is
    // consulted only when there is no preview id.
    if (preview_design_id) return usable_id_or_default(*preview_design_id);
    auto text = read_text(base / "generated" / "active_design.toml");
    if (!text) return std::string(kDefaultDesignId);
    auto file = base::toml_record::read<ActiveDesignFile>(*text);
    if (!file) return std::string(kDefaultDesignId);
    return usable_id_or_default(file->design_id);
}

DesignPage design_page(const fs::path& base, std::string_view id, std::string_view builtin_html) {
    fs::path page = design_folder(base, id) / "index.html";
    std::error_code ec;
    if (!fs::is_regular_file(page, ec)) {
        core::log::info(kGuiLog, "Предпросмотр: нет " + platform::path_utf8_lossy(page) + ", используется встроенный HTML");
        return {std::string(builtin_html), std::nullopt};
    }
    core::log::info(kGuiLog, "Предпросмотр: HTML с диска " + platform::path_utf8_lossy(page) +
                           " (автообновление при сохранении)");
    // The file can still fail to read or not be UTF-8. The built-in page is shown then, but the
    // path is returned all the same, so a later save can be noticed.
    return {read_design_page(page).value_or(std::string(builtin_html)), page};
}

base::json::Value design_lang_catalog(const fs::path& base, std::string_view id) {
    auto text = read_text(design_folder(base, id) / "lang.json");
    base::json::Value overlay = settings::parse_lang_overlay(text ? std::string_view(*text) : settings::built_in_design_lang_text());
    return settings::merge_lang_catalog(settings::load_base_lang_catalog(), overlay);
}

// The first modification time is taken in the constructing thread, before the new thread starts,
// so a save made just after construction counts as a change. The lambda captures no pointer to the
// watcher, which is what lets the thread outlive it after detach().
DesignWatcher::DesignWatcher(fs::path file, std::function<void()> changed, std::chrono::milliseconds interval)
    : thread_([file, changed = std::move(changed), interval,
               seen = modified_time(file)](std::stop_token stop) mutable {
          std::mutex mutex;
          std::condition_variable_any cv;
          while (true) {
              {
                  std::unique_lock lock(mutex);
                  // The predicate is constantly false, so the wait ends only when the interval
                  // runs out or a stop is requested. A stop wakes it at once, sparing the
                  // destructor the rest of the interval.
                  if (cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
              }
              auto now = modified_time(file);
              // A missing file is skipped and the old time kept. Any other time counts as a
              // change, an earlier one too, and so does the first time found when the file was
              // absent at the start.
              if (!now || (seen && *now == *seen)) continue;
              seen = now;
              // Runs without the lock held, but the destructor's join waits for it to return, so
              // the callback must not destroy its own watcher.
              changed();
          }
      }) {}

DesignWatcher::~DesignWatcher() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// Afterwards the thread is not joinable and the destructor no longer stops it, so whatever
// `changed` refers to must last as long as the process.
void DesignWatcher::detach() { thread_.detach(); }

}  // namespace vesnor::gui
