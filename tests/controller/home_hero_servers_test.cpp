#include "controller/home_hero_servers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "settings/http_fetch.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"

using namespace vesnor;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using vesnor::testing::LogCapture;
using vesnor::testing::TempDir;

namespace {

// A bundle that names no address at all (the real one points at the project site).
settings::LauncherBundle empty_bundle() {
    settings::LauncherBundle bundle;
    bundle.site_url.clear();
    bundle.home_hero_servers_url.clear();
    bundle.update_server_url.clear();
    return bundle;
}

HttpReply json_reply(std::string body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

base::json::Value parse_json(std::string_view text) { return base::json::parse(text).value(); }

// The task on its own runtime, with the shared inputs a test changes while it runs.
class TaskHarness {
public:
    explicit TaskHarness(std::string language = "ru", std::string active_source = "")
        : settings_(std::make_shared<settings::SharedSettings>(settings_with(std::move(language)))),
          source_(std::make_shared<controller::ActiveUpdateSource>(std::move(active_source))),
          wakeup_(std::make_shared<controller::ServersPanelWakeup>()) {
        auto [tx, rx] = base::rt::channel<controller::UiEvent>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    ~TaskHarness() {
        if (task_.valid()) {
            task_.abort();
            task_.wait();
        }
    }

    void start(settings::LauncherBundle bundle, std::chrono::milliseconds interval = 1h, base::rt::Clock* clock = nullptr) {
        base::rt::Clock& use = clock ? *clock : base::rt::real_clock();
        task_ = runtime_.spawn([tx = tx_, bundle = std::move(bundle), interval, settings = settings_, source = source_,
                                wakeup = wakeup_, &use] {
            controller::fetch_home_hero_servers(tx, bundle, interval, settings, source, wakeup, use);
        });
        tx_ = controller::UiEventSender();
    }

    // The next event; a guard against a hang, not a timing check.
    controller::UiEvent next_event() {
        auto got = rx_.receive_for(30s);
        if (!got) throw std::runtime_error("no UI event arrived");
        return std::move(*got.value);
    }

    controller::ui::HeroServers next_servers() {
        controller::UiEvent event = next_event();
        if (!std::holds_alternative<controller::ui::HeroServers>(event)) throw std::runtime_error("expected HeroServers");
        return std::get<controller::ui::HeroServers>(event);
    }

    controller::ui::HeroServersFailed next_failure() {
        controller::UiEvent event = next_event();
        if (!std::holds_alternative<controller::ui::HeroServersFailed>(event)) {
            throw std::runtime_error("expected HeroServersFailed");
        }
        return std::get<controller::ui::HeroServersFailed>(event);
    }

    // Returns once the task waits for the wake-up, i.e. its cycle is over.
    void await_waiting() const {
        auto guard = std::chrono::steady_clock::now() + 30s;
        while (wakeup_->waiting() == 0) {
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("the task never waited");
            std::this_thread::sleep_for(1ms);
        }
    }

    bool nothing_queued() { return !rx_.try_receive(); }

    void set_language(std::string language) { settings_->replace(settings_with(std::move(language))); }
    controller::ServersPanelWakeup& wakeup() { return *wakeup_; }
    base::rt::Task<void>& task() { return task_; }

private:
    static settings::LauncherSettings settings_with(std::string language) {
        settings::LauncherSettings s;
        s.language = std::move(language);
        return s;
    }

    base::rt::Runtime runtime_;
    controller::UiEventSender tx_;
    controller::UiEventReceiver rx_;
    std::shared_ptr<settings::SharedSettings> settings_;
    std::shared_ptr<controller::ActiveUpdateSource> source_;
    std::shared_ptr<controller::ServersPanelWakeup> wakeup_;
    base::rt::Task<void> task_;
};

}  // namespace

// ---------------------------------------------------------------- address rules

TEST(HomeHeroServersBases, ActiveSourceThenPrimaryThenMirrorsThenNamedMirrorsWithoutRepeats) {
    struct Case {
        const char* name;
        std::string active;
        std::string primary;
        std::vector<std::string> mirrors;
        std::vector<settings::UpdateMirrorEntry> named;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"source in use equal to primary counts once",
         " https://cdn.example/game/ ",
         "https://cdn.example/game//",
         {},
         {},
         {"https://cdn.example/game"}},
        {"mirrors trimmed and cut, blanks skipped",
         "",
         "https://a.example",
         {"  https://b.example/// ", "   ", "/", "https://a.example/"},
         {},
         {"https://a.example", "https://b.example"}},
        {"named mirrors after plain ones",
         "https://live.example",
         "https://a.example",
         {"https://b.example"},
         {{"EU", " https://eu.example/ "}, {"Dup", "https://b.example"}, {"Empty", "  "}},
         {"https://live.example", "https://a.example", "https://b.example", "https://eu.example"}},
        {"local folder source comes first", "C:\\Games\\updates\\", "https://a.example", {}, {},
         {"C:\\Games\\updates\\", "https://a.example"}},
        {"nothing at all", " / ", "", {}, {}, {}},
    };
    for (const Case& c : cases) {
        settings::LauncherBundle bundle = empty_bundle();
        bundle.update_server_url = c.primary;
        bundle.mirrors = c.mirrors;
        bundle.update_mirrors = c.named;
        EXPECT_EQ(controller::home_hero_servers_bases(c.active, bundle), c.expected) << c.name;
    }
}

TEST(HomeHeroServersSiteAddress, FollowsTheBundleAddresses) {
    struct Case {
        std::string api;
        std::string site;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", "", std::nullopt},
        {" \t", " / ", std::nullopt},
        {"", " https://site.example/ ", "https://site.example/ru/api/home-hero-servers"},
        // The site's own API address, keeping the site's path.
        {"https://site.example/portal/api/home-hero-servers/", "https://site.example/portal",
         "https://site.example/portal/ru/api/home-hero-servers"},
        // An API on another host: its origin.
        {"https://vesnor.net/api/home-hero-servers", "https://elsewhere.example",
         "https://vesnor.net/ru/api/home-hero-servers"},
        {"https://vesnor.net/api/home-hero-servers", "", "https://vesnor.net/ru/api/home-hero-servers"},
        {"https://user:secret@Api.Example/v2/api/home-hero-servers", "https://site.example",
         "https://api.example/ru/api/home-hero-servers"},
        // An explicit port is part of the origin; the scheme's default one is not written.
        {"http://127.0.0.1:8080/api/home-hero-servers", "https://site.example",
         "http://127.0.0.1:8080/ru/api/home-hero-servers"},
        {"https://api.example:443/api/home-hero-servers", "", "https://api.example/ru/api/home-hero-servers"},
        {"http://[::1]:9000/api/home-hero-servers", "", "http://[::1]:9000/ru/api/home-hero-servers"},
        // Anything else is used as it stands.
        {"https://cdn.example/servers.json", "https://site.example", "https://cdn.example/servers.json"},
        {"not a url/api/home-hero-servers", "", "not a url/api/home-hero-servers"},
        {"https://cdn.example/api/home-hero-servers?x=1", "", "https://cdn.example/api/home-hero-servers?x=1"},
    };
    for (const Case& c : cases) {
        settings::LauncherBundle bundle = empty_bundle();
        bundle.home_hero_servers_url = c.api;
        bundle.site_url = c.site;
        EXPECT_EQ(controller::home_hero_servers_site_address(bundle, "ru"), c.expected) << c.api << " | " << c.site;
    }
}

TEST(HomeHeroServersAddresses, LanguageSnapshotThenPlainPerBaseThenSiteWithoutRepeats) {
    const std::vector<std::string> bases = {"https://a.example", "https://b.example"};
    EXPECT_EQ(controller::home_hero_servers_addresses(bases, "uk", std::string("https://site.example/uk/api/home-hero-servers")),
              (std::vector<std::string>{
                  "https://a.example/updater/home-hero-servers.uk.json",
                  "https://a.example/updater/home-hero-servers.json",
                  "https://b.example/updater/home-hero-servers.uk.json",
                  "https://b.example/updater/home-hero-servers.json",
                  "https://site.example/uk/api/home-hero-servers",
              }));
    // A site address that is one of the snapshots is not listed twice.
    EXPECT_EQ(controller::home_hero_servers_addresses({"https://a.example"}, "en",
                                          std::string("https://a.example/updater/home-hero-servers.json")),
              (std::vector<std::string>{"https://a.example/updater/home-hero-servers.en.json",
                                        "https://a.example/updater/home-hero-servers.json"}));
    EXPECT_TRUE(controller::home_hero_servers_addresses({}, "en", std::nullopt).empty());
}

TEST(HomeHeroServersTrialOrder, ApiAddressesFirstThenTheRestInListOrder) {
    const std::vector<std::string> listed = {
        "https://a.example/updater/home-hero-servers.ru.json",
        "https://a.example/updater/home-hero-servers.json",
        "https://cdn.example/servers.json",
        "https://site.example/ru/api/home-hero-servers",
        "https://other.example/api/home-hero-servers-v2",
    };
    EXPECT_EQ(controller::home_hero_servers_trial_order(listed), (std::vector<std::string>{
                                                         "https://site.example/ru/api/home-hero-servers",
                                                         "https://other.example/api/home-hero-servers-v2",
                                                         "https://a.example/updater/home-hero-servers.ru.json",
                                                         "https://a.example/updater/home-hero-servers.json",
                                                         "https://cdn.example/servers.json",
                                                     }));
}

// ---------------------------------------------------------------- document shapes

TEST(HomeHeroServersPayload, AcceptedShapesGiveTheirPayload) {
    struct Case {
        const char* document;
        const char* payload;
    };
    const std::vector<Case> cases = {
        {R"({"rows":[{"name":"A"}]})", R"({"rows":[{"name":"A"}]})"},
        {R"({"rows":[1],"ru":{"rows":[2]}})", R"({"rows":[1],"ru":{"rows":[2]}})"},
        {R"({"rows":[1],"error":"maintenance"})", R"({"rows":[1],"error":"maintenance"})"},
        {R"({"ru":{"rows":[2],"title":"x"},"en":{"rows":[3]}})", R"({"rows":[2],"title":"x"})"},
        {R"({"locales":{"ru":{"rows":[3]}}})", R"({"rows":[3]})"},
        {R"({"ru":{"rows":[4]},"locales":{"ru":{"rows":[5]}}})", R"({"rows":[4]})"},
    };
    for (const Case& c : cases) {
        auto payload = controller::home_hero_servers_payload(parse_json(c.document), "ru", "https://x.example/a");
        ASSERT_TRUE(payload) << c.document << ": " << payload.error().message();
        EXPECT_EQ(*payload, parse_json(c.payload)) << c.document;
    }
}

TEST(HomeHeroServersPayload, RefusedShapesGiveTheirTexts) {
    const std::string no_locale = "https://x.example/a: no locale payload";
    const std::string empty_rows = "https://x.example/a: empty rows";
    struct Case {
        const char* document;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"error":"unavailable"})", "unavailable"},
        {R"({"error":"unavailable","rows":[1]})", "unavailable"},
        {R"([{"rows":[1]}])", no_locale},
        {R"("text")", no_locale},
        {R"(null)", no_locale},
        {R"({})", no_locale},
        {R"({"en":{"rows":[1]}})", no_locale},
        {R"({"locales":{"en":{"rows":[1]}}})", no_locale},
        {R"({"locales":[{"rows":[1]}]})", no_locale},
        {R"({"ru":null,"locales":{"ru":{"rows":[1]}}})", no_locale},
        {R"({"locales":{"ru":null}})", no_locale},
        {R"({"rows":[]})", empty_rows},
        {R"({"rows":null,"ru":{"rows":[1]}})", empty_rows},
        {R"({"rows":{"a":1}})", empty_rows},
        {R"({"ru":"servers"})", empty_rows},
        {R"({"ru":{"rows":[]}})", empty_rows},
        {R"({"ru":{}})", empty_rows},
        {R"({"locales":{"ru":[1]}})", empty_rows},
        {R"({"locales":{"ru":{"rows":"x"}}})", empty_rows},
    };
    for (const Case& c : cases) {
        auto payload = controller::home_hero_servers_payload(parse_json(c.document), "ru", "https://x.example/a");
        ASSERT_FALSE(payload) << c.document;
        EXPECT_EQ(payload.error().message(), c.text) << c.document;
    }
}

