#include "platform/tcp_connect.hpp"

#include <charconv>

namespace vesnor::platform {

Result<std::vector<SocketAddress>> resolve_host_port(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Error("invalid socket address");
    std::string_view host = address.substr(0, colon);
    std::string_view port_text = address.substr(colon + 1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
        return Error("invalid socket address");
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return detail::resolve_system(host, port);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        open_ = other.open_;
        other.open_ = false;
    }
    return *this;
}

}  // namespace vesnor::platform
