/*
 * Pins how relative client paths are normalised or refused, joined to a root folder, given
 * temporary download names, and how settings files that must be kept are recognised. The table for
 * check_relative_path sets the rules; the resolve tests expect the same refusals from both the
 * path and the text form, and the manifest tests expect them behind a prefix that quotes the
 * entry. Most tests work on path text alone, while the last one needs real files, folders and
 * links in a temporary folder.
 */
#include "files/paths.hpp"

#include <gtest/gtest.h>

#include "base/byte_text.hpp"
#include "platform/path_text.hpp"
#include "support/test_files.hpp"

namespace vesnor::files {
namespace {

// Refusals are compared as whole texts, so rewording one in the checked code needs the same change
// here.
const std::string kEmpty = "путь пустой";
const std::string kAbsolute = "абсолютные пути запрещены";
const std::string kEscapes = "путь выходит за пределы каталога игры";
const std::string kNoSegments = "путь не содержит допустимых сегментов";

// The "ok:" prefix keeps an accepted path apart from an error text, so one expected column in the
// table serves both results.
std::string outcome(const base::Result<std::string>& r) { return r.ok() ? "ok:" + *r : r.error().message(); }

// Blanks are trimmed only at the ends of the whole text: "a b/ c " keeps the space before c. The
// leftmost bad segment decides the message, so "a/c:x/.." is refused as absolute but "../C:" as
// leaving the folder. A drive needs a letter, which is why "1:/x" passes, and only a segment of
// exactly two dots climbs, so "..." and "..a" are plain names.
TEST(PathsTest, CheckRelativePath) {
    const std::pair<std::string, std::string> cases[] = {
        // normalisation
        {"system/qx.exe", "ok:system/qx.exe"},
        {"  system\\qx.exe \t", "ok:system/qx.exe"},
        {"./system//qx.exe", "ok:system/qx.exe"},
        {"system/./qx.exe", "ok:system/qx.exe"},
        {"system\\\\/data\\x.dat/", "ok:system/data/x.dat"},
        {"qx.exe", "ok:qx.exe"},
        {"\u00a0system/qx.exe\u3000", "ok:system/qx.exe"},
        {"Система/файл.ini", "ok:Система/файл.ini"},
        {"a b/ c ", "ok:a b/ c"},
        {"...", "ok:..."},
        {"..a/b..", "ok:..a/b.."},
        {"1:/x", "ok:1:/x"},
        {"bad\xff/name", "ok:bad\xef\xbf\xbd/name"},
        // empty
        {"", kEmpty},
        {"   ", kEmpty},
        {"\t\r\n", kEmpty},
        // roots, drives, shares, verbatim and device prefixes
        {"/system/qx.exe", kAbsolute},
        {"\\system\\qx.exe", kAbsolute},
        {" /x", kAbsolute},
        {"C:", kAbsolute},
        {"C:foo", kAbsolute},
        {"c:\\Games\\qx.exe", kAbsolute},
        {"z:/x", kAbsolute},
        {"\\\\server\\share\\x", kAbsolute},
        {"//server/share/x", kAbsolute},
        {"\\\\server", kAbsolute},
        {"\\\\?\\C:\\x", kAbsolute},
        {"\\\\?\\UNC\\server\\share\\x", kAbsolute},
        {"\\\\.\\COM1", kAbsolute},
        {"C:..\\x", kAbsolute},
        {"/", kAbsolute},
        // a drive further in would replace the folder when joined on Windows
        {"a/C:/b", kAbsolute},
        {"system\\d:evil.dll", kAbsolute},
        {"a/c:x/..", kAbsolute},
        {"../C:", kEscapes},
        // leaving the client folder, also where it would come back
        {"..", kEscapes},
        {"../x", kEscapes},
        {"system/../qx.exe", kEscapes},
        {"system\\..\\..\\x", kEscapes},
        {"a/..", kEscapes},
        {"./..", kEscapes},
        // nothing left
        {".", kNoSegments},
        {"./.", kNoSegments},
        {".\\.//.", kNoSegments},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure; the quotes make
    // blank inputs visible.
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(outcome(check_relative_path(in)), expected) << '"' << in << '"';
    }
}

TEST(PathsTest, ResolveClientFilePath) {
    const std::filesystem::path root = "/games/client";
    auto ok = resolve_client_file_path(root, " system\\data\\x.dat ");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, root / "system" / "data" / "x.dat");

