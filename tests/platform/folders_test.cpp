/*
 * Checks how the standard user and system folders are found from environment variables. Most tests
 * are tables: for each row check_cases clears the variables involved, sets those of the row, calls
 * the lookup and compares. Rows that depend on the fallbacks of other systems are left out on
 * Windows. Two tests need no environment, as they feed text straight to the user-dirs.dirs parser
 * and to the UTF-8 path conversions.
 */
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_files.hpp"

namespace vesnor::platform {
namespace {

using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
namespace fs = std::filesystem;

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the folder rules read, so the machine's own values never leak into a case.
const char* const kFolderVars[] = {"APPDATA",         "LOCALAPPDATA",  "ProgramData",    "ALLUSERSPROFILE",
                                   "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "HOME"};

// Variables absent from `env` are unset during the case, not left at the machine's values. An
// empty `expected` means the lookup must find no folder.
struct FolderCase {
    const char* name;
    Env env;
    std::optional<fs::path> expected;
};

// Clearing has to come first, or it would wipe the values the case sets. An empty string is set as
// such, which is a different case from unset.
void apply(ScopedEnv& scoped, const Env& env) {
    for (const char* var : kFolderVars) scoped.set(var, std::nullopt);
    for (const auto& [name, value] : env) scoped.set(name, value);
}

// The lookup is a plain function pointer, so it must take no arguments and return an optional
// path.
void check_cases(const std::vector<FolderCase>& cases, std::optional<fs::path> (*fn)()) {
    for (const auto& c : cases) {
        // A new ScopedEnv for each row keeps the settings in force while fn runs and ends them
        // before the next row.
        ScopedEnv scoped;
        apply(scoped, c.env);
        EXPECT_EQ(fn(), c.expected) << c.name;
    }
}

// The order is APPDATA, XDG_CONFIG_HOME, then .config under HOME, and an empty value counts as
// unset. A relative XDG_CONFIG_HOME is passed over: "rel" with HOME=/w/home gives /w/home/.config.
TEST(PlatformFolders, RoamingFolder) {
    check_cases(
        {
            {"APPDATA set", {{"APPDATA", "/w/appdata"}, {"XDG_CONFIG_HOME", "/w/xdg"}}, fs::path("/w/appdata")},
            {"APPDATA with Cyrillic", {{"APPDATA", "/w/Данные"}}, utf8_path("/w/Данные")},
#ifndef _WIN32
            {"APPDATA empty", {{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/w/xdg"}}, fs::path("/w/xdg")},
            {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/w/xdg"}, {"HOME", "/w/home"}}, fs::path("/w/xdg")},
            {"XDG relative is ignored", {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/w/home"}}, fs::path("/w/home/.config")},
            {"XDG empty", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/w/home"}}, fs::path("/w/home/.config")},
            {"HOME only", {{"HOME", "/w/home"}}, fs::path("/w/home/.config")},
            {"nothing", {}, std::nullopt},
#endif
        },
        roaming_app_data_dir);
}

// LOCALAPPDATA comes first, then APPDATA, which wins over HOME. Elsewhere than on Windows
// XDG_DATA_HOME and .local/share under HOME follow.
TEST(PlatformFolders, LocalFolder) {
    check_cases(
        {
            {"LOCALAPPDATA set", {{"LOCALAPPDATA", "/w/local"}, {"APPDATA", "/w/roam"}}, fs::path("/w/local")},
            {"LOCALAPPDATA unset, APPDATA set", {{"APPDATA", "/w/roam"}, {"HOME", "/w/home"}}, fs::path("/w/roam")},
            {"LOCALAPPDATA empty, APPDATA set", {{"LOCALAPPDATA", ""}, {"APPDATA", "/w/roam"}}, fs::path("/w/roam")},
#ifndef _WIN32
            {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/w/data"}, {"HOME", "/w/home"}}, fs::path("/w/data")},
            {"both empty", {{"LOCALAPPDATA", ""}, {"APPDATA", ""}, {"HOME", "/w/home"}},
             fs::path("/w/home/.local/share")},
            {"HOME only", {{"HOME", "/w/home"}}, fs::path("/w/home/.local/share")},
            {"nothing", {}, std::nullopt},
#endif
        },
        local_app_data_dir);
}

// Outside Windows this lookup has a fixed last resort, so even an empty environment gives /var/lib
// instead of no folder.
TEST(PlatformFolders, ProgramDataFolder) {
    check_cases(
        {
            {"ProgramData set", {{"ProgramData", "/w/pd"}, {"ALLUSERSPROFILE", "/w/all"}}, fs::path("/w/pd")},
            {"ProgramData empty", {{"ProgramData", ""}, {"ALLUSERSPROFILE", "/w/all"}}, fs::path("/w/all")},
            {"ALLUSERSPROFILE only", {{"ALLUSERSPROFILE", "/w/all"}}, fs::path("/w/all")},
#ifndef _WIN32
            {"both empty", {{"ProgramData", ""}, {"ALLUSERSPROFILE", ""}}, fs::path("/var/lib")},
            {"nothing", {}, fs::path("/var/lib")},
#endif
        },
        program_data_dir);
}

#ifndef _WIN32
TEST(PlatformFolders, DesktopFolder) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path config = tmp.path() / "config";
    fs::create_directories(home / ".config");
    fs::create_directories(config);
    // The two user-dirs.dirs files name different desktops, so the answer tells which one was
    // read. Each temporary stream closes at the end of its statement, so the text is on disk
    // before the lookups start.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                          "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n";
    std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
    // Has neither a user-dirs.dirs nor a Desktop folder: the fallback path is returned without
    // having to exist.
    const fs::path empty_home = tmp.path() / "empty_home";
    fs::create_directories(empty_home);

    check_cases(
        {
            {"XDG_DESKTOP_DIR", {{"XDG_DESKTOP_DIR", "/w/desk"}, {"HOME", home.string()}}, fs::path("/w/desk")},
            {"user-dirs.dirs under HOME", {{"HOME", home.string()}}, home / utf8_path("Рабочий стол")},
            {"user-dirs.dirs under XDG_CONFIG_HOME", {{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}},
             fs::path("/srv/desk")},
            {"no user-dirs.dirs", {{"HOME", empty_home.string()}}, empty_home / "Desktop"},
            {"nothing", {}, std::nullopt},
        },
        desktop_dir);
}

TEST(PlatformFolders, TempFolder) {
    ScopedEnv env;
    env.set("TMPDIR", "/w/tmp");
    EXPECT_EQ(temp_dir(), fs::path("/w/tmp"));
    // Empty and unset are tried separately, and both must lead to /tmp.
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_dir(), fs::path("/tmp"));
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}
#endif

// The key must match whole, so XDG_DESKTOP_DIRX is ignored, and $HOMEX is not taken for $HOME. Of
// two assignments the last counts, even without a final line break. Escaped quotes lose their
// backslash, a carriage return at the line's end is dropped, and "$HOME/" gives /home/u without
// the trailing separator. A relative value gives no folder.
TEST(PlatformFolders, UserDirsFileValues) {
    const fs::path home = "/home/u";
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", fs::path("/home/u/Desktop")},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", fs::path("/home/u")},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", fs::path("/home/u")},
        {"XDG_DESKTOP_DIR=\"/data/desk\"\r\n", fs::path("/data/desk")},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", fs::path("/home/u/My \"Desk\"")},
        {"  XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"", fs::path("/home/u/b")},
        {"# XDG_DESKTOP_DIR=\"$HOME/commented\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
        {"XDG_DESKTOP_DIRX=\"$HOME/other\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEX/desk\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xdg_user_dir_from(c.text, "XDG_DESKTOP_DIR", home), c.expected) << c.text;
    }
}

// Covers Cyrillic letters and a space, which must survive even where paths are stored as wide
// characters, as on Windows.
TEST(PlatformFolders, Utf8PathRoundTrip) {
    const std::string text = "/данные/Vesnor Launcher/файл.toml";
    EXPECT_EQ(path_to_utf8(utf8_path(text)), text);
}

}  // namespace
}  // namespace vesnor::platform