TEST(HomeHeroServersUserAgent, NamesTheProjectSite) {
    EXPECT_EQ(controller::home_hero_servers_user_agent(), "VesnorUpdater/1.0 (home-hero-servers; +https://vesnor.net)");
}

// ---------------------------------------------------------------- the task

TEST(HomeHeroServersTask, TriesTheSiteFirstThenFallsBackToTheLanguageSnapshot) {
    HttpTestServer server;
    server.serve("/ru/api/home-hero-servers", json_reply(R"({"error":"down"})", 503));
    server.serve("/cdn/updater/home-hero-servers.ru.json", json_reply(R"({"ru":{"rows":[{"name":"Aden"}]}})"));
    server.serve("/cdn/updater/home-hero-servers.json", json_reply(R"({"rows":[{"name":"plain"}]})"));
    LogCapture logs;
    TaskHarness harness(" RUSSIAN ", server.url("/cdn"));

    settings::LauncherBundle bundle = empty_bundle();
    bundle.site_url = server.base_url();
    bundle.update_server_url = server.url("/cdn/");
    harness.start(bundle);

    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"Aden"}]})"));
    harness.await_waiting();
    EXPECT_TRUE(harness.nothing_queued());
    EXPECT_EQ(server.request_count("/ru/api/home-hero-servers"), 1u);
    EXPECT_EQ(server.request_count("/cdn/updater/home-hero-servers.ru.json"), 1u);
    EXPECT_EQ(server.request_count("/cdn/updater/home-hero-servers.json"), 0u);

    auto request = server.requests("/ru/api/home-hero-servers").at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "VesnorUpdater/1.0 (home-hero-servers; +https://vesnor.net)");

    const std::string site = server.url("/ru/api/home-hero-servers");
    EXPECT_TRUE(logs.contains(
        fmt::format("Launcher::home_hero_servers: home-hero-servers ({}): HTTP 503 Service Unavailable", site)));
    EXPECT_TRUE(logs.contains(fmt::format("home-hero-servers: загружено с {}",
                                          server.url("/cdn/updater/home-hero-servers.ru.json"))));
}

