#include "core/http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.hpp"
#include "platform/tcp_connect.hpp"
#include "support/http_server.hpp"
#include "support/piped_child.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

using namespace vesnor;
using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpTestServer;

namespace {

using vesnor::testing::kHang;

std::string lower(const base::Error& e) { return base::text::to_lower_ascii(e.chain()); }

core::HttpClient client_with(std::chrono::seconds read_timeout, std::chrono::seconds connect_timeout = 5s) {
    core::HttpSettings s;
    s.read_timeout = read_timeout;
    s.connect_timeout = connect_timeout;
    return core::HttpClient(s);
}

core::HttpRequest request_for(std::string url) {
    core::HttpRequest r;
    r.url = std::move(url);
    return r;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// No proxy variable of the machine may steer the tests that do not ask for one.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"}) {
            env_.set(name, std::nullopt);
        }
    }
    vesnor::testing::ScopedEnv env_;
};

}  // namespace

// ---------------------------------------------------------------- answers

TEST_F(HttpTest, GetReturnsStatusHeadersAndBodyWithoutUserAgent) {
    HttpTestServer server;
    server.serve("/file.bin", HttpReply{.body = pattern(100'000), .headers = {{"X-Test", "yes"}}});
    core::HttpClient client;
    auto r = client.get(server.url("/file.bin"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.reason, "OK");
    EXPECT_EQ(r->head.version, "HTTP/1.1");
    EXPECT_EQ(r->head.header("x-test"), "yes");
    EXPECT_EQ(r->head.content_length(), 100'000u);
    EXPECT_EQ(r->body, pattern(100'000));
    auto seen = server.requests("/file.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_FALSE(seen[0].header("User-Agent").has_value());
    EXPECT_FALSE(seen[0].header("Range").has_value());
}

TEST_F(HttpTest, StatusOutsideSuccessIsAnAnswerNotAFailure) {
    HttpTestServer server;
    server.serve("/gone", HttpReply{.status = 503, .body = "busy"});
    core::HttpClient client;
    auto missing = client.get(server.url("/missing"));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_FALSE(missing->head.is_success());
    auto busy = client.get(server.url("/gone"));
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(busy->head.status, 503);
    EXPECT_EQ(busy->body, "busy");

    base::Error e = core::http_status_error(404, server.url("/missing"));
    EXPECT_NE(lower(e).find("status 404"), std::string::npos) << e.chain();
    EXPECT_EQ(core::http_status_text(404), "404 Not Found");
    EXPECT_EQ(core::http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(core::http_status_text(599), "599 <unknown status code>");
}

TEST_F(HttpTest, RedirectsAreFollowed) {
    HttpTestServer server;
    server.serve("/old", HttpReply{.status = 302, .headers = {{"Location", "/new"}}});
    server.serve("/new", HttpReply{.body = "moved here"});
    core::HttpClient client;
    auto r = client.get(server.url("/old"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, "moved here");
    EXPECT_EQ(r->head.url, server.url("/new"));
}

TEST_F(HttpTest, HeadRequestReadsNoBody) {
    HttpTestServer server;
    server.serve("/health", HttpReply{.body = "12345"});
    core::HttpClient client;
    core::HttpRequest req = request_for(server.url("/health"));
    req.head = true;
    auto r = client.fetch(req);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.content_length(), 5u);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(server.requests("/health").at(0).method, "HEAD");
}

TEST_F(HttpTest, RangeRequestGetsTheRestOr200FromAServerThatIgnoresRanges) {
    const std::string body = pattern(5000);
    HttpTestServer server;
    server.serve("/ranged", HttpReply{.body = body});
    server.serve("/whole", HttpReply{.body = body, .honour_range = false});
    core::HttpClient client;

    core::HttpRequest req = request_for(server.url("/ranged"));
    req.range_from = 1200;
    auto part = client.fetch(req);
    ASSERT_TRUE(part.ok()) << part.error().chain();
    EXPECT_EQ(part->head.status, 206);
    EXPECT_EQ(part->head.header("Content-Range"), "bytes 1200-4999/5000");
    EXPECT_EQ(part->body, body.substr(1200));
    EXPECT_EQ(server.requests("/ranged").at(0).header("Range"), "bytes=1200-");

    req.url = server.url("/whole");
    auto whole = client.fetch(req);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->head.status, 200);
    EXPECT_EQ(whole->body, body);
}

// Requests one after another on one thread go through the same pooled handle: what one set must not reach the next.
TEST_F(HttpTest, ReusedHandleCarriesNothingOfTheLastRequestIntoTheNext) {
    const std::string body = pattern(3000);
    HttpTestServer server;
    server.serve("/first", HttpReply{.body = body});
    server.serve("/slow", HttpReply{.body = body, .delay = 600ms});
    core::HttpClient client = client_with(10s);

    core::HttpRequest first = request_for(server.url("/first"));
    first.head = true;
    first.range_from = 1000;
    first.headers = {{"X-Probe", "1"}};
    first.timeout = 300ms;
    auto head = client.fetch(first);
    ASSERT_TRUE(head.ok()) << head.error().chain();
    ASSERT_EQ(server.requests("/first").at(0).header("Range"), "bytes=1000-");

    // Slower than the first request's whole-request limit.
    auto second = client.get(server.url("/slow"));
    ASSERT_TRUE(second.ok()) << second.error().chain();
    EXPECT_EQ(second->head.status, 200);
    EXPECT_EQ(second->body, body);
    const testsupport::RecordedRequest got = server.requests("/slow").at(0);
    EXPECT_EQ(got.method, "GET");
    EXPECT_FALSE(got.header("Range").has_value());
    EXPECT_FALSE(got.header("X-Probe").has_value());
    EXPECT_EQ(got.remote_port, server.requests("/first").at(0).remote_port) << "the handle was not reused";
}

TEST_F(HttpTest, HeadHandlerCanStopBeforeTheBody) {
    HttpTestServer server;
    server.serve("/big", HttpReply{.body = pattern(50'000), .stall_after = 10});
    core::HttpClient client = client_with(0s);
    int heads = 0;
    std::size_t body_bytes = 0;
    core::HttpTransfer t = client.send(
        request_for(server.url("/big")),
        [&](const core::HttpHead& head) {
            ++heads;
            return head.status == 0;  // stop at once
        },
        [&](std::string_view chunk) {
            body_bytes += chunk.size();
            return base::Status{};
        });
    EXPECT_TRUE(t.ok()) << t.error->chain();
    ASSERT_TRUE(t.head.has_value());
    EXPECT_EQ(t.head->status, 200);
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body_bytes, 0u);
}

TEST_F(HttpTest, ChunkHandlerErrorStopsTheTransferAndIsReturnedAsIs) {
    HttpTestServer server;
    server.serve("/file", HttpReply{.body = pattern(200'000), .chunk_size = 1000, .chunk_interval = 1ms});
    core::HttpClient client;
    int calls = 0;
    core::HttpTransfer t = client.send(
        request_for(server.url("/file")), [](const core::HttpHead&) { return true; },
        [&](std::string_view) -> base::Status {
            ++calls;
            return base::Error("Ошибка записи: диск заполнен");
        });
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error->chain(), "Ошибка записи: диск заполнен");
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(t.head.has_value());
}

TEST_F(HttpTest, SharedClientServesManyThreadsAtOnce) {
    HttpTestServer server;
    server.serve("/f", HttpReply{.body = pattern(20'000)});
    core::HttpClient client = client_with(10s);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 15; ++j) {
                auto r = client.get(server.url("/f"));
                if (r.ok() && r->body == pattern(20'000)) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 120);
}

// ---------------------------------------------------------------- failures and their words

TEST_F(HttpTest, RefusedConnectionSaysSo) {
    const int port = HttpTestServer::unused_port();
    core::HttpClient client;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    auto r = client.get(url);
    ASSERT_FALSE(r.ok());
    const std::string text = r.error().chain();
    EXPECT_EQ(r.error().message(), "error sending request for url (" + url + ")");
    EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
}

TEST_F(HttpTest, NoAnswerWithinTheReadTimeoutTimesOutBeforeTheHead) {
    HttpTestServer server;
    server.serve("/slow", HttpReply{.body = "late", .delay = 20s});
    core::HttpClient client = client_with(1s);
    core::HttpTransfer t = client.send(
        request_for(server.url("/slow")), [](const core::HttpHead&) { return true; },
        [](std::string_view) { return base::Status{}; });
    ASSERT_FALSE(t.ok());
    EXPECT_FALSE(t.head.has_value());
    const std::string text = lower(*t.error);
    EXPECT_NE(text.find("error sending request"), std::string::npos) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(HttpTest, BodyThatStallsTimesOutAfterTheHead) {
    HttpTestServer server;
    server.serve("/stall", HttpReply{.body = pattern(10'000), .stall_after = 3000});
    core::HttpClient client = client_with(1s);
    std::size_t got = 0;
    core::HttpTransfer t = client.send(
        request_for(server.url("/stall")), [](const core::HttpHead&) { return true; },
        [&](std::string_view c) {
            got += c.size();
            return base::Status{};
        });
    ASSERT_FALSE(t.ok());
    ASSERT_TRUE(t.head.has_value());
    EXPECT_EQ(got, 3000u);
    const std::string text = lower(*t.error);
    EXPECT_NE(text.find("error reading response body"), std::string::npos) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(HttpTest, SlowButSteadyBodyIsNotCutByTheReadTimeout) {
    HttpTestServer server;
    // About 2.5 s in all, never more than 0.25 s without data, with a 1 s read time-out.
    server.serve("/trickle", HttpReply{.body = pattern(1000), .chunk_size = 100, .chunk_interval = 250ms});
    core::HttpClient client = client_with(1s);
    auto r = client.get(server.url("/trickle"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->body, pattern(1000));
}

TEST_F(HttpTest, ConnectionCutMidBodyIsAnUnexpectedEof) {
    HttpTestServer server;
    server.serve("/cut", HttpReply{.body = pattern(10'000), .cut_after = 4000});
    core::HttpClient client = client_with(5s);
    core::HttpTransfer t = client.send(
        request_for(server.url("/cut")), [](const core::HttpHead&) { return true; },
        [](std::string_view) { return base::Status{}; });
    ASSERT_FALSE(t.ok());
    ASSERT_TRUE(t.head.has_value());
    const std::string text = lower(*t.error);
    EXPECT_NE(text.find("unexpected eof"), std::string::npos) << text;
    EXPECT_NE(text.find("4000 of 10000"), std::string::npos) << text;
}

TEST_F(HttpTest, TlsToAPlainServerIsAHandshakeFailure) {
    HttpTestServer server;
    server.serve("/x", HttpReply{.body = "plain"});
    core::HttpClient client = client_with(5s);
    auto r = client.get("https://127.0.0.1:" + std::to_string(server.port()) + "/x");
    ASSERT_FALSE(r.ok());
    const std::string text = lower(r.error());
    EXPECT_NE(text.find("error sending request"), std::string::npos) << text;
    EXPECT_NE(text.find("tls handshake"), std::string::npos) << text;
}

TEST_F(HttpTest, WholeRequestTimeoutEndsAStalledTransfer) {
    HttpTestServer server;
    server.serve("/stall", HttpReply{.body = pattern(100), .stall_after = 10});
    core::HttpClient client;  // no time-outs of its own
    core::HttpRequest req = request_for(server.url("/stall"));
    req.timeout = 500ms;
    auto r = client.fetch(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(lower(r.error()).find("timed out"), std::string::npos) << r.error().chain();
}

TEST_F(HttpTest, InvalidAddressIsABuilderError) {
    core::HttpClient client;
    for (const char* url : {"ftp://127.0.0.1/file", "http://exa mple.com/"}) {
        auto r = client.get(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().message().rfind("builder error for url", 0), 0u) << r.error().chain();
        EXPECT_EQ(lower(r.error()).find("error sending request"), std::string::npos);
    }
}

TEST_F(HttpTest, FailureTextsCarryTheClassificationWords) {
    struct Case {
        int code;
        int os_errno;
        bool connected;
        bool head;
        const char* word;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, false, "dns error"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, false, false, "dns error"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, false, "connection refused"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, false, false, "failed to connect"},
        {CURLE_COULDNT_CONNECT, 0, false, false, "failed to connect"},
        {CURLE_OPERATION_TIMEDOUT, 0, false, false, "connection timed out"},
        {CURLE_OPERATION_TIMEDOUT, 0, true, false, "timed out"},
        {CURLE_OPERATION_TIMEDOUT, 0, true, true, "timed out"},
        {CURLE_SSL_CONNECT_ERROR, 0, false, false, "tls handshake"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, false, false, "certificate"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, false, false, "tls handshake"},
        {CURLE_SEND_ERROR, EPIPE, true, false, "broken pipe"},
        {CURLE_SEND_ERROR, ECONNRESET, true, false, "connection reset"},
        {CURLE_RECV_ERROR, ECONNRESET, true, true, "connection reset"},
        {CURLE_GOT_NOTHING, 0, true, false, "unexpected eof"},
        {CURLE_PARTIAL_FILE, 0, true, true, "unexpected eof"},
        {CURLE_COULDNT_CONNECT, 0, false, false, "error sending request"},
    };
    for (const auto& c : cases) {
        core::TransferFailure f;
        f.curl_code = c.code;
        f.os_errno = c.os_errno;
        f.connected = c.connected;
        f.head_received = c.head;
        f.url = "https://cdn.example.net/game/x";
        f.detail = "libcurl says something else";
        const std::string text = lower(core::describe_transfer_failure(f));
        EXPECT_NE(text.find(c.word), std::string::npos) << c.code << ": " << text;
        EXPECT_NE(text.find(c.head ? "error reading response body" : "error sending request"), std::string::npos);
    }
}

// ---------------------------------------------------------------- cancel and abort

TEST_F(HttpTest, CancelFlagStopsAStalledTransfer) {
    HttpTestServer server;
    server.serve("/stall", HttpReply{.body = pattern(100), .stall_after = 10});
    core::HttpClient client;  // no time-outs: only the flag can end it
    core::HttpRequest req = request_for(server.url("/stall"));
    req.cancel = base::rt::CancelFlag();
    std::thread setter([flag = *req.cancel] {
        std::this_thread::sleep_for(100ms);
        flag.set();
    });
    auto r = client.fetch(req);
    setter.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), core::kHttpCancelledText);
    EXPECT_TRUE(r.error().is_cancelled());
}

// Stop, then Play again, many times over: each request after a cancelled stalled transfer goes through at once,
// however many stalled answers the server still keeps open (more than a server of fixed workers has).
TEST_F(HttpTest, RequestsAfterCancelledStalledTransfersGoThrough) {
    HttpTestServer server;
    server.serve("/stall", HttpReply{.body = pattern(100), .stall_after = 10});
    server.serve("/ok", HttpReply{.body = "fine"});
    core::HttpClient client = client_with(kHang);  // the read time-out only guards against a hang
    const unsigned rounds = std::max(8u, std::thread::hardware_concurrency()) + 1;
    for (unsigned round = 1; round <= rounds; ++round) {
        core::HttpRequest stalled = request_for(server.url("/stall"));
        stalled.cancel = base::rt::CancelFlag();
        core::HttpTransfer cancelled = client.send(
            stalled, [](const core::HttpHead&) { return true; },
            [flag = *stalled.cancel](std::string_view) {
                flag.set();  // the stall begins after these first bytes
                return base::Status{};
            });
        ASSERT_FALSE(cancelled.ok());
        ASSERT_TRUE(cancelled.error->is_cancelled()) << cancelled.error->chain();

        auto again = client.get(server.url("/ok"));
        ASSERT_TRUE(again.ok()) << "round " << round << ": " << again.error().chain();
        EXPECT_EQ(again->body, "fine");
    }
    EXPECT_EQ(server.request_count("/ok"), rounds);
}

TEST_F(HttpTest, AbortEndsAJobBlockedInATransfer) {
    HttpTestServer server;
    server.serve("/stall", HttpReply{.body = pattern(100), .stall_after = 10});
    server.serve("/late", HttpReply{.body = "x", .delay = 60s});
    core::HttpClient client;  // no time-outs: only the abort can end these
    base::rt::Runtime runtime;
    std::vector<base::rt::Task<bool>> jobs;
    for (const char* path : {"/stall", "/late"}) {
        jobs.push_back(runtime.spawn([&client, url = server.url(path)] { return client.get(url).ok(); }));
    }
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (server.request_count("/stall") + server.request_count("/late") < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the requests never arrived";
        std::this_thread::sleep_for(1ms);
    }
    for (auto& job : jobs) job.abort();
    for (auto& job : jobs) {
        ASSERT_TRUE(job.wait_for(kHang));  // ended long before the transfer would have
        EXPECT_FALSE(job.join().ok());
    }
    // The client is still usable afterwards.
    server.serve("/ok", HttpReply{.body = "fine"});
    auto again = client.get(server.url("/ok"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->body, "fine");
}

// ---------------------------------------------------------------- proxies

TEST(HttpProxyText, IsReadAsAnAddress) {
    struct Case {
        const char* text;
        std::optional<std::string> proxy;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"proxy.local:3128", "http://proxy.local:3128"},
        {"  10.0.0.1:8080 ", "http://10.0.0.1:8080"},
        {"HTTP://Proxy.Local:3128", "http://Proxy.Local:3128"},
        {"http://proxy.local", "http://proxy.local:80"},
        {"https://proxy.local", "https://proxy.local:443"},
        {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
        {"socks5://user:secret@127.0.0.1:9050", "socks5://user:secret@127.0.0.1:9050"},
        {"socks4a://h", "socks4a://h:1080"},
        {"socks4://h:1080", std::nullopt},
        {"ftp://h:21", std::nullopt},
        {"not a proxy", std::nullopt},
        {"http://", std::nullopt},
        {"::::", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::parse_proxy_address(c.text), c.proxy) << '"' << c.text << '"';
}

namespace {

int free_port() { return HttpTestServer::unused_port(); }

bool port_accepts(int port) {
    auto address = platform::resolve_host("127.0.0.1", static_cast<std::uint16_t>(port));
    return address && !address->empty() && platform::connect_tcp(address->front(), 1s).ok();
}

std::optional<std::filesystem::path> find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin", "/sbin"}) {
        auto p = std::filesystem::path(dir) / name;
        if (std::filesystem::is_regular_file(p)) return p;
    }
    return std::nullopt;
}

// A real proxy process on a loopback port, ended (by its own id) with the test.
class ProxyProcess {
public:
    ProxyProcess(const std::filesystem::path& program, const std::vector<std::string>& args, int port,
                 const std::filesystem::path& log)
        : port_(port), child_(program, args, vesnor::testing::PipedChildOptions{{}, log, false}) {
        for (int i = 0; i < 1000 && child_.running() && !port_accepts(port_); ++i) std::this_thread::sleep_for(10ms);
    }
    void stop() {
        if (child_.running()) child_.kill_hard();
    }
    bool running() const { return child_.running() && port_accepts(port_); }
    int port() const { return port_; }

private:
    int port_;
    vesnor::testing::PipedChild child_;
};

// Why no proxy program can be run here, for GTEST_SKIP; nullopt when `name` can.
std::optional<std::string> no_proxy_program_reason(const char* name) {
    if (auto reason = vesnor::testing::os::no_linux_programs_reason()) return reason;
    if (!find_program(name)) return std::string(name) + " is not installed (scripts/deps installs it)";
    return std::nullopt;
}

std::unique_ptr<ProxyProcess> start_tinyproxy(const std::filesystem::path& dir) {
    auto program = find_program("tinyproxy");
    if (!program) return nullptr;
    const int port = free_port();
    std::filesystem::create_directories(dir);
    auto conf = dir / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                        << "LogLevel Critical\n";
    return std::make_unique<ProxyProcess>(*program, std::vector<std::string>{"-d", "-c", conf.string()}, port,
                                          dir / "tinyproxy.log");
}

std::unique_ptr<ProxyProcess> start_microsocks(const std::filesystem::path& dir) {
    auto program = find_program("microsocks");
    if (!program) return nullptr;
    const int port = free_port();
    return std::make_unique<ProxyProcess>(
        *program, std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port)}, port, dir / "microsocks.log");
}

}  // namespace

class HttpProxyTest : public HttpTest {
protected:
    vesnor::testing::TempDir tmp_{"vesnor_http_"};
    std::filesystem::path dir_ = tmp_.path();
};

TEST_F(HttpProxyTest, ConfiguredHttpProxyCarriesTheRequestAndReplacesTheEnvironment) {
    if (auto reason = no_proxy_program_reason("tinyproxy")) GTEST_SKIP() << *reason;
    auto proxy = start_tinyproxy(dir_);
    ASSERT_TRUE(proxy->running());
    HttpTestServer server;
    server.serve("/via", HttpReply{.body = "through the proxy"});
    // The environment names a dead proxy: the configured one must win.
    env_.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(free_port()));

    core::HttpSettings s;
    s.proxy = " 127.0.0.1:" + std::to_string(proxy->port()) + " ";  // no scheme: an HTTP proxy
    s.read_timeout = 10s;
    core::HttpClient client(s);
    EXPECT_FALSE(client.proxy_rejected());
    EXPECT_EQ(client.proxy_for(server.url("/via")), "http://127.0.0.1:" + std::to_string(proxy->port()));
    auto r = client.get(server.url("/via"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->body, "through the proxy");
    auto via = server.requests("/via").at(0).header("Via");
    ASSERT_TRUE(via.has_value());
    EXPECT_NE(via->find("tinyproxy"), std::string::npos);
}

TEST_F(HttpProxyTest, EnvironmentProxyVariablesApplyInBothCases) {
    if (auto reason = no_proxy_program_reason("tinyproxy")) GTEST_SKIP() << *reason;
    auto proxy = start_tinyproxy(dir_);
    ASSERT_TRUE(proxy->running());
    HttpTestServer server;
    server.serve("/env", HttpReply{.body = "ok"});
    const std::string address = "127.0.0.1:" + std::to_string(proxy->port());

    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        vesnor::testing::ScopedEnv env;
        env.set(name, address);
        core::HttpClient client;  // blank proxy setting: the environment applies
        env.set(name, std::nullopt);  // read when the client is built
        auto r = client.get(server.url("/env"));
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().chain();
        EXPECT_TRUE(server.requests("/env").back().header("Via").has_value()) << name;
    }

    // NO_PROXY sends the listed host direct.
    {
        vesnor::testing::ScopedEnv env;
        env.set("HTTP_PROXY", address);
        env.set("NO_PROXY", "127.0.0.1");
        core::HttpClient client;
        auto r = client.get(server.url("/env"));
        ASSERT_TRUE(r.ok()) << r.error().chain();
        EXPECT_FALSE(server.requests("/env").back().header("Via").has_value());
    }
}

TEST_F(HttpProxyTest, UnusableProxyTextMeansNoProxyAtAll) {
    HttpTestServer server;
    server.serve("/direct", HttpReply{.body = "direct"});
    env_.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(free_port()));  // dead: must not be used
    core::HttpSettings s;
    s.proxy = "not a proxy";
    core::HttpClient client(s);
    EXPECT_TRUE(client.proxy_rejected());
    EXPECT_EQ(client.proxy_for(server.url("/direct")), "");
    auto r = client.get(server.url("/direct"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->body, "direct");
}

TEST_F(HttpProxyTest, Socks5ProxiesCarryTheRequest) {
    if (auto reason = no_proxy_program_reason("microsocks")) GTEST_SKIP() << *reason;
    auto proxy = start_microsocks(dir_);
    ASSERT_TRUE(proxy->running());
    HttpTestServer server;
    server.serve("/socks", HttpReply{.body = "socks body"});
    for (const char* scheme : {"socks5", "socks5h"}) {
        core::HttpSettings s;
        s.proxy = std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy->port());
        s.read_timeout = 10s;
        core::HttpClient client(s);
        // socks5h leaves the name to the proxy: "localhost" is resolved there.
        auto r = client.get("http://localhost:" + std::to_string(server.port()) + "/socks");
        ASSERT_TRUE(r.ok()) << scheme << ": " << r.error().chain();
        EXPECT_EQ(r->body, "socks body");
    }
    EXPECT_EQ(server.request_count("/socks"), 2u);

    // With the proxy gone the same client fails to connect: requests really went to it.
    core::HttpSettings s;
    s.proxy = "socks5://127.0.0.1:" + std::to_string(proxy->port());
    core::HttpClient client(s);
    proxy->stop();
    auto r = client.get(server.url("/socks"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(lower(r.error()).find("connection refused"), std::string::npos) << r.error().chain();
}
