#pragma once
// Test helpers for the client-folder operations: a job context over a
// temporary game folder, the UiEvent stream as text, files with their
// digests, and a folder whose entries cannot be deleted (support/undeletable_entries).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/runtime.hpp"
#include "shared/manifest_v2.hpp"
#include "support/test_files.hpp"
#include "support/undeletable_entries.hpp"
#include "controller/context.hpp"
#include "files/event_line.hpp"
#include "settings/settings.hpp"

namespace vesnor::patcher_test {

namespace fs = std::filesystem;

// An entry listing `content` at `path`, checked by BLAKE3 (or SHA-256).
inline shared::FileEntry entry_for(const std::string& path, const std::string& content, bool blake3 = true) {
    shared::FileEntry entry;
    entry.path = path;
    entry.size = content.size();
    if (blake3) {
        entry.blake3 = base::hash::blake3_hex(content);
    } else {
        entry.sha256 = base::hash::sha256_hex(content);
    }
    return entry;
}

inline void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}


// A job context whose active edition (Interlude) lives in `game_folder`.
class JobContext {
public:
    explicit JobContext(const fs::path& game_folder, std::string language = "en") {
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        events_ = std::move(rx);
        settings::LauncherSettings settings;
        settings.language = std::move(language);
        settings.interlude_game_path = game_folder.string();
        context.ui_events = std::move(tx);
        context.job_update_source = std::make_shared<settings::SharedText>("https://cdn.example.net/vesnor");
        context.settings = std::make_shared<settings::SharedSettings>(settings);
        context.update_mirrors = std::make_shared<settings::UpdateMirrorList>();
    }

    // The events sent so far, as text, taken out of the channel.
    std::vector<std::string> take_events() {
        std::vector<std::string> out;
        while (auto received = events_.try_receive()) out.push_back(event_line(*received.value));
        return out;
    }

    void update_settings(const std::function<void(settings::LauncherSettings&)>& change) {
        settings::LauncherSettings s = context.settings->snapshot();
        change(s);
        context.settings->replace(s);
    }

    controller::ControllerContext context;

private:
    controller::UiEventReceiver events_;
};

using testing::UndeletableEntries;

}  // namespace vesnor::patcher_test
