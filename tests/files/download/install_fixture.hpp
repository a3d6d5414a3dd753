#pragma once
// A download run in a temporary folder: a game folder, the local data folder
// of the blob store, the fixture HTTP server, a job context whose UI events
// are collected, and a manual clock so that back-off waits take no real time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "platform/scoped_env.hpp"
#include "support/http_server.hpp"
#include "controller/context.hpp"
#include "files/client_folder.hpp"
#include "files/download/download_test_support.hpp"
#include "files/event_line.hpp"
#include "settings/settings.hpp"

namespace vesnor::files::install_test {

namespace fs = std::filesystem;
using shared::FileEntry;

using patcher_test::entry_for;
using patcher_test::event_line;

// The texts of the Log events, in order; a marked one as the log writes it, in Russian.
inline std::vector<std::string> log_texts(const std::vector<controller::UiEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (const auto* log = std::get_if<controller::ui::Log>(&e)) out.push_back(settings::localize_notice("ru", log->text));
    }
    return out;
}

template <class T>
std::size_t count_of(const std::vector<controller::UiEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
}

class DownloadRig {
public:
    // The wall clock starts 500 ns into a second, so the random factor of every back-off is exactly 1.
    static constexpr auto kWallStart = std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(500);

    DownloadRig() {
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        fs::create_directories(game());
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        events_ = std::move(rx);
        settings::LauncherSettings settings;
        settings.language = "en";
        settings.interlude_game_path = game().string();
        settings.max_parallel_downloads = 4;
        context.ui_events = std::move(tx);
        core::HttpSettings http;
        http.connect_timeout = std::chrono::seconds(5);
        http.read_timeout = std::chrono::seconds(30);
        context.http_client = std::make_shared<const core::HttpClient>(http);
        context.job_update_source = std::make_shared<settings::SharedText>(server.base_url());
        context.settings = std::make_shared<settings::SharedSettings>(settings);
        context.update_mirrors = std::make_shared<settings::UpdateMirrorList>();
    }

    fs::path root() const { return dir_.path(); }
    fs::path game() const { return dir_.path() / "game"; }
    fs::path local_data() const { return dir_.path() / "local"; }

    void set_source(std::string source) { context.job_update_source->set(std::move(source)); }
    void set_parallel_downloads(std::uint64_t n) {
        auto s = context.settings->snapshot();
        s.max_parallel_downloads = n;
        context.settings->replace(s);
    }

    // Everything sent so far, taken out of the channel.
    std::vector<controller::UiEvent> take_events() { return testing::download::drain(events_); }
    // The next event sent, waiting at most `patience` for it.
    std::optional<controller::UiEvent> next_event(std::chrono::milliseconds patience) {
        auto got = events_.receive_for(patience);
        if (!got) return std::nullopt;
        return std::move(*got.value);
    }

    // The names of the entries of the game folder and its sub-folders, sorted, "/" between segments.
    std::vector<std::string> game_files() const {
        std::vector<std::string> out;
        for (const auto& item : fs::recursive_directory_iterator(game())) {
            if (item.is_regular_file()) out.push_back(fs::relative(item.path(), game()).generic_string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
    testsupport::HttpTestServer server;
    base::rt::ManualClock clock{base::rt::WallTime(std::chrono::duration_cast<base::rt::WallTime::duration>(kWallStart))};
    controller::ControllerContext context;

private:
    controller::UiEventReceiver events_;
};

}  // namespace vesnor::files::install_test
