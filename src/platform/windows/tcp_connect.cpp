/*
 * Resolves host names and opens TCP connections with a time limit. resolve_host turns a name and
 * port into a list of addresses, and connect_tcp tries one of them, so going through the list is
 * up to the caller. Both start Winsock first through ensure_winsock. The limit works by connecting
 * in non-blocking mode and waiting in select; a connected socket is switched back to blocking
 * before it is handed over.
 */
#include "platform/tcp_connect.hpp"

// winsock2 before windows.h, or the old winsock clashes with it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/windows/wide.hpp"

namespace vesnor::platform {

namespace {

SOCKET socket_of(std::uintptr_t handle) { return static_cast<SOCKET>(handle); }

base::Error last_socket_error() { return base::Error::from_os(WSAGetLastError()); }

// Windows sockets need one start-up per process before any other call.
base::Status ensure_winsock() {
    static std::once_flag once;
    static int result = 0;
    // Concurrent first callers wait here until start-up is done. The result is kept, so a failed
    // start-up is reported again on later calls and not retried.
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) return base::Error::from_os(result);
    return {};
}

base::Status set_blocking(SOCKET s, bool blocking) {
    // FIONBIO takes the opposite sense: a nonzero value turns blocking off.
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_socket_error();
    return {};
}

}  // namespace

std::string SocketAddress::host_text() const {
    const auto* sa = reinterpret_cast<const sockaddr*>(storage.data());
    // The IPv6 text size is the larger of the two, so one buffer serves both families. Any other
    // family, or a failed conversion, gives an empty string.
    char host[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET6) {
        auto in6 = *reinterpret_cast<const sockaddr_in6*>(storage.data());
        if (inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host) != nullptr) return host;
    }
    if (sa->sa_family == AF_INET) {
        auto in4 = *reinterpret_cast<const sockaddr_in*>(storage.data());
        if (inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host) != nullptr) return host;
    }
    return {};
}

base::Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port) {
    if (base::Status s = ensure_winsock(); !s) return s.error();
    // GetAddrInfoW answers an empty name with this machine's own addresses;
    // no name is no host, as on Linux.
    if (host.empty()) return base::Error::from_os(WSAHOST_NOT_FOUND);

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    std::wstring host_w = win::to_wide(host);
    std::wstring port_w = std::to_wstring(port);
    int rc = GetAddrInfoW(host_w.c_str(), port_w.c_str(), &hints, &list);
    if (rc != 0) return base::Error::from_os(rc);
    std::vector<SocketAddress> out;
    for (ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) detail::add_address(out, ai->ai_addr, ai->ai_addrlen);
    // The list belongs to Winsock and must outlive the loop that reads its addresses.
    FreeAddrInfoW(list);
    return out;
}

void TcpSocket::close() {
    if (!open_) return;
    closesocket(socket_of(handle_));
    // Makes a second close do nothing; Windows reuses handle values, so closing the old number
    // again could hit an unrelated socket.
    open_ = false;
}

base::Result<TcpSocket> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (base::Status s = ensure_winsock(); !s) return s.error();
    const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
    SOCKET s = ::socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return last_socket_error();
    TcpSocket socket(static_cast<std::uintptr_t>(s));

    if (base::Status nb = set_blocking(s, false); !nb) return nb.error();
    if (::connect(s, sa, static_cast<int>(address.length)) != 0) {
        int code = WSAGetLastError();
        // WSAEWOULDBLOCK means the connect is under way; other codes are final. A connect that
        // succeeds at once skips the wait entirely.
        if (code != WSAEWOULDBLOCK) return base::Error::from_os(code);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            // With a zero or negative timeout, a connect that doesn't finish at once ends here
            // without waiting.
            if (left.count() <= 0) return base::Error(std::string(kConnectTimedOutText));
            // A failed connect shows in the error set, not the write set.
            fd_set writable;
            fd_set failed;
            // select overwrites both sets, so they are filled anew on each pass.
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // The cap keeps the seconds within a 32-bit long; a longer wait takes several passes.
            // 2500 ms becomes 2 s and 500000 µs.
            auto wait_ms = std::min<std::int64_t>(left.count(), 1'000'000'000);
            timeval tv{static_cast<long>(wait_ms / 1000), static_cast<long>((wait_ms % 1000) * 1000)};
            int n = ::select(0, nullptr, &writable, &failed, &tv);
            if (n == SOCKET_ERROR) return last_socket_error();
            if (n == 0) continue;  // the deadline check above ends the wait
            break;
        }
        // select only tells that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the error of the connect.
        int err = 0;
        int len = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
            return last_socket_error();
        }
        if (err != 0) return base::Error::from_os(err);
    }
    if (base::Status b = set_blocking(s, true); !b) return b.error();
    return socket;
}

}  // namespace vesnor::platform