TEST(HomeHeroServersTask, AnAddressOutsideTheApiIsTriedAfterTheSnapshots) {
    HttpTestServer server;
    server.serve("/servers.json", json_reply(R"({"rows":[{"name":"listed"}]})"));
    TaskHarness harness("en");

    settings::LauncherBundle bundle = empty_bundle();
    bundle.home_hero_servers_url = server.url("/servers.json");
    bundle.update_server_url = server.url("/cdn");
    harness.start(bundle);

    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"listed"}]})"));
    EXPECT_EQ(server.request_count("/cdn/updater/home-hero-servers.en.json"), 1u);
    EXPECT_EQ(server.request_count("/cdn/updater/home-hero-servers.json"), 1u);
}

TEST(HomeHeroServersTask, ALocalFolderSourceFailsWithoutARequestAndTheTrialGoesOn) {
    HttpTestServer server;
    server.serve("/cdn/updater/home-hero-servers.json", json_reply(R"({"rows":[{"name":"cdn"}]})"));
    TempDir folder;
    for (const std::string& source : {folder.path().string(), std::string("updates"), std::string("C:\\Games\\up")}) {
        LogCapture logs;
        TaskHarness harness("en", source);
        settings::LauncherBundle bundle = empty_bundle();
        bundle.update_server_url = server.url("/cdn");
        harness.start(bundle);

        EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"cdn"}]})")) << source;
        const std::string local = source + "/updater/home-hero-servers.en.json";
        EXPECT_TRUE(logs.contains(fmt::format("home-hero-servers ({}): builder error for url ({}) → ", local, local)))
            << source;
    }
}

