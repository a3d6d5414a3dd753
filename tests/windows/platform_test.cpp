// The Windows side of the platform layer on Windows semantics (run under Wine
// in CI). Where Wine differs from Windows on something a case needs, the case
// says so and is skipped under Wine only.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/exe_replace.hpp"
#include "platform/folders.hpp"
#include "platform/named_lock.hpp"
#include "platform/os_version.hpp"
#include "platform/path_text.hpp"
#include "platform/process_list.hpp"
#include "platform/shortcut.hpp"
#include "platform/spawn.hpp"
#include "platform/windows/named_mutex.hpp"
#include "platform/windows/wide.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "windows/child_modes.hpp"

using namespace vesnor;
using vesnor::testing::os::under_wine;
namespace fs = std::filesystem;

namespace {

// Waits for a file the child writes when it reached a point; false after 30 s.
bool wait_for_file(const fs::path& file) {
    // The limit is on the steady clock, so a change of the system time neither shortens nor
    // stretches it. Only the file's existence is looked at, not whether its content is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts this program in a child mode; the process handle, for waiting.
HANDLE start_child(const std::vector<std::string>& args) {
    // The mode switch goes first because the child looks for it in its first argument, with the
    // mode's name right after it.
    std::vector<std::string> all{"--child"};
    all.insert(all.end(), args.begin(), args.end());
    auto pid = platform::spawn_detached(vesnor::testing::windows_child::self(), all, {});
    if (!pid) return nullptr;
    // The handle needs SYNCHRONIZE for the wait and the query right for the exit code. It belongs
    // to the caller, who gives it up to wait_child; a failed start or open gives nullptr.
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*pid));
}

