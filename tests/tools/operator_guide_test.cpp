// The operator's guide's examples, run as written with the tools the build
// made: each page's shell blocks one after another in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/toml.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "tools/release_tool.hpp"
#include "settings/bundle.hpp"
#include "mods/catalog.hpp"
#include "settings/updater_version.hpp"
#include "shared/manifest_v2.hpp"
#include "shared/manifest_v2_read.hpp"
#include "files/bundle_check.hpp"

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

// A block that builds from the project's clone (a configure, or the script
// that builds Launcher.exe): minutes of compiling. The tests leave it to the
// builds that run the same commands: scripts/test builds Launcher.exe with
// scripts/windows-launcher, scripts/run configures and builds as the guide does.
bool builds_from_the_clone(const std::string& block) {
    return block.starts_with("cmake ") || block.starts_with("scripts/");
}

// The part of a page from `heading` to the next heading of its level; the whole page without one.
std::string section_of(const std::string& markdown, const std::string& heading) {
    if (heading.empty()) return markdown;
    const std::size_t start = markdown.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    return markdown.substr(start, markdown.find("\n## ", start + 1) - start);
}

// Runs the page's shell blocks (of one section, when `heading` is given) in
// `dir`, with HOME there and the tools first on PATH. Returns the blocks it
// left to the builds.
std::vector<std::string> run_examples(const std::string& page, const fs::path& dir, const std::string& heading = {}) {
    const std::string markdown = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator" / page);
    const std::vector<std::string> blocks = code_blocks(section_of(markdown, heading), "sh");
    EXPECT_FALSE(blocks.empty()) << page << " " << heading;
    testing::ChildOptions options;
    options.working_dir = dir;
    options.env["HOME"] = (dir / "home").string();
    options.env["PATH"] = fs::path(VESNOR_TOOL_make_release).parent_path().string() + ":/usr/bin:/bin";
    std::vector<std::string> left;
    for (const std::string& block : blocks) {
        if (builds_from_the_clone(block)) {
            left.push_back(block);
            continue;
        }
        SCOPED_TRACE(block);
        auto run = testing::run_child("/bin/bash", {"-euo", "pipefail", "-c", block}, options);
        EXPECT_TRUE(run.exited() && run.exit_code() == 0) << run.out << run.err;
        if (::testing::Test::HasFailure()) break;
    }
    return left;
}