    // The plain literal goes in as UTF-8 bytes, and the u8 paths state the expected names
    // independently of the system's narrow encoding.
    auto unicode = resolve_client_file_path(root, "Система/файл.ini");
    ASSERT_TRUE(unicode.ok());
    EXPECT_EQ(*unicode, root / std::filesystem::path(u8"Система") / std::filesystem::path(u8"файл.ini"));

    // The loop's element type is deduced from the first entry alone, so std::pair must stay
    // spelled out there; the bare braces after it convert to that type.
    for (const auto& [in, err] : {std::pair{"../x", kEscapes}, {"C:\\x", kAbsolute}, {"", kEmpty}, {".", kNoSegments}}) {
        auto r = resolve_client_file_path(root, in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error().message(), err);
        auto as_text = resolve_client_file_text(root, in);
        ASSERT_FALSE(as_text.ok()) << in;
        EXPECT_EQ(as_text.error().message(), err);
    }
}

// The path is built in one piece: its text is exactly the join's, whatever the root ends with.
TEST(PathsTest, ResolvedPathTextIsTheJoins) {
    // The roots cover a missing, single and doubled separator: "/games/client/" with "x.dat" must
    // not gain a second slash, and an empty root must leave "x.dat" relative.
    for (const char* root : {"/games/client", "/games/client/", "/", "", "games", "/games/client/.", "/games//c"}) {
        for (const char* in : {"x.dat", "system/data/x.dat", " system\\data//x.dat", "Система/файл.ini"}) {
            auto r = resolve_client_file_path(root, in);
            ASSERT_TRUE(r.ok()) << root << " " << in;
            // Segment by segment, as the join of the relative path's parts reads on each system.
            const std::string relative = *check_relative_path(in);
            std::filesystem::path joined = root;
            for (std::string_view segment : base::text::split(relative, '/')) joined /= platform::utf8_path(segment);
            // Native texts are compared because path equality goes element by element and would
            // take "/games//c" and "/games/c" for the same.
            EXPECT_EQ(r->native(), joined.native()) << root << " + " << in;
            EXPECT_EQ(resolve_client_file_text(root, in).value(), joined.native()) << root << " + " << in;
        }
    }
}

// Entries 2 and 3 are both bad, and the earlier one must be named. Its path is quoted raw, with
// leading spaces and backslash, while entry 1 passes because it normalises to "data/a.dat".
TEST(PathsTest, CheckManifestPathsNamesTheFirstBadEntry) {
    std::vector<shared::FileEntry> entries(4);
    entries[0].path = "system/qx.exe";
    entries[1].path = " ./data\\a.dat";
    entries[2].path = "  ..\\outside.dll";
    entries[3].path = "/also/bad";
    auto st = check_manifest_paths(entries);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Некорректный путь '  ..\\outside.dll' в манифесте: " + kEscapes);

    // Cutting the list to two drops both bad entries; an empty list is valid too.
    entries.resize(2);
    EXPECT_TRUE(check_manifest_paths(entries).ok());
    EXPECT_TRUE(check_manifest_paths({}).ok());

    entries[1].path = " ";
    auto blank = check_manifest_paths(entries);
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().message(), "Некорректный путь ' ' в манифесте: " + kEmpty);
}

// A large release's paths are checked on all processors: still the first
// wrong one in the list is named, wherever the others lie.
TEST(PathsTest, CheckManifestPathsNamesTheFirstBadEntryOfALargeList) {
    std::vector<shared::FileEntry> entries(40000);
    for (std::size_t k = 0; k < entries.size(); ++k) entries[k].path = "data/f" + std::to_string(k) + ".dat";
    EXPECT_TRUE(check_manifest_paths(entries).ok());
    // Bad entries stay in the list, so the indexes must fall: at 20000, entries 30001 and 39999
    // are still wrong and must not be named. In rising order, entry 1 would be reported in every
    // round.
    for (const std::size_t wrong : {39999u, 30001u, 20000u, 9000u, 1u}) {
        entries[wrong].path = "../f" + std::to_string(wrong);
        auto st = check_manifest_paths(entries);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), "Некорректный путь '../f" + std::to_string(wrong) + "' в манифесте: " + kEscapes);
    }
}

