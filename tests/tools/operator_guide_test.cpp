// The operator's guide's examples, run as written with the tools the build
// made: each page's shell blocks one after another in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/toml.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "tools/release_tool.hpp"
#include "settings/bundle.hpp"
#include "mods/catalog.hpp"
#include "settings/updater_version.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;

// The blocks of `language` in a Markdown text, in order.
std::vector<std::string> code_blocks(const std::string& markdown, const std::string& language) {
    std::vector<std::string> out;
    const std::string open = "```" + language + "\n";
    for (std::size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        const std::size_t start = at + open.size();
        const std::size_t end = markdown.find("\n```", start);
        out.push_back(markdown.substr(start, end - start + 1));
        at = end;
    }
    return out;
}

// Runs the page's shell blocks in `dir`, with HOME there and the tools first on PATH.
void run_examples(const std::string& page, const fs::path& dir) {
    const std::string markdown = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator" / page);
    const std::vector<std::string> blocks = code_blocks(markdown, "sh");
    ASSERT_FALSE(blocks.empty());
    testing::ChildOptions options;
    options.working_dir = dir;
    options.env["HOME"] = (dir / "home").string();
    options.env["PATH"] = fs::path(VESNOR_TOOL_make_release).parent_path().string() + ":/usr/bin:/bin";
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        auto run = testing::run_child("/bin/bash", {"-euo", "pipefail", "-c", block}, options);
        ASSERT_TRUE(run.exited() && run.exit_code() == 0) << run.out << run.err;
    }
}

TEST(OperatorGuide, TheReleasesPageExamplesRun) {
    TempDir dir;
    dir.write("client/system/demo.dat", "demo data\n");
    dir.write("client/system/qx.exe", "the game");
    const testsupport::Ed25519TestKey older = testsupport::Ed25519TestKey::generate();
    dir.write("home/vesnor-keys/old-release.key", older.seed_hex() + "\n");
    run_examples("releases.md", dir.path());

    EXPECT_EQ(testsupport::read_key_file(dir.path() / "home/vesnor-keys/old-release.key").public_key_hex(),
              older.public_key_hex());
    const std::string pointer = read_file_text(dir.path() / "site/game/interlude/current.json");
    EXPECT_NE(pointer.find("\"manifest_version\": \"1.0.1\""), std::string::npos) << pointer;
    auto catalog = mods::parse_mod_catalog(read_file_text(dir.path() / "site/game/interlude/mods/catalog.json"),
                                           ClientKind::Interlude);
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    ASSERT_EQ(catalog->mods.size(), 1u);
    EXPECT_EQ(catalog->mods[0].published_at, 1735689600u);
}

TEST(OperatorGuide, TheLauncherUpdatePageExamplesRun) {
    TempDir dir;
    fs::create_directories(dir.path() / "home/vesnor-keys");
    testsupport::write_new_key_file(dir.path() / "home/vesnor-keys/release.key");
    fs::create_directories(dir.path() / "build/release");
    // The guide publishes the Windows build; a stand-in carries the same version.
    testing::write_file_text(dir.path() / "build/release/Launcher",
                             testsupport::windows_launcher(built_updater_version()));
    run_examples("launcher-update.md", dir.path());
    const std::string descriptor = read_file_text(dir.path() / "site/updater/version.json");
    EXPECT_NE(descriptor.find("\"version\": \"" + std::string(built_updater_version()) + "\""), std::string::npos)
        << descriptor;

    // The bundle lines it shows are a bundle the launcher reads.
    const std::string markdown = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator/launcher-update.md");
    for (const std::string& block : code_blocks(markdown, "toml")) {
        auto bundle = toml_record::read<LauncherBundle>(block);
        ASSERT_TRUE(bundle.ok()) << bundle.error().message();
        EXPECT_EQ(bundle->updater_version, "1.1.0");
    }
}

}  // namespace
}  // namespace vesnor
