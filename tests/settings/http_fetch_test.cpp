/*
 * Checks how a small file is fetched over HTTP: the length of each back-off, the one-line form of
 * an error chain, and which failures earn another attempt. A refused connection and a read timeout
 * are retried, while a status outside success or a body that breaks off ends the call at its first
 * attempt. Apart from the abort test, the fetches take a ManualClock, whose list of sleeps shows
 * how often and how long the code backed off without real waiting.
 */
#include "settings/http_fetch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/http_server.hpp"
#include "support/test_files.hpp"

using namespace vesnor;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using vesnor::testing::LogCapture;

namespace {

// A wall time whose nanosecond part ends in the given three digits.
base::rt::WallTime wall_with_nanos(std::int64_t nanos_part) {
    // The cast goes to the clock's own tick. A tick coarser than a nanosecond would lose the last
    // digits, on which the delays below depend.
    return base::rt::WallTime(std::chrono::duration_cast<base::rt::WallTime::duration>(std::chrono::seconds(1'700'000'000) +
                                                                           std::chrono::nanoseconds(nanos_part)));
}

core::HttpClient test_client() {
    core::HttpSettings s;
    s.connect_timeout = 5s;
    s.read_timeout = 5s;
    return core::HttpClient(s);
}

}  // namespace

// The delay is min(2^(failed - 1), 30) seconds times 0.75 + (nanoseconds mod 1000) / 2000. For
// four failures at 999 that is 8000 ms * 1.2495 = 9996 ms. The factor is applied after the cap, so
// a wait may exceed 30 s, up to 37485 ms. Zero failures need their own care, since 0 - 1 wraps
// around in an unsigned count.
TEST(RetryDelay, DoublesFromOneSecondUpToThirtyTimesTheClockFactor) {
    struct Case {
        std::uint32_t failed;
        std::int64_t nanos;  // into the wall clock's second
        std::chrono::milliseconds delay;
    } cases[] = {
        {1, 500, 1000ms},          // factor 1
        {2, 500, 2000ms},
        {3, 500, 4000ms},
        {4, 500, 8000ms},
        {5, 500, 16000ms},
        {6, 500, 30000ms},         // 32 s, held at 30
        {7, 500, 30000ms},
        {1, 0, 750ms},             // factor 0.75, the smallest
        {4, 0, 6000ms},
        {7, 0, 22500ms},
        {1, 999, 1249ms},          // factor 1.2495, truncated to whole milliseconds
        {4, 999, 9996ms},
        {7, 999, 37485ms},         // the cap comes before the factor
        {3, 250, 3500ms},
        {2, 123'456'250, 1750ms},  // only the last three digits count: 250 gives 0.875
        {1, 1000, 750ms},
        {0, 500, 1000ms},          // no failure yet waits as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::retry_delay(c.failed, wall_with_nanos(c.nanos)), c.delay) << c.failed << " " << c.nanos;
    }
    // A clock before 1970 gives the factor's lowest value.
    const base::rt::WallTime before_1970{std::chrono::seconds(-5) + std::chrono::nanoseconds(500)};
    // Five seconds before 1970 plus 500 ns is a negative count, whose remainder by 1000 is -500 in
    // C++. Used as it is, that would give a factor of 0.5; a remainder made positive would give
    // 1.0. The expected 750 ms rules out both.
    EXPECT_EQ(settings::retry_delay(1, before_1970), 750ms);
}

// A cause is left out when the text before it already ends with that cause, and the walk then goes
// on: "inner" is skipped after "outer: inner", yet "root" is still added.
TEST(FormatErrorChain, JoinsCausesAndSkipsARepeatedTail) {
    EXPECT_EQ(settings::format_error_chain(base::Error("alone")), "alone");
    EXPECT_EQ(settings::format_error_chain(base::Error("outer", base::Error("inner"))), "outer → inner");
    EXPECT_EQ(settings::format_error_chain(base::Error("outer: inner", base::Error("inner", base::Error("root")))), "outer: inner → root");
    EXPECT_EQ(settings::format_error_chain(base::Error("a", base::Error("b", base::Error("b")))), "a → b");
    EXPECT_EQ(settings::format_error_chain(base::Error("a", base::Error("x", base::Error("a")))), "a → x → a");  // only the tail counts
}

TEST(HttpGetBytes, ReturnsTheBodyOfASuccessfulAnswer) {
    HttpTestServer server;
    server.serve("/current.json", HttpReply{.body = "{\"manifest\":\"m.json\"}"});
    core::HttpClient client = test_client();
    base::rt::ManualClock clock;
    auto r = settings::http_get_bytes(client, server.url("/current.json"), settings::kReleaseManifestBodyLimit, clock);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, "{\"manifest\":\"m.json\"}");
    auto seen = server.requests("/current.json");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("Range").has_value());
    EXPECT_TRUE(clock.sleeps().empty());
}

