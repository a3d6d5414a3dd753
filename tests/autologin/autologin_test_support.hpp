#pragma once
// What the autologin tests share: scratch ProgramData and LOCALAPPDATA
// folders with the subsystem's paths in them, the test passwords that no log
// line or error text may hold, and another process using the files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"
#include "platform/named_lock.hpp"
#include "support/piped_child.hpp"
#include "support/test_files.hpp"
#include "autologin/account_list.hpp"
#include "autologin/account_lock.hpp"
#include "autologin/store.hpp"

namespace vesnor::autologin::test {

namespace fs = std::filesystem;

// What the player is told of an accounts file that does not read back.
inline constexpr const char* kDamaged = "Файл аккаунтов защиты повреждён или отредактирован с ошибкой; он не изменён";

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
        set_account_list_step_hook_for_testing(nullptr);
        paths_ = *resolve_autologin_paths();
    }
    ~AutologinFolders() override {
        for (const std::string& line : log_.lines()) expect_no_secret(line);
        set_account_list_step_hook_for_testing(nullptr);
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

// Whether some holder has the list's lock now: a try that does not wait, from
// a thread of its own (a Windows mutex lets the thread that holds it take it
// again, so the holder's own thread would never see it held).
inline bool accounts_lock_is_held(const fs::path& accounts_file) {
    auto folder = platform::final_folder_path(accounts_file.parent_path());
    if (!folder) return false;
    const std::string name = accounts_lock_name(
        accounts_lock_key_text(platform::path_to_utf8(*folder), platform::path_to_utf8(accounts_file.filename())));
    return std::async(std::launch::async, [&] {
               auto lock = platform::NamedLock::open(*folder, name);
               return lock && lock->wait(std::chrono::milliseconds(0)) == platform::LockWait::TimedOut;
           }).get();
}

// "[Account]" and one line per "login;password" or "login;description;password", CR LF each.
inline std::string ini(const std::vector<std::string>& values) {
    std::string out = "[Account]\r\n";
    for (std::size_t i = 0; i < values.size(); ++i) out += "account" + std::to_string(i) + "=" + values[i] + "\r\n";
    return out;
}

// The autologin test program as a child process, its standard error kept for its end.
class Child : public testing::PipedChild {
public:
    explicit Child(const std::vector<std::string>& args)
        : PipedChild(VESNOR_TESTPROG_autologin_child, args, testing::PipedChildOptions{{}, std::nullopt, true}) {}
};

}  // namespace vesnor::autologin::test
