/*
 * Tests a publisher that copies a site's JSON feeds to SFTP targets, at three depths: helpers by
 * tables of cases, whole runs against a local HTTP server, and uploads to a real sshd. A run reads
 * the meta file from the update source, stops if it is less than an hour old, fetches the feeds
 * from the site one after another, and only then uploads them with a new meta file. The tests
 * judge a run from outside: by captured log lines, HTTP request counts, uploaded files and sshd's
 * own log. So a LogCapture has to exist before the run it records, and the exact wording of the
 * log lines is part of what is tested.
 */
#include "feeds_sync/site_feeds_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/doc_examples.hpp"
#include "support/http_server.hpp"
#include "support/sshd_server.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::SshdServer;

// Cuts to whole seconds, and time passes between a test's call and the run's own look at the
// clock, so tests that check an age accept a small range.
std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- helpers ----

TEST(SiteFeedsSyncHelpers, SiteBaseKeepsSchemeHostAndPortOnly) {
    struct Case {
        std::string hero;
        std::string site;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/api/home-hero-servers?x=1#f", "https://other.example", "http://127.0.0.1:8080"},
        {"  https://Vesnor.NET:443/ru/api/home-hero-servers//  ", "", "https://vesnor.net"},
        {"https://vesnor.net", "", "https://vesnor.net"},
        {"not a url", " https://site.example/base// ", "https://site.example/base"},
        {"  ", "https://site.example", "https://site.example"},
        {"///", "", std::string(settings::kProjectSiteUrl)},
        {"", "  /  ", std::string(settings::kProjectSiteUrl)},
    };
    for (const auto& c : cases) {
        settings::LauncherBundle bundle;
        bundle.home_hero_servers_url = c.hero;
        bundle.site_url = c.site;
        EXPECT_EQ(feeds_sync::site_feeds::site_base(bundle), c.expected) << "hero '" << c.hero << "', site '" << c.site << "'";
    }
}

TEST(SiteFeedsSyncHelpers, Rfc3339WritesTheShortestExactFraction) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* expected;
    };
    // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 500000000 ns is ".500",
    // 1000 ns is ".000001" and 1 ns needs all nine. The last rows are for the calendar: 29
    // February in a century year that is a leap year, the last nanosecond of 2099, and -1, which
    // must step back into 1969.
    for (const Case& c : {
             Case{0, 0, "1970-01-01T00:00:00+00:00"},
             Case{1700000000, 0, "2023-11-14T22:13:20+00:00"},
             Case{1700000000, 500000000, "2023-11-14T22:13:20.500+00:00"},
             Case{1700000000, 1000000, "2023-11-14T22:13:20.001+00:00"},
             Case{1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
             Case{1700000000, 1000, "2023-11-14T22:13:20.000001+00:00"},
             Case{1700000000, 123456789, "2023-11-14T22:13:20.123456789+00:00"},
             Case{1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
             Case{951782400, 0, "2000-02-29T00:00:00+00:00"},
             Case{4102444799, 999999999, "2099-12-31T23:59:59.999999999+00:00"},
             Case{-1, 0, "1969-12-31T23:59:59+00:00"},
         }) {
        EXPECT_EQ(feeds_sync::site_feeds::rfc3339_utc(c.seconds, c.nanos), c.expected) << c.seconds << " " << c.nanos;
    }
}

TEST(SiteFeedsSyncHelpers, FreshnessOfTheMetaFile) {
    using F = feeds_sync::site_feeds::Freshness;
    const std::int64_t now = 1'700'000'000;
    struct Case {
        // No value stands for a meta file that could not be had; it gives the same answer as a
        // body that can't be used.
        std::optional<std::string> body;
        // No value stands for an unknown current time. No age can be worked out then, so even a
        // good stamp counts as Missing.
        std::optional<std::int64_t> now;
        F::Kind kind;
        std::uint64_t age;
    };
    // The value is pasted in as raw JSON, so a row can pass a quoted string, a fraction or null as
    // well as a whole number.
    auto meta = [](std::string value) { return std::optional<std::string>("{\"synced_at_unix\": " + value + "}"); };
    // Only a whole JSON number of at least 1000000000 is taken as a time; 999999999 is still
    // Missing. The hour is a sharp edge: an age of 3599 is Fresh and 3600 is Stale. A stamp in the
    // future gives age 0 and not a negative number, and that has to hold up to the largest
    // unsigned 64-bit value, which doesn't fit the signed type of the clock.
    const std::vector<Case> cases = {
        {std::nullopt, now, F::Missing, 0},
        {std::string("not json"), now, F::Missing, 0},
        {std::string("[1700000000]"), now, F::Missing, 0},
        {std::string("{\"synced_at\": \"2023-11-14T22:13:20+00:00\"}"), now, F::Missing, 0},
        {meta("999999999"), now, F::Missing, 0},
        {meta("1000000000"), now, F::Stale, 700'000'000},
        {meta("\"1699999999\""), now, F::Missing, 0},
        {meta("1699999999.0"), now, F::Missing, 0},
        {meta("-5"), now, F::Missing, 0},
        {meta("null"), now, F::Missing, 0},
        {meta(std::to_string(now - 3599)), now, F::Fresh, 3599},
        {meta(std::to_string(now - 3600)), now, F::Stale, 3600},
        {meta(std::to_string(now)), now, F::Fresh, 0},
        {meta(std::to_string(now + 500)), now, F::Fresh, 0},
        {meta("18446744073709551615"), now, F::Fresh, 0},
        {meta(std::to_string(now - 100)), std::nullopt, F::Missing, 0},
    };
    for (const auto& c : cases) {
        F f = feeds_sync::site_feeds::judge_freshness(c.body, c.now);
        EXPECT_EQ(f.kind, c.kind) << c.body.value_or("(none)");
        EXPECT_EQ(f.age, c.age) << c.body.value_or("(none)");
    }
}

TEST(SiteFeedsSyncHelpers, RemoteFolderPrefixes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* dir;
        V expected;
    };
    // Prefixes come shortest first, the order in which folders must be made, since a parent has to
    // exist before its child. Backslashes become slashes and doubled separators collapse, so
    // "public_html\vesnor//updater" gives three steps. A leading slash stays on every prefix,
    // which keeps an absolute path from turning into a relative one.
    for (const Case& c : {
             Case{"./public/updater", V{".", "./public", "./public/updater"}},
             Case{"/var/www/updater", V{"/var", "/var/www", "/var/www/updater"}},
             Case{"public_html\\vesnor//updater", V{"public_html", "public_html/vesnor", "public_html/vesnor/updater"}},
             Case{"\\srv\\feeds", V{"/srv", "/srv/feeds"}},
             Case{"updater", V{"updater"}},
             Case{"", V{}},
         }) {
        EXPECT_EQ(feeds_sync::site_feeds::remote_dir_prefixes(c.dir), c.expected) << c.dir;
    }
}

