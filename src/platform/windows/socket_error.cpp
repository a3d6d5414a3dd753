/*
 * Matches a system error number against a portable socket condition, accepting both the C
 * runtime's errno value and the Winsock code, which are different numbers on Windows.
 */
#include "platform/socket_error.hpp"

#include <winsock2.h>

#include <cerrno>

namespace vesnor::platform {

bool is_socket_condition(int os_error, SocketCondition condition) {
    switch (condition) {
        case SocketCondition::ConnectionRefused: return os_error == ECONNREFUSED || os_error == WSAECONNREFUSED;
        case SocketCondition::TimedOut: return os_error == ETIMEDOUT || os_error == WSAETIMEDOUT;
        // Winsock has no EPIPE of its own; sending after a shutdown gives WSAESHUTDOWN.
        case SocketCondition::BrokenPipe: return os_error == EPIPE || os_error == WSAESHUTDOWN;
        case SocketCondition::ConnectionReset: return os_error == ECONNRESET || os_error == WSAECONNRESET;
    }
    return false;
}

}  // namespace vesnor::platform