// A body far past any document's limit, sent without announcing its length.
HttpReply endless_reply() {
    HttpReply reply;
    reply.generated_bytes = 1ull << 30;
    reply.chunked = true;
    return reply;
}

TEST(HomeHeroServersTask, OneFailurePerFailedCycleCarryingTheLastError) {
    struct Case {
        const char* name;
        HttpReply last;   // the reply of the plain snapshot, tried last
        std::string text; // what HeroServersFailed carries; "{}" stands for the address
        bool prefix = false;
    };
    const std::vector<Case> cases = {
        {"status", json_reply("{}", 503), "HTTP 503 Service Unavailable"},
        {"status without phrase", json_reply("{}", 599), "HTTP 599 <unknown status code>"},
        {"not JSON", json_reply("<html>"), "error decoding response body", true},
        {"empty rows", json_reply(R"({"rows":[]})"), "{}: empty rows"},
        {"other locale", json_reply(R"({"locales":{"en":{"rows":[1]}}})"), "{}: no locale payload"},
        {"unavailable", json_reply(R"({"error":"unavailable"})"), "unavailable"},
        {"without end", endless_reply(), fmt::format("{{}}: ответ сервера больше {} байт, загрузка прервана",
                                                     settings::kServersDocumentBodyLimit)},
    };
    for (const Case& c : cases) {
        HttpTestServer server;
        server.serve("/uk/api/home-hero-servers", json_reply(R"({"error":"unavailable"})"));
        server.serve("/cdn/updater/home-hero-servers.uk.json", json_reply(R"({"rows":[]})"));
        server.serve("/cdn/updater/home-hero-servers.json", c.last);
        TaskHarness harness("ua");

        settings::LauncherBundle bundle = empty_bundle();
        bundle.site_url = server.base_url();
        bundle.update_server_url = server.url("/cdn");
        harness.start(bundle);

        const std::string address = server.url("/cdn/updater/home-hero-servers.json");
        std::string expected = c.text;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, address);
        for (int cycle = 0; cycle < 2; ++cycle) {
            std::string text = harness.next_failure().text;
            if (c.prefix) {
                EXPECT_TRUE(text.starts_with(expected)) << c.name << ": " << text;
            } else {
                EXPECT_EQ(text, expected) << c.name;
            }
            harness.await_waiting();
            EXPECT_TRUE(harness.nothing_queued()) << c.name;
            EXPECT_EQ(server.request_count("/uk/api/home-hero-servers"), static_cast<std::size_t>(cycle + 1)) << c.name;
            // No wake-up after the last cycle: a third one would race the count above.
            if (cycle == 0) harness.wakeup().notify_one();
        }
    }
}

