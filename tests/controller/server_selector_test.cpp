/*
 * Exercises the choice of an update source end to end, with loopback HTTP and HTTPS servers
 * standing in for mirrors and DNS resolvers. The small builders at the top shape the settings and
 * canned replies, and most tests then read the outcome from several sides: the returned result,
 * the UI events, the captured log and the request counts on each server. The later groups go down
 * a layer, to DNS-over-HTTPS lookups and single probes that report through a channel, and then to
 * the path that tries a preferred server before the general selection. Several cases run on real
 * time and compare elapsed time with the deadlines of the code under test, so delays and deadlines
 * have to be changed together.
 */
#include "controller/server_selector.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/https_server.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

using testsupport::HttpReply;
using testsupport::HttpsTestServer;
using testsupport::HttpTestServer;
using namespace std::chrono_literals;

// Sets only the main address, the mirrors and the DNS override, leaving every other setting at its
// default. With just one argument the main address is the single candidate.
settings::Config config_for(std::string update_server_url, std::vector<std::string> mirrors = {},
                  std::string dns_override = {}) {
    settings::Config config;
    config.server.update_server_url = std::move(update_server_url);
    config.server.mirrors = std::move(mirrors);
    config.network.dns_override = std::move(dns_override);
    return config;
}

// Resolvers on loopback ports where nothing listens: no lookup ever leaves the machine.
controller::ServerSelectorSettings local_settings() {
    controller::ServerSelectorSettings settings;
    // Each call takes fresh ports, so DNS-over-HTTPS lookups made with these settings get a
    // refused connection rather than a slow timeout.
    settings.doh_primary_url = fmt::format("https://127.0.0.1:{}/dns-query", HttpTestServer::unused_port());
    settings.doh_secondary_url = fmt::format("https://127.0.0.1:{}/resolve", HttpTestServer::unused_port());
    return settings;
}


// Drains the receiver and keeps only the source announcements, dropping other event kinds. The
// events are consumed, so a second call on the same receiver would not see them again; tests that
// need both count and content store the result first.
std::vector<controller::ui::UpdateSourceReady> ready_events(base::rt::Receiver<controller::UiEvent>& events) {
    std::vector<controller::ui::UpdateSourceReady> out;
    while (auto e = events.try_receive()) {
        if (auto* ready = std::get_if<controller::ui::UpdateSourceReady>(&*e.value)) out.push_back(*ready);
    }
    return out;
}

// A default reply is what the probes accept as an answer; tests add a delay or a status to make it
// slower or unusable.
HttpReply ok() { return HttpReply{}; }

HttpReply not_found(std::chrono::milliseconds delay = 0ms) {
    HttpReply reply;
    reply.status = 404;
    reply.delay = delay;
    return reply;
}

// Adds up the paths a probe may ask for, so that zero means the server was left alone. A request
// to a path not listed here goes unnoticed, so a new probe path has to be added to the sum as
// well.
std::size_t total_requests(const HttpTestServer& server) {
    std::size_t n = server.request_count("/health") + server.request_count("/");
    for (const char* path : {"/game/interlude/current.json", "/game/classic/current.json", "/game/manifest.json",
                             "/manifest.json"}) {
        n += server.request_count(path);
    }
    return n;
}

// ---------------------------------------------------------------- candidates and clients

TEST(ServerSelectorTest, CandidatesKeepConfiguredOrderAndDropOnlyByteIdenticalRepeats) {
    const settings::Config config = config_for("https://a.net", {"https://b.net", "https://a.net", "https://a.net/", "", ""});
    EXPECT_EQ(controller::probe_candidates(config),
              (std::vector<std::string>{"https://a.net", "https://b.net", "https://a.net/", ""}));
    // An empty main address still yields one empty candidate, not an empty list.
    EXPECT_EQ(controller::probe_candidates(config_for("")), std::vector<std::string>{""});
}

