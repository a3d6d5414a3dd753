// The demo's sample feeds as scripts/run publishes them: demo/feeds served by
// the project's file server, named by the demo bundle (demo/bundle.toml.in),
// read by the launcher's own feeds loader and game-servers task. A sample
// that drifts from what the launcher and its page read fails here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "support/test_files.hpp"
#include "tools/demo_support.hpp"
#include "settings/bundle.hpp"
#include "gui/boot_payload.hpp"
#include "gui/feeds.hpp"
#include "controller/home_hero_servers.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo_test::FileServer;
using testing::LogCapture;
using testing::read_file_text;

const fs::path kDemo = fs::path(VESNOR_SOURCE_DIR) / "demo";
const fs::path kFeeds = kDemo / "feeds";  // served as it is: its "updater" folder sits beside the release

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The demo bundle as scripts/run fills it in.
settings::LauncherBundle demo_bundle(const std::string& server_url) {
    std::string text = read_file_text(kDemo / "bundle.toml.in");
    replace_all(text, "@SERVER_URL@", server_url);
    replace_all(text, "@PUBLIC_KEY@", std::string(64, 'a'));
    return settings::parse_launcher_bundle_text(text);
}

base::json::Value served_file(const std::string& name) { return base::json::parse(read_file_text(kFeeds / "updater" / name)).value(); }

std::string text_of(const base::json::Value& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Links of the samples lead nowhere real: the reserved example domain.
void expect_example_link(const std::string& link) {
    auto parsed = base::url::parse(link);
    ASSERT_TRUE(parsed) << link;
    EXPECT_EQ(parsed->scheme, "https") << link;
    EXPECT_EQ(parsed->host, "example.com") << link;
}

// The entries of one language: present, titled, dated the way the page reads dates.
const base::json::Value& language_list(const base::json::Value& feed, const char* branch, const char* language) {
    static const base::json::Value none = base::json::Value::array();
    auto top = feed.find(branch);
    if (top == feed.end() || !top->is_object()) return none;
    auto list = top->find(language);
    return list != top->end() && list->is_array() ? *list : none;
}

void expect_dated_entries(const base::json::Value& entries, const char* text_key) {
    static const std::regex kDate(R"(\d{2}\.\d{2}\.\d{4})");
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        EXPECT_FALSE(text_of(entry, "title").empty()) << entry.dump();
        EXPECT_FALSE(text_of(entry, text_key).empty()) << entry.dump();
        EXPECT_TRUE(std::regex_match(text_of(entry, "date"), kDate)) << entry.dump();
        if (entry.contains("link")) expect_example_link(text_of(entry, "link"));
    }
}

TEST(DemoFeeds, TheBundleNamesEveryFeedOnTheDemoServer) {
    const std::string server = "http://127.0.0.1:41234";
    const settings::LauncherBundle bundle = demo_bundle(server);
    ASSERT_EQ(bundle.project_name, "Vesnor demo") << "the template no longer reads as a bundle";
    EXPECT_EQ(bundle.update_server_url, server);
    EXPECT_EQ(bundle.news_feed_url, server + "/updater/news.json");
    EXPECT_EQ(bundle.changelog_feed_url, server + "/updater/changelog.json");
    EXPECT_EQ(bundle.launcher_streams_url, server + "/updater/launcher-streams.json");
    EXPECT_EQ(bundle.home_hero_servers_url, server + "/updater/home-hero-servers.json");
    // The addresses the launcher tries first for every feed and every language are on the demo server,
    // so the demo never needs the project's real site.
    const auto feeds = gui::feed_addresses(server, bundle);
    EXPECT_EQ(feeds.news, bundle.news_feed_url);
    EXPECT_EQ(feeds.changelog, bundle.changelog_feed_url);
    const auto bases = gui::feed_update_bases(server, bundle);
    EXPECT_EQ(gui::stream_sources(bases, bundle).front(), bundle.launcher_streams_url);
    for (const char* language : {"ru", "en", "uk"}) {
        for (const auto& address : controller::home_hero_servers_addresses(
                 controller::home_hero_servers_bases(server, bundle), language,
                 controller::home_hero_servers_site_address(bundle, language))) {
            EXPECT_TRUE(address.starts_with(server + "/updater/home-hero-servers.")) << address;
        }
    }
}

