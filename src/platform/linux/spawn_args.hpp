#pragma once
// Linux-only helpers shared by the ways the platform layer starts programs.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesnor::platform::linux_detail {

// posix_spawn's argument vector: the program, then each argument, then null.
// It points into this object's own copies, so it lives as long as they do.
class SpawnArgv {
public:
    SpawnArgv(std::string program, std::vector<std::string> args)
        : program_(std::move(program)), args_(std::move(args)) {
        argv_.push_back(program_.data());
        for (auto& arg : args_) argv_.push_back(arg.data());
        argv_.push_back(nullptr);
    }
    SpawnArgv(const SpawnArgv&) = delete;
    SpawnArgv& operator=(const SpawnArgv&) = delete;

    const char* program() const { return program_.c_str(); }
    char* const* argv() { return argv_.data(); }

private:
    std::string program_;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// A child nobody waits for must still be reaped, or it stays a zombie for as
// long as the launcher runs.
inline void reap_in_background(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace vesnor::platform::linux_detail