TEST(ServerSelectorTest, ProbeClientTimeoutsAreClampedAndTheConfiguredProxyIsLeftOut) {
    // Each row gives the configured connect and read seconds, then the expected ones. Connect is
    // held to 2..5 and read to 3..6, so 0/0 rises to 2/3, 3/4 passes unchanged and 15/60 drops to
    // 5/6.
    const struct {
        std::uint64_t connect, read;
        long connect_s, read_s;
    } cases[] = {{0, 0, 2, 3}, {2, 3, 2, 3}, {3, 4, 3, 4}, {5, 6, 5, 6}, {15, 60, 5, 6}};
    for (const auto& c : cases) {
        settings::Config config;
        config.network.connect_timeout_sec = c.connect;
        config.network.read_timeout_sec = c.read;
        // A proxy has to be set here, or the check that the probe settings carry none would prove
        // nothing.
        config.network.proxy = "http://127.0.0.1:3128";
        const core::HttpSettings s = controller::probe_client_settings(config);
        EXPECT_EQ(s.connect_timeout.count(), c.connect_s) << c.connect;
        EXPECT_EQ(s.read_timeout.count(), c.read_s) << c.read;
        EXPECT_EQ(s.max_idle_per_host, 1u);
        EXPECT_TRUE(s.proxy.empty());
    }
}

// ---------------------------------------------------------------- selection

TEST(ServerSelectorTest, FirstServerToAnswerWinsAndIsAnnounced) {
    // The fast server is neither the main address nor the first mirror, so it can win only by
    // answering sooner. The gap between 50 ms and 900 ms leaves room for scheduling noise on a
    // busy machine.
    HttpTestServer slow, fast, slower;
    slow.serve("/health", HttpReply{.delay = 900ms});
    fast.serve("/health", HttpReply{.delay = 50ms});
    slower.serve("/health", HttpReply{.delay = 1500ms});
    const settings::UpdateMirrorList mirrors = {{"Slow", slow.base_url()}, {"Fast", fast.base_url()}, {"Slower", slower.base_url()}};
    auto [ui, events] = base::rt::channel<controller::UiEvent>();
    testing::LogCapture log;

    auto chosen = controller::select_fastest_server(config_for(slow.base_url(), {fast.base_url(), slower.base_url()}), mirrors,
                                        "en", ui, local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, fast.base_url());
    // The reply is held for 50 ms, so a smaller value would mean the time was not measured across
    // the whole request.
    EXPECT_GE(chosen->ping_ms, 50u);
    const auto ready = ready_events(events);
    ASSERT_EQ(ready.size(), 1u);
    // The label is the mirror list's name for the winning address, and the same ping figure has to
    // appear in the result, the event and the log line.
    EXPECT_EQ(ready[0], (controller::ui::UpdateSourceReady{chosen->ping_ms, "Fast"}));
    EXPECT_TRUE(log.contains(
        fmt::format("[INFO] Выбран сервер: Fast ({}, пинг {} ms)", fast.base_url(), chosen->ping_ms)));
}

TEST(ServerSelectorTest, NothingAnsweringGivesNoServerAfterTheDeadline) {
    HttpTestServer failing;
    failing.serve("/health", HttpReply{.status = 503});
    auto [ui, events] = base::rt::channel<controller::UiEvent>();
    testing::LogCapture log;
    const auto started = std::chrono::steady_clock::now();

    auto chosen = controller::select_fastest_server(config_for(HttpTestServer::refused_base(), {failing.base_url(), "file://server/share"}), {},
                                        "en", ui, local_settings());

    EXPECT_FALSE(chosen.has_value());
    // The refusal and the 503 come back without any added delay, yet the selection is expected to
    // last until its deadline before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, controller::kSelectionDeadline);
    EXPECT_TRUE(ready_events(events).empty());
    EXPECT_TRUE(log.contains("[WARN] Ни один сервер не ответил на probe"));
    // Shows that the 503 server was really asked, so the missing result comes from its reply and
    // not from a skipped candidate.
    EXPECT_GT(total_requests(failing), 0u);
}

// The folder is last in the list, behind a server that would answer, and still wins. It comes back
// exactly as configured, trailing slash included, with ping 0 and the label "Local".
TEST(ServerSelectorTest, LocalFolderAnywhereIsTakenWithoutAnyRequest) {
    testing::TempDir dir;
    HttpTestServer server;
    server.serve("/health", ok());
    const std::string folder = dir.path().string();
    auto [ui, events] = base::rt::channel<controller::UiEvent>();

    auto chosen = controller::select_fastest_server(config_for(server.base_url(), {HttpTestServer::refused_base(), folder + "/"}), {}, "en", ui,
                                        local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (controller::ServerProbeResult{folder + "/", 0}));
    EXPECT_EQ(ready_events(events), (std::vector<controller::ui::UpdateSourceReady>{{0, "Local"}}));
    EXPECT_EQ(total_requests(server), 0u);
}