DWORD wait_child(HANDLE child) {
    // 999 stays when the child does not end within 60 seconds or its code cannot be read, so a
    // case that expects 0 fails. The handle is closed either way and must not be used again.
    DWORD code = 999;
    if (WaitForSingleObject(child, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(child, &code);
    CloseHandle(child);
    return code;
}

std::string utf8(const fs::path& path) { return platform::path_utf8_lossy(path); }

}  // namespace

TEST(WindowsFolders, ComeFromTheVariablesAndElseFromTheShell) {
    vesnor::testing::TempDir dir;
    // This folder is never created: the value of the variable is expected back as it is, with its
    // Cyrillic name intact, whether or not the folder exists.
    const fs::path roaming = dir.path() / L"Роуминг";
    vesnor::testing::ScopedEnv env;
    env.set("APPDATA", utf8(roaming));
    EXPECT_EQ(platform::roaming_app_data_dir(), roaming);

    // With both variables gone, only the shell can answer. These are the real folders of the user,
    // so the case checks their form and that the two differ, not fixed paths.
    env.set("APPDATA", std::nullopt);
    env.set("LOCALAPPDATA", std::nullopt);
    auto from_shell = platform::roaming_app_data_dir();
    ASSERT_TRUE(from_shell.has_value());
    EXPECT_TRUE(fs::is_directory(*from_shell)) << utf8(*from_shell);
    auto local = platform::local_app_data_dir();
    ASSERT_TRUE(local.has_value());
    EXPECT_NE(*local, *from_shell);
    auto desktop = platform::desktop_dir();
    ASSERT_TRUE(desktop.has_value());
    EXPECT_TRUE(desktop->is_absolute());
}

TEST(WindowsOsVersion, ComesFromTheKernel) {
    platform::reset_os_version_for_testing();
    auto version = platform::os_version();
    ASSERT_TRUE(version.has_value());
    EXPECT_GE(version->major, 6u);
    // Every version has to fall into at least one of the two groups, so that no system is left
    // between them.
    EXPECT_TRUE(platform::is_windows8_or_later(version) || platform::is_legacy_windows(*version));
}

TEST(WindowsPathText, Utf8NamesRoundTripThroughFiles) {
    vesnor::testing::TempDir dir;
    // The names cover two-, three- and four-byte UTF-8. The emoji is U+1F600, which UTF-16 holds
    // as the pair D83D DE00, so a conversion that works on single units would break it.
    for (const char* name : {"Привет мир", "ü — 日本語", "emoji 😀", "plain"}) {
        const fs::path file = dir.path() / platform::utf8_path(name);
        std::ofstream(file) << "x";
        ASSERT_TRUE(fs::exists(file)) << name;
        EXPECT_EQ(platform::path_utf8(file.filename()), std::optional<std::string>(name));
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(*platform::path_utf8(entry.path().filename()));
    EXPECT_EQ(listed.size(), 4u);
}

TEST(WindowsPathText, LoneSurrogatesHaveNoUtf8) {
    // D800 is the first half of a surrogate pair, but a plain letter follows it, so the name is no
    // valid UTF-16.
    const fs::path lone(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'});
    EXPECT_EQ(platform::path_utf8(lone), std::nullopt);
    // EF BF BD is U+FFFD, the replacement character. The literal is split because the b after \xBD
    // would otherwise be read as one more hex digit.
    EXPECT_EQ(platform::path_utf8_lossy(lone), "a\xEF\xBF\xBD" "b");
    // A file may carry such a name on Windows; it is still found and listed.
    if (under_wine()) GTEST_SKIP() << "Wine keeps names as UTF-8 on the Unix file system: no lone surrogate in a file name";
    vesnor::testing::TempDir dir;
    std::ofstream(dir.path() / lone) << "x";
    ASSERT_TRUE(fs::exists(dir.path() / lone));
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(platform::path_utf8(entry.path().filename()), std::nullopt);
}

TEST(WindowsAtomicFile, ReplacesATargetAnotherProcessKeepsReading) {
    vesnor::testing::TempDir dir;
    const fs::path target = dir.path() / "accounts.ini";
    ASSERT_TRUE(platform::replace_file_durably(target, "first", platform::FileMode::OwnerOnly));
    // The child creates the ready file once it is reading and goes on until the stop file appears,
    // so the replacements below meet a reader at work.
    HANDLE reader = start_child(std::vector<std::string>{"read-loop", utf8(target), utf8(dir.path() / "ready"), utf8(dir.path() / "stop")});
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(wait_for_file(dir.path() / "ready"));
    int failed = 0;
    DWORD first_error = 0;
    for (int i = 0; i < 60; ++i) {
        base::Status done = platform::replace_file_durably(target, "content " + std::to_string(i), platform::FileMode::OwnerOnly);
        if (!done) {
            ++failed;
            // Only the first error is kept, since it decides below between a skip and a failure.
            if (first_error == 0) first_error = static_cast<DWORD>(done.error().os_code());
        }
    }
    // The reader is stopped before the results are judged, because the skip and the assertions may
    // leave the test early and would leave it running.
    std::ofstream(dir.path() / "stop") << "stop";
    EXPECT_EQ(wait_child(reader), 0u);
    if (failed > 0) {
        // A refusal is excused only when the system is known to refuse replacing an open file with
        // this very error; with another error the case goes on and fails.
        if (auto why = vesnor::testing::os::replace_of_open_file_refused_reason(static_cast<int>(first_error))) {
            GTEST_SKIP() << *why << "; " << failed << " of 60 replacements were refused";
        }
    }
    EXPECT_EQ(failed, 0) << "first error " << first_error;
    EXPECT_EQ(platform::read_file(target).value(), "content 59");
    // No temporary file is left beside the target, the reader's files apart.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(WindowsExeReplace, ReplacesTheRunningExecutable) {
    vesnor::testing::TempDir dir;
    const fs::path exe = dir.path() / L"Лаунчер.exe";
    // A copy is run and replaced, so the test program itself stays as it is.
    fs::copy_file(vesnor::testing::windows_child::self(), exe);
    const fs::path next = dir.path() / "next.exe";
    fs::copy_file(vesnor::testing::windows_child::self(), next);
    { std::ofstream(next, std::ios::app | std::ios::binary) << "next version"; }
    // The appended text makes this file 12 bytes longer than the running one, so the size alone
    // tells which of them is at the target. It is read before the replacement, which may move the
    // file away.
    const auto next_size = fs::file_size(next);

    // start_child would start the test program at its own path, so the copy is started directly.
    auto pid = platform::spawn_detached(exe, {"--child", "wait", utf8(dir.path() / "ready"), utf8(dir.path() / "stop")}, {});
    ASSERT_TRUE(pid);
    HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*pid));
    ASSERT_TRUE(wait_for_file(dir.path() / "ready"));

    ASSERT_TRUE(platform::replace_running_executable(next, exe));
    EXPECT_EQ(fs::file_size(exe), next_size);

    std::ofstream(dir.path() / "stop") << "stop";
    EXPECT_EQ(wait_child(running), 0u);
    // Windows does not delete the image of a running program, so the old file can go only after
    // the child has ended. It is looked for under the full name with .old added, Лаунчер.exe.old.
    platform::remove_replaced_executable(exe);
    EXPECT_FALSE(fs::exists(fs::path(exe.native() + L".old")));
}

TEST(WindowsSpawn, ArgumentsRoundTripThroughTheWindowsQuotingRules) {
    vesnor::testing::TempDir dir;
    const fs::path out = dir.path() / "args.txt";
    // Each value strains one quoting rule. An empty argument needs quotes to exist at all, and
    // backslashes count only before a quote: the three in a\\\"b have to become seven, two for
    // each and one for the quote. The last two would change if a shell came between.
    const std::vector<std::string> args{
        "plain", "", "two words", "quote\"inside", "trailing\\", "back\\\\slashes\\\"q", "tab\there",
        "\\\\server\\share\\", "Кириллица", "a\\\\\\\"b", "%PATH%", "^&|<>"};
    std::vector<std::string> child{"echo-args", utf8(out)};
    child.insert(child.end(), args.begin(), args.end());
    HANDLE process = start_child(child);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(wait_child(process), 0u);
    // The child writes one argument to a line, so none of them may hold a line break. Binary mode
    // keeps a stray carriage return visible, and an empty line reads back as the empty argument.
    std::ifstream file(out, std::ios::binary);
    std::vector<std::string> seen;
    for (std::string line; std::getline(file, line);) seen.push_back(line);
    EXPECT_EQ(seen, args);
}

TEST(WindowsProcessList, FindsProcessesBySnapshot) {
    auto names = platform::running_process_names();
    const std::string own = utf8(vesnor::testing::windows_child::self().filename());
    // File names on Windows ignore case, and a snapshot may spell the name otherwise than the path
    // does.
    EXPECT_NE(std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return _stricmp(n.c_str(), own.c_str()) == 0; }),
              names.end())
        << own;
}

