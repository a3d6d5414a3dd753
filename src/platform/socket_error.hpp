#pragma once
// What a system code from a socket means. Windows reports socket failures in
// its own codes (WSAECONNREFUSED, …) besides the C library's.

namespace vesnor::platform {

enum class SocketCondition { ConnectionRefused, TimedOut, BrokenPipe, ConnectionReset };

bool is_socket_condition(int os_error, SocketCondition condition);

}  // namespace vesnor::platform
