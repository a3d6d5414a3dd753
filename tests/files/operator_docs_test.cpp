// The operator's pages on the bundle and the site feeds (docs/operator/):
// every example in them is tried here as the launcher takes it. The host key
// commands of feeds.md run against a real SSH server in the site-feeds tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/toml.hpp"
#include "support/doc_examples.hpp"
#include "support/test_files.hpp"
#include "settings/bundle.hpp"
#include "files/bundle_check.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testsupport::code_blocks_in;

std::string guide_page(const char* name) {
    return read_file_text(fs::path(VESNOR_SOURCE_DIR) / "docs/operator" / name);
}

std::string source_bundle_text() { return read_file_text(fs::path(VESNOR_SOURCE_DIR) / "config/bundle.toml"); }

TEST(OperatorGuide, BundlePageShowsTheShippedBundle) {
    const auto examples = code_blocks_in(guide_page("bundle.md"), "toml");
    ASSERT_EQ(examples.size(), 1u);
    EXPECT_EQ(examples[0], source_bundle_text()) << "bundle.md shows config/bundle.toml as it is";
}

// The page's sample of the build's refusal is what the check says of a key cut to 62 characters.
TEST(OperatorGuide, BundlePageQuotesTheCheckAsItSpeaks) {
    const auto outputs = code_blocks_in(guide_page("bundle.md"), "");
    ASSERT_EQ(outputs.size(), 1u);
    const settings::LauncherBundle shipped = settings::parse_launcher_bundle_text(source_bundle_text());
    const std::string key = shipped.manifest_public_key;
    const auto problems = files::bundle_problems(testing::replace_once(source_bundle_text(), key, key.substr(0, 62)));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(outputs[0], "/path/to/bundle.toml: " + problems[0] + "\n");
}

TEST(OperatorGuide, EveryTomlExampleIsABundleTheBuildTakes) {
    for (const char* page : {"bundle.md", "feeds.md"}) {
        for (std::string example : code_blocks_in(guide_page(page), "toml")) {
            // A part of a bundle (a feed target) is checked in a bundle with the release key.
            if (example.find("manifest_public_key") == std::string::npos) {
                const std::string key = settings::parse_launcher_bundle_text(source_bundle_text()).manifest_public_key;
                example = "manifest_public_key = \"" + key + "\"\n" + example;
            }
            auto bundle = base::toml_record::read<settings::LauncherBundle>(example);
            ASSERT_TRUE(bundle.ok()) << page << ": " << bundle.error().message() << "\n" << example;
            EXPECT_EQ(files::bundle_problems(example), std::vector<std::string>{}) << page << "\n" << example;
        }
    }
}

// The target of feeds.md, its password from the variable its page names, as the launcher reads it.
TEST(OperatorGuide, FeedTargetGetsItsPasswordFromTheVariableThePageNames) {
    const std::string page = guide_page("feeds.md");
    const auto targets = code_blocks_in(page, "toml");
    ASSERT_EQ(targets.size(), 1u);
    settings::LauncherBundle bundle = settings::parse_launcher_bundle_text(targets[0]);
    ASSERT_EQ(bundle.feed_publish.size(), 1u);
    const settings::FeedPublishTarget& target = bundle.feed_publish[0];
    EXPECT_FALSE(target.ssh_host.empty());
    EXPECT_FALSE(target.ssh_user.empty());
    EXPECT_FALSE(target.remote_updater_dir.empty());

    const std::string variable = settings::feed_publish_password_variable(target.name);
    const std::string start = variable + "='the password' ./Launcher\n";
    const auto commands = code_blocks_in(page, "sh");
    EXPECT_NE(std::find(commands.begin(), commands.end(), start), commands.end()) << "wanted: " << start;
    testing::ScopedEnv password(variable, "the password");
    settings::apply_feed_publish_passwords(bundle);
    EXPECT_EQ(bundle.feed_publish[0].ssh_password, "the password");
}

}  // namespace
}  // namespace vesnor