// An answer with a bad status is a successful call without a value, so a caller can tell "the
// server said no" from "the network failed", which is an error.
TEST(HttpGetBytes, StatusOutsideSuccessGivesNothingAtOnce) {
    HttpTestServer server;
    server.serve("/broken", HttpReply{.status = 500, .body = "oops"});
    core::HttpClient client = test_client();
    for (const char* path : {"/broken", "/missing"}) {
        base::rt::ManualClock clock;
        auto r = settings::http_get_bytes(client, server.url(path), settings::kReleaseManifestBodyLimit, clock);
        ASSERT_TRUE(r.ok()) << path;
        EXPECT_FALSE(r->has_value()) << path;
        EXPECT_EQ(server.request_count(path), 1u) << path;
        EXPECT_TRUE(clock.sleeps().empty()) << path;
    }
}

// Five attempts have four waits between them, and no wait follows the last failure. The start of
// the message is compared exactly; of the cause after the arrow just the words "connection
// refused" are looked for.
TEST(HttpGetBytes, RefusedFiveTimesWaitsFourBackOffsThenGivesUp) {
    const int port = HttpTestServer::unused_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/game/interlude/current.json";
    core::HttpClient client = test_client();
    base::rt::ManualClock clock(wall_with_nanos(500));  // spread factor exactly 1
    LogCapture logs;

    auto r = settings::http_get_bytes(client, url, settings::kReleaseManifestBodyLimit, clock);
    ASSERT_FALSE(r.ok());
    const std::string text = r.error().message();
    EXPECT_EQ(text.rfind("сеть недоступна: error sending request for url (" + url + ") → ", 0), 0u) << text;
    EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
    // The wall clock moves with each virtual sleep, so each delay has its own spread; all are whole seconds here.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1000ms, 2000ms, 4000ms, 8000ms}));
    EXPECT_TRUE(logs.lines().empty());  // the retries write no log line
}

TEST(HttpGetBytes, ServerThatComesUpDuringTheBackOffIsReached) {
    const int port = HttpTestServer::unused_port();
    // Kept outside the callback so that the server stays up after the sleep returns, for the third
    // attempt and for the request count at the end.
    std::unique_ptr<HttpTestServer> server;
    base::rt::ManualClock clock;
    clock.on_sleep([&](std::size_t index) {
        if (index == 1) {  // during the second wait
            server = std::make_unique<HttpTestServer>(port);
            server->serve("/m", HttpReply{.body = "manifest"});
        }
    });
    core::HttpClient client = test_client();
    auto r = settings::http_get_bytes(client, "http://127.0.0.1:" + std::to_string(port) + "/m", settings::kReleaseManifestBodyLimit, clock);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->value_or(""), "manifest");
    EXPECT_EQ(clock.sleeps().size(), 2u);
    EXPECT_EQ(server->request_count("/m"), 1u);
}