TEST(WindowsShortcut, DesktopLinkPointsAtTheProgram) {
    auto desktop = platform::desktop_dir();
    ASSERT_TRUE(desktop.has_value());
    vesnor::testing::TempDir dir;
    platform::DesktopLink link;
    // The link goes to the user's real desktop, so the process id keeps it from meeting a link
    // already there or one of a parallel run.
    link.name = "Vesnor test " + std::to_string(GetCurrentProcessId());
    link.target = dir.path() / L"Игра.exe";
    link.working_dir = dir.path();
    link.icon = link.target;
    link.description = "Тест";
    ASSERT_TRUE(platform::create_desktop_link(link));
    const fs::path file = *desktop / platform::utf8_path(platform::desktop_link_file_name(link.name));
    ASSERT_TRUE(fs::exists(file)) << utf8(file);

    // The link is read back through the shell's own COM objects, so the check does not lean on the
    // code that wrote it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* shell_link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&shell_link))));
    IPersistFile* persist = nullptr;
    ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
    ASSERT_TRUE(SUCCEEDED(persist->Load(file.c_str(), STGM_READ)));
    wchar_t text[MAX_PATH] = {};
    // The raw path is what the link stores, without resolving. The target does not exist, so only
    // the stored text can be compared.
    ASSERT_TRUE(SUCCEEDED(shell_link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)));
    EXPECT_EQ(fs::path(text), link.target);
    ASSERT_TRUE(SUCCEEDED(shell_link->GetWorkingDirectory(text, MAX_PATH)));
    EXPECT_EQ(fs::path(text), dir.path());
    // Both interfaces hold a reference of their own, and both must be released before COM is shut
    // down on this thread.
    persist->Release();
    shell_link->Release();
    CoUninitialize();
    fs::remove(file);
}

TEST(WindowsShortcut, AFolderOfTheLinksNameIsNoLink) {
    auto desktop = platform::desktop_dir();
    ASSERT_TRUE(desktop.has_value());
    platform::DesktopLink link;
    link.name = "Vesnor folder test " + std::to_string(GetCurrentProcessId());
    link.target = fs::path(L"C:\\Games\\Игра.exe");
    const fs::path taken = *desktop / platform::utf8_path(platform::desktop_link_file_name(link.name));
    // The inner folder makes the taken name a folder with content, so its survival below shows
    // that nothing was cleared away to make room.
    fs::create_directories(taken / "inside");

    base::Status made = platform::create_desktop_link(link);

    EXPECT_FALSE(made.ok());
    if (!made) {
        // The message names the step that failed, followed by the system's own text for a name
        // already taken.
        EXPECT_EQ(made.error().message(), "Save(.lnk): " + base::Error::from_os(ERROR_ALREADY_EXISTS).message());
    }
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    fs::remove_all(taken);
}

