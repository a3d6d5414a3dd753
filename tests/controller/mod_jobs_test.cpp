// The install job against a release and mods on a local server: it holds
// the game folder against another launcher for its whole run.

#include <gtest/gtest.h>

#include "mods/jobs_fixture.hpp"
#include "support/piped_child.hpp"

namespace vesnor::mods::testing {
namespace {

// Each test starts with a published release and a catalog holding one mod, hd, which replaces
// system/a.dat and adds system/hd.new.
class ModJobsTest : public JobsFixture {
protected:
    ModJobsTest() {
        ModsSpec mods;
        mods.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
        publish_all(kVanillaRelease, mods);
    }
};

TEST_F(ModJobsTest, AFolderAnotherLauncherHoldsIsLeftAlone) {
    vesnor::testing::PipedChild other(VESNOR_TESTPROG_folder_lock, {game_.string()});
    // The child prints taken once it holds the folder, so the install below cannot get there
    // first.
    ASSERT_TRUE(other.wait_for_line("taken"));

    EXPECT_EQ(event_texts(run_install("hd", true)),
              (std::vector<std::string>{"Error: Папка игры уже обновляется другим лаунчером: " + game_.string(),
                                        "NotBusy"}));
    // The replaced file, the added file, the mods state and the verified mark show separately that
    // the refused install changed nothing.
    EXPECT_EQ(read("system/a.dat"), "vanilla a");
    EXPECT_FALSE(std::filesystem::exists(game_ / "system/hd.new"));
    EXPECT_TRUE(load_mods_state(settings::ClientKind::Interlude).active.empty());
    EXPECT_FALSE(verified_->is_verified(settings::ClientKind::Interlude));

    // Closing its input makes the child let go; waiting for released keeps the second install from
    // meeting the old hold.
    other.close_stdin();
    ASSERT_TRUE(other.wait_for_line("released"));
    const std::vector<std::string> done = event_texts(run_install("hd", true));
    EXPECT_EQ(std::count(done.begin(), done.end(), "ModProgress: hd Установлен"), 1) << ::testing::PrintToString(done);
    EXPECT_EQ(read("system/a.dat"), "hd 1 content of system/a.dat");
}

}  // namespace
}  // namespace vesnor::mods::testing
