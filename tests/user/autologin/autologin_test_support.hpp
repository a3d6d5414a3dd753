#pragma once
// What the autologin tests share: scratch ProgramData and LOCALAPPDATA
// folders with the subsystem's paths in them, the test passwords that no log
// line or error text may hold, and another process using the files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.hpp"
#include "user/autologin/account_list.hpp"
#include "user/autologin/store.hpp"

extern char** environ;

namespace vesnor::autologin::test {

namespace fs = std::filesystem;

// Every password the tests give; none may appear in a log line or an error text.
inline const std::vector<std::string>& secrets() {
    static const std::vector<std::string> all = {"Pw-Alpha-7", "Pw-Bravo-8", "Pw-Carol-9", "Pw-Delta-0",
                                                 "Pw-Echo-11", "Pw-Old-12",  "Pw-Prot-13", "Pw-Fox-14"};
    return all;
}

inline void expect_no_secret(std::string_view text) {
    for (const std::string& secret : secrets()) {
        EXPECT_EQ(text.find(secret), std::string_view::npos) << "a password leaked into: " << text;
    }
}

// Scratch data folders for one test; the log is searched for passwords at its end.
class AutologinFolders : public ::testing::Test {
protected:
    AutologinFolders() {
        env_.set("ProgramData", (dir_.path() / "programdata").string());
        env_.set("ALLUSERSPROFILE", std::nullopt);
        env_.set("LOCALAPPDATA", (dir_.path() / "local").string());
        forget_known_accounts_for_testing();
        set_save_between_reads_hook_for_testing(nullptr);
        paths_ = *resolve_autologin_paths();
    }
    ~AutologinFolders() override {
        for (const std::string& line : log_.lines()) expect_no_secret(line);
        set_save_between_reads_hook_for_testing(nullptr);
        forget_known_accounts_for_testing();
    }

    const fs::path& root() const { return dir_.path(); }
    const fs::path& accounts_file() const { return paths_.accounts_file; }
    const fs::path& folders_file() const { return paths_.folders_file; }
    fs::path legacy_file() const { return dir_.path() / "local" / "VesnorLauncher" / "autologin.json"; }

    std::string accounts_bytes() const { return vesnor::testing::read_file_text(accounts_file()); }
    void write_accounts(const std::string& bytes) const { vesnor::testing::write_file_text(accounts_file(), bytes); }
    std::vector<std::string> log_lines() const { return log_.lines(); }

private:
    vesnor::testing::TempDir dir_{"autologin_test_"};
    vesnor::testing::ScopedEnv env_;
    vesnor::testing::LogCapture log_;
    AutologinPaths paths_;
};

// "[Account]" and one line per "login;password" or "login;description;password", CR LF each.
inline std::string ini(const std::vector<std::string>& values) {
    std::string out = "[Account]\r\n";
    for (std::size_t i = 0; i < values.size(); ++i) out += "account" + std::to_string(i) + "=" + values[i] + "\r\n";
    return out;
}

// The autologin test program as a child process: standard input and output
// through pipes, standard error into a string read at its end.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv_strings{VESNOR_TESTPROG_autologin_child};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !status_) kill_hard();
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Reads standard output until `count` lines equal to `line` came; false
    // when the output ended first (the child failed).
    bool wait_for_lines(std::string_view line, int count = 1) {
        std::string pending;
        int seen = 0;
        char buf[256];
        while (seen < count) {
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
                if (std::string_view(pending).substr(0, eol) == line) ++seen;
            }
        }
        return true;
    }

    // Ends standard input: a holder releases its lock and ends.
    void close_stdin() {
        ::close(stdin_);
        stdin_ = -1;
    }

    void kill_hard() {
        ::kill(pid_, SIGKILL);
        wait();
    }

    int wait() {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return *status_;
    }

    // Standard error after the child ended.
    std::string error_text() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(stderr_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::optional<int> status_;
};

}  // namespace vesnor::autologin::test