TEST(ServerSelectorTest, WithoutSenderNothingIsSent) {
    HttpTestServer server;
    server.serve("/health", ok());
    // The sender is optional: with std::nullopt the selection still has to finish and return its
    // result.
    auto chosen = controller::select_fastest_server(config_for(server.base_url()), {}, "en", std::nullopt, local_settings());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, server.base_url());
}

TEST(ServerSelectorTest, BaseAddressAnswersWhenHealthIsMissing) {
    HttpTestServer server;
    // The 404 on "/health" is held back 1500 ms while "/" replies at once, so the ping shows which
    // request was timed.
    server.serve("/health", not_found(1500ms));
    server.serve("/", ok());

    auto chosen = controller::select_fastest_server(config_for(server.base_url()), {}, "en", std::nullopt, local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, server.base_url());
    EXPECT_LT(chosen->ping_ms, 1500u);  // the time of the base request alone
    const auto base = server.requests("/");
    // The count is left open because a single candidate is probed by more than one task, and each
    // may reach "/" before the selection ends.
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base[0].method, "HEAD");
    EXPECT_EQ(server.requests("/health").at(0).method, "HEAD");
    // An answer from the base address settles the probe, so the manifest paths are not tried.
    EXPECT_EQ(server.request_count("/game/interlude/current.json"), 0u);
}

