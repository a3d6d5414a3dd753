/*
 * Tells whether an errno value means a given socket condition, so that callers need not name errno
 * constants. A condition outside the listed cases gives false.
 */
#include "platform/socket_error.hpp"

#include <cerrno>

namespace vesnor::platform {

bool is_socket_condition(int os_error, SocketCondition condition) {
    switch (condition) {
        case SocketCondition::ConnectionRefused: return os_error == ECONNREFUSED;
        case SocketCondition::TimedOut: return os_error == ETIMEDOUT;
        case SocketCondition::BrokenPipe: return os_error == EPIPE;
        case SocketCondition::ConnectionReset: return os_error == ECONNRESET;
    }
    return false;
}

}  // namespace vesnor::platform
