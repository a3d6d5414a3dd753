// The mods the release tool publishes: every record checked with the
// launcher's own readers and rules before the catalog is signed, and each
// mod dated by its newest file or by its publisher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"
#include "mods/catalog.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

// A release with a mods folder, published by the tool into "out".
class ModsFolder : public ::testing::Test {
protected:
    // Sets up a release and one valid mod, demo-hd, that differ only in content: both hold
    // system/demo.dat. A test that adds nothing else therefore publishes, and a refusal can come
    // only from what the test adds.
    void SetUp() override {
        testsupport::write_new_key_file(dir_.path() / "release.key");
        for (const auto& [file, text] : {std::pair{"game/system/demo.dat", "release data"},
                                          std::pair{"mods/demo-hd/system/demo.dat", "hd data"}}) {
            dir_.write(file, text);
        }
    }

    // Hands back the child's result unchecked, because some tests expect a refusal and read its
    // exit code and error text.
    testing::ChildResult publish() const {
        return run_tool({"--files", (dir_.path() / "game").string(), "--out", out_.string(), "--base-url",
                         "http://127.0.0.1:1", "--key", (dir_.path() / "release.key").string(), "--mods",
                         (dir_.path() / "mods").string()});
    }

    // Needs a publication that succeeded before it. A catalog that does not parse is recorded as a
    // failure, but the test goes on with an empty catalog, so callers must assert the size before
    // they index into it.
    mods::ModCatalog catalog() const {
        auto read = mods::parse_mod_catalog(read_file_text(out_ / "game/interlude/mods/catalog.json"), settings::ClientKind::Interlude);
        EXPECT_TRUE(read.ok()) << read.error().message();
        return read ? *read : mods::ModCatalog{};
    }

    TempDir dir_;
    // Built from dir_, so it has to stay declared after it.
    fs::path out_ = dir_.path() / "out";
};

// A mod the launcher would refuse stops the whole publication, naming the
// folder, the field and the launcher's reason; nothing is written.
TEST_F(ModsFolder, AModTheLauncherWouldRefuseIsNotPublished) {
    // Each text in `said` must occur somewhere in the error output. In the "slash" case the
    // backslash is part of one file's name, not a folder separator.
    struct Case {
        const char* folder;
        const char* file;
        std::vector<std::string> said;
    } cases[] = {
        {"Demo_HD", "system/hd.dat", {"mods/Demo_HD: id \"Demo_HD\" is refused by the launcher", "id мода"}},
        {"drive", "system/c:hd.dat", {"mods/drive: file \"system/c:hd.dat\" is refused by the launcher"}},
        {"slash", "system\\hd.dat",
         {"file \"system\\hd.dat\" is refused by the launcher", "the launcher reads it as \"system/hd.dat\""}},
        {"empty-file", "system/zero.dat",
         {"mods/empty-file: files: the launcher would refuse them", "нулевой размер файла: system/zero.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir_.path() / "mods" / c.folder;
        // Only the empty-file case writes no bytes, so its size is the one thing there to refuse.
        testsupport::write_file(folder / c.file, std::string(c.folder) == "empty-file" ? "" : "bad");
        auto run = publish();
        EXPECT_EQ(run.exit_code(), 1);
        for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        // demo-hd is valid in each of these runs, so an empty output shows that one bad mod holds
        // back the good mod and the release as well.
        EXPECT_EQ(files_under(out_), std::vector<std::string>{});
        // Left in place, this folder would make the next case, and the good run at the end, fail
        // for the wrong reason.
        fs::remove_all(folder);
    }
    auto good = publish();
    ASSERT_TRUE(succeeded(good)) << good.err;
    ASSERT_EQ(catalog().mods.size(), 1u);
}

TEST_F(ModsFolder, AModsDateIsItsNewestFileOrTheOneItsPublisherGives) {
    // File times count from the file clock's own epoch, so Unix seconds have to be converted
    // before they are set.
    const auto at = [](std::int64_t unix_seconds) {
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
    };
    dir_.write("mods/demo-hd/system/hd.dat", "hd textures");
    // Times are set after both files are written, since a write would renew them. The later one,
    // 1'650'000'000, is the date expected below.
    fs::last_write_time(dir_.path() / "mods/demo-hd/system/demo.dat", at(1'600'000'000));
    fs::last_write_time(dir_.path() / "mods/demo-hd/system/hd.dat", at(1'650'000'000));
    dir_.write("mods/dated/system/dated.dat", "dated");
    // dated.dat was written just now, so getting 1234567890 back shows that the publisher's date
    // wins over a newer file.
    dir_.write("mods/dated/mod.json", R"({"revision": "2", "published_at": 1234567890})");
    // Taken before the run and cut to whole seconds; a catalog made within the same second is
    // equal, hence the check for greater or equal.
    const auto before = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    auto run = publish();
    ASSERT_TRUE(succeeded(run)) << run.err;
    const mods::ModCatalog published = catalog();
    ASSERT_EQ(published.mods.size(), 2u);
    EXPECT_EQ(published.mods[0].id, "dated");
    EXPECT_EQ(published.mods[0].published_at, 1234567890u);
    EXPECT_EQ(published.mods[1].id, "demo-hd");
    EXPECT_EQ(published.mods[1].published_at, 1'650'000'000u);
    EXPECT_GE(published.generated_at, before);
}

}  // namespace
}  // namespace vesnor