TEST(ServerSelectorTest, ManifestProbeTimeIncludesEarlierUnansweredPaths) {
    HttpTestServer server;
    // The manifest paths are tried one after another on a single running clock: the 300 ms spent
    // on the interlude 404 counts towards the ping even though the classic path is the one that
    // answers.
    server.serve("/game/interlude/current.json", not_found(300ms));
    server.serve("/game/classic/current.json", HttpReply{.body = "{\"version\":\"1\"}"});

    auto chosen = controller::select_fastest_server(config_for(server.base_url()), {}, "en", std::nullopt, local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_GE(chosen->ping_ms, 300u);
    const auto classic = server.requests("/game/classic/current.json");
    ASSERT_FALSE(classic.empty());
    EXPECT_EQ(classic[0].method, "GET");
    // Asks for the first byte only, so the probe need not download the whole manifest.
    EXPECT_EQ(classic[0].header("Range"), "bytes=0-0");
    // These two paths come after the classic one and must stay untouched once it has answered.
    EXPECT_EQ(server.request_count("/game/manifest.json"), 0u);
    EXPECT_EQ(server.request_count("/manifest.json"), 0u);
}

TEST(ServerSelectorTest, CandidateWithTrailingSlashIsProbedWithoutItAndReturnedWithIt) {
    HttpTestServer server;
    server.serve("/health", ok());
    // Two slashes show that the whole run is trimmed. Removing just one would leave "//health" as
    // the request path, which the last check rules out. The returned address keeps both.
    const std::string configured = server.base_url() + "//";

    auto chosen = controller::select_fastest_server(config_for(configured), {}, "en", std::nullopt, local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, configured);
    EXPECT_GE(server.request_count("/health"), 1u);
    EXPECT_EQ(server.request_count("//health"), 0u);
}

TEST(ServerSelectorTest, ProbeTasksPerCandidateAndResolverSetting) {
    // Servers that never answer well: every task runs all of its requests, one "/health" each.
    HttpTestServer one, one_override, blank_override, two;
    const auto run = [](settings::Config config) {
        // Each selection finds no usable server and so waits out its deadline; running the four at
        // once costs about one deadline instead of four. The config is moved into the task, which
        // therefore does not depend on the caller's copy.
        return std::async(std::launch::async, [config = std::move(config)] {
            return controller::select_fastest_server(config, {}, "en", std::nullopt, local_settings());
        });
    };
    auto a = run(config_for(one.base_url(), {one.base_url()}));
    auto b = run(config_for(one_override.base_url(), {}, " 1.1.1.1 "));
    auto c = run(config_for(blank_override.base_url(), {}, " \t "));
    auto d = run(config_for(two.base_url(), {two.base_url(), two.base_url() + "/"}));
    // get() blocks until each selection has returned, so the counts below are read only after all
    // four.
    for (auto* selection : {&a, &b, &c, &d}) EXPECT_FALSE(selection->get().has_value());

    // The repeated address collapses into one candidate, which gets two tasks.
    EXPECT_EQ(one.request_count("/health"), 2u);
    // A DNS override adds a third task for the same single candidate. The next check shows that an
    // override of blanks and tabs counts as none and leaves two.
    EXPECT_EQ(one_override.request_count("/health"), 3u);
    EXPECT_EQ(blank_override.request_count("/health"), 2u);
    // The address with a slash is a second candidate, though it is probed at the same paths. Two
    // candidates give six tasks here, not the four that doubling the single-candidate count would
    // suggest.
    EXPECT_EQ(two.request_count("/health"), 6u);
    // Matches the "/health" count, so every task went on to the manifest paths after the earlier
    // requests failed.
    EXPECT_EQ(two.request_count("/manifest.json"), 6u);
}

// ---------------------------------------------------------------- DNS over HTTPS

HttpReply dns_answer(std::string body) {
    return HttpReply{.body = std::move(body), .headers = {{"Content-Type", "application/dns-json"}}};
}

// Gives each test its own HTTPS resolver, since GoogleTest builds a new fixture object per test,
// along with clients that accept its certificate.
class DohTest : public ::testing::Test {
protected:
    // Trusts the fixture server's own authority through ca_file; without it the TLS handshake
    // fails, as the transport failure test shows. Callers that dereference the returned temporary
    // are fine within one expression, because it lives until the end of that expression.
    std::shared_ptr<const core::HttpClient> resolver_client() {
        core::HttpSettings settings;
        settings.ca_file = doh_.ca_file().string();
        return std::make_shared<const core::HttpClient>(settings);
    }

    HttpsTestServer doh_;
};

TEST_F(DohTest, ARecordsInAnswerOrderAfterACname) {
    // Type 5 is a CNAME and type 1 an A record. The CNAME is passed over, and the A records count
    // although they carry the alias target's name and not the one asked for. Their order is kept.
    doh_.serve("/dns-query", dns_answer(R"({"Status":0,"Answer":[
        {"name":"mirror.test.","type":5,"TTL":60,"data":"cdn.mirror.test."},
        {"name":"cdn.mirror.test.","type":1,"TTL":60,"data":"10.1.2.3"},
        {"name":"cdn.mirror.test.","type":1,"TTL":60,"data":"127.0.0.1"}]})"));

    auto addresses = controller::doh_resolve(doh_.url("/dns-query"), "mirror.test", *resolver_client());

    ASSERT_TRUE(addresses.ok()) << addresses.error().chain();
    EXPECT_EQ(*addresses, (std::vector<std::string>{"10.1.2.3", "127.0.0.1"}));
    const auto requests = doh_.requests("/dns-query");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query_value("name"), "mirror.test");
    EXPECT_EQ(requests[0].query_value("type"), "A");
    EXPECT_EQ(requests[0].header("Accept"), "application/dns-json");
}

TEST_F(DohTest, UnusableRecordsAreSkipped) {
    // Every entry but the last fails for its own reason: not an object, type given as a string, an
    // IPv6 address, leading zeros, too few octets, an octet above 255, no data, or an AAAA type.
    // The last one passes because 1.0 equals 1 as a number.
    doh_.serve("/dns-query", dns_answer(R"({"Answer":[
        "127.0.0.9", {"type":"1","data":"127.0.0.8"}, {"type":1,"data":"::1"}, {"type":1,"data":"127.0.0.007"},
        {"type":1,"data":"127.000.000.1"}, {"type":1,"data":"1.2.3"}, {"type":1,"data":"256.1.1.1"},
        {"type":1}, {"type":28,"data":"127.0.0.5"}, {"type":1.0,"data":"127.0.0.4"}]})"));

    auto addresses = controller::doh_resolve(doh_.url("/dns-query"), "mirror.test", *resolver_client());

    ASSERT_TRUE(addresses.ok()) << addresses.error().chain();
    EXPECT_EQ(*addresses, std::vector<std::string>{"127.0.0.4"});
}

