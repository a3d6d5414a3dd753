#pragma once
// A child process the caller watches to its end: started with a creation
// flag, asked whether it has ended, killed and reaped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vesnor::platform {

// Windows CREATE_NO_WINDOW: the child gets no console window. Linux ignores it.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

struct ProcessCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // each a separate argument, UTF-8
    std::uint32_t creation_flags = 0;
    bool operator==(const ProcessCommand&) const = default;
};

class WatchedProcess {
public:
    // Starts the command with the launcher's working folder, environment and
    // standard streams; a failure is the system error.
    static base::Result<WatchedProcess> start(const ProcessCommand& command);

    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess& operator=(WatchedProcess&&) = delete;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    // A child still running is left running; Linux reaps it in the background.
    ~WatchedProcess();

    // The exit code once the process has ended (Linux: 0-255, or 128 + the
    // signal that ended it), nullopt while it runs. Does not block.
    base::Result<std::optional<std::uint32_t>> try_wait();
    // Kills the process and waits for its end; failures are ignored.
    void kill_and_reap();

private:
    WatchedProcess() = default;
    std::intptr_t handle_ = -1;  // pid / process HANDLE; -1 once reaped
    std::optional<std::uint32_t> exit_code_;
};

}  // namespace vesnor::platform