TEST(WindowsNamedLock, WaitsForTheHolderAndTimesOut) {
    vesnor::testing::TempDir dir;
    const std::string name = "Local\\VesnorTest.Held." + std::to_string(GetCurrentProcessId());
    HANDLE holder = start_child(std::vector<std::string>{"hold-mutex", name, utf8(dir.path() / "ready"), utf8(dir.path() / "stop")});
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(wait_for_file(dir.path() / "ready"));
    auto lock = platform::NamedLock::open(dir.path(), name);
    ASSERT_TRUE(lock);
    // The ready file proves that the child holds the mutex by now, so the short wait has to run
    // out. The same lock object then waits again, which shows that a timeout leaves it usable.
    EXPECT_EQ(lock->wait(std::chrono::milliseconds(50)), platform::LockWait::TimedOut);
    std::ofstream(dir.path() / "stop") << "stop";
    EXPECT_EQ(lock->wait(std::chrono::seconds(30)), platform::LockWait::Held);
    EXPECT_EQ(wait_child(holder), 0u);
}

TEST(WindowsNamedLock, AnAbandonedMutexIsTakenLikeAFreeOne) {
    vesnor::testing::TempDir dir;
    const std::string name = "Local\\VesnorTest.Abandoned." + std::to_string(GetCurrentProcessId());
    // Open before the holder ends, so the mutex outlives it (abandoned, not gone).
    auto lock = platform::NamedLock::open(dir.path(), name);
    ASSERT_TRUE(lock);
    HANDLE holder = start_child(std::vector<std::string>{"abandon-mutex", name, utf8(dir.path() / "ready")});
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(wait_child(holder), 0u);
    // Without this file the child might never have held the mutex, and the wait below would
    // succeed on one that was merely free.
    ASSERT_TRUE(fs::exists(dir.path() / "ready"));
    // NamedLock reports an abandoned mutex as plainly held, whereas NamedMutex below tells the two
    // apart.
    EXPECT_EQ(lock->wait(std::chrono::seconds(5)), platform::LockWait::Held);
}

TEST(WindowsNamedMutex, WaitTimesOutWhileAnotherProcessHoldsIt) {
    vesnor::testing::TempDir dir;
    const std::string name = "Local\\VesnorTest.MutexHeld." + std::to_string(GetCurrentProcessId());
    HANDLE holder = start_child(std::vector<std::string>{"hold-mutex", name, utf8(dir.path() / "ready"), utf8(dir.path() / "stop")});
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(wait_for_file(dir.path() / "ready"));
    auto mutex = platform::win::NamedMutex::open(platform::win::to_wide(name));
    ASSERT_TRUE(mutex);

    auto busy = mutex->wait(std::chrono::milliseconds(50));
    // A timeout is a value and not an error, so the result itself must be good before its answer
    // is compared.
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, platform::win::MutexWait::TimedOut);
    EXPECT_FALSE(mutex->held());

    std::ofstream(dir.path() / "stop") << "stop";
    auto freed = mutex->wait(std::chrono::seconds(30));
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, platform::win::MutexWait::Taken);
    EXPECT_TRUE(mutex->held());
    EXPECT_EQ(wait_child(holder), 0u);
}

TEST(WindowsNamedMutex, AnAbandonedMutexGoesToTheNextTakerAsAbandoned) {
    vesnor::testing::TempDir dir;
    const std::string name = "Local\\VesnorTest.MutexAbandoned." + std::to_string(GetCurrentProcessId());
    // Open before the holder ends, so the mutex outlives it (abandoned, not gone).
    auto mutex = platform::win::NamedMutex::open(platform::win::to_wide(name));
    ASSERT_TRUE(mutex);
    HANDLE holder = start_child(std::vector<std::string>{"abandon-mutex", name, utf8(dir.path() / "ready")});
    ASSERT_NE(holder, nullptr);
    // The child has to be gone before the wait, since a mutex counts as abandoned only once the
    // thread that owned it has ended without releasing it.
    EXPECT_EQ(wait_child(holder), 0u);
    ASSERT_TRUE(fs::exists(dir.path() / "ready")) << "the child never held it";

    auto taken = mutex->wait(std::chrono::seconds(5));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, platform::win::MutexWait::Abandoned);
    // Abandoned still means owned: the taker holds the mutex and has to release it like any other.
    EXPECT_TRUE(mutex->held());
    // Released, it is an ordinary free mutex again.
    mutex->release();
    auto again = mutex->wait(std::chrono::seconds(5));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, platform::win::MutexWait::Taken);
}

