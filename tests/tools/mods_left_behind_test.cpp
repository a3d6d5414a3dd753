// A release that changes a file a published mod replaces (or now has a file
// it adds) turns the mod off in every launcher that installed it: the tool
// says so, naming the mod and the file, so the operator raises the revision.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

class ModsLeftBehind : public ::testing::Test {
protected:
    ModsLeftBehind() {
        testsupport::write_new_key_file(key_file_);
        dir_.write("game/system/l2.ini", "ini 1.0.0");
        dir_.write("game/system/other.dat", "other");
        dir_.write("mods/ini-tweak/system/l2.ini", "tweaked ini");
        dir_.write("mods/ini-tweak/mod.json", R"({"revision": "1"})");
        dir_.write("mods/extras/system/extra.dat", "extra");
        dir_.write("mods/extras/mod.json", R"({"revision": "4"})");
    }

    testing::ChildResult publish(const std::string& version, bool with_mods) const {
        std::vector<std::string> args = {"--files", (dir_.path() / "game").string(), "--out", out_.string(),
                                         "--base-url", "http://127.0.0.1:1", "--key", key_file_.string(),
                                         "--version", version};
        if (with_mods) args.insert(args.end(), {"--mods", (dir_.path() / "mods").string()});
        return run_tool(args);
    }

    static std::vector<std::string> warnings(const testing::ChildResult& run) {
        std::vector<std::string> out;
        const std::string prefix = "vesnor_make_release: warning: ";
        for (std::size_t at = run.err.find(prefix); at != std::string::npos; at = run.err.find(prefix, at + 1)) {
            out.push_back(run.err.substr(at + prefix.size(), run.err.find('\n', at) - at - prefix.size()));
        }
        return out;
    }

    TempDir dir_;
    fs::path out_ = dir_.path() / "site";
    fs::path key_file_ = dir_.path() / "release.key";
};

const std::string kIniChanged =
    "mod ini-tweak (revision 1) replaces system/l2.ini, which this release changes: launchers that installed it will "
    "turn it off. Publish the mod again with a higher \"revision\" in its mod.json";

TEST_F(ModsLeftBehind, AReleaseThatChangesAFileAModReplacesSaysSo) {
    auto first = publish("1.0.0", true);
    ASSERT_TRUE(succeeded(first)) << first.err;
    EXPECT_EQ(warnings(first), std::vector<std::string>{});

    // Another file changes: the mods still fit.
    dir_.write("game/system/other.dat", "other 1.0.1");
    auto other = publish("1.0.1", false);
    ASSERT_TRUE(succeeded(other)) << other.err;
    EXPECT_EQ(warnings(other), std::vector<std::string>{});

    // The file the mod replaces changes, the mods stay as published.
    dir_.write("game/system/l2.ini", "ini 1.0.2");
    auto alone = publish("1.0.2", false);
    ASSERT_TRUE(succeeded(alone)) << alone.err;
    EXPECT_EQ(warnings(alone), std::vector<std::string>{kIniChanged});

    // Published again with the mods, the mod's revision unchanged.
    dir_.write("game/system/l2.ini", "ini 1.0.3");
    auto same_revision = publish("1.0.3", true);
    ASSERT_TRUE(succeeded(same_revision)) << same_revision.err;
    EXPECT_EQ(warnings(same_revision), std::vector<std::string>{kIniChanged});

    // The operator raises the revision: the launchers update the mod.
    dir_.write("game/system/l2.ini", "ini 1.0.4");
    dir_.write("mods/ini-tweak/mod.json", R"({"revision": "2"})");
    auto raised = publish("1.0.4", true);
    ASSERT_TRUE(succeeded(raised)) << raised.err;
    EXPECT_EQ(warnings(raised), std::vector<std::string>{});
}

TEST_F(ModsLeftBehind, AReleaseThatNowHasAFileAModAddsOrLosesOneItReplacesSaysSo) {
    auto first = publish("1.0.0", true);
    ASSERT_TRUE(succeeded(first)) << first.err;

    dir_.write("game/system/extra.dat", "now in the release");
    fs::remove(dir_.path() / "game/system/l2.ini");
    auto next = publish("1.1.0", false);
    ASSERT_TRUE(succeeded(next)) << next.err;
    EXPECT_EQ(warnings(next),
              (std::vector<std::string>{
                  "mod extras (revision 4) adds system/extra.dat, which this release now has: launchers that "
                  "installed it will turn it off. Publish the mod again with a higher \"revision\" in its mod.json",
                  "mod ini-tweak (revision 1) replaces system/l2.ini, which this release no longer has: launchers that "
                  "installed it will turn it off. Publish the mod again with a higher \"revision\" in its mod.json"}));
}

// A mod the new mods folder no longer holds is withdrawn, not left behind.
TEST_F(ModsLeftBehind, AWithdrawnModIsNotWarnedAbout) {
    auto first = publish("1.0.0", true);
    ASSERT_TRUE(succeeded(first)) << first.err;
    fs::remove_all(dir_.path() / "mods/ini-tweak");
    dir_.write("game/system/l2.ini", "ini 1.0.1");
    auto next = publish("1.0.1", true);
    ASSERT_TRUE(succeeded(next)) << next.err;
    EXPECT_EQ(warnings(next), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesnor
