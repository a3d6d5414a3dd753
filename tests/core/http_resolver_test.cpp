// The HTTP client's own name lookup, its per-host idle limit and its trusted
// authority file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "base/text.hpp"
#include "support/http_server.hpp"
#include "support/https_server.hpp"

namespace vesnor {
namespace {

using testsupport::HttpReply;
using testsupport::HttpsTestServer;
using testsupport::HttpTestServer;
using namespace std::chrono_literals;

// A resolver that records the names it was asked for and answers from a table.
struct TableResolver {
    std::vector<std::string> addresses{};
    std::optional<std::string> failure{};
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    core::HttpSettings settings() const {
        core::HttpSettings s;
        s.resolver = [*this](const std::string& host) -> base::Result<std::vector<std::string>> {
            {
                std::lock_guard lock(*mutex);
                asked->push_back(host);
            }
            if (failure) return base::Error(*failure);
            return addresses;
        };
        return s;
    }
};

TEST(HttpResolverTest, RequestGoesToTheAddressesTheResolverGives) {
    HttpTestServer server;
    server.serve("/x", HttpReply{.body = "hello"});
    const struct {
        std::vector<std::string> addresses;
    } cases[] = {
        {{"127.0.0.1"}},
        // Refused first addresses (nothing listens on 127.0.0.2 or ::1 at this port) are passed over in order.
        {{"127.0.0.2", "127.0.0.1"}},
        {{"::1", "127.0.0.1"}},
    };
    for (const auto& c : cases) {
        TableResolver resolver{.addresses = c.addresses};
        core::HttpClient client(resolver.settings());
        auto response = client.get(fmt::format("http://Mirror.Test:{}/x", server.port()));
        ASSERT_TRUE(response.ok()) << response.error().chain();
        EXPECT_EQ(response->body, "hello");
        ASSERT_EQ(resolver.asked->size(), 1u);
        EXPECT_EQ(base::text::to_lower_ascii(resolver.asked->at(0)), "mirror.test");
    }
    const auto requests = server.requests("/x");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(base::text::to_lower_ascii(requests[0].header("Host").value_or("")),
              fmt::format("mirror.test:{}", server.port()));
}

TEST(HttpResolverTest, FailedOrEmptyLookupIsADnsError) {
    HttpTestServer server;
    server.serve("/x", HttpReply{});
    const std::string url = fmt::format("http://mirror.test:{}/x", server.port());

    TableResolver failing{.failure = "resolver unreachable"};
    auto failed = core::HttpClient(failing.settings()).get(url);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().chain(), fmt::format("error sending request for url ({}) → dns error: could not resolve "
                                                  "host `mirror.test` → resolver unreachable",
                                                  url));

    TableResolver empty{};
    auto nothing = core::HttpClient(empty.settings()).get(url);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().chain(),
              fmt::format("error sending request for url ({}) → dns error: could not resolve host `mirror.test`", url));
    EXPECT_EQ(server.request_count("/x"), 0u);
}

TEST(HttpResolverTest, IpLiteralsAreNotLookedUp) {
    HttpTestServer server;
    server.serve("/x", HttpReply{});
    TableResolver resolver{.failure = "must not be asked"};
    core::HttpClient client(resolver.settings());
    auto response = client.get(server.url("/x"));
    ASSERT_TRUE(response.ok()) << response.error().chain();
    auto v6 = client.get(fmt::format("http://[::1]:{}/x", HttpTestServer::unused_port()));
    ASSERT_FALSE(v6.ok());
    EXPECT_EQ(v6.error().chain().find("dns error"), std::string::npos);
    EXPECT_TRUE(resolver.asked->empty());
}

TEST(HttpResolverTest, SystemLookupOfLiteralsAndLocalhost) {
    auto literal = core::lookup_host("127.0.0.1");
    ASSERT_TRUE(literal.ok());
    EXPECT_EQ(*literal, std::vector<std::string>{"127.0.0.1"});
    auto v6 = core::lookup_host("::1");
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(*v6, std::vector<std::string>{"::1"});
    auto local = core::lookup_host("localhost");
    ASSERT_TRUE(local.ok()) << local.error().chain();
    EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end());
    EXPECT_FALSE(core::lookup_host("").ok());
}

TEST(HttpResolverTest, AuthorityFileIsTrusted) {
    HttpsTestServer server;
    server.serve("/x", HttpReply{.body = "secure"});

    core::HttpSettings trusting;
    trusting.ca_file = server.ca_file().string();
    auto response = core::HttpClient(trusting).get(server.url("/x"));
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(response->body, "secure");

    auto refused = core::HttpClient().get(server.url("/x"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().chain().find("invalid peer certificate"), std::string::npos);
}

// Connections are told apart by the client's port that the server saw.
std::set<int> ports_of_two_overlapping_requests(const core::HttpClient& client, const HttpTestServer& server) {
    auto one = std::async(std::launch::async, [&] { return client.get(server.url("/slow")); });
    auto two = std::async(std::launch::async, [&] { return client.get(server.url("/slow")); });
    EXPECT_TRUE(one.get().ok());
    EXPECT_TRUE(two.get().ok());
    std::set<int> ports;
    for (const auto& r : server.requests("/slow")) ports.insert(r.remote_port);
    return ports;
}

TEST(HttpResolverTest, IdleConnectionsPerHostAreLimited) {
    const struct {
        std::size_t limit;
        std::size_t connections_for_four_requests;
    } cases[] = {{0, 2}, {1, 3}};
    for (const auto& c : cases) {
        HttpTestServer server;
        server.serve("/slow", HttpReply{.body = "x", .delay = 300ms});
        core::HttpSettings settings;
        settings.max_idle_per_host = c.limit;
        core::HttpClient client(settings);
        // Two connections at once; then two requests again: only the kept idle ones are reused.
        EXPECT_EQ(ports_of_two_overlapping_requests(client, server).size(), 2u);
        EXPECT_EQ(ports_of_two_overlapping_requests(client, server).size(), c.connections_for_four_requests)
            << c.limit;
    }
}

}  // namespace
}  // namespace vesnor
