/*
 * Splits "host:port" text for the resolver, and turns resolved addresses back into text.
 * add_address copies raw system addresses into SocketAddress values; text() and port() read those
 * back, taking an empty host_text() as the sign of a family they cannot show. The move assignment
 * hands an open socket from one TcpSocket to another.
 */
#include "platform/tcp_connect.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace vesnor::platform {

base::Result<std::vector<SocketAddress>> resolve_host_port(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return base::Error("invalid socket address");
    std::string_view host = address.substr(0, colon);
    std::string_view port_text = address.substr(colon + 1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing stops at the first non-digit, so the end check refuses "22x"; 65536 does not fit 16
    // bits and fails through ec.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
        return base::Error("invalid socket address");
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return resolve_host(host, port);
}

void detail::add_address(std::vector<SocketAddress>& out, const void* address, std::size_t length) {
    if (length > sizeof(SocketAddress::storage)) return;
    SocketAddress a;
    std::memcpy(a.storage.data(), address, length);
    a.length = static_cast<std::uint32_t>(length);
    out.push_back(a);
}

// Both systems' sockaddr_in and sockaddr_in6 keep the port in network order
// right after the two bytes of the family.
std::uint16_t SocketAddress::port() const {
    if (host_text().empty()) return 0;
    const unsigned high = std::to_integer<unsigned>(storage[2]);
    const unsigned low = std::to_integer<unsigned>(storage[3]);
    // Bytes 0x01 and 0xBB give 256 + 187 = 443 whatever the machine's byte order.
    return static_cast<std::uint16_t>((high << 8) | low);
}

std::string SocketAddress::text() const {
    const std::string host = host_text();
    if (host.empty()) return "?";
    // Brackets keep an IPv6 host's own colons apart from the one before the port.
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port());
    return fmt::format("{}:{}", host, port());
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, or its handle would be lost when overwritten.
        close();
        handle_ = other.handle_;
        open_ = other.open_;
        other.open_ = false;
    }
    return *this;
}

}  // namespace vesnor::platform
