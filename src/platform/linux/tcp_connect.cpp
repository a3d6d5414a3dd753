/*
 * Resolves a host name to addresses and opens TCP connections within a time limit. A SocketAddress
 * keeps the raw sockaddr bytes in its storage, and connect_tcp and host_text read them back by a
 * cast chosen by the address family or passed on as it is. To bound the wait, connect_tcp makes
 * the socket nonblocking, starts the connect, polls until the deadline and makes the socket
 * blocking again for the caller.
 */
#include "platform/tcp_connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vesnor::platform {

namespace {

int fd_of(std::uintptr_t handle) { return static_cast<int>(handle); }

base::Status set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return base::Error::from_errno();
    // F_SETFL replaces the whole set of status flags, so the ones just read are written back with
    // a single bit changed.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) < 0) return base::Error::from_errno();
    return {};
}

}  // namespace

std::string SocketAddress::host_text() const {
    const auto* sa = reinterpret_cast<const sockaddr*>(storage.data());
    char host[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (sa->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(storage.data())->sin6_addr;
    if (sa->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(storage.data())->sin_addr;
    // A family other than IPv4 or IPv6 leaves raw null and gives empty text.
    if (raw == nullptr || ::inet_ntop(sa->sa_family, raw, host, sizeof host) == nullptr) return {};
    return host;
}

base::Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list an address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string host_z(host);
    std::string port_z = std::to_string(port);
    int rc = ::getaddrinfo(host_z.c_str(), port_z.c_str(), &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the real reason is in errno, so it is read before another call can change
        // it.
        std::string reason = rc == EAI_SYSTEM ? base::Error::from_errno().message() : ::gai_strerror(rc);
        return base::Error(fmt::format("failed to lookup address information: {}", reason));
    }
    std::vector<SocketAddress> out;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) detail::add_address(out, ai->ai_addr, ai->ai_addrlen);
    ::freeaddrinfo(list);
    return out;
}

void TcpSocket::close() {
    if (!open_) return;
    ::close(fd_of(handle_));
    open_ = false;
}

base::Result<TcpSocket> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout) {
    const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
    int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Error::from_errno();
    TcpSocket socket(static_cast<std::uintptr_t>(fd));

    if (base::Status s = set_blocking(fd, false); !s) return s.error();
    if (::connect(fd, sa, static_cast<socklen_t>(address.length)) != 0) {
        // EINPROGRESS is the normal answer of a nonblocking connect: the handshake goes on in the
        // kernel. Other errors are final.
        if (errno != EINPROGRESS) return base::Error::from_errno();
        // Fixed once, so an interrupted poll does not start the time limit anew.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            // The cast drops fractions, so less than 1 ms left counts as timed out. A zero timeout
            // ends here unless the connect finished at once.
            if (left.count() <= 0) return base::Error(std::string(kConnectTimedOutText));
            pollfd p{fd, POLLOUT, 0};
            // poll takes an int of milliseconds; the cap of about 11.5 days keeps a longer wait
            // from overflowing it, and the loop then polls again.
            int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000'000)));
            if (n < 0) {
                if (errno == EINTR) continue;
                return base::Error::from_errno();
            }
            if (n == 0) continue;  // the deadline check above ends the wait
            break;
        }
        // A writable socket means that the attempt has ended, not that it worked: a refused
        // connection, for one, shows up here as ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return base::Error::from_errno();
        if (err != 0) return base::Error::from_os(err);
    }
    if (base::Status s = set_blocking(fd, true); !s) return s.error();
    return socket;
}

}  // namespace vesnor::platform