TEST(OperatorGuide, TheReleasesPageExamplesRun) {
    TempDir dir;
    dir.write("client/system/demo.dat", "demo data\n");
    dir.write("client/system/qx.exe", "the game");
    const testsupport::Ed25519TestKey older = testsupport::Ed25519TestKey::generate();
    dir.write("home/vesnor-keys/old-release.key", older.seed_hex() + "\n");
    const std::vector<std::string> left = run_examples("releases.md", dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release")) << left[0];
    EXPECT_NE(left[0].find("export PATH=\"$PWD/build/release/tools:$PATH\"\n"), std::string::npos) << left[0];
    EXPECT_EQ(fs::path(VESNOR_TOOL_make_release).parent_path().filename(), "tools");

    EXPECT_EQ(testsupport::read_key_file(dir.path() / "home/vesnor-keys/old-release.key").public_key_hex(),
              older.public_key_hex());
    const std::string pointer = read_file_text(dir.path() / "site/game/interlude/current.json");
    EXPECT_NE(pointer.find("\"manifest_version\": \"1.0.1\""), std::string::npos) << pointer;
    auto catalog = mods::parse_mod_catalog(read_file_text(dir.path() / "site/game/interlude/mods/catalog.json"),
                                           settings::ClientKind::Interlude);
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    ASSERT_EQ(catalog->mods.size(), 1u);
    EXPECT_EQ(catalog->mods[0].published_at, 1735689600u);
}

// The page builds Launcher.exe with the bundle it shows and publishes it:
// the program carries that bundle's version, and every example takes it.
TEST(OperatorGuide, TheLauncherUpdatePageExamplesRun) {
    TempDir dir;
    fs::create_directories(dir.path() / "home/vesnor-keys");
    testsupport::write_new_key_file(dir.path() / "home/vesnor-keys/release.key");
    const std::string markdown = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator/launcher-update.md");
    const std::vector<std::string> bundles = code_blocks(markdown, "toml");
    ASSERT_EQ(bundles.size(), 1u);
    auto bundle = base::toml_record::read<settings::LauncherBundle>(bundles[0]);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message();
    EXPECT_EQ(bundle->updater_version, "1.1.0");
    EXPECT_EQ(files::bundle_problems(bundles[0]), std::vector<std::string>{});

    // Where the page's build command leaves the program built with that bundle.
    const std::string program = testsupport::windows_launcher(bundle->updater_version);
    testing::write_file_text(dir.path() / "build/windows-launcher/Launcher.exe", program);
    const std::vector<std::string> left = run_examples("launcher-update.md", dir.path());
    ASSERT_EQ(left, std::vector<std::string>{"scripts/windows-launcher ~/vesnor-deploy/bundle.toml\n"});
    EXPECT_NE(read_file_text(fs::path(VESNOR_SOURCE_DIR) / "scripts/windows-launcher").find(
                  "\nBUILD=build/windows-launcher\n"),
              std::string::npos);

    const std::string descriptor = read_file_text(dir.path() / "site/updater/version.json");
    EXPECT_NE(descriptor.find("\"version\": \"" + bundle->updater_version + "\""), std::string::npos) << descriptor;
    EXPECT_EQ(read_file_text(dir.path() / "site/updater/Launcher.exe"), program);
}

// Publishes `version` of `edition` with `files` (path, content) into dir/site.
void publish(const fs::path& dir, const std::string& edition, const std::string& version,
             const std::vector<std::pair<std::string, std::string>>& files) {
    fs::remove_all(dir / "client");
    for (const auto& [path, content] : files) testing::write_file_text(dir / "client" / path, content);
    auto run = release_tool_test::run_tool({"--files", (dir / "client").string(), "--out", (dir / "site").string(),
                                            "--base-url", "https://updates.example.com", "--key",
                                            (dir / "home/vesnor-keys/release.key").string(), "--version", version,
                                            "--edition", edition});
    ASSERT_TRUE(release_tool_test::succeeded(run)) << run.out << run.err;
}

// The blobs a published manifest lists.
std::vector<std::string> blobs_of(const fs::path& manifest) {
    auto parsed = shared::parse_manifest_v2(read_file_text(manifest));
    EXPECT_TRUE(parsed.ok()) << manifest;
    std::vector<std::string> out;
    if (!parsed) return out;
    for (const auto& file : parsed->files) {
        if (file.size > 0) out.push_back("cas/" + file.hash.substr(0, 2) + "/" + file.hash + ".zst");
    }
    return out;
}

// The guide's clean-up keeps each edition's current and previous release
// whole, blobs the editions share included, and deletes the rest.
TEST(OperatorGuide, TheCleanUpKeepsTheCurrentAndThePreviousRelease) {
    TempDir dir;
    fs::create_directories(dir.path() / "home/vesnor-keys");
    testsupport::write_new_key_file(dir.path() / "home/vesnor-keys/release.key");
    for (int i = 0; i < 4; ++i) {
        publish(dir.path(), "interlude", fmt::format("1.0.{}", i),
                {{"system/kept.dat", "in every release"}, {"system/l2.ini", fmt::format("revision {}", i)}});
    }
    publish(dir.path(), "classic", "2.0.0", {{"system/l2.ini", "revision 0"}});
    const fs::path manifests = dir.path() / "site/game/manifests";
    const std::vector<std::string> kept = {"classic-2.0.0.json", "interlude-1.0.2.json", "interlude-1.0.3.json"};
    std::vector<std::string> needed;
    for (const std::string& name : kept) {
        for (const std::string& blob : blobs_of(manifests / name)) needed.push_back(blob);
    }
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    const std::vector<std::string> before = release_tool_test::files_under(dir.path() / "site/cas");
    ASSERT_EQ(before.size(), 5u) << "kept.dat and four revisions of l2.ini";

    run_examples("releases.md", dir.path(), "## Cleaning up the server");

    EXPECT_EQ(release_tool_test::files_under(manifests), kept);
    std::vector<std::string> after;
    for (const std::string& blob : release_tool_test::files_under(dir.path() / "site/cas")) after.push_back("cas/" + blob);
    EXPECT_EQ(after, needed) << "revision 0 stays for classic, revision 1 goes";
    EXPECT_EQ(after.size(), 4u);

    // The site goes on: the next release publishes over it.
    publish(dir.path(), "interlude", "1.0.4", {{"system/kept.dat", "in every release"}, {"system/l2.ini", "4"}});
}

}  // namespace
}  // namespace vesnor