TEST_F(DohTest, NoARecordFallsBackToTheSystemLookup) {
    // What "localhost" resolves to depends on the machine, so the expected list is looked up first
    // instead of being written out.
    const auto system = core::lookup_host("localhost");
    ASSERT_TRUE(system.ok()) << system.error().chain();
    // All four bodies are valid JSON but hold no usable A record: an AAAA record only, no Answer
    // at all, an Answer that is not an array, and a top level that is not an object.
    const std::string bodies[] = {
        R"({"Status":0,"Answer":[{"name":"localhost.","type":28,"TTL":60,"data":"::1"}]})",
        R"({"Status":3})",
        R"({"Answer":{}})",
        R"([1,2])",
    };
    for (const auto& body : bodies) {
        doh_.serve("/dns-query", dns_answer(body));
        auto addresses = controller::doh_resolve(doh_.url("/dns-query"), "localhost", *resolver_client());
        ASSERT_TRUE(addresses.ok()) << body << ": " << addresses.error().chain();
        EXPECT_EQ(*addresses, *system) << body;
    }
    // An IP literal gives itself.
    doh_.serve("/dns-query", dns_answer("{}"));
    auto literal = controller::doh_resolve(doh_.url("/dns-query"), "127.0.0.3", *resolver_client());
    ASSERT_TRUE(literal.ok());
    EXPECT_EQ(*literal, std::vector<std::string>{"127.0.0.3"});
}

TEST_F(DohTest, BodyOfAnyStatusIsReadAndNonJsonFails) {
    // The HTTP status is not consulted: a 500 whose body holds a usable record still resolves. A
    // body that cannot be parsed as JSON is an error instead.
    doh_.serve("/dns-query", HttpReply{.status = 500, .body = R"({"Answer":[{"type":1,"data":"127.0.0.1"}]})"});
    auto addresses = controller::doh_resolve(doh_.url("/dns-query"), "mirror.test", *resolver_client());
    ASSERT_TRUE(addresses.ok());
    EXPECT_EQ(*addresses, std::vector<std::string>{"127.0.0.1"});

    doh_.serve("/dns-query", dns_answer("<html>busy</html>"));
    EXPECT_FALSE(controller::doh_resolve(doh_.url("/dns-query"), "mirror.test", *resolver_client()).ok());
}

TEST_F(DohTest, TransportFailureIsTheLookupError) {
    // Without the test authority the certificate is refused.
    doh_.serve("/dns-query", dns_answer(R"({"Answer":[{"type":1,"data":"127.0.0.1"}]})"));
    auto untrusted = controller::doh_resolve(doh_.url("/dns-query"), "mirror.test", core::HttpClient());
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().chain().find("invalid peer certificate"), std::string::npos);

    // This client does trust the test authority, so the refused connection is the only thing left
    // to fail, and its text has to survive in the error chain.
    auto refused = controller::doh_resolve(fmt::format("https://127.0.0.1:{}/dns-query", HttpTestServer::unused_port()),
                               "mirror.test", *resolver_client());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().chain().find("connection refused"), std::string::npos);
}

TEST_F(DohTest, ProbeReachesAMadeUpHostThroughTheResolver) {
    HttpTestServer mirror;
    mirror.serve("/health", ok());
    doh_.serve("/dns-query", dns_answer(R"({"Answer":[{"name":"mirror.test.","type":1,"data":"127.0.0.1"}]})"));
    auto resolver = controller::DohResolver::create(doh_.url("/dns-query"), doh_.ca_file().string());
    core::HttpSettings settings = controller::probe_client_settings(settings::Config{});
    // The resolver is captured by value, so the hook holds its own handle on it for as long as the
    // client keeps the hook.
    settings.resolver = [resolver](const std::string& host) { return resolver->resolve_host(host); };
    auto client = std::make_shared<const core::HttpClient>(settings);
    const std::string url = fmt::format("http://mirror.test:{}/", mirror.port());

    auto [reports, received] = base::rt::channel<controller::ProbeReport>();
    // The sender is moved into the probe, which gives it up on finishing. After the single report
    // the channel must therefore read Closed; a copy of the sender kept here would hold it open.
    controller::probe_update_server(url, client, std::move(reports), controller::ProbeStopFlag());

    auto report = received.try_receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report.value->url, url);
    EXPECT_EQ(received.try_receive().status, base::rt::RecvStatus::Closed);
    const auto health = mirror.requests("/health");
    ASSERT_EQ(health.size(), 1u);
    // Only the connection uses the resolved 127.0.0.1. The Host header keeps the made-up name and
    // the port from the address, which name-based virtual hosts rely on.
    EXPECT_EQ(health[0].header("Host"), fmt::format("mirror.test:{}", mirror.port()));
    EXPECT_EQ(doh_.requests("/dns-query").at(0).query_value("name"), "mirror.test");
}

