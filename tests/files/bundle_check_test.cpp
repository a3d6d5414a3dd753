// The build's check of the bundle it builds in: in process for its rules,
// and as the program the build runs.
#include "files/bundle_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/toml.hpp"
#include "support/child_process.hpp"
#include "support/test_files.hpp"
#include "settings/bundle.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::replace_once;
using testing::TempDir;

const std::string kCheckedKey = "0b677266959a5acb6ca15771f7a4bedb0aef4dd8c145bc8acf6e32289fe09f3e";
const std::string kCheckedFingerprint = "SHA256:2sIERZj1vSDZsUfDAYd5HEf4Ml5qDoK6xDDR90/iGAI";

std::string shipped_bundle_text() { return read_file_text(fs::path(VESNOR_SOURCE_DIR) / "config" / "bundle.toml"); }

std::string publish_target_toml(std::string_view host_key_line) {
    return fmt::format("[[feed_publish]]\nname = \"EU\"\nssh_host = \"203.0.113.41\"\nssh_user = \"u\"\n"
                       "remote_updater_dir = \"up\"\n{}",
                       host_key_line);
}

TEST(BundleCheck, ShippedBundlePasses) {
    EXPECT_EQ(bundle_problems(shipped_bundle_text()), std::vector<std::string>{});
}

TEST(BundleCheck, ProblemsNameTheFieldAndTheReason) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    const std::string length62 =
        "manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 62 символов";
    const std::string missing_key =
        "feed_publish[1] (EU).ssh_host_key: missing; nothing is uploaded to a server whose host key is not given "
        "(ssh-keygen -lf of its key)";
    const std::vector<Case> cases = {
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 62) + "\"", {length62}},
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 63) + "g\"",
         {"manifest_public_key: Некорректный hex в публичном ключе"}},
        {"manifest_public_key = \"02" + std::string(62, '0') + "\"",
         {"manifest_public_key: Некорректный публичный ключ: signature error: Cannot decompress Edwards point"}},
        {"manifest_public_key = \" " + kCheckedKey + " \"", {}},  // the launcher trims it
        {"manifest_public_key = \"\"", {}},               // no key: signatures are not checked
        {"window_width = \"x\"",
         {"the bundle does not read (the launcher would use its fallback): invalid type: string \"x\", expected u32 "
          "at line 1 column 16"}},
        {publish_target_toml(""), {missing_key}},
        {publish_target_toml("ssh_host_key = \"  \"\n"), {missing_key}},
        {publish_target_toml("ssh_host_key = \"" + kCheckedFingerprint + "\"\n"), {}},
        {publish_target_toml("ssh_host_key = \" " + kCheckedFingerprint + " \"\n"), {}},
        {publish_target_toml("ssh_host_key = \"SHA256:abc\"\n"),
         {"feed_publish[1] (EU).ssh_host_key: \"SHA256:abc\" is not a fingerprint as ssh-keygen -lf prints it "
          "(SHA256:...)"}},
        {publish_target_toml("ssh_host_key = \"MD5:" + kCheckedFingerprint.substr(7) + "\"\n"),
         {"feed_publish[1] (EU).ssh_host_key: \"MD5:" + kCheckedFingerprint.substr(7) +
          "\" is not a fingerprint as ssh-keygen -lf prints it (SHA256:...)"}},
        {"[[feed_publish]]\nname = \"no host yet\"\n", {}},
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 62) + "\"\n" + publish_target_toml(""),
         {length62, missing_key}},
    };
    for (const Case& c : cases) EXPECT_EQ(bundle_problems(c.text), c.problems) << c.text;
}

TEST(BundleCheck, HostKeyFingerprintForm) {
    EXPECT_TRUE(is_host_key_fingerprint(kCheckedFingerprint));
    EXPECT_FALSE(is_host_key_fingerprint(kCheckedFingerprint + "="));  // ssh-keygen leaves the padding out
    EXPECT_FALSE(is_host_key_fingerprint(kCheckedFingerprint.substr(0, kCheckedFingerprint.size() - 1)));
    EXPECT_FALSE(is_host_key_fingerprint("sha256:" + kCheckedFingerprint.substr(7)));
    EXPECT_FALSE(is_host_key_fingerprint("SHA256:" + std::string(43, '!')));
}

// The program the build runs before it links the launcher: a key of 62 hex
// characters stops it with the field named.
TEST(BundleCheck, ProgramStopsTheBuildNamingTheField) {
    TempDir dir;
    const fs::path bad =
        dir.write("bad.toml", replace_once(shipped_bundle_text(), kCheckedKey, kCheckedKey.substr(0, 62)));
    auto refused = testing::run_child(VESNOR_TOOL_check_bundle, {bad.string()}, {});
    ASSERT_TRUE(refused.exited());
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_EQ(refused.err, bad.string() +
                               ": manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 "
                               "байта), получено 62 символов\n");

    const fs::path good = dir.write("good.toml", shipped_bundle_text());
    auto passed = testing::run_child(VESNOR_TOOL_check_bundle, {good.string()}, {});
    ASSERT_TRUE(passed.exited());
    EXPECT_EQ(passed.exit_code(), 0) << passed.err;
    EXPECT_EQ(passed.out + passed.err, "");

    auto missing = testing::run_child(VESNOR_TOOL_check_bundle, {(dir.path() / "none.toml").string()}, {});
    ASSERT_TRUE(missing.exited());
    EXPECT_EQ(missing.exit_code(), 2);
    EXPECT_NE(missing.err.find("none.toml: "), std::string::npos) << missing.err;
}

// The shipped bundle's publishing targets are commented examples; taken in,
// they are complete targets the check accepts.
TEST(BundleCheck, CommentedPublishTargetsAreCompleteExamples) {
    std::string uncommented;
    bool in_example = false;
    for (const std::string& line : testing::split_lines(shipped_bundle_text())) {
        if (line == "# [[feed_publish]]") in_example = true;
        if (in_example && line.starts_with("# ")) {
            uncommented += line.substr(2) + "\n";
            continue;
        }
        if (line != "#") in_example = false;
        uncommented += line + "\n";
    }
    EXPECT_EQ(bundle_problems(uncommented), std::vector<std::string>{});
    auto bundle = toml_record::read<LauncherBundle>(uncommented);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message();
    ASSERT_EQ(bundle->feed_publish.size(), 2u);
    EXPECT_EQ(bundle->feed_publish[0].name, "Server EU");
    EXPECT_EQ(bundle->feed_publish[1].name, "Server RU");
    for (const FeedPublishTarget& t : bundle->feed_publish) {
        EXPECT_FALSE(t.ssh_host.empty());
        EXPECT_EQ(t.ssh_port, 22);
        EXPECT_FALSE(t.ssh_user.empty());
        EXPECT_EQ(t.ssh_password, "") << "no password is written in the bundle";
        EXPECT_EQ(t.remote_updater_dir, "./public_html/vesnor/custom/updater");
        EXPECT_TRUE(is_host_key_fingerprint(t.ssh_host_key)) << t.ssh_host_key;
    }
}

}  // namespace
}  // namespace vesnor
