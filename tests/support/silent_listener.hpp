#pragma once
// A loopback TCP listener that never accepts: the system completes the
// connections its queue has room for, and then nothing is ever read or
// answered. Closed with the value. One implementation per system.

#include <cstdint>
#include <vector>

namespace vesnor::testsupport {

class SilentListener {
public:
    explicit SilentListener(int backlog = 8);
    ~SilentListener() { close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // Stops listening; the connections waiting in the queue are reset.
    void close();

    // Starts `count` connections to the listener without waiting for them, so
    // its queue fills; they are closed with the listener.
    void start_connections(int count);

    // A loopback port that nothing listens on (free when asked).
    static int unused_port();

private:
    std::uintptr_t socket_;
    int port_ = 0;
    std::vector<std::uintptr_t> pending_;
};

}  // namespace vesnor::testsupport