TEST_F(DohTest, FailedLookupMeansNoAnswerFromThatVariant) {
    HttpTestServer mirror;
    mirror.serve("/health", ok());
    doh_.serve("/dns-query", HttpReply{.body = "not json"});
    auto resolver = controller::DohResolver::create(doh_.url("/dns-query"), doh_.ca_file().string());
    core::HttpSettings settings = controller::probe_client_settings(settings::Config{});
    settings.resolver = [resolver](const std::string& host) { return resolver->resolve_host(host); };

    auto [reports, received] = base::rt::channel<controller::ProbeReport>();
    controller::probe_update_server(fmt::format("http://mirror.test:{}", mirror.port()), std::make_shared<const core::HttpClient>(settings),
                        std::move(reports), controller::ProbeStopFlag());

    // A failed lookup sends no report of its own; the receiver learns of it only from the closed
    // channel. The mirror would have answered, so its zero count shows that the name was not
    // resolved in some other way.
    EXPECT_EQ(received.try_receive().status, base::rt::RecvStatus::Closed);
    EXPECT_EQ(mirror.request_count("/health"), 0u);
}

TEST(ProbeTest, StopFlagEndsTheProbeBeforeAnyRequest) {
    HttpTestServer server;
    server.serve("/health", ok());
    controller::ProbeStopFlag stop;
    // Set before the call, so the probe has to check the flag ahead of its first request. It then
    // returns without a report and its sender is dropped, which closes the channel.
    stop.set();
    auto [reports, received] = base::rt::channel<controller::ProbeReport>();
    controller::probe_update_server(server.base_url(), std::make_shared<const core::HttpClient>(), std::move(reports), stop);
    EXPECT_EQ(received.try_receive().status, base::rt::RecvStatus::Closed);
    EXPECT_EQ(total_requests(server), 0u);
}

// ---------------------------------------------------------------- preferred server

// A chosen source that does not answer is probed again, 2 s later, then 4 s, until it does.
TEST(AwaitSourceTest, SourceIsProbedAgainUntilItAnswers) {
    HttpTestServer server;
    // Two failed rounds and a good one make three probes with two waits between them, 2 s and 4 s.
    // The waits are read from the manual clock, and each round asks "/health" once.
    server.serve_sequence("/health", {not_found(), not_found(), ok()});
    base::rt::ManualClock clock;
    const controller::AwaitedSource answer = controller::await_update_source(config_for(server.base_url()), server.base_url(), clock);
    EXPECT_EQ(answer.probes, 3u);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s}));
    EXPECT_EQ(server.request_count("/health"), 3u);

    testing::TempDir dir;
    EXPECT_EQ(controller::await_update_source(config_for(server.base_url()), dir.path().string(), clock), (controller::AwaitedSource{0, 1}));
    EXPECT_EQ(server.request_count("/health"), 3u) << "a local folder is not probed";
}

TEST(PreferredServerTest, AnsweringPreferredServerIsTakenTrimmedWithPingZero) {
    HttpTestServer preferred, other;
    // The preferred server is the slower of the two, yet it is taken because it is asked alone.
    // Its ping is reported as 0 despite the 100 ms delay, so that value is fixed and not a
    // measurement.
    preferred.serve("/health", HttpReply{.delay = 100ms});
    other.serve("/health", ok());
    auto [ui, events] = base::rt::channel<controller::UiEvent>();
    const settings::UpdateMirrorList mirrors = {{"Preferred", preferred.base_url()}};

    // Spaces and the trailing slash are removed before the address is looked up in the allowed
    // list, and the trimmed form is what comes back.
    auto chosen = controller::check_preferred_server(" " + preferred.base_url() + "/ ", {other.base_url(), preferred.base_url()},
                                         config_for(other.base_url()), mirrors, "en", ui, local_settings());

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (controller::ServerProbeResult{preferred.base_url(), 0}));
    EXPECT_EQ(ready_events(events), (std::vector<controller::ui::UpdateSourceReady>{{0, "Preferred"}}));
    EXPECT_EQ(preferred.request_count("/health"), 1u);
    EXPECT_EQ(total_requests(other), 0u);
}

