/*
 * Checks the two steps of a TCP connection: turning "host:port" text into addresses, then
 * connecting to one within a time limit. The connection tests use listeners on this machine, so
 * success, refusal and timeout need no outside network. Sockets own their handle and pass it on
 * when moved.
 */
#include "platform/tcp_connect.hpp"

#include <gtest/gtest.h>

#include "support/silent_listener.hpp"
#include "support/system_facts.hpp"

namespace vesnor::platform {
namespace {

using namespace std::chrono_literals;

using Listener = testsupport::SilentListener;

SocketAddress loopback(int port) {
    auto resolved = resolve_host_port("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(resolved.ok());
    EXPECT_FALSE(resolved->empty());
    return resolved->front();
}

TEST(TcpConnect, ResolvesHostAndPortForms) {
    struct Case {
        const char* address;
        const char* first;
    };
    // The last colon separates the port, so ::1:2222 is host ::1 with port 2222 and is written
    // back in brackets. Port 0 is accepted.
    for (const Case& c : {Case{"127.0.0.1:22", "127.0.0.1:22"}, Case{"[::1]:2222", "[::1]:2222"},
                          Case{"::1:2222", "[::1]:2222"}, Case{"127.0.0.1:0", "127.0.0.1:0"}}) {
        auto resolved = resolve_host_port(c.address);
        ASSERT_TRUE(resolved.ok()) << c.address << ": " << resolved.error().message();
        ASSERT_FALSE(resolved->empty()) << c.address;
        EXPECT_EQ(resolved->front().text(), c.first) << c.address;
    }
    // localhost may give an IPv4 or an IPv6 address first, so only the presence of one is checked.
    auto local = resolve_host_port("localhost:22");
    ASSERT_TRUE(local.ok()) << local.error().message();
    EXPECT_FALSE(local->empty());
}

TEST(TcpConnect, RefusesAddressesWithoutAUsablePort) {
    // No port, an empty one, a service name, one above 65535 and a negative one all give the same
    // error.
    for (const char* address : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:ssh", "127.0.0.1:65536", "127.0.0.1:-1"}) {
        auto resolved = resolve_host_port(address);
        ASSERT_FALSE(resolved.ok()) << address;
        EXPECT_EQ(resolved.error().message(), "invalid socket address") << address;
    }
}

TEST(TcpConnect, UnknownHostGivesTheResolverText) {
    // Names under .invalid are reserved and never resolve.
    auto resolved = resolve_host_port("no-such-host.invalid:22");
    ASSERT_FALSE(resolved.ok());
    EXPECT_TRUE(resolved.error().message().starts_with(testing::os::unknown_host_text_start()))
        << resolved.error().message();
}

TEST(TcpConnect, ConnectsToAListener) {
    Listener listener(8);
    auto socket = connect_tcp(loopback(listener.port()), 5s);
    ASSERT_TRUE(socket.ok()) << socket.error().message();
    EXPECT_TRUE(socket->is_open());
    // Back in blocking mode for the library that takes it over.
    EXPECT_TRUE(testing::os::socket_is_blocking(socket->native()));
}

TEST(TcpConnect, RefusedConnectionGivesTheSystemError) {
    auto socket = connect_tcp(loopback(Listener::unused_port()), 5s);
    ASSERT_FALSE(socket.ok());
    EXPECT_EQ(socket.error().message(), base::Error::from_os(testing::os::error_codes().connection_refused).message());
}

TEST(TcpConnect, GivesUpAfterItsLimit) {
    // A listener whose queue is full drops further handshakes, so the next
    // connect stays pending until our limit ends it.
    Listener listener(0);
    // These connections fill the queue before the one being measured.
    listener.start_connections(4);
    auto socket = connect_tcp(loopback(listener.port()), 300ms);
    listener.close();
    ASSERT_FALSE(socket.ok());
    // Our own text, which tells this limit apart from an error of the system.
    EXPECT_EQ(socket.error().message(), kConnectTimedOutText);
}

TEST(TcpConnect, MovedSocketIsClosedOnce) {
    Listener listener(8);
    auto socket = connect_tcp(loopback(listener.port()), 5s);
    ASSERT_TRUE(socket.ok());
    TcpSocket first = std::move(socket).value();
    TcpSocket second = std::move(first);
    // The source must give up its handle, otherwise both objects would close it.
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(second.is_open());
    second.close();
    EXPECT_FALSE(second.is_open());
}

}  // namespace
}  // namespace vesnor::platform
