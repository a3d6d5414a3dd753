#pragma once
// Plain TCP for libraries that take a connected socket (the SSH client):
// the system resolver (for "host:port" and for a bare host), and a connect
// with a time-out of our own (non-blocking connect, wait for writability,
// SO_ERROR, back to blocking mode).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesnor::platform {

// The error text of a connect that did not finish within its limit.
inline constexpr std::string_view kConnectTimedOutText = "connection timed out";

// One resolved socket address (IPv4 or IPv6), in the system's own form.
struct SocketAddress {
    std::array<std::byte, 128> storage{};  // a sockaddr_storage
    std::uint32_t length = 0;

    // "127.0.0.1:22", "[::1]:22"; "?" for an address of another family.
    std::string text() const;
    // The address alone: "127.0.0.1", "::1"; empty for another family.
    std::string host_text() const;
    std::uint16_t port() const;
};

namespace detail {

// Appends the system's socket address of `length` bytes at `address`; one
// larger than SocketAddress holds is left out.
void add_address(std::vector<SocketAddress>& out, const void* address, std::size_t length);

}  // namespace detail

// Resolves a bare host (no brackets) with the system resolver, addresses in
// the order the resolver gives them, each with `port`. Errors: the resolver's
// own text.
base::Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port);

// Resolves "host:port" (an IPv6 host may be bracketed, "[::1]:22"; the last
// ":" separates the port) with the system resolver, addresses in the order
// the resolver gives them. Errors: "invalid socket address" when the text has
// no port number, else the resolver's own text.
base::Result<std::vector<SocketAddress>> resolve_host_port(std::string_view address);

// A connected TCP socket in blocking mode; closed when the value goes.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(std::uintptr_t handle) : handle_(handle), open_(true) {}
    ~TcpSocket() { close(); }
    TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_), open_(other.open_) { other.open_ = false; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool is_open() const { return open_; }
    // The descriptor (POSIX) or SOCKET (Windows), for handing to a library.
    std::uintptr_t native() const { return handle_; }
    void close();

private:
    std::uintptr_t handle_ = 0;
    bool open_ = false;
};

// Connects to `address` within `timeout`. Errors: the system's connect error
// ("Connection refused (os error 111)"), or kConnectTimedOutText when the
// limit passed first.
base::Result<TcpSocket> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace vesnor::platform