TEST(PreferredServerTest, LocalPreferredFolderIsTakenAtOnce) {
    testing::TempDir dir;
    HttpTestServer other;
    const std::string folder = dir.path().string();
    // The allowed list holds the folder with a slash and the preference lacks it, so the match has
    // to ignore trailing slashes. The result follows the preference, not the list entry.
    auto chosen = controller::check_preferred_server(folder, {folder + "/"}, config_for(other.base_url()), {}, "en", std::nullopt,
                                         local_settings());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (controller::ServerProbeResult{folder, 0}));
    EXPECT_EQ(total_requests(other), 0u);
}

TEST(PreferredServerTest, UnlistedOrEmptyPreferredGoesStraightToTheSelection) {
    HttpTestServer preferred, other;
    preferred.serve("/health", ok());
    other.serve("/health", ok());
    testing::LogCapture log;
    // The first value would answer but is not in the allowed list; the second trims down to
    // nothing. Neither may be contacted or mentioned in the log as an unavailable preferred
    // server.
    for (const std::string& wanted : {preferred.base_url(), std::string(" / ")}) {
        auto chosen = controller::check_preferred_server(wanted, {other.base_url()}, config_for(other.base_url()), {}, "en",
                                             std::nullopt, local_settings());
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->url, other.base_url());
    }
    EXPECT_EQ(total_requests(preferred), 0u);
    EXPECT_FALSE(log.contains("Preferred"));
}

TEST(PreferredServerTest, RefusedPreferredServerWarnsAndSelectsAtOnce) {
    HttpTestServer other;
    other.serve("/health", ok());
    const std::string preferred = HttpTestServer::refused_base();
    auto [ui, events] = base::rt::channel<controller::UiEvent>();
    testing::LogCapture log;
    const auto started = std::chrono::steady_clock::now();

    // The trailing slash is passed on purpose: the warning below has to show the trimmed address.
    auto chosen = controller::check_preferred_server(preferred + "/", {preferred}, config_for(other.base_url()), {}, "en", ui,
                                         local_settings());

    // The probe's channel closes when its requests are refused, well before the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, controller::kPreferredDeadline);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, other.base_url());
    EXPECT_TRUE(log.contains(
        fmt::format("[WARN] Preferred сервер недоступен ({}), переходим к автовыбору", preferred)));
    const auto ready = ready_events(events);
    ASSERT_EQ(ready.size(), 1u);
    // No mirror names are given, so the label falls back to the host of the chosen address,
    // without scheme or port. Only the server finally chosen is announced.
    EXPECT_EQ(ready[0].label, "127.0.0.1");
}

TEST(PreferredServerTest, SilentPreferredServerIsGivenUpAfterTheDeadline) {
    HttpTestServer silent, other;
    // Both "/health" and "/" are held back, as a prompt answer from either would make the server
    // count as available. The delay has to stay longer than kPreferredDeadline for the test to
    // mean anything.
    silent.serve("/health", HttpReply{.delay = 5000ms});
    silent.serve("/", HttpReply{.delay = 5000ms});
    other.serve("/health", ok());
    testing::LogCapture log;
    const auto started = std::chrono::steady_clock::now();

    auto chosen = controller::check_preferred_server(silent.base_url(), {silent.base_url()}, config_for(other.base_url()), {},
                                         "en", std::nullopt, local_settings());

    // Unlike a refused connection, silence gives no early sign of failure, so the full deadline
    // passes before the general selection starts.
    EXPECT_GE(std::chrono::steady_clock::now() - started, controller::kPreferredDeadline);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->url, other.base_url());
    EXPECT_TRUE(log.contains("Preferred сервер недоступен"));
    silent.stop();
}

}  // namespace
}  // namespace vesnor