TEST(HttpGetBytes, NoResponseWithinTheReadTimeoutIsRetried) {
    HttpTestServer server;
    // The first answer is held for 10 s against a read timeout of 1 s. The timeout runs in real
    // time, unlike the back-off. Two requests on the server show that a request is repeated even
    // though the server had already received it.
    server.serve_sequence("/slow", {HttpReply{.body = "late", .delay = 10s}, HttpReply{.body = "prompt"}});
    core::HttpSettings s;
    s.read_timeout = 1s;
    core::HttpClient client(s);
    base::rt::ManualClock clock;
    auto r = settings::http_get_bytes(client, server.url("/slow"), settings::kReleaseManifestBodyLimit, clock);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->value_or(""), "prompt");
    EXPECT_EQ(server.request_count("/slow"), 2u);
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST(HttpGetBytes, BodyThatBreaksOffFailsWithoutAnotherAttempt) {
    HttpTestServer server;
    // The connection closes after 2500 of 10000 bytes. By then the response has begun, and a
    // failure past that point is reported instead of retried.
    server.serve("/manifest", HttpReply{.body = std::string(10'000, 'x'), .cut_after = 2500});
    core::HttpClient client = test_client();
    base::rt::ManualClock clock;
    auto r = settings::http_get_bytes(client, server.url("/manifest"), settings::kReleaseManifestBodyLimit, clock);
    ASSERT_FALSE(r.ok());
    const std::string text = r.error().message();
    EXPECT_EQ(text.rfind("error reading response body for url (" + server.url("/manifest") + ") → ", 0), 0u) << text;
    EXPECT_NE(base::text::to_lower_ascii(text).find("unexpected eof"), std::string::npos) << text;
    EXPECT_EQ(server.request_count("/manifest"), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(HttpGetBytes, AnAbortedJobStopsInItsBackOff) {
    const int port = HttpTestServer::unused_port();
    core::HttpClient client = test_client();
    base::rt::Runtime runtime;
    auto job = runtime.spawn([&client, port] {
        // Real back-off delays: only the abort can end this soon.
        return settings::http_get_bytes(client, "http://127.0.0.1:" + std::to_string(port) + "/x", settings::kReleaseManifestBodyLimit).ok();
    });
    // Time for the job to reach its first back-off, which lasts at least 750 ms. The job borrows
    // client by reference, so client is declared before the runtime and outlives it.
    std::this_thread::sleep_for(50ms);
    job.abort();
    ASSERT_TRUE(job.wait_for(30s));
    EXPECT_FALSE(job.join().ok());
}

TEST(NetworkHttpClient, IsBuiltFromTheNetworkSection) {
    settings::NetworkConfig network;
    network.proxy = "  ";
    network.connect_timeout_sec = 15;
    network.read_timeout_sec = 60;
    core::HttpSettings s = settings::http_settings_from(network);
    EXPECT_EQ(s.connect_timeout, 15s);
    EXPECT_EQ(s.read_timeout, 60s);
    auto blank = settings::build_http_client(network);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->proxy_rejected());

    network.proxy = "proxy.local:3128";
    // An address without a scheme is taken as an HTTP proxy, and it serves https addresses too.
    auto with_proxy = settings::build_http_client(network);
    EXPECT_FALSE(with_proxy->proxy_rejected());
    EXPECT_EQ(with_proxy->proxy_for("https://cdn.example.net/x"), "http://proxy.local:3128");

    network.proxy = "это не адрес";
    // An unusable proxy does not fail the build: a client comes back that connects without a proxy
    // and reports the fact through proxy_rejected().
    auto rejected = settings::build_http_client(network);
    EXPECT_TRUE(rejected->proxy_rejected());
    EXPECT_EQ(rejected->proxy_for("https://cdn.example.net/x"), "");

    network.read_timeout_sec = UINT64_MAX;  // absurd values must not overflow
    // Converted to a signed 64-bit count, UINT64_MAX would become -1, a negative timeout; the
    // check for a positive count catches that.
    EXPECT_GT(settings::http_settings_from(network).read_timeout.count(), 0);
}
