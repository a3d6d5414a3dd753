// Players update to the launcher update as it is published: only a 64-bit
// Windows GUI program is taken for Launcher.exe, and a development build
// only for the development channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release/launcher_update.hpp"
#include "settings/bundle.hpp"
#include "settings/updater_version.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs
using testsupport::launcher_markers;
using testsupport::windows_launcher;
using testsupport::windows_program;
using testsupport::WindowsProgramFields;

// These tests give the release tool different programs as the launcher and check which of them it
// publishes, and to which channel. The fixture holds what the runs of one test share: a temporary
// folder, a signing key and one output folder. Because publish writes to that same folder on each
// call, the tests check that it is empty after refusals and before the first success. The
// LauncherChannelMarker tests do without the fixture: they compare the channel written by the
// build script, and the one in the built launcher, with the bundle's dev_mode.
class LauncherProgram : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so key_file_ already names a path in the
    // temporary folder.
    LauncherProgram() { testsupport::write_new_key_file(key_file_); }

    testing::ChildResult publish(const fs::path& program, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--launcher", program.string(), "--out", out_.string(), "--key",
                                         key_file_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    }

    // Must stay the first member: out_ and key_file_ are initialized from dir_.path(), and members
    // are initialized in the order of their declaration.
    TempDir dir_;
    fs::path out_ = dir_.path() / "out";
    fs::path key_file_ = dir_.path() / "release.key";
};

// Overwrites as many bytes as the replacement has, so the size and all later offsets stay the
// same. The program is taken by value, which leaves the caller's copy unchanged for the next case.
std::string with_bytes(std::string bytes, std::size_t at, std::string_view replacement) {
    bytes.replace(at, replacement.size(), replacement);
    return bytes;
}

TEST_F(LauncherProgram, OnlyA64BitWindowsGuiProgramIsPublished) {
    // Each refused program carries valid markers too, so the refusal can only come from its
    // format.
    const std::string markers = launcher_markers("1.2.0");
    const std::string good = windows_program(markers);
    // Most cases change one header field and keep the builder's defaults. The patched offset at
    // 0x3c is little-endian: ff ff 00 00 is 65535, given with its length of 4 because the literal
    // holds NULs. The signature sits at 0x80, which is 128 in the message. Characteristics 0x0020
    // lack the executable bit 0x0002, while 0x2022 has it and is refused for its DLL bit 0x2000.
    struct Case {
        const char* name;
        std::string program;
        std::string said;
    } cases[] = {
        {"a text file", "just text " + markers, "it does not begin with \"MZ\""},
        {"a DOS header cut short", "MZ" + markers, "it ends inside its DOS header"},
        {"a header offset past the end", with_bytes(good, 0x3c, std::string("\xff\xff\x00\x00", 4)),
         "its header offset (e_lfanew) 65535 lies outside the file"},
        {"no PE signature", with_bytes(good, 0x80, "PX"), "it holds no \"PE\\0\\0\" signature at its header offset "
                                                         "(e_lfanew) 128"},
        {"32-bit x86", windows_program(markers, {.machine = 0x14c}), "its machine is 0x014c, not AMD64 (0x8664)"},
        {"ARM64", windows_program(markers, {.machine = 0xaa64}), "its machine is 0xaa64, not AMD64 (0x8664)"},
        {"an object file", windows_program(markers, {.characteristics = 0x0020}),
         "it is not marked as an executable image"},
        {"a DLL", windows_program(markers, {.characteristics = 0x2022}), "it is a DLL, not a program"},
        {"PE32", windows_program(markers, {.magic = 0x10b}), "its optional header magic is 0x10b, not PE32+ (0x20b)"},
        {"a console program", windows_program(markers, {.subsystem = 3}),
         "its subsystem is 3 (a console program), not Windows GUI (2)"},
        {"a native driver", windows_program(markers, {.subsystem = 1}), "its subsystem is 1, not Windows GUI (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir_.write("Launcher.exe", c.program);
        auto run = publish(program);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(program.string() + " is not a 64-bit Windows GUI program, as Launcher.exe must be: " +
                               c.said),
                  std::string::npos)
            << run.err;
        // The folder is shared by all cases, so a file left by any earlier refusal would show up
        // here too.
        EXPECT_EQ(files_under(out_), std::vector<std::string>{});
    }

    // The unpatched program goes through, which shows that the refusals above come from the one
    // thing each case changed.
    const fs::path program = dir_.write("Launcher.exe", good);
    auto run = publish(program);
    ASSERT_TRUE(succeeded(run)) << run.err;
    EXPECT_EQ(printed(run, "launcher_version"), "1.2.0");
    EXPECT_EQ(read_file_text(out_ / "updater/Launcher.exe"), good);
}

// The launcher the Linux build made carries a version marker, as the
// operator of the first round published it: it is no Windows program.
TEST_F(LauncherProgram, TheLinuxBuildOfTheLauncherIsRefused) {
    auto run = publish(VESNOR_LAUNCHER_BINARY);
    EXPECT_EQ(run.exit_code(), 1);
    // An ELF file also lacks "MZ", but the operator is to be told the likely mistake, so the
    // message must name ELF and ask for the Windows build.
    EXPECT_NE(run.err.find("is not a 64-bit Windows GUI program, as Launcher.exe must be: it is an ELF program, as "
                           "Linux builds are: publish the Windows build"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(files_under(out_), std::vector<std::string>{});
}

// A development build reads "updater/dev/" and shows itself as DEV: players
// are never offered one.
TEST_F(LauncherProgram, ADevelopmentBuildGoesOnlyToTheDevelopmentChannel) {
    // The second argument sets the channel marker. Without it, as for Players.exe below, the
    // program is published for players.
    const fs::path dev = dir_.write("Launcher.exe", windows_launcher("1.3.0", "updater/dev"));
    auto refused = publish(dev);
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_NE(refused.err.find(dev.string() + " is a development build (its bundle says dev_mode = true): it shows "
                               "itself as \"v1.3.0 DEV\" and takes its own updates from updater/dev/, so players must "
                               "not be offered it. Publish it with --launcher-dev, or build the players' launcher "
                               "with dev_mode = false"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(files_under(out_), std::vector<std::string>{});

    auto to_dev = publish(dev, {"--launcher-dev"});
    ASSERT_TRUE(succeeded(to_dev)) << to_dev.err;
    // The whole listing is compared, so the development launcher must not leave a copy under
    // updater/ itself.
    EXPECT_EQ(files_under(out_), (std::vector<std::string>{"updater/dev/Launcher.exe", "updater/dev/version.json"}));

    const fs::path players = dir_.write("Players.exe", windows_launcher("1.3.0"));
    auto to_players = publish(players);
    ASSERT_TRUE(succeeded(to_players)) << to_players.err;
    // The development files are still in the folder, so only the players' version.json is looked
    // for.
    EXPECT_TRUE(fs::exists(out_ / "updater/version.json"));
}

// A program that does not say which channel it reads cannot be told apart
// from a development build; two channels in one program are no build at all.
TEST_F(LauncherProgram, AProgramThatDoesNotTellItsChannelIsRefused) {
    // Put together by hand, because launcher_markers adds a channel marker as well.
    const std::string version_only = std::string(settings::kUpdaterVersionMarkerPrefix) + "1.0" + std::string(1, '\0');
    // The second program also holds its version marker twice, but both say 1.0, which counts as
    // one version. Only the two channels, updater and updater/dev, are in conflict.
    struct Case {
        const char* name;
        std::string program;
        std::string said;
    } cases[] = {
        {"no channel", windows_program(version_only),
         "does not tell whether it is a development build (it holds no \"vesnor-updater-channel:\" marker)"},
        {"two channels", windows_program(launcher_markers("1.0") + launcher_markers("1.0", "updater/dev")),
         "holds more than one launcher channel marker: updater, updater/dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir_.write("Launcher.exe", c.program);
        auto run = publish(program);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(files_under(out_), std::vector<std::string>{});
    }
}

// The build writes the channel from the bundle's dev_mode beside the version.
TEST(LauncherChannelMarker, TheBuildWritesTheChannelOfTheBundlesDevMode) {
    TempDir dir;
    struct Case {
        const char* bundle;
        const char* channel;  // nullptr: the build stops
    } cases[] = {
        {"updater_version = \"2.0\"\n", "updater"},
        {"dev_mode = false\n", "updater"},
        {"dev_mode = true\n", "updater/dev"},
        {"  dev_mode=true   # testers only\nupdater_version = \"2.0\"\n", "updater/dev"},
        {"[links]\ndev_mode = true\n", "updater"},
        {"dev_mode = \"yes\"\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        const fs::path bundle = dir.write("bundle.toml", c.bundle);
        const fs::path out = dir.path() / "marker.cpp";
        // Without this, a script that wrote nothing could pass on the file of the case before: the
        // first two cases both expect "updater".
        fs::remove(out);
        auto run = testing::run_child(VESNOR_CMAKE_COMMAND,
                                      {"-DIN=" + bundle.string(), "-DOUT=" + out.string(), "-P",
                                       std::string(VESNOR_SOURCE_DIR) + "/cmake/updater_version_marker.cmake"},
                                      {});
        if (c.channel == nullptr) {
            EXPECT_FALSE(succeeded(run));
            // CMake wraps its message at word boundaries.
            std::string said;
            // Dropping spaces and line breaks makes the check independent of where CMake wraps.
            // This c hides the case of the same name until the loop ends.
            for (const char c : run.err) {
                if (c != ' ' && c != '\n') said.push_back(c);
            }
            EXPECT_NE(said.find("cannotreaddev_modefrom:dev_mode=\"yes\""), std::string::npos) << run.err;
            continue;
        }
        ASSERT_TRUE(succeeded(run)) << run.err;
        // Where dev_mode stands inside [links], only the script's output is checked, not the
        // parser's dev_mode.
        if (std::string(c.bundle).find("[links]") == std::string::npos) {
            EXPECT_EQ(settings::parse_launcher_bundle_text(c.bundle).dev_mode, std::string(c.channel) == "updater/dev");
        }
        // The generated source holds a backslash and a zero, which become a NUL before the marker
        // once compiled. The closing quote keeps "updater" from matching "updater/dev".
        EXPECT_NE(read_file_text(out).find("\"\\0" + std::string(settings::kUpdaterChannelMarkerPrefix) + c.channel + "\";"),
                  std::string::npos)
            << read_file_text(out);
    }
}

// The launcher the build made carries the channel of its bundle.
TEST(LauncherChannelMarker, TheBuiltLauncherCarriesItsBundlesChannel) {
    const release::LauncherMarkers markers = release::read_launcher_markers(VESNOR_LAUNCHER_BINARY);
    const settings::LauncherBundle bundle = settings::parse_launcher_bundle_text(settings::builtin_bundle_text());
    EXPECT_EQ(markers.version, bundle.updater_version);
    // The channel is a path while the bundle holds a flag, so the flag is turned into the path it
    // stands for: true gives updater/dev, false gives updater.
    EXPECT_EQ(markers.channel, bundle.dev_mode ? "updater/dev" : "updater");
}

// The Windows build's own Launcher.exe, where this tree has one, is published.
TEST_F(LauncherProgram, TheWindowsBuildIsPublished) {
    const fs::path windows_launcher_file = fs::path(VESNOR_SOURCE_DIR) / "build/windows/Launcher.exe";
    // A tree without a Windows build skips the test instead of failing it.
    if (!fs::exists(windows_launcher_file)) GTEST_SKIP() << "no Windows build at " << windows_launcher_file;
    auto run = publish(windows_launcher_file);
    ASSERT_TRUE(succeeded(run)) << run.err;
    // The expected version is read from the program itself, since it changes with the bundle it
    // was built from.
    EXPECT_EQ(printed(run, "launcher_version"), release::read_launcher_version_marker(windows_launcher_file));
}

}  // namespace
}  // namespace vesnor
