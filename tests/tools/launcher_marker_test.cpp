// The version a launcher program carries for the release tool: written by the
// build from the bundle as the launcher itself reads it, found in any program
// file, and a launcher update whose offered version differs is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release/launcher_update.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "tools/release_tool.hpp"
#include "settings/bundle.hpp"
#include "settings/updater_version.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

// These tests follow the launcher's version marker from the bundle's text, through the build, to
// the release tool. Program bytes made by version_marker_bytes are searched by
// read_launcher_version_marker, which gives back one version or throws. The launcher that was
// built and the output of the CMake script are then compared with what the settings parser reads
// from the same bundle text, so the build and the launcher cannot drift apart unnoticed. The last
// test runs the whole tool and checks that the marker decides which version is published.
std::string version_marker_bytes(const std::string& version) {
    // The closing NUL is added as a one-character string, because appending the literal "\0" as a
    // C string would add nothing.
    return std::string(settings::kUpdaterVersionMarkerPrefix) + version + std::string(1, '\0');
}

TEST(LauncherVersionMarker, IsFoundWhereverItLiesInTheProgram) {
    TempDir dir;
    // Ten bytes short of a block, so a marker placed after it starts in one block and, being
    // longer than ten bytes, ends in the next. A search that looked at each block by itself would
    // miss it.
    const std::string filler(release::kContentBlock - 10, 'x');
    struct Case {
        const char* name;
        std::string program;
        std::string version;  // "" : refused
        std::string says;
    } cases[] = {
        {"at the start", version_marker_bytes("1.2.3") + "code", "1.2.3", ""},
        {"across two blocks", filler + version_marker_bytes("1.2.3") + "code", "1.2.3", ""},
        {"twice the same", version_marker_bytes("1.2.3") + filler + version_marker_bytes("1.2.3"), "1.2.3", ""},
        {"the prefix alone beside it", std::string(settings::kUpdaterVersionMarkerPrefix) + std::string(1, '\0') + version_marker_bytes("4.0"),
         "4.0", ""},
        {"none", "a program without it", "", "holds no launcher version marker"},
        {"two versions", version_marker_bytes("1.2.3") + version_marker_bytes("1.2.4"), "", "more than one launcher version marker: 1.2.3, 1.2.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir.write("Launcher", c.program);
        try {
            // For a program that must be refused, reaching this comparison with a version in hand
            // fails it, since c.version is empty there.
            EXPECT_EQ(release::read_launcher_version_marker(program), c.version);
        } catch (const std::exception& e) {
            EXPECT_EQ(c.version, "") << e.what();
            // A case that expects a version has an empty text here, which is found in any message,
            // so a wrong throw is reported by the check above.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The launcher that the build made carries its bundle's updater_version.
TEST(LauncherVersionMarker, TheBuiltLauncherCarriesItsBundlesVersion) {
    const std::string version = release::read_launcher_version_marker(VESNOR_LAUNCHER_BINARY);
    EXPECT_EQ(version, settings::parse_launcher_bundle_text(settings::builtin_bundle_text()).updater_version);
    EXPECT_EQ(version, settings::built_updater_version());
}

// The build reads the version from the bundle's text as the launcher does.
TEST(LauncherVersionMarker, TheBuildReadsTheBundlesVersionAsTheLauncherDoes) {
    TempDir dir;
    // The samples vary quoting, spacing, a missing key, a multi-line array before the key, a key
    // inside a table, and a version with a space.
    const std::vector<std::string> bundles = {
        "updater_version = \"2.5.1\"\nproject_name = \"X\"\n",
        "  updater_version='3.0'   # the release of May\n",
        "project_name = \"X\"\n",
        "mirrors = [\n  \"https://a\",\n]\nupdater_version = \"1.4\"\n[[update_mirrors]]\nname = \"EU\"\n",
        "[links]\nupdater_version = \"9.9\"\n",
        "updater_version = \"1.0 beta\"\n",
    };
    for (const std::string& text : bundles) {
        SCOPED_TRACE(text);
        const fs::path bundle = dir.write("bundle.toml", text);
        const fs::path out = dir.path() / "marker.cpp";
        auto run = testing::run_child(VESNOR_CMAKE_COMMAND,
                                      {"-DIN=" + bundle.string(), "-DOUT=" + out.string(), "-P",
                                       std::string(VESNOR_SOURCE_DIR) + "/cmake/updater_version_marker.cmake"},
                                      {});
        ASSERT_TRUE(succeeded(run)) << run.err;
        const std::string generated = read_file_text(out);
        // The expected version comes from the launcher's own parser, not from a literal. The
        // closing quote matters: without it, "1.0" would also match a generated "1.0 beta".
        const std::string expected = "\"" + std::string(settings::kUpdaterVersionMarkerPrefix) +
                                     settings::parse_launcher_bundle_text(text).updater_version + "\"\n";
        EXPECT_NE(generated.find(expected), std::string::npos) << generated;
    }
}

// A launcher update offers the version built into the program: another one
// given is refused before anything is written.
TEST(LauncherVersionMarker, TheToolPublishesTheProgramsOwnVersionOnly) {
    TempDir dir;
    const fs::path program = dir.write("Launcher", testsupport::windows_launcher("1.0.99"));
    dir.write("plain.exe", testsupport::windows_program("no marker here"));
    testsupport::write_new_key_file(dir.path() / "release.key");
    const fs::path out = dir.path() / "out";
    auto publish = [&](const fs::path& file, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--launcher", file.string(), "--out", out.string(), "--key",
                                         (dir.path() / "release.key").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    };
    auto other = publish(program, {"--launcher-version", "1.1.0"});
    EXPECT_EQ(other.exit_code(), 1);
    EXPECT_NE(other.err.find("--launcher-version 1.1.0 differs from the version built into " + program.string() +
                             " (1.0.99"),
              std::string::npos)
        << other.err;
    // Giving a version on the command line does not make up for a missing marker.
    auto unmarked = publish(dir.path() / "plain.exe", {"--launcher-version", "1.0.99"});
    EXPECT_EQ(unmarked.exit_code(), 1);
    EXPECT_NE(unmarked.err.find("holds no launcher version marker"), std::string::npos) << unmarked.err;
    // Checked after both refusals and before the first success, because all three runs share this
    // output folder.
    EXPECT_EQ(files_under(out), std::vector<std::string>{});

    // With no --launcher-version, the version is taken from the marker: 1.0.99 is printed and
    // written to version.json, and the program is copied byte for byte.
    auto own = publish(program, {});
    ASSERT_TRUE(succeeded(own)) << own.err;
    EXPECT_EQ(printed(own, "launcher_version"), "1.0.99");
    EXPECT_NE(read_file_text(out / "updater/version.json").find("\"version\": \"1.0.99\""), std::string::npos);
    EXPECT_EQ(read_file_text(out / "updater/Launcher.exe"), read_file_text(program));
}

}  // namespace
}  // namespace vesnor