// Suffixes are added after the full file name, so "qx.exe" keeps its extension and becomes
// "qx.exe.download", then "qx.exe.download.zst".
TEST(PathsTest, DownloadTempPaths) {
    const std::filesystem::path target = "/games/client/system/qx.exe";
    const auto temp = make_download_temp_path(target);
    EXPECT_EQ(temp, std::filesystem::path("/games/client/system/qx.exe.download"));
    EXPECT_EQ(append_zst_suffix(temp), std::filesystem::path("/games/client/system/qx.exe.download.zst"));
    EXPECT_EQ(append_zst_suffix("/a/b.tar"), std::filesystem::path("/a/b.tar.zst"));

    // A name that is not valid UTF-8 is replaced by the fixed "download.tmp" in the same folder. A
    // path ending in ".." has no file name to extend, so the fixed name goes beneath it.
    EXPECT_EQ(make_download_temp_path("/a/\xff\xfe.dat"), std::filesystem::path("/a/download.tmp"));
    EXPECT_EQ(append_zst_suffix(make_download_temp_path("/a/\xff\xfe.dat")), std::filesystem::path("/a/download.tmp.zst"));
    EXPECT_EQ(make_download_temp_path("/a/.."), std::filesystem::path("/a/../download.tmp"));
    EXPECT_EQ(make_download_temp_path("rel"), std::filesystem::path("rel.download"));
}

class PreservedFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_ / "system"); }

    std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) {
        return tmp_.write(rel.string(), content);
    }

    vesnor::testing::TempDir tmp_{"vesnor_paths_"};
    // Initialised from tmp_, so it must stay declared after it: members are built in declaration
    // order.
    std::filesystem::path dir_ = tmp_.path();
};

// The name is matched whole and without regard to case, then the file itself must exist, be
// regular and hold something. Thus "OPTION.INI" counts, but "option.ini.bak" does not.
TEST_F(PreservedFileTest, OnlyNonEmptyRegularSettingsFiles) {
    // A path and its native text, as the check keeps it, get the same answer.
    const auto preserved = [](const std::filesystem::path& path) {
        const bool by_path = is_preserved_user_file(path);
        EXPECT_EQ(is_preserved_user_file(path.native()), by_path) << path;
        return by_path;
    };
    EXPECT_TRUE(preserved(write("system/OPTION.INI", "[Video]\n")));
    EXPECT_TRUE(preserved(write("ChatFilter.ini", "x")));
    EXPECT_TRUE(preserved(write("system/windowsinfo.ini", "x")));

    EXPECT_FALSE(preserved(write("system/option.ini.bak", "x")));
    EXPECT_FALSE(preserved(write("system/qx.exe", "x")));
    EXPECT_FALSE(preserved(write("windowsinfo.ini", "")));  // empty
    // A missing file gives a plain false, although its name would match.
    EXPECT_FALSE(preserved(dir_ / "missing" / "option.ini"));
    std::filesystem::create_directories(dir_ / "dir" / "chatfilter.ini");
    EXPECT_FALSE(preserved(dir_ / "dir" / "chatfilter.ini"));  // a folder

    // Links are followed: one to a real settings file counts, a dangling one does not.
    std::filesystem::create_symlink(dir_ / "system" / "OPTION.INI", dir_ / "option.ini");
    // The link leads to the file written by the first check above, which therefore has to stay on
    // disk with its content.
    EXPECT_TRUE(preserved(dir_ / "option.ini"));
    // The target "nowhere" is never created, so the refusal comes from the link's target, not from
    // its matching name.
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "system" / "chatfilter.ini");
    EXPECT_FALSE(preserved(dir_ / "system" / "chatfilter.ini"));
}

}  // namespace
}  // namespace vesnor::files
