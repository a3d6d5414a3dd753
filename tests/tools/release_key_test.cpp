// The release key: made only on request, in a file that names itself, never
// taken from a mistyped path or a public key, never published.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

TEST(ReleaseKey, NewKeyWritesAKeyOnlyItsOwnerReadsAndNeverOverwrites) {
    TempDir dir;
    const fs::path key = dir.path() / "keys/release.key";
    fs::create_directories(key.parent_path());
    auto made = run_tool({"--new-key", key.string()});
    ASSERT_TRUE(succeeded(made)) << made.err;
    const std::string text = read_file_text(key);
    EXPECT_TRUE(text.starts_with("vesnor-release-key ed25519-private\n")) << text;
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string public_key = printed(made, "public_key");
    EXPECT_EQ(public_key, testsupport::read_key_file(key).public_key_hex());

    auto again = run_tool({"--new-key", key.string()});
    EXPECT_EQ(again.exit_code(), 1);
    EXPECT_NE(again.err.find(key.string()), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
    EXPECT_EQ(read_file_text(key), text);
}

// A mistyped path, a public key, a bare seed of the older tool and a folder
// all stop the tool before it writes anything, naming the key file.
TEST(ReleaseKey, OnlyAnExistingPrivateKeyFileSigns) {
    TempDir dir;
    dir.write("game/system/a.dat", "a");
    fs::create_directories(dir.path() / "keys");
    const testsupport::Ed25519TestKey key = testsupport::write_new_key_file(dir.path() / "keys/release.key");
    dir.write("keys/public.key", key.public_key_hex() + "\n");
    dir.write("keys/printed.txt", "public_key=" + key.public_key_hex() + "\n");
    dir.write("keys/old.key", key.seed_hex() + "\n");
    fs::create_directories(dir.path() / "keys/folder.key");
    // The key file given, and what the refusal says.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"keys/relase.key", "does not exist (No such file or directory (os error 2)); make a key with"},
        {"keys/public.key", "64 bare hex characters, not a private key of this tool"},
        {"keys/printed.txt", "is not a private key of this tool"},
        {"keys/old.key", "64 bare hex characters"},
        {"keys/folder.key", "is not a file"},
    };
    for (const auto& [file, says] : cases) {
        SCOPED_TRACE(file);
        const fs::path out = dir.path() / "out";
        auto run = run_tool({"--files", (dir.path() / "game").string(), "--out", out.string(), "--base-url",
                             "http://127.0.0.1:1", "--key", (dir.path() / file).string()});
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find((dir.path() / file).string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    // The older seed is refused with the public key it gives, so the operator can tell it from a public key.
    auto old = run_tool({"--files", (dir.path() / "game").string(), "--out", (dir.path() / "out").string(),
                         "--base-url", "http://127.0.0.1:1", "--key", (dir.path() / "keys/old.key").string()});
    EXPECT_NE(old.err.find("its public key is " + key.public_key_hex()), std::string::npos) << old.err;
}

// A key inside the folder being released, under its own name or another, or
// any file in the key's format there, would be installed on every player's
// machine: the tool refuses and names it.
TEST(ReleaseKey, AKeyInsideAReleasedFolderIsNeverPublished) {
    TempDir dir;
    dir.write("game/system/a.dat", "a");
    dir.write("mods/hd/system/hd.dat", "hd");
    const fs::path inside = dir.path() / "game/release.key";
    testsupport::write_new_key_file(inside);
    testsupport::write_new_key_file(dir.path() / "outside.key");
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        fs::path key;
        fs::path named;
    } cases[] = {
        {"the key itself", {}, inside, inside},
        {"another key file", {}, dir.path() / "outside.key", inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir.path() / "out";
        std::vector<std::string> args = {"--files", (dir.path() / "game").string(), "--out", out.string(),
                                         "--base-url", "http://127.0.0.1:1", "--key", c.key.string()};
        auto run = run_tool(args);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.named.string() + " is a private release key inside a folder being released"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // The same for a mods folder.
    fs::rename(inside, dir.path() / "mods/hd/release.key");
    const fs::path out = dir.path() / "out";
    auto run = run_tool({"--files", (dir.path() / "game").string(), "--out", out.string(), "--base-url",
                         "http://127.0.0.1:1", "--key", (dir.path() / "mods/hd/release.key").string(), "--mods",
                         (dir.path() / "mods").string()});
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_NE(run.err.find("mods/hd/release.key is a private release key"), std::string::npos) << run.err;
    EXPECT_EQ(files_under(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesnor
