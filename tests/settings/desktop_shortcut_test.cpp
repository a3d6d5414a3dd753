/*
 * Checks how a desktop launcher is named, written and protected from being overwritten, using the
 * freedesktop .desktop format. The executable's path gives the file stem and, after quoting, the
 * Exec line; the entry is then saved in the folder that XDG_DESKTOP_DIR names. The tests point
 * that variable at a temporary directory, so the user's real desktop is not touched.
 * create_desktop_shortcut_for returns a status, while create_desktop_shortcut takes the running
 * program's path and only logs a failure.
 */
#include "settings/desktop_shortcut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/shortcut.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file_text;
using testing::ScopedEnv;
using testing::TempDir;

// A desktop folder of the test's own.
struct Desktop {
    // The order of these members matters: dir is built from tmp, so tmp must be declared first.
    // Destruction runs in reverse, so env goes before the folder it points to is removed.
    TempDir tmp;
    ScopedEnv env;
    // The space and the non-ASCII letters make every test that uses this folder cover such paths
    // too.
    fs::path dir = tmp.path() / "Рабочий стол";
    Desktop() {
        fs::create_directories(dir);
        env.set("XDG_DESKTOP_DIR", platform::path_to_utf8(dir));
    }
};

// Only the last extension is dropped, so launcher.tar.gz gives launcher.tar, and a leading dot
// does not start an extension. "Launcher" stands in when there is no usable name: an empty last
// part, "..", or bytes that are not valid UTF-8.
TEST(DesktopShortcut, Stem) {
    struct Case {
        std::string path;
        std::string stem;
    };
    const Case cases[] = {
        {"/opt/vesnor/Launcher.exe", "Launcher"},
        {"/opt/vesnor/Vesnor Launcher", "Vesnor Launcher"},
        {"/opt/vesnor/launcher.tar.gz", "launcher.tar"},
        {"/opt/vesnor/.launcher", ".launcher"},
        {"/opt/vesnor/launcher.", "launcher"},
        {"/opt/vesnor/Лаунчер.exe", "Лаунчер"},
        {"/opt/vesnor/", "Launcher"},
        {"/opt/vesnor/..", "Launcher"},
        {"/opt/vesnor/bad\xff.exe", "Launcher"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::desktop_shortcut_stem(platform::utf8_path(c.path)), c.stem) << c.path;
}

// Two layers of escaping apply. Inside quotes, a backslash, double quote, dollar sign or backtick
// gets a backslash; the file format then doubles each backslash, so one in the path becomes four
// in the file. A newline is escaped by the second layer alone and is written as \n. A percent sign
// is doubled with or without quotes, since a single one would start a field code.
TEST(DesktopShortcut, ExecArgumentQuoting) {
    struct Case {
        std::string arg;
        std::string written;  // as it stands in the file
    };
    const Case cases[] = {
        {"/opt/vesnor/launcher", "/opt/vesnor/launcher"},
        {"/home/u/My Games/launcher", R"("/home/u/My Games/launcher")"},
        {"/home/u/Игры/Лаунчер", "/home/u/Игры/Лаунчер"},
        {"", R"("")"},
        {R"(/opt/say"hi")", R"("/opt/say\\"hi\\"")"},
        {"/opt/$HOME/l", R"("/opt/\\$HOME/l")"},
        {"/opt/`x`/l", R"("/opt/\\`x\\`/l")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/100%/l", "/opt/100%%/l"},
        {"/opt/100% sure/l", R"("/opt/100%% sure/l")"},
        {"/opt/it's", R"("/opt/it's")"},
        {"/opt/a;b&c|d", R"("/opt/a;b&c|d")"},
        {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
        {"/opt/(x)*?#~<>", R"("/opt/(x)*?#~<>")"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_argument(c.arg), c.written) << c.arg;
}

TEST(DesktopShortcut, CreatesALauncherOnTheDesktop) {
    Desktop desktop;
    // The test does not create this program, so making the link must not depend on its being
    // there.
    fs::path exe = platform::utf8_path("/home/игрок/My Games/Vesnor/Vesnor Launcher.exe");

    ASSERT_TRUE(settings::create_desktop_shortcut_for(exe).ok());

    // The whole text is compared, so line order counts as well. Path is the executable's folder
    // and stays unquoted despite its space; the quoting is for Exec.
    fs::path file = desktop.dir / "Vesnor Launcher.desktop";
    EXPECT_EQ(read_file_text(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vesnor Launcher\n"
              "Comment=Vesnor Launcher\n"
              "Exec=\"/home/игрок/My Games/Vesnor/Vesnor Launcher.exe\"\n"
              "Path=/home/игрок/My Games/Vesnor\n"
              "Terminal=false\n");
    fs::perms perms = fs::status(file).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(desktop.dir / "Vesnor Launcher.desktop.tmp"));
}

TEST(DesktopShortcut, ExistingLauncherIsLeftUntouched) {
    Desktop desktop;
    fs::path file = desktop.dir / "Launcher.desktop";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the permissions are set and the call is made.
    std::ofstream(file) << "[Desktop Entry]\nExec=/somewhere/else\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    ASSERT_TRUE(settings::create_desktop_shortcut_for("/opt/vesnor/Launcher.exe").ok());

    EXPECT_EQ(read_file_text(file), "[Desktop Entry]\nExec=/somewhere/else\n");
    // The mode has no execute bits, unlike a newly made launcher, so this would also catch a call
    // that keeps the text but resets the permissions.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DesktopShortcut, CreatedOnceThenKept) {
    Desktop desktop;
    ASSERT_TRUE(settings::create_desktop_shortcut_for("/opt/vesnor/Launcher.exe").ok());
    fs::path file = desktop.dir / "Launcher.desktop";
    std::string first = read_file_text(file);
    // A renamed executable gets a link of its own; the old one stays.
    ASSERT_TRUE(settings::create_desktop_shortcut_for("/opt/vesnor/Game Launcher.exe").ok());
    // Same stem as the first program but another folder: the call succeeds, yet the launcher keeps
    // pointing to /opt/vesnor.
    ASSERT_TRUE(settings::create_desktop_shortcut_for("/opt/other/Launcher.exe").ok());
    EXPECT_EQ(read_file_text(file), first);
    EXPECT_TRUE(fs::exists(desktop.dir / "Game Launcher.desktop"));
}

TEST(DesktopShortcut, FolderOfThatNameIsNoLauncher) {
    Desktop desktop;
    // An existing file of this name counts as success, but a folder must give an error. The inner
    // folder shows that its contents survive the failed attempt.
    fs::create_directories(desktop.dir / "Launcher.desktop" / "inside");

    base::Status made = settings::create_desktop_shortcut_for("/opt/vesnor/Launcher.exe");

    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(), "Save(.desktop): Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(desktop.dir / "Launcher.desktop" / "inside"));
    EXPECT_FALSE(fs::exists(desktop.dir / "Launcher.desktop.tmp"));
}

TEST(DesktopShortcut, IconOnlyFromAnImageFile) {
    // The expected text has no Comment or Path line, as the link gives neither. The upper-case PNG
    // shows that the extension's letter case does not matter.
    platform::DesktopLink link{"Vesnor", "/opt/vesnor/launcher", std::nullopt, "/opt/vesnor/icon.PNG", ""};
    EXPECT_EQ(platform::desktop_entry_text(link),
              "[Desktop Entry]\nType=Application\nName=Vesnor\nExec=/opt/vesnor/launcher\n"
              "Icon=/opt/vesnor/icon.PNG\nTerminal=false\n");
    link.icon = "/opt/vesnor/launcher";
    EXPECT_EQ(platform::desktop_entry_text(link).find("Icon="), std::string::npos);
}

TEST(DesktopShortcut, ThreadBodyLinksTheRunningProgram) {
    Desktop desktop;
    // Here the running program is the test binary, so the expected name and Exec line are worked
    // out from its path.
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    LogCapture logs;

    settings::create_desktop_shortcut();

    fs::path file = desktop.dir / (settings::desktop_shortcut_stem(*exe) + ".desktop");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(read_file_text(file).find("Exec=" + platform::desktop_exec_argument(platform::path_to_utf8(*exe)) + "\n"),
              std::string::npos);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(DesktopShortcut, FailureIsOnlyLogged) {
    TempDir tmp;
    ScopedEnv env;
    env.set("XDG_DESKTOP_DIR", platform::path_to_utf8(tmp.path() / "missing"));
    LogCapture logs;

    settings::create_desktop_shortcut();

    // ASSERT guards the indexing below: with no logged line, logs.lines()[0] would read past the
    // end.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].find("[DEBUG]"), std::string::npos);
    EXPECT_NE(logs.lines()[0].find("Launcher::desktop_shortcut: ярлык на рабочем столе: Save(.desktop): No such file "
                                 "or directory (os error 2)"),
              std::string::npos)
        << logs.lines()[0];
    // The missing desktop folder is not created as a side effect.
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

}  // namespace
}  // namespace vesnor
