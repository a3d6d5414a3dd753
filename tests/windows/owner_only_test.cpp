// Files and folders that hold secrets, on Windows semantics (under Wine in
// CI): the owner-only mode gives them an explicit access list of their own,
// protected from inheritance, and a reparse point is told apart.
//
// Wine 8 keeps no security descriptor: it turns the one a file is made with
// into Unix permission bits and reads back a list made from those bits (the
// user and SYSTEM, and Everyone when others may read). So under Wine these
// cases see that no one else is let in, but not the protection flag, the
// Administrators' entry, nor another Windows user actually kept out.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file_entry.hpp"
#include "platform/windows/wide.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

using namespace vesnor;
using vesnor::testing::os::under_wine;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    std::string out = platform::win::to_utf8(text);
    LocalFree(text);
    return out;
}

std::string process_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
    unsigned char buffer[512];
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return ok ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "?";
}

// What the access list of a file or folder says.
struct AccessList {
    bool read = false;
    bool is_protected = false;      // from the parent's list
    std::set<std::string> allowed;  // "SID mask flags" of each entry that allows
    int denied = 0;
};

AccessList access_list_of(const fs::path& path) {
    AccessList out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return out;
    }
    out.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++out.denied;
            continue;
        }
        auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        out.allowed.insert(fmt::format("{} {} {}", sid_text(&entry->SidStart), entry->Mask, header->AceFlags));
    }
    LocalFree(descriptor);
    return out;
}

// The owner-only entries, each with `flags`: the user, SYSTEM and the
// Administrators; under Wine what it reads back of them.
std::set<std::string> owner_only_entries(int flags) {
    std::vector<std::string> sids = {process_user(), kSystem};
    if (!under_wine()) sids.push_back(kAdministrators);
    std::set<std::string> out;
    for (const std::string& sid : sids) out.insert(fmt::format("{} {} {}", sid, FILE_ALL_ACCESS, flags));
    return out;
}

void expect_owner_only(const fs::path& path, int flags) {
    const AccessList list = access_list_of(path);
    ASSERT_TRUE(list.read) << path;
    EXPECT_EQ(list.allowed, owner_only_entries(flags)) << path;
    EXPECT_EQ(list.denied, 0) << path;
    if (!under_wine()) {
        EXPECT_TRUE(list.is_protected) << path;
    }
}

// The list comes from the parent: on Windows not protected; under Wine the
// usual permission bits, which let others read.
void expect_inherited(const fs::path& path) {
    const AccessList list = access_list_of(path);
    ASSERT_TRUE(list.read) << path;
    if (!under_wine()) {
        EXPECT_FALSE(list.is_protected) << path;
        return;
    }
    const std::set<std::string> own = {process_user(), kSystem, kAdministrators};
    bool others = false;
    for (const std::string& entry : list.allowed) others = others || !own.contains(entry.substr(0, entry.find(' ')));
    EXPECT_TRUE(others) << path;
}

bool is_there(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Under Wine: runs a program of the host, with `path` as its last argument
// in the host's spelling, until `done`. Wine gives no handle to wait on for a
// host program, so what it makes is the answer.
bool run_on_host(std::wstring command, const fs::path& path, const std::function<bool()>& done) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return false;
    char* name = unix_name(path.c_str());
    if (!name) return false;
    command += L" " + platform::win::to_wide(name);
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A link at `link` to the folder `target` beside it. Wine 8 answers
// CreateSymbolicLinkW with success and makes nothing, and its own removal of
// a link empties the folder it leads to: there the host's ln and rm make and
// remove it, and Wine shows it as a reparse point.
class FolderLink {
public:
    FolderLink(fs::path link, const std::wstring& target) : link_(std::move(link)) {
        if (under_wine()) {
            made_ = run_on_host(L"Z:\\bin\\ln -s " + target, link_, [&] { return is_there(link_); });
        } else {
            made_ = CreateSymbolicLinkW(link_.c_str(), target.c_str(),
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        }
    }
    ~FolderLink() {
        if (!made_) return;
        if (under_wine()) {
            run_on_host(L"Z:\\bin\\rm", link_, [&] { return !is_there(link_); });
        } else {
            RemoveDirectoryW(link_.c_str());
        }
    }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    bool made() const { return made_; }

private:
    fs::path link_;
    bool made_ = false;
};

}  // namespace

TEST(WindowsOwnerOnly, TheFolderItselfGetsItsOwnListAndTheParentsItMadeInherit) {
    vesnor::testing::TempDir dir;
    const fs::path folder = dir.path() / L"Tharnwall" / L"Проект";
    ASSERT_TRUE(platform::create_folders(folder, platform::FileMode::OwnerOnly));
    expect_owner_only(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    expect_inherited(folder.parent_path());

    // A folder already there keeps what it has.
    const fs::path existing = dir.path() / L"existing";
    fs::create_directories(existing);
    ASSERT_TRUE(platform::create_folders(existing, platform::FileMode::OwnerOnly));
    expect_inherited(existing);

    // A file where the folder should be is no folder.
    vesnor::testing::write_file_text(dir.path() / L"file", "x");
    EXPECT_FALSE(platform::create_folders(dir.path() / L"file", platform::FileMode::OwnerOnly));
}

TEST(WindowsOwnerOnly, AReplacedFileHasItsListFromItsFirstByte) {
    vesnor::testing::TempDir dir;
    const fs::path secret = dir.path() / L"Accounts.ini";
    // The temporary file is made with the list; the rename keeps it.
    std::set<std::string> before_rename;
    platform::set_before_replace_rename_hook_for_testing(
        [&](const fs::path& temp) { before_rename = access_list_of(temp).allowed; });
    ASSERT_TRUE(platform::replace_file_durably(secret, "[Account]\r\n", platform::FileMode::OwnerOnly));
    platform::set_before_replace_rename_hook_for_testing(nullptr);
    EXPECT_EQ(before_rename, owner_only_entries(0));
    expect_owner_only(secret, 0);
    EXPECT_EQ(vesnor::testing::read_file_text(secret), "[Account]\r\n");

    const fs::path shared = dir.path() / L"shared.txt";
    ASSERT_TRUE(platform::replace_file_durably(shared, "x"));
    expect_inherited(shared);
}

TEST(WindowsOwnerOnly, AReparsePointIsToldApart) {
    vesnor::testing::TempDir dir;
    const fs::path target = dir.path() / L"target";
    fs::create_directories(target);
    vesnor::testing::write_file_text(target / L"kept", "x");
    const fs::path link_path = dir.path() / L"link";
    const FolderLink link(link_path, L"target");
    if (!link.made()) GTEST_SKIP() << "no folder link could be made here (error " << GetLastError() << ")";
    auto entry = platform::entry_info_no_follow(link_path);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->is_reparse_point);
    auto plain = platform::entry_info_no_follow(target);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->is_reparse_point);
}
