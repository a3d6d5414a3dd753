// The players run Windows: a release or a mod naming a file Windows cannot
// hold, reads as another name, or takes for a name already given is refused
// before anything is written, naming the path and the rule.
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

// Holds a key and an output folder but no release: each test lays out its own game folder, because
// the names in it are what is being tested.
class WindowsNames : public ::testing::Test {
protected:
    // The members below are initialized before this body runs, so key_file_ already has its path
    // here.
    WindowsNames() { testsupport::write_new_key_file(key_file_); }

    // Options in `extra` go after the fixed ones; the mod tests use it to add --mods.
    testing::ChildResult publish(const fs::path& files, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--files", files.string(), "--out", out_.string(), "--base-url",
                                         "http://127.0.0.1:1/up", "--key", key_file_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    }

    TempDir dir_;
    fs::path out_ = dir_.path() / "out";
    fs::path key_file_ = dir_.path() / "release.key";
};

// Covers four kinds of refusal: device names, a trailing dot or space, characters that are not
// allowed, and two names that differ only in letter case.
TEST_F(WindowsNames, EveryNameWindowsCannotHoldIsRefusedWithThePathAndTheRule) {
    // Device names count in any letter case and by the part before the first dot, so "con.txt.bak"
    // is CON and "prn .log" is PRN despite the space. The bytes C2 B9 and C2 B3 are the
    // superscript digits 1 and 3 in UTF-8. A folder's name is checked like a file's, as
    // "aux/inside.dat" shows.
    struct Case {
        // The cases with two entries hold names that are fine alone and clash only together, so
        // the test needs a file system that tells letter case apart to create both.
        std::vector<std::string> files;  // beside "system/ok.dat"
        std::string said;
    } cases[] = {
        {{"CON"}, "CON: Windows cannot hold the name \"CON\": it names the device CON on Windows"},
        {{"system/aux.dat"}, "system/aux.dat: Windows cannot hold the name \"aux.dat\": it names the device AUX"},
        {{"system/con.txt.bak"}, "Windows cannot hold the name \"con.txt.bak\": it names the device CON"},
        {{"Nul"}, "it names the device NUL"},
        {{"prn .log"}, "it names the device PRN"},
        {{"com7.ini"}, "it names the device COM7"},
        {{"lpt9"}, "it names the device LPT9"},
        {{"data/COM\xC2\xB9.dat"}, "data/COM\xC2\xB9.dat: Windows cannot hold the name \"COM\xC2\xB9.dat\": it names "
                                   "the device COM\xC2\xB9"},
        {{"lpt\xC2\xB3"}, "it names the device LPT\xC2\xB3"},
        {{"aux/inside.dat"}, "aux/inside.dat: Windows cannot hold the name \"aux\": it names the device AUX"},
        {{"trail."}, "trail.: Windows cannot hold the name \"trail.\": it ends with a dot, which Windows drops"},
        {{"folder./x.dat"}, "folder./x.dat: Windows cannot hold the name \"folder.\": it ends with a dot"},
        {{"maps/space /x.dat"}, "Windows cannot hold the name \"space \": it ends with a space, which Windows drops"},
        {{"ok?.dat"}, "ok?.dat: Windows cannot hold the name \"ok?.dat\": it holds the character \"?\", which Windows "
                      "does not allow in a name"},
        {{"a<b.dat"}, "it holds the character \"<\""},
        {{"a>b.dat"}, "it holds the character \">\""},
        {{"say\"hi\".txt"}, "it holds the character \"\"\""},
        {{"a|b.dat"}, "it holds the character \"|\""},
        {{"star*.dat"}, "it holds the character \"*\""},
        {{"tab\there.dat"}, "it holds a control character (code 9), which Windows does not allow in a name"},
        {{"bell\x07.dat"}, "it holds a control character (code 7)"},
        {{"Case.dat", "case.dat"}, "Case.dat and case.dat: Windows takes both for one file, as it does not tell letter "
                                   "case apart"},
        {{"Текстуры/Ёлка.dds", "текстуры/ёлка.dds"},
         "Текстуры/Ёлка.dds and текстуры/ёлка.dds: Windows takes both for one file"},
        {{"Data", "data/x.dat"}, "Data and data: Windows takes both for one name, as it does not tell letter case "
                                 "apart, and one is a file, the other a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const fs::path game = dir_.path() / "game";
        // A bad name left from the case before would also be refused, and the message might then
        // name the wrong path.
        fs::remove_all(game);
        dir_.write("game/system/ok.dat", "fine");
        for (const std::string& file : c.files) dir_.write("game/" + file, "data of " + file);
        auto run = publish(game);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The output folder is shared by all the cases, so a file written by an earlier one would
        // show up here too.
        EXPECT_EQ(files_under(out_), std::vector<std::string>{});
    }
}

// Names that only look like the refused ones, in a nested Unicode tree, are published.
TEST_F(WindowsNames, AValidUnicodeTreeWithNamesNearTheRefusedOnesIsPublished) {
    // Each name stops just short of a rule: "console.dat" only begins like CON, "COM10.dat" has
    // two digits, "com0.dat" has a zero, and ".hidden" and " leading.txt" have their dot or space
    // in front instead of at the end. The two names with a Greek sigma match apart from case but
    // are a folder and a file inside it, so they do not clash.
    const std::vector<std::string> files = {
        "Данные/Текстуры/ёлка.dds", "Данные/Текстуры/Ёлка2.dds", "system/L2.ini", "system/console.dat",
        "system/COM10.dat", "system/com0.dat", "system/auxiliary", "system/nul_data.bin", "system/CON_", "system/.hidden",
        "system/a.b.c", "system/with space.txt", "system/ leading.txt", "straße/Strasse.txt", "ΣΊΣΥΦΟΣ/σίσυφος.txt",
        "music/日本語.ogg",
    };
    for (const std::string& file : files) dir_.write("game/" + file, "data of " + file);
    fs::path mods = dir_.path() / "mods";
    // This path is also in the release. The same name in a mod and in the release is no clash;
    // names are compared within one tree.
    dir_.write("mods/hd-pack/Данные/Текстуры/ёлка.dds", "hd");
    dir_.write("mods/hd-pack/Данные/Новое/файл.dat", "new");
    auto run = publish(dir_.path() / "game", {"--mods", mods.string()});
    ASSERT_TRUE(succeeded(run)) << run.err;
    // The count is the release's 16 files; the mod's two are not added to it.
    EXPECT_EQ(printed(run, "files"), std::to_string(files.size()));
    EXPECT_EQ(printed(run, "mods"), "1");
}

TEST_F(WindowsNames, AModNamingAFileWindowsCannotHoldIsRefused) {
    // The release itself is valid, so the mod is the sole cause of a refusal.
    dir_.write("game/system/l2.ini", "release");
    const fs::path mods = dir_.path() / "mods";
    // The messages give the mod's folder first and then the path inside it. In the last case the
    // folder and the file both differ in case, so whole paths are compared, Cyrillic letters
    // included.
    struct Case {
        std::vector<std::string> files;
        std::string said;
    } cases[] = {
        {{"system/lpt1.ini"}, "mods/bad-mod: system/lpt1.ini: Windows cannot hold the name \"lpt1.ini\": it names the "
                              "device LPT1"},
        {{"system/Skin.png", "system/skin.png"}, "mods/bad-mod: system/Skin.png and system/skin.png: Windows takes "
                                                 "both for one file"},
        {{"Текстуры/Ёж.dds", "текстуры/ёж.dds"}, "Текстуры/Ёж.dds and текстуры/ёж.dds: Windows takes both for one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // All the cases use the folder bad-mod, so files from the previous one must go before the
        // next is written.
        fs::remove_all(mods);
        for (const std::string& file : c.files) dir_.write("mods/bad-mod/" + file, "mod data of " + file);
        auto run = publish(dir_.path() / "game", {"--mods", mods.string()});
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The release is held back together with the bad mod.
        EXPECT_EQ(files_under(out_), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vesnor
