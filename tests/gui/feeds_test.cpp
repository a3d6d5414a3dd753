/*
 * Exercises the news, changelog and streams feeds from address building to the patch applied to
 * the page. A local HTTP server plays good, failing, slow and oversized sources, and captured log
 * lines show which problems are reported. A load tries its sources, then posts one result tagged
 * with a generation number, whether or not anything arrived. The receiver passes that number to a
 * gate that turns away results older than one already accepted, so loads may finish in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"
#include "gui/feeds.hpp"
#include "gui/page_patch.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;
using vesnor::testsupport::body_reply;
using vesnor::testsupport::HttpReply;
using vesnor::testsupport::HttpTestServer;

namespace {

// Points the last-resort streams address at the test server, so a reload that falls back stays on
// this machine.
FeedOptions local_options(const HttpTestServer& server) {
    FeedOptions options;
    options.site_streams = server.url("/api/launcher-streams");
    return options;
}

}  // namespace

TEST(FeedSources, UpdateBasesAndStreamSources) {
    settings::LauncherBundle b;
    b.update_server_url = " https://cdn.example/ ";
    b.mirrors = {"https://m1.example", "https://cdn.example"};
    b.launcher_streams_url = " https://streams.example/list.json/ ";
    // Only scheme and host are taken from this address: port 8443, the path, the query and the
    // fragment are all dropped before the streams path is added.
    b.home_hero_servers_url = "https://hero.example:8443/ru/api/home-hero-servers?x=1#y";
    b.site_url = "https://site.example/";
    // The chosen source comes first, trimmed of spaces and both slashes. The update server and the
    // second mirror then reduce to the same text and are skipped, leaving two bases.
    auto bases = feed_update_bases(" https://cdn.example// ", b);
    EXPECT_EQ(bases, (std::vector<std::string>{"https://cdn.example", "https://m1.example"}));
    EXPECT_EQ(stream_sources(bases, b),
              (std::vector<std::string>{"https://cdn.example/updater/launcher-streams.json",
                                        "https://m1.example/updater/launcher-streams.json",
                                        "https://streams.example/list.json", "https://hero.example/api/launcher-streams",
                                        "https://site.example/api/launcher-streams",
                                        "https://vesnor.net/api/launcher-streams"}));
    settings::LauncherBundle empty;
    empty.site_url = "";
    EXPECT_EQ(stream_sources({}, empty), (std::vector<std::string>{"https://vesnor.net/api/launcher-streams"}));
}

TEST(FeedFetch, GoodBrokenMissingSlowAndOversize) {
    HttpTestServer server;
    FeedOptions options = local_options(server);
    // Far below the 3000 ms delay of the slow reply. The two 8 MiB bodies are fetched with fresh
    // options instead, so their outcome rests on size and not on this short timeout.
    options.timeout = std::chrono::milliseconds(300);
    server.serve("/good", body_reply(R"({"items":[1]})"));
    server.serve("/array", body_reply("[1,2]"));
    server.serve("/broken", body_reply("{nope"));
    server.serve("/missing", body_reply("", 404));
    HttpReply slow = body_reply("{}");
    slow.delay = std::chrono::milliseconds(3000);
    server.serve("/slow", slow);
    // The brackets bring this to 8 MiB plus 2 bytes, just over the default limit, while the next
    // body is exactly 8 MiB and must pass. Both are valid JSON, so only the size decides.
    server.serve("/big", body_reply("[" + std::string(8 * 1024 * 1024, ' ') + "]"));
    server.serve("/limit", body_reply("[" + std::string(8 * 1024 * 1024 - 2, ' ') + "]"));
    // Sends 3002 bytes in pieces of 500. Under the limit of 1000 set further down, the third piece
    // crosses it at 1500, long before the timeout could matter.
    HttpReply trickle = body_reply("[" + std::string(3000, ' ') + "]");
    trickle.chunk_size = 500;
    trickle.chunk_interval = std::chrono::milliseconds(1);
    server.serve("/trickle", trickle);

    vt::LogCapture log;
    EXPECT_EQ(fetch_json_feed(server.url("/good"), options), base::json::parse(R"({"items":[1]})").value());
    EXPECT_EQ(fetch_json_feed(server.url("/array"), options), base::json::Value::array({1, 2}));
    EXPECT_FALSE(fetch_json_feed(server.url("/broken"), options));
    EXPECT_FALSE(fetch_json_feed(server.url("/missing"), options));
    EXPECT_FALSE(fetch_json_feed(server.url("/slow"), options));
    EXPECT_FALSE(fetch_json_feed(server.url("/big"), local_options(server)));
    EXPECT_TRUE(fetch_json_feed(server.url("/limit"), local_options(server)));
    options.max_body = 1000;
    EXPECT_FALSE(fetch_json_feed(server.url("/trickle"), options));
    EXPECT_FALSE(fetch_json_feed("http://127.0.0.1:" + std::to_string(HttpTestServer::unused_port()) + "/x", options));

    EXPECT_TRUE(log.contains("JSON feed: " + server.url("/missing") + " — HTTP 404 Not Found"));
    EXPECT_TRUE(log.contains("JSON feed: не удалось разобрать JSON с " + server.url("/broken") + ": "));
    // Only status and JSON failures are logged.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(FeedLoad, FirstLoadTriesStreamSourcesInOrder) {
    HttpTestServer server;
    server.serve("/news", body_reply(R"({"n":1})"));
    server.serve("/s1", body_reply("", 500));
    server.serve("/s2", body_reply(R"({"s":2})"));
    server.serve("/s3", body_reply(R"({"s":3})"));
    vt::LogCapture log;
    std::vector<FeedsLoaded> posted;
    // Despite its name the call has posted by the time it returns, so posted can be read at once
    // without a lock. The blank changelog address and the blank first streams source are skipped,
    // the second source fails with 500, and the third ends the search.
    load_feeds_thread([&](FeedsLoaded l) { posted.push_back(std::move(l)); }, 7, server.url("/news"), "   ",
                      {" ", server.url("/s1"), server.url("/s2"), server.url("/s3")}, local_options(server));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].generation, 7u);
    // The script does nothing while window.LauncherUI is not there yet. A feed that was not loaded
    // is sent as null, so the patch still has all three keys.
    EXPECT_EQ(apply_patch_when_ready_script(feeds_patch(posted[0])),
              R"(window.LauncherUI && window.LauncherUI.applyPatch({"changelogFeedData":null,"newsFeedData":{"n":1},)"
              R"("streamsFeedData":{"s":2}});)");
    EXPECT_EQ(server.request_count("/s3"), 0u);
    EXPECT_TRUE(log.contains("Новости: запрос " + server.url("/news")));
    EXPECT_FALSE(log.contains("Change log: запрос"));
    EXPECT_TRUE(log.contains("JSON feed: " + server.url("/s1") + " — HTTP 500 Internal Server Error"));
    EXPECT_TRUE(log.contains("Стримы: загружено с " + server.url("/s2")));
}

TEST(FeedLoad, NoStreamSourceAnswers) {
    HttpTestServer server;
    vt::LogCapture log;
    std::vector<FeedsLoaded> posted;
    // A result is posted even when nothing could be loaded, with every feed null.
    load_feeds_thread([&](FeedsLoaded l) { posted.push_back(std::move(l)); }, 1, "", "", {server.url("/none")},
                      local_options(server));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(base::json::write_compact(feeds_patch(posted[0])),
              R"({"changelogFeedData":null,"newsFeedData":null,"streamsFeedData":null})");
    EXPECT_TRUE(log.contains("Стримы: ни один источник не ответил"));
}

TEST(FeedLoad, ReloadFallsBackToSiteStreams) {
    HttpTestServer server;
    server.serve("/b/updater/news.json", body_reply("[\"news\"]"));
    server.serve("/b/updater/changelog.json", body_reply("[\"log\"]"));
    server.serve("/api/launcher-streams", body_reply("[\"site\"]"));
    vt::LogCapture log;
    std::vector<FeedsLoaded> posted;
    // All three addresses are built from the new base; the server has no streams file there, so
    // the site address from the options supplies that feed.
    reload_feeds_after_mirror_switch([&](FeedsLoaded l) { posted.push_back(std::move(l)); }, 3, server.url("/b"),
                                     local_options(server));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(base::json::write_compact(feeds_patch(posted[0])),
              R"({"changelogFeedData":["log"],"newsFeedData":["news"],"streamsFeedData":["site"]})");
    EXPECT_EQ(server.request_count("/b/updater/launcher-streams.json"), 1u);
    EXPECT_TRUE(log.contains("Новости: повторный запрос после смены зеркала " + server.url("/b/updater/news.json")));
}

// A slow load for an earlier source arrives after the load for the later
// source and must not replace its feeds, whatever order they arrive in.
TEST(FeedLoad, OlderLoadNeverOverwritesNewer) {
    HttpTestServer server;
    HttpReply slow = body_reply(R"("old")");
    slow.delay = std::chrono::milliseconds(400);
    server.serve("/old/updater/news.json", slow);
    server.serve("/new/updater/news.json", body_reply(R"("new")"));
    auto channel = base::rt::channel<FeedsLoaded>();
    FeedGenerations generations;
    FeedOptions options = local_options(server);
    // Numbers are drawn in the order the sources were chosen, before either load starts, because
    // they and not the arrival times decide which result wins.
    const std::uint64_t old_gen = generations.next();
    const std::uint64_t new_gen = generations.next();
    auto post = [tx = channel.first](FeedsLoaded l) { tx.send(std::move(l)); };
    // The thread uses locals by reference, so it must be joined before they go out of scope.
    std::thread old_load([&] { reload_feeds_after_mirror_switch(post, old_gen, server.url("/old"), options); });
    reload_feeds_after_mirror_switch(post, new_gen, server.url("/new"), options);
    old_load.join();

    std::vector<std::string> applied;
    // Each load posts exactly once, so two blocking receives take everything.
    for (int i = 0; i < 2; ++i) {
        auto loaded = channel.second.receive();
        ASSERT_TRUE(loaded);
        if (generations.accept(loaded->generation)) applied.push_back(loaded->news.value_or(nullptr).dump());
    }
    ASSERT_FALSE(applied.empty());
    // If the new result arrives first, the old one is refused and only one entry is applied; if
    // the old one arrives first, both are applied with the new one last. The quotes belong to the
    // dumped JSON string.
    EXPECT_EQ(applied.back(), R"("new")");
    EXPECT_LE(applied.size(), 2u);
}

TEST(FeedLoad, GenerationsAcceptOnlyTheNewest) {
    FeedGenerations g;
    auto a = g.next(), b = g.next(), c = g.next();
    // The gate compares with the highest number accepted so far, not the highest handed out: b
    // passes although c already exists, then a is refused as lower. An equal number passes again,
    // and once c is in, b is refused too.
    EXPECT_TRUE(g.accept(b));
    EXPECT_FALSE(g.accept(a));
    EXPECT_TRUE(g.accept(b));  // the same load again (never happens) is harmless
    EXPECT_TRUE(g.accept(c));
    EXPECT_FALSE(g.accept(b));
}