TEST(SiteFeedsSyncHelpers, HostKeyFingerprintIsUnpaddedBase64OfSha256) {
    // A SHA-256 digest is 32 bytes, which base64 writes as 43 characters and one "=". The "=" is
    // left off, as OpenSSH does, so the text can be set beside what ssh-keygen prints.
    EXPECT_EQ(feeds_sync::site_feeds::host_key_fingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(feeds_sync::site_feeds::host_key_fingerprint("abc"), "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

TEST(SiteFeedsSyncHelpers, BundleTargetsCarryTheirHostKey) {
    settings::LauncherBundle bundle = settings::parse_launcher_bundle_text(
        "[[feed_publish]]\nname = \"EU\"\nssh_host = \"h\"\n"
        "ssh_host_key = \"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\"\n"
        "[[feed_publish]]\nname = \"RU\"\n");
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(bundle.feed_publish.size(), 2u);
    EXPECT_EQ(bundle.feed_publish[0].ssh_host_key, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    // A target without a key still parses. The lack of a key is reported later, when a run
    // connects to that target.
    EXPECT_EQ(bundle.feed_publish[1].ssh_host_key, "");
}

// ---- runs ----

// The project site and the update server, in one local server.
struct Site {
    HttpTestServer server;

    // The replies are compact and some have their keys out of order, so the expected files further
    // down can show that publishing sorts and indents them. No meta file is served until meta() is
    // called, so a run on a plain Site finds it missing and goes on to publish.
    Site() {
        json_reply("/ru/api/home-hero-servers", R"({"zeta":1,"alpha":[1,2]})");
        json_reply("/en/api/home-hero-servers", R"([{"name":"EU","online":12}])");
        json_reply("/uk/api/home-hero-servers", R"({"k":"в"})");
        json_reply("/api/launcher-streams", R"({"streams":[{"url":"https://twitch.tv/x","title":"T"}],"a":null})");
    }
    // A second call for the same path takes the place of the first reply. That is how a test makes
    // a single feed fail while the others stay good.
    void json_reply(const std::string& path, std::string body, int status = 200) {
        server.serve(path, HttpReply{.status = status, .body = std::move(body),
                                     .headers = {{"Content-Type", "application/json"}}});
    }
    // Doubled braces are fmt's way to write a single one: a stamp of 5 is served as
    // {"synced_at_unix":5}. The path is the one a run asks for below its update source.
    void meta(std::int64_t synced_at_unix) {
        json_reply("/updater/site-feeds-meta.json", fmt::format(R"({{"synced_at_unix":{}}})", synced_at_unix));
    }
    // Counts the default feed paths only, neither the meta file nor a streams address that a test
    // sets itself. Zero means the run stopped before it asked the site for a feed.
    std::size_t feed_requests() const {
        return server.request_count("/ru/api/home-hero-servers") + server.request_count("/en/api/home-hero-servers") +
               server.request_count("/uk/api/home-hero-servers") + server.request_count("/api/launcher-streams");
    }
    // The hero address carries no language. A run keeps only its scheme, host and port and adds
    // paths such as "/ru/api/home-hero-servers" itself. Since that address parses, site_url must
    // never be used, so it names a host that isn't the local server. There are no targets yet;
    // each test adds the ones it needs.
    settings::LauncherBundle bundle() const {
        settings::LauncherBundle b;
        b.home_hero_servers_url = server.url("/api/home-hero-servers");
        b.site_url = "https://unused.example";
        return b;
    }
    std::string source() const { return server.base_url(); }
};

// The three language replies joined in one object under their language codes. The comparison is of
// the whole text, so key order, the two-space indent, the unescaped Cyrillic letter and the lack
// of a final newline all matter.
constexpr std::string_view kExpectedServers = R"({
  "en": [
    {
      "name": "EU",
      "online": 12
    }
  ],
  "ru": {
    "alpha": [
      1,
      2
    ],
    "zeta": 1
  },
  "uk": {
    "k": "в"
  }
})";

// The streams reply is published as it is, with no object around it; only the key order and the
// layout change. A null value stays in the file.
constexpr std::string_view kExpectedStreams = R"({
  "a": null,
  "streams": [
    {
      "title": "T",
      "url": "https://twitch.tv/x"
    }
  ]
})";

// A failure before any file was sent names them all.
constexpr std::string_view kAllFiles = "home-hero-servers.json, launcher-streams.json, site-feeds-meta.json";

// Gives the first line that holds the text, or an empty string. A search in an empty string finds
// nothing, so a check that something is absent means little unless another check shows that the
// line was there.
std::string line_with(const LogCapture& logs, std::string_view text) {
    for (const auto& line : logs.lines()) {
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
}

TEST(SiteFeedsSync, WithoutTargetsNothingHappens) {
    Site site;
    LogCapture logs;
    feeds_sync::sync_site_feeds(site.bundle(), site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: feed_publish пуст — пропуск записи на CDN"));
    // The list of targets is looked at before the network, so not even the meta file is asked for.
    EXPECT_EQ(site.server.request_count("/updater/site-feeds-meta.json"), 0u);
    EXPECT_EQ(site.feed_requests(), 0u);
}

TEST(SiteFeedsSync, TargetsWithoutCompleteCredentialsMakeNoRequest) {
    Site site;
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types, and the braced list could not be looped over.
    for (auto change : {+[](settings::FeedPublishTarget& t) { t.ssh_password = " \t"; },
                        +[](settings::FeedPublishTarget& t) { t.ssh_host = " "; },
                        +[](settings::FeedPublishTarget& t) { t.remote_updater_dir = ""; }}) {
        settings::LauncherBundle bundle = site.bundle();
        settings::FeedPublishTarget target{.name = "Only", .ssh_host = "127.0.0.1", .ssh_user = "u", .ssh_password = "pw",
                                 .remote_updater_dir = "updater", .ssh_host_key = ""};
        // Each pass starts from a complete target and spoils one field, so that field alone must
        // be enough to rule the target out. Spaces and tabs count as empty.
        change(target);
        bundle.feed_publish = {target};
        LogCapture logs;
        feeds_sync::sync_site_feeds(bundle, site.source());
        EXPECT_TRUE(logs.contains("site-feeds sync: нет SFTP-учёток с паролем — пропуск"));
    }
    // The site outlives the loop, so these zeros cover all three runs.
    EXPECT_EQ(site.server.request_count("/updater/site-feeds-meta.json"), 0u);
    EXPECT_EQ(site.feed_requests(), 0u);
}

// A target that nothing listens at: any upload attempt shows as a failure.
settings::FeedPublishTarget unreachable_target(std::string password = "not-a-real-secret-1") {
    // The password isn't blank, so the target passes the credentials check and a run really tries
    // to connect. The empty host key doesn't matter here, as the connection fails before a key
    // could be compared.
    return settings::FeedPublishTarget{.name = "Nowhere", .ssh_host = "127.0.0.1",
                             .ssh_port = static_cast<std::uint16_t>(HttpTestServer::unused_port()),
                             .ssh_user = "u", .ssh_password = std::move(password), .remote_updater_dir = "updater",
                             .ssh_host_key = ""};
}

TEST(SiteFeedsSync, FreshCopiesAreLeftAlone) {
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {unreachable_target()};

    site.meta(now_unix() + 600);  // a clock ahead of ours counts as age 0
    {
        LogCapture logs;
        // The slash and space at the end of the source must be trimmed, or the request would go to
        // another path and miss the meta file.
        feeds_sync::sync_site_feeds(bundle, site.source() + "/ ");
        EXPECT_TRUE(logs.contains("site-feeds sync: CDN свежий (age 0s < 3600s) — пропуск"));
    }
    site.meta(now_unix() - 120);
    {
        LogCapture logs;
        feeds_sync::sync_site_feeds(bundle, site.source());
        std::string line = line_with(logs, "site-feeds sync: CDN свежий (age ");
        // The pattern takes 120 to 129 seconds, which leaves time for a slow run between the stamp
        // and the check.
        EXPECT_TRUE(std::regex_search(line, std::regex("\\(age 12[0-9]s < 3600s\\) — пропуск"))) << line;
        EXPECT_FALSE(logs.contains("публикация"));
    }
    // One request for each of the two runs, the one with the untidy source included.
    EXPECT_EQ(site.server.request_count("/updater/site-feeds-meta.json"), 2u);
    EXPECT_EQ(site.feed_requests(), 0u);
}

TEST(SiteFeedsSync, LocalFolderSourceSendsNoRequest) {
    Site site;
    site.meta(now_unix());  // fresh: were it asked for, publishing would stop here
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {unreachable_target()};
    // Folder names that libcurl would take for a host (and port) to ask.
    const std::string port = std::to_string(site.server.port());
    for (const std::string& folder : {"127.0.0.1:" + port, "127.0.0.1:" + port + "/release", std::string("D:/release")}) {
        LogCapture logs;
        feeds_sync::sync_site_feeds(bundle, folder);
        // A folder has no meta file to fetch, so the run treats it as missing and goes on to
        // publish.
        EXPECT_TRUE(logs.contains("site-feeds sync: meta отсутствует — обновляем")) << folder;
    }
    EXPECT_EQ(site.server.request_count("/updater/site-feeds-meta.json"), 0u);
    // With "/release" on the end of the folder, a mistaken request would land on this longer path,
    // so both are counted.
    EXPECT_EQ(site.server.request_count("/release/updater/site-feeds-meta.json"), 0u);
}

TEST(SiteFeedsSync, SiteFailureStopsBeforeAnyUpload) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string reason;  // after "{address}: "
    };
    // The first body is valid JSON, so the status alone must make the fetch fail. For the second
    // only the prefix "JSON " is compared, which leaves the parser's own words free to change.
    for (const Case& c : {Case{"status", 500, "{}", "HTTP 500 Internal Server Error"},
                          Case{"not json", 200, "<html>", "JSON "}}) {
        Site site;
        site.json_reply("/en/api/home-hero-servers", c.body, c.status);
        settings::LauncherBundle bundle = site.bundle();
        bundle.feed_publish = {unreachable_target()};
        LogCapture logs;
        // An empty source is handled like a missing meta file and doesn't end the run.
        feeds_sync::sync_site_feeds(bundle, "");
        EXPECT_TRUE(logs.contains("site-feeds sync: meta отсутствует — обновляем")) << c.what;
        std::string expected = fmt::format("site-feeds sync: сайт недоступен ({}: {}",
                                           site.server.url("/en/api/home-hero-servers"), c.reason);
        std::string line = line_with(logs, "сайт недоступен");
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        EXPECT_NE(line.find(") — оставляем CDN как есть"), std::string::npos) << line;
        // The feeds are fetched in a fixed order: ru, en, uk, then streams. With en broken, ru has
        // been asked once and the later two not at all. Uploading waits until every feed is in
        // hand, so a site that is half down can't leave the targets with a mix of old and new
        // files.
        EXPECT_EQ(site.server.request_count("/ru/api/home-hero-servers"), 1u) << c.what;
        EXPECT_EQ(site.server.request_count("/uk/api/home-hero-servers"), 0u) << c.what;
        EXPECT_EQ(site.server.request_count("/api/launcher-streams"), 0u) << c.what;
        EXPECT_FALSE(logs.contains("публикация")) << c.what;
    }
}

TEST(SiteFeedsSync, UnreachableSiteIsATransportFailure) {
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    // Only the site is moved to a dead port; the update source still answers. The "/api" is there
    // to be dropped: the failure must name the bare base followed by "/ru/api/home-hero-servers".
    bundle.home_hero_servers_url = fmt::format("http://127.0.0.1:{}/api", HttpTestServer::unused_port());
    bundle.feed_publish = {unreachable_target()};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    std::string line = line_with(logs, "сайт недоступен");
    EXPECT_NE(line.find(fmt::format("({}/ru/api/home-hero-servers: ", feeds_sync::site_feeds::site_base(bundle))),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("connection refused"), std::string::npos) << line;
}

TEST(SiteFeedsSync, FeedRequestsAskForJsonAndNameTheLauncher) {
    Site site;
    site.meta(999'999'999);  // too old to be a real time: counts as missing
    settings::LauncherBundle bundle = site.bundle();
    // A streams address of its own replaces the default one, which is why the default path must
    // end with no requests. The slashes and the space at the end have to be trimmed for the
    // request to reach "/custom/streams".
    bundle.launcher_streams_url = site.server.url("/custom/streams") + "// ";
    site.json_reply("/custom/streams", "[]");
    bundle.feed_publish = {unreachable_target()};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: meta отсутствует — обновляем"));
    for (const char* path : {"/ru/api/home-hero-servers", "/en/api/home-hero-servers", "/uk/api/home-hero-servers",
                             "/custom/streams"}) {
        auto requests = site.server.requests(path);
        // Must stop here if the count is wrong, since the next lines read the first request.
        ASSERT_EQ(requests.size(), 1u) << path;
        EXPECT_EQ(requests[0].header("Accept"), "application/json") << path;
        EXPECT_EQ(requests[0].header("User-Agent"), "VesnorLauncher/1.0 (site-feeds-sync)") << path;
    }
    EXPECT_EQ(site.server.request_count("/api/launcher-streams"), 0u);
}

TEST(SiteFeedsSync, ConnectionFailuresAreCollectedPerTarget) {
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    settings::FeedPublishTarget refused = unreachable_target();
    settings::FeedPublishTarget unknown = unreachable_target();
    unknown.name = "Unknown";
    // The ".invalid" domain is reserved and doesn't resolve, so this target fails at the name
    // lookup and not at the connection. The spaces must be gone from the host in the message.
    unknown.ssh_host = " no-such-host.invalid ";
    unknown.ssh_port = 2222;
    settings::FeedPublishTarget skipped = unreachable_target();
    skipped.name = "Skipped";
    // A blank folder drops the target without a word, while the other two keep the run going. A
    // target without a password is treated otherwise: beside a complete one, it is named in the
    // warning.
    skipped.remote_updater_dir = "  ";
    bundle.feed_publish = {refused, unknown, skipped};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    std::string line = line_with(logs, "site-feeds sync: публикация на CDN: ");
    // The reason is built from the same system error code, so the test doesn't depend on how the
    // platform words it.
    std::string tcp = fmt::format("TCP 127.0.0.1:{}: {}", refused.ssh_port, base::Error::from_os(ECONNREFUSED).message());
    // One warning line holds the failures of both targets, which shows that the first failure
    // didn't keep the second target from being tried.
    EXPECT_NE(line.find(fmt::format("Nowhere / {}: {}", kAllFiles, tcp)), std::string::npos) << line;
    EXPECT_NE(line.find(fmt::format("Unknown / {}: DNS no-such-host.invalid:2222: ", kAllFiles)), std::string::npos)
        << line;
    EXPECT_EQ(line.find("Skipped"), std::string::npos) << line;
    EXPECT_EQ(line.find("not-a-real-secret"), std::string::npos) << line;
}

// ---- against a real OpenSSH server ----

class SiteFeedsSftp : public ::testing::Test {
protected:
    // A skip returns from here with sshd still null. GoogleTest then doesn't run the test body, so
    // the tests may use sshd without a check. Otherwise each test has a server of its own, and
    // counts in its log start from zero.
    void SetUp() override {
        std::string reason = SshdServer::unavailable_reason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        sshd = std::make_unique<SshdServer>();
    }

    // Host, user and folder are padded with spaces, so every upload also checks that they are
    // trimmed. Port, password and host key are read from the server running now; a test that
    // replaces sshd must do so before it calls this.
    settings::FeedPublishTarget target(std::string name = "Test", std::string dir = "./public/updater/") const {
        return settings::FeedPublishTarget{.name = std::move(name), .ssh_host = " 127.0.0.1 ",
                                 .ssh_port = static_cast<std::uint16_t>(sshd->port()),
                                 .ssh_user = " " + sshd->user() + " ", .ssh_password = sshd->password(),
                                 .remote_updater_dir = "  " + std::move(dir),
                                 .ssh_host_key = sshd->host_key_fingerprint()};
    }
    // Where the default folder of target() ends up, since a relative SFTP path starts at the home
    // of the user who logs in.
    fs::path updater() const { return sshd->home() / "public" / "updater"; }

    // The password must not show anywhere in the log.
    void expect_secret_kept(const LogCapture& logs) const {
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(sshd->password()), std::string::npos) << line;
    }
    // No password was offered to the server at all.
    void expect_no_login_attempt() const {
        // sshd writes "Accepted password for" or "Failed password for"; the words they share cover
        // both outcomes.
        std::string log = sshd->log_text();
        EXPECT_EQ(log.find("password for"), std::string::npos) << log;
    }
    // Lines of sshd's log that hold `text`.
    std::size_t log_count(std::string_view text) const {
        std::size_t count = 0;
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        for (const auto& line : testing::split_lines(sshd->log_text())) count += line.find(text) != std::string::npos;
        return count;
    }
    // sshd writes a login's line from its own process: it may come a moment after our side saw the answer.
    bool wait_for_log_count(std::string_view text, std::size_t count) const {
        // Waits at most 400 times 25 ms, about ten seconds, and leaves as soon as enough lines are
        // there.
        for (int i = 0; i < 400 && log_count(text) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // True also when there are more lines than asked for. A test that needs an exact number
        // has to check log_count() afterwards.
        return log_count(text) >= count;
    }

    // Null when the test is skipped. Tests that need a server with an ECDSA key as well put a new
    // one here at their start.
    std::unique_ptr<SshdServer> sshd;
};

// The two times are taken just before and just after the run, and the stamp must lie between them.
// The ASSERTs leave only this function; the calling test goes on with its next line.
void expect_meta_written_now(const std::string& text, std::int64_t before, std::int64_t after) {
    ASSERT_TRUE(text.starts_with("{\n  \"synced_at\": \"")) << text;
    ASSERT_FALSE(text.ends_with("\n")) << text;
    auto meta = base::json::parse(text);
    ASSERT_TRUE(meta.ok()) << text;
    ASSERT_EQ(meta->size(), 2u) << text;
    auto unix_time = (*meta)["synced_at_unix"].get<std::int64_t>();
    EXPECT_GE(unix_time, before);
    EXPECT_LE(unix_time, after);
    std::string at = (*meta)["synced_at"].get<std::string>();
    // The fraction may be absent or have 3, 6 or 9 digits, the same lengths that rfc3339_utc
    // writes.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << at;
    // The first 19 characters are the date and time to the second, as in "2023-11-14T22:13:20".
    // This leaves the fraction and the offset out of the comparison.
    std::string whole = at.substr(0, 19);
    // The written time may be one second ahead of the number, so two readings of the clock on
    // either side of a full second still pass.
    EXPECT_TRUE(whole == feeds_sync::site_feeds::rfc3339_utc(unix_time, 0).substr(0, 19) ||
                whole == feeds_sync::site_feeds::rfc3339_utc(unix_time + 1, 0).substr(0, 19))
        << at << " vs " << unix_time;
}

TEST_F(SiteFeedsSftp, StaleCopiesArePublished) {
    Site site;
    // An age of 4000 seconds is past the limit of 3600, so the run has to publish.
    site.meta(now_unix() - 4000);
    // A longer old copy: the upload must replace it, not write over its start.
    testing::write_file_text(updater() / "launcher-streams.json", std::string(4096, 'x'));
    // The test process makes these folders and the old file, and the login user may be someone
    // else. Opening them to everyone lets the upload write there.
    fs::permissions(sshd->home() / "public", fs::perms::all);
    fs::permissions(updater(), fs::perms::all);
    fs::permissions(updater() / "launcher-streams.json", fs::perms::all);
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {target()};

    LogCapture logs;
    std::int64_t before = now_unix();
    feeds_sync::sync_site_feeds(bundle, site.source());
    std::int64_t after = now_unix();

    std::string stale = line_with(logs, "site-feeds sync: CDN устарел (age ");
    EXPECT_TRUE(std::regex_search(stale, std::regex("\\(age 400[0-9]s\\) — обновляем"))) << stale;
    EXPECT_TRUE(logs.contains(fmt::format("site-feeds sync: CDN обновлён с {}", site.source())))
        << sshd->log_text();
    EXPECT_EQ(testing::read_file_text(updater() / "home-hero-servers.json"), kExpectedServers);
    EXPECT_EQ(testing::read_file_text(updater() / "launcher-streams.json"), kExpectedStreams);
    expect_meta_written_now(testing::read_file_text(updater() / "site-feeds-meta.json"), before, after);
    // Looked at on a file that the upload itself creates. The old launcher-streams.json would tell
    // nothing, as its mode was opened to all above.
    auto mode = fs::status(updater() / "site-feeds-meta.json").permissions();
    EXPECT_EQ(mode & fs::perms::others_write, fs::perms::none);
    expect_secret_kept(logs);
}

TEST_F(SiteFeedsSftp, MissingFoldersAreMadeForRelativeAndAbsolutePaths) {
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    // The slashes at the end must not produce empty path steps. An absolute folder has to be made
    // from the root down and not below the home folder.
    std::string absolute = (sshd->home() / "abs" / "feeds").string() + "///";
    bundle.feed_publish = {target("Relative"), target("Absolute", absolute)};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: meta отсутствует — обновляем"));
    EXPECT_TRUE(logs.contains("site-feeds sync: CDN обновлён с ")) << sshd->log_text();
    for (const fs::path& dir : {updater(), sshd->home() / "abs" / "feeds"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        // New folders must come out as rwxr-xr-x: everyone can read them, only the owner can
        // write. The mask removes special bits such as setgid, which a parent folder may pass on.
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec)
            << dir;
        EXPECT_EQ(testing::read_file_text(dir / "home-hero-servers.json"), kExpectedServers) << dir;
        EXPECT_EQ(testing::read_file_text(dir / "launcher-streams.json"), kExpectedStreams) << dir;
        EXPECT_TRUE(fs::exists(dir / "site-feeds-meta.json")) << dir;
    }
    expect_secret_kept(logs);
}

TEST_F(SiteFeedsSftp, WrongOrMissingHostKeyUploadsNothing) {
    Site site;
    struct Case {
        std::string key;
        std::string failure;  // after "ssh host key 127.0.0.1:{port}: "
    };
    const std::string presented = sshd->host_key_fingerprint();
    // A well-formed fingerprint that isn't this server's, so the refusal has to come from the
    // comparison and not from the format.
    const std::string other = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    // A blank key is a failure of its own and doesn't mean "accept whatever comes". Both messages
    // quote the key the server presents, so an operator can see what to compare.
    for (const Case& c : {Case{other, fmt::format("the server presents {}, expected {}", presented, other)},
                          Case{"  ", fmt::format("no key is set for this target (ssh_host_key); the server presents {}",
                                                 presented)}}) {
        settings::FeedPublishTarget t = target();
        t.ssh_host_key = c.key;
        settings::LauncherBundle bundle = site.bundle();
        bundle.feed_publish = {t};
        LogCapture logs;
        feeds_sync::sync_site_feeds(bundle, site.source());
        std::string line = line_with(logs, "site-feeds sync: публикация на CDN: ");
        std::string entry = fmt::format("Test / {}: ssh host key 127.0.0.1:{}: {}", kAllFiles, sshd->port(), c.failure);
        EXPECT_NE(line.find(entry), std::string::npos) << line << "\nwanted: " << entry;
        // The run must stop before the file work, so not even the first folder of the path may
        // exist.
        EXPECT_FALSE(fs::exists(sshd->home() / "public"));
        expect_secret_kept(logs);
    }
    // The key is checked before the password is sent. Otherwise a wrong server would already have
    // received it.
    expect_no_login_attempt();
}

// A wrong password costs one failed login per start, not one per file: a
// server's intrusion guard would soon ban the operator's address otherwise.
TEST_F(SiteFeedsSftp, RefusedPasswordCostsOneLoginAndTheTargetIsNotTriedAgain) {
    Site site;
    settings::FeedPublishTarget t = target();
    // The wrong password begins with the real one, so the checks for the real password in the log
    // would catch this one as well.
    t.ssh_password = sshd->password() + "-wrong";
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {t};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    std::string line = line_with(logs, "site-feeds sync: публикация на CDN: ");
    EXPECT_NE(line.find(fmt::format("Test / {}: ssh auth {}: ", kAllFiles, sshd->user())), std::string::npos) << line;
    EXPECT_EQ(line.find(t.ssh_password), std::string::npos);
    // The line has to be in sshd's log before the second run. If it came late, the count at the
    // end would not show whether one or two logins were made.
    ASSERT_TRUE(wait_for_log_count("Failed password for", 1)) << sshd->log_text();

    // The same target later in this run (its password is still the wrong one): no login at all.
    LogCapture again;
    // The refusal is remembered from one call to the next within the process, so this run answers
    // from memory. Tests that share a process therefore share that memory too.
    feeds_sync::sync_site_feeds(bundle, site.source());
    line = line_with(again, "site-feeds sync: публикация на CDN: ");
    EXPECT_NE(line.find(fmt::format("Test / {}: ssh auth {}: вход уже отклонён в этом запуске — повтор при следующем "
                                    "запуске",
                                    kAllFiles, sshd->user())),
              std::string::npos)
        << line;
    EXPECT_EQ(log_count("Failed password for"), 1u) << sshd->log_text();
    EXPECT_FALSE(fs::exists(sshd->home() / "public"));
    expect_secret_kept(logs);
    expect_secret_kept(again);
}

// All files of a target go over one login.
TEST_F(SiteFeedsSftp, AllFilesOfATargetGoOverOneLogin) {
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {target()};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: CDN обновлён с ")) << sshd->log_text();
    for (const char* file : {"home-hero-servers.json", "launcher-streams.json", "site-feeds-meta.json"}) {
        EXPECT_TRUE(fs::exists(updater() / file)) << file;
    }
    ASSERT_TRUE(wait_for_log_count("Accepted password for", 1)) << sshd->log_text();
    // The wait above is satisfied by one line or more; this check is the one that rules out a
    // login for each file.
    EXPECT_EQ(log_count("Accepted password for"), 1u) << sshd->log_text();
}

// A stock server has an ECDSA host key too; the key compared is the ed25519
// one, which `ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub` shows.
TEST_F(SiteFeedsSftp, Ed25519KeyIsComparedWhenTheServerHasAnEcdsaKeyToo) {
    // Replaces the server that SetUp started. It has to come before target(), which copies the
    // port, password and host key of the current server.
    sshd = std::make_unique<SshdServer>(true);
    Site site;
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {target()};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: CDN обновлён с ")) << line_with(logs, "публикация на CDN");
    EXPECT_TRUE(fs::exists(updater() / "site-feeds-meta.json"));
}

// The commands of the operator's guide (docs/operator/feeds.md) that read a
// server's host key give the value the launcher compares, on a server with
// an ECDSA key besides, as a stock one has.
TEST_F(SiteFeedsSftp, OperatorGuideHostKeyCommandsGiveTheKeyThatIsCompared) {
    sshd = std::make_unique<SshdServer>(true);
    const std::string page = testing::read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator/feeds.md");
    // The page names a stock server's key file and a documentation address; the test server has its own.
    auto put = [](std::string& text, std::string_view from, const std::string& to) {
        // Changes the first match only, and leaves a text without a match as it is. So each
        // command can go through both replacements, though it may need just one.
        if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    };
    std::vector<std::string> fingerprints;
    // Takes each block as a copy, because the replacements edit it in place.
    for (std::string command : testsupport::code_blocks_in(page, "sh")) {
        if (command.find("ssh-keygen") == std::string::npos) continue;
        put(command, "/etc/ssh/ssh_host_ed25519_key.pub", sshd->host_key_file().string());
        put(command, "-p 22 203.0.113.41", fmt::format("-p {} 127.0.0.1", sshd->port()));
        auto ran = testing::run_child("/bin/sh", {"-c", command}, {});
        ASSERT_TRUE(ran.exited() && ran.exit_code() == 0) << command << ran.err;
        // ssh-keygen prints the key size first and the fingerprint second, as in "256 SHA256:...",
        // so the second field is the one to keep.
        std::istringstream fields(ran.out);
        std::string bits, fingerprint;
        fields >> bits >> fingerprint;
        fingerprints.push_back(fingerprint);
    }
    // Stops here unless both commands of the guide were found and run, as the lines below index
    // the two results.
    ASSERT_EQ(fingerprints.size(), 2u) << "on the server, and from another machine";
    EXPECT_EQ(fingerprints[0], fingerprints[1]);

    Site site;
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {target()};
    // Puts the value from the guide's command in place of the one the server object reports. The
    // upload can then succeed only if the guide leads to the right key.
    bundle.feed_publish[0].ssh_host_key = fingerprints[0];
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    EXPECT_TRUE(logs.contains("site-feeds sync: CDN обновлён с ")) << line_with(logs, "публикация на CDN");
}

TEST_F(SiteFeedsSftp, TargetWithoutPasswordDoesNotStopTheNext) {
    Site site;
    settings::FeedPublishTarget first = target("First");
    first.ssh_password = "";
    settings::LauncherBundle bundle = site.bundle();
    bundle.feed_publish = {first, target("Second")};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    // The message ends with the newline of the log line, and the check below is for the end of the
    // line. So nothing may follow the entry for "First", which shows that "Second" added no
    // failure.
    std::string expected = fmt::format(
        "site-feeds sync: публикация на CDN: First / {}: First: ssh_password пуст — пропуск SFTP (игровой билд без "
        "ключей админки)\n",
        kAllFiles);
    std::string line = line_with(logs, "site-feeds sync: публикация на CDN: ");
    EXPECT_TRUE(line.ends_with(expected)) << line;
    EXPECT_NE(line.find("[WARN]"), std::string::npos) << line;
    EXPECT_EQ(testing::read_file_text(updater() / "home-hero-servers.json"), kExpectedServers);
    EXPECT_EQ(testing::read_file_text(updater() / "launcher-streams.json"), kExpectedStreams);
    EXPECT_TRUE(fs::exists(updater() / "site-feeds-meta.json"));
    expect_secret_kept(logs);
}

TEST_F(SiteFeedsSftp, UnwritableFolderGivesTheCreateFailure) {
    Site site;
    // Owned by root: the user can look but not write.
    fs::create_directories(sshd->home() / "locked");
    settings::LauncherBundle bundle = site.bundle();
    // The folder exists already, so making folders is not what fails; the error has to come from
    // creating the first file.
    bundle.feed_publish = {target("Test", "locked")};
    LogCapture logs;
    feeds_sync::sync_site_feeds(bundle, site.source());
    std::string line = line_with(logs, "site-feeds sync: публикация на CDN: ");
    // Names one file and not the whole list: by now the login has worked, so the failure belongs
    // to the file being written. The path in the message is the remote one, relative to the home
    // folder.
    EXPECT_NE(line.find("Test / home-hero-servers.json: sftp create locked/home-hero-servers.json: "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("permission denied"), std::string::npos) << line;
    expect_secret_kept(logs);
}

}  // namespace
}  // namespace vesnor