TEST(DemoFeeds, FirstLoadReadsNewsChangeLogAndStreamsFromTheDemoServer) {
    FileServer server({kFeeds.string()});
    ASSERT_GT(server.port(), 0);
    const settings::LauncherBundle bundle = demo_bundle(server.url());
    const auto feeds = gui::feed_addresses(server.url(), bundle);
    LogCapture log;

    std::optional<gui::FeedsLoaded> loaded;
    gui::FeedOptions options;
    options.site_streams = server.url() + "/no-site";
    gui::load_feeds_thread([&](gui::FeedsLoaded l) { loaded = std::move(l); }, 1, feeds.news, feeds.changelog,
                           gui::stream_sources(gui::feed_update_bases(server.url(), bundle), bundle), options);

    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->news && loaded->changelog && loaded->streams);
    EXPECT_EQ(*loaded->news, served_file("news.json"));
    EXPECT_EQ(*loaded->changelog, served_file("changelog.json"));
    EXPECT_TRUE(log.contains("Стримы: загружено с " + bundle.launcher_streams_url));

    // The shapes the page reads: news and change log per language, the same entries in both languages.
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        expect_dated_entries(language_list(*loaded->news, "news", language), "description");
        expect_dated_entries(language_list(*loaded->changelog, "changelog", language), "body");
    }
    auto ids = [](const base::json::Value& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) out.push_back(text_of(entry, "id"));
        return out;
    };
    EXPECT_EQ(ids(language_list(*loaded->news, "news", "ru")), ids(language_list(*loaded->news, "news", "en")));
    EXPECT_EQ(language_list(*loaded->changelog, "changelog", "ru").size(),
              language_list(*loaded->changelog, "changelog", "en").size());
}

TEST(DemoFeeds, StreamLinksAreOnesThePageShowsAndNeedNoPictures) {
    const base::json::Value streams = served_file("launcher-streams.json");
    ASSERT_TRUE(streams.contains("streams") && streams["streams"].is_array());
    ASSERT_FALSE(streams["streams"].empty());
    bool some_live = false;
    for (const auto& entry : streams["streams"]) {
        // The page drops links of other sites; a channel link of these three needs no picture from outside.
        auto parsed = base::url::parse(text_of(entry, "link"));
        ASSERT_TRUE(parsed) << entry.dump();
        EXPECT_TRUE(parsed->host == "www.twitch.tv" || parsed->host == "kick.com" || parsed->host == "trovo.live")
            << entry.dump();
        EXPECT_GE(parsed->path_segments().size(), 1u) << entry.dump();
        EXPECT_FALSE(text_of(entry, "title").empty()) << entry.dump();
        EXPECT_FALSE(entry.contains("preview") || entry.contains("avatar")) << entry.dump();
        ASSERT_TRUE(entry.contains("live") && entry["live"].is_boolean()) << entry.dump();
        some_live = some_live || entry["live"].get<bool>();
    }
    EXPECT_TRUE(some_live) << "the LIVE badge needs one live stream";
}

// The game-servers task as start-up runs it with the demo bundle, until its first event.
controller::UiEvent first_servers_event(const settings::LauncherBundle& bundle, const std::string& source, const std::string& language) {
    base::rt::Runtime runtime;
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    settings::LauncherSettings settings;
    settings.language = language;
    auto shared_settings = std::make_shared<settings::SharedSettings>(settings);
    auto active = std::make_shared<controller::ActiveUpdateSource>(source);
    auto wakeup = std::make_shared<controller::ServersPanelWakeup>();
    auto task = runtime.spawn([tx = std::move(tx), bundle, shared_settings, active, wakeup] {
        controller::fetch_home_hero_servers(tx, bundle, 1h, shared_settings, active, wakeup);
    });
    auto got = rx.receive_for(60s);  // a guard against a hang, not a timing check
    task.abort();
    task.wait();
    if (!got) throw std::runtime_error("the game-servers task sent nothing");
    return std::move(*got.value);
}

TEST(DemoFeeds, GameServersTaskDeliversTheListOfEachLanguage) {
    FileServer server({kFeeds.string()});
    ASSERT_GT(server.port(), 0);
    const settings::LauncherBundle bundle = demo_bundle(server.url());
    struct Case {
        const char* language;
        const char* file;  // the file the list comes from
    } cases[] = {
        {"ru", "home-hero-servers.ru.json"},
        {"en", "home-hero-servers.en.json"},
        {"uk", "home-hero-servers.json"},  // no sample in this language: the plain list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LogCapture log;
        controller::UiEvent event = first_servers_event(bundle, server.url(), c.language);
        ASSERT_TRUE(std::holds_alternative<controller::ui::HeroServers>(event));
        const base::json::Value& payload = std::get<controller::ui::HeroServers>(event).data;
        EXPECT_EQ(payload, served_file(c.file));
        EXPECT_TRUE(log.contains(fmt::format("home-hero-servers: загружено с {}/updater/{}", server.url(), c.file)));
        // Every row has a card, so the page draws the grouped tiles; every link leads nowhere real.
        for (const auto& row : payload["rows"]) {
            EXPECT_TRUE(row.contains("card") && row["card"].is_object()) << row.dump();
            expect_example_link(text_of(row, "href"));
        }
    }
}

}  // namespace
}  // namespace vesnor
