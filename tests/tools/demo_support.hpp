#pragma once
// The demo's pieces for tests: the project's file server as a child process,
// a demo release made by the project's release tool, and the older client
// scripts/run leaves in the game folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/release_builder.hpp"

namespace vesnor::demo_test {

namespace fs = std::filesystem;

// Reads up to the first line feed, waiting at most `seconds` for the data.
inline std::optional<std::string> read_line(int fd, int seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// vesnor_serve running as a child process for one test.
class FileServer {
public:
    explicit FileServer(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        std::vector<std::string> argv_strings{VESNOR_TOOL_serve};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (auto line = read_line(out_, 30); line && line->starts_with("port=")) port_ = std::stoi(line->substr(5));
    }
    ~FileServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
    // Waits for the server to end and gives its exit code and the first line it wrote to standard error.
    std::pair<int, std::string> wait_end() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_line(err_, 5).value_or("")};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int port_ = 0;
};

// Runs vesnor_make_release as scripts/run does, from client files made in
// `dir`, into `release`; returns the public key.
// Releases the demo client; `mods`, when given, is published with it (--mods).
inline std::string make_demo_release(const fs::path& dir, const fs::path& release, const std::string& base_url,
                                     const fs::path& mods = {}) {
    const fs::path client = dir / "client";
    fs::create_directories(client / "system");
    fs::copy_file(VESNOR_DEMO_GAME, client / "system/qx.exe");
    testsupport::write_file(client / "system/demo.dat", "demo data");
    const fs::path key = dir / "demo.key";
    if (!fs::exists(key)) {
        auto made = testing::run_child(VESNOR_TOOL_make_release, {"--new-key", key.string()}, {});
        EXPECT_TRUE(made.exited() && made.exit_code() == 0) << made.err;
    }
    std::vector<std::string> args = {"--files", client.string(), "--out",  release.string(), "--base-url",
                                     base_url,        "--key",         key.string(), "--version", "1.0.0"};
    if (!mods.empty()) args.insert(args.end(), {"--mods", mods.string()});
    auto made = testing::run_child(VESNOR_TOOL_make_release, args, {});
    EXPECT_TRUE(made.exited() && made.exit_code() == 0) << made.err;
    const auto pos = made.out.find("public_key=");
    return pos == std::string::npos ? std::string() : made.out.substr(pos + 11, 64);
}

// The older client scripts/run leaves in the game folder: executable, so the update keeps the bit.
inline void write_older_client(const fs::path& exe) {
    testsupport::write_file(exe, "#!/bin/sh\necho old\n");
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace vesnor::demo_test