TEST(HomeHeroServersTask, AnUnreachableLastAddressGivesTheClientsText) {
    HttpTestServer server;
    server.serve("/ru/api/home-hero-servers", json_reply(R"({"rows":[]})"));
    TaskHarness harness("ru");

    settings::LauncherBundle bundle = empty_bundle();
    bundle.site_url = server.base_url();
    bundle.update_server_url = fmt::format("http://127.0.0.1:{}", HttpTestServer::unused_port());
    harness.start(bundle);

    const std::string text = harness.next_failure().text;
    EXPECT_TRUE(text.starts_with(
        fmt::format("error sending request for url ({}/updater/home-hero-servers.json)", bundle.update_server_url)))
        << text;
}

TEST(HomeHeroServersTask, ALanguageChangeWakesTheTaskForTheNewLanguage) {
    HttpTestServer server;
    server.serve("/ru/api/home-hero-servers", json_reply(R"({"rows":[{"name":"Аден"}]})"));
    server.serve("/en/api/home-hero-servers", json_reply(R"({"rows":[{"name":"Aden"}]})"));
    TaskHarness harness("ru");

    settings::LauncherBundle bundle = empty_bundle();
    bundle.site_url = server.base_url();
    harness.start(bundle);  // an interval of an hour: only the wake-up starts another cycle

    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"Аден"}]})"));
    harness.await_waiting();
    harness.set_language("en");
    harness.wakeup().notify_one();
    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"Aden"}]})"));
}

TEST(HomeHeroServersTask, AWakeUpDuringACycleIsNotLost) {
    HttpTestServer server;
    HttpReply slow = json_reply(R"({"rows":[{"name":"Аден"}]})");
    slow.delay = 300ms;
    server.serve("/ru/api/home-hero-servers", slow);
    server.serve("/en/api/home-hero-servers", json_reply(R"({"rows":[{"name":"Aden"}]})"));
    TaskHarness harness("ru");

    settings::LauncherBundle bundle = empty_bundle();
    bundle.site_url = server.base_url();
    harness.start(bundle);

    if (!server.wait_for_requests("/ru/api/home-hero-servers", 1, 30s)) {
        throw std::runtime_error("the request never came");
    }
    EXPECT_EQ(harness.wakeup().waiting(), 0u);  // the task is inside its request
    harness.set_language("en");
    harness.wakeup().notify_one();

    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"Аден"}]})"));
    EXPECT_EQ(harness.next_servers().data, parse_json(R"({"rows":[{"name":"Aden"}]})"));
}

TEST(HomeHeroServersTask, WithoutAnyAddressNoEventIsSentAndOnlyTheIntervalIsWaited) {
    base::rt::ManualClock clock;
    clock.on_sleep([](std::size_t index) {
        if (index == 4) base::rt::current_abort_token().abort();
    });
    TaskHarness harness("ru", " / ");
    harness.start(empty_bundle(), 90s, &clock);

    EXPECT_FALSE(harness.task().join());  // ended by the abort from the fifth wait
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(5, 90s));
    EXPECT_TRUE(harness.nothing_queued());
}
