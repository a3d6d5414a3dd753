// The build's check of the bundle it builds in: in process for its rules,
// and as the program the build runs.
#include "files/bundle_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/toml.hpp"
#include "support/child_process.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "settings/bundle.hpp"

namespace vesnor {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::replace_once;
using testing::TempDir;

// A valid Ed25519 public key as 64 hex digits, and the same one config/bundle.toml holds: the
// program tests look for this text in the shipped bundle and replace it. When the shipped key
// changes, this one has to change with it.
const std::string kCheckedKey = "0b677266959a5acb6ca15771f7a4bedb0aef4dd8c145bc8acf6e32289fe09f3e";
// The seven characters "SHA256:" and then 43 of base64, which is what a 32-byte hash takes without
// the closing "=". The tests cut at 7 to swap the prefix.
const std::string kCheckedFingerprint = "SHA256:2sIERZj1vSDZsUfDAYd5HEf4Ml5qDoK6xDDR90/iGAI";

std::string shipped_bundle_text() { return read_file_text(fs::path(VESNOR_SOURCE_DIR) / "config" / "bundle.toml"); }

std::string publish_target_toml(std::string_view host_key_line) {
    return fmt::format("[[feed_publish]]\nname = \"EU\"\nssh_host = \"203.0.113.41\"\nssh_user = \"u\"\n"
                       "remote_updater_dir = \"up\"\n{}",
                       host_key_line);
}

TEST(BundleCheck, ShippedBundlePasses) {
    EXPECT_EQ(files::bundle_problems(shipped_bundle_text()), std::vector<std::string>{});
}

// A bundle holding the release key, then `rest`.
std::string keyed(std::string_view rest) {
    return fmt::format("manifest_public_key = \"{}\"\n{}", kCheckedKey, rest);
}

const std::string kNoKey =
    "manifest_public_key: missing or empty; a launcher without the release key checks no signature and runs any "
    "launcher update a server offers (a development build without one: -DVESNOR_UNSIGNED_DEV_BUILD=ON)";

// The whole list is compared, so the number and order of the problems count as much as their
// words. An empty list means that the bundle passes.
TEST(BundleCheck, ProblemsNameTheFieldAndTheReason) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    const std::string length62 =
        "manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 62 символов";
    // Targets are counted from 1, and the name in brackets is the target's own `name`. A value of
    // spaces gives the same message as no host key at all.
    const std::string missing_key =
        "feed_publish[1] (EU).ssh_host_key: missing; nothing is uploaded to a server whose host key is not given "
        "(ssh-keygen -lf of its key)";
    // The key cases fail one step after another: 62 digits are too short, 63 digits and a "g" have
    // the right length but are not hex, and "02" with 62 zeros is good hex but no point of the
    // curve. A bundle that does not read yields that one problem alone, without a word on its
    // missing release key; column 16 is where the value starts, after the 15 characters before it.
    // A target with only a name needs no host key. The last case shows the order: the release key
    // first, then the targets.
    const std::vector<Case> cases = {
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 62) + "\"", {length62}},
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 63) + "g\"",
         {"manifest_public_key: Некорректный hex в публичном ключе"}},
        {"manifest_public_key = \"02" + std::string(62, '0') + "\"",
         {"manifest_public_key: Некорректный публичный ключ: signature error: Cannot decompress Edwards point"}},
        {"manifest_public_key = \" " + kCheckedKey + " \"", {}},  // the launcher trims it
        {"window_width = \"x\"",
         {"the bundle does not read (the launcher would use its fallback): invalid type: string \"x\", expected u32 "
          "at line 1 column 16"}},
        {keyed(publish_target_toml("")), {missing_key}},
        {keyed(publish_target_toml("ssh_host_key = \"  \"\n")), {missing_key}},
        {keyed(publish_target_toml("ssh_host_key = \"" + kCheckedFingerprint + "\"\n")), {}},
        {keyed(publish_target_toml("ssh_host_key = \" " + kCheckedFingerprint + " \"\n")), {}},
        {keyed(publish_target_toml("ssh_host_key = \"SHA256:abc\"\n")),
         {"feed_publish[1] (EU).ssh_host_key: \"SHA256:abc\" is not a fingerprint as ssh-keygen -lf prints it "
          "(SHA256:...)"}},
        {keyed(publish_target_toml("ssh_host_key = \"MD5:" + kCheckedFingerprint.substr(7) + "\"\n")),
         {"feed_publish[1] (EU).ssh_host_key: \"MD5:" + kCheckedFingerprint.substr(7) +
          "\" is not a fingerprint as ssh-keygen -lf prints it (SHA256:...)"}},
        {keyed("[[feed_publish]]\nname = \"no host yet\"\n"), {}},
        {keyed(publish_target_toml("ssh_host_key = \"" + kCheckedFingerprint + "\"\nssh_password = \"hunter2\"\n")),
         {"feed_publish[1] (EU).ssh_password: a password in the bundle is built into every player's launcher; "
          "remove it and set VESNOR_FEED_PASSWORD_EU on the publishing machine instead"}},
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 62) + "\"\n" + publish_target_toml(""),
         {length62, missing_key}},
    };
    for (const Case& c : cases) EXPECT_EQ(files::bundle_problems(c.text), c.problems) << c.text;
}

// Without a release key the launcher checks no signature: a key that is
// missing, blank or misspelt stops the build, as does any key the bundle
// does not know, unless a development build opts out of the release key.
TEST(BundleCheck, NoReleaseKeyAndUnknownKeysAreRefused) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
        std::vector<std::string> in_development;  // with the opt-out
    };
    const std::string misspelt = "manifest_pubkey: not a key of the bundle (line 2); the launcher would ignore it";
    const std::vector<Case> cases = {
        {"project_name = \"X\"\n", {kNoKey}, {}},
        {"manifest_public_key = \"\"\n", {kNoKey}, {}},
        {"manifest_public_key = \" \\t \"\n", {kNoKey}, {}},
        {"project_name = \"X\"\nmanifest_pubkey = \"" + kCheckedKey + "\"\n", {misspelt, kNoKey}, {misspelt}},
        {"manifest_public_key = \"" + kCheckedKey.substr(0, 62) + "\"\n",
         {"manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 62 "
          "символов"},
         {"manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 62 "
          "символов"}},
        {keyed("[links]\nforum = \"https://f\"\nacount = \"https://a\"\n"),
         {"links.acount: not a key of the bundle (line 4); the launcher would ignore it"},
         {"links.acount: not a key of the bundle (line 4); the launcher would ignore it"}},
        {keyed("[[update_mirrors]]\nname = \"EU\"\nurl = \"https://a\"\n[[update_mirrors]]\nnmae = \"RU\"\n"),
         {"update_mirrors[2].nmae: not a key of the bundle (line 6); the launcher would ignore it"},
         {"update_mirrors[2].nmae: not a key of the bundle (line 6); the launcher would ignore it"}},
        {keyed(publish_target_toml("ssh_hostkey = \"" + kCheckedFingerprint + "\"\n")),
         {"feed_publish[1].ssh_hostkey: not a key of the bundle (line 7); the launcher would ignore it",
          "feed_publish[1] (EU).ssh_host_key: missing; nothing is uploaded to a server whose host key is not given "
          "(ssh-keygen -lf of its key)"},
         {"feed_publish[1].ssh_hostkey: not a key of the bundle (line 7); the launcher would ignore it",
          "feed_publish[1] (EU).ssh_host_key: missing; nothing is uploaded to a server whose host key is not given "
          "(ssh-keygen -lf of its key)"}},
        {keyed("update_mirrors = [[\"EU\", \"https://a\"]]\n"), {}, {}},  // the array form holds values only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files::bundle_problems(c.text), c.problems) << c.text;
        EXPECT_EQ(files::bundle_problems(c.text, {.allow_no_release_key = true}), c.in_development) << c.text;
    }
}

TEST(BundleCheck, HostKeyFingerprintForm) {
    EXPECT_TRUE(files::is_host_key_fingerprint(kCheckedFingerprint));
    EXPECT_FALSE(files::is_host_key_fingerprint(kCheckedFingerprint + "="));  // ssh-keygen leaves the padding out
    EXPECT_FALSE(files::is_host_key_fingerprint(kCheckedFingerprint.substr(0, kCheckedFingerprint.size() - 1)));
    EXPECT_FALSE(files::is_host_key_fingerprint("sha256:" + kCheckedFingerprint.substr(7)));
    // Prefix and length are right here, so only the characters, which are not base64, can be the
    // reason to refuse it.
    EXPECT_FALSE(files::is_host_key_fingerprint("SHA256:" + std::string(43, '!')));
}

// The line of `text` that holds `part`, counted from 1.
std::size_t line_of(const std::string& text, const std::string& part) {
    // `part` must occur in `text`: if it does not, find gives npos, the whole text is taken and
    // the result is its last line. Otherwise the newlines before `part` are counted, so a part on
    // the first line has 0 before it and gives 1.
    const std::string before = text.substr(0, text.find(part));
    return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// The program the build runs before it links the launcher: each bad bundle
// stops it with the file, the field and the reason.
TEST(BundleCheck, ProgramStopsTheBuildNamingTheField) {
    TempDir dir;
    const std::string shipped = shipped_bundle_text();
    const std::string key_line = "manifest_public_key = \"" + kCheckedKey + "\"";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> said;
    };
    // Each bad bundle is the shipped one with a single change, so what the program says comes from
    // that change. Renaming the key moves no line, which lets the expected line number be taken
    // from the unchanged text.
    const std::vector<Case> cases = {
        {"a key of 62 characters", replace_once(shipped, kCheckedKey, kCheckedKey.substr(0, 62)),
         {"manifest_public_key: Публичный ключ должен быть 64-символьной hex-строкой (32 байта), получено 62 "
          "символов"}},
        {"an empty key", replace_once(shipped, key_line, "manifest_public_key = \"\""), {kNoKey}},
        {"a blank key", replace_once(shipped, key_line, "manifest_public_key = \"   \""), {kNoKey}},
        {"a misspelt key", replace_once(shipped, "manifest_public_key =", "manifest_pubkey ="),
         {fmt::format("manifest_pubkey: not a key of the bundle (line {}); the launcher would ignore it",
                      line_of(shipped, key_line)),
          kNoKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = dir.write("bad.toml", c.text);
        auto refused = testing::run_child(VESNOR_TOOL_check_bundle, {bad.string()}, {});
        ASSERT_TRUE(refused.exited());
        // These tests pin three exit codes: 0 for a bundle that passes, 1 for one with problems,
        // and 2 when the program could not check at all, as with a missing file or an unknown
        // option.
        EXPECT_EQ(refused.exit_code(), 1);
        std::string expected;
        // One line for each problem, with the path in front. The whole stream is compared, so
        // further output fails the test too.
        for (const std::string& line : c.said) expected += bad.string() + ": " + line + "\n";
        std::string said = refused.err;  // Windows ends the lines of its error stream with "\r\n"
        said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
        EXPECT_EQ(said, expected);
    }

    const fs::path good = dir.write("good.toml", shipped);
    auto passed = testing::run_child(VESNOR_TOOL_check_bundle, {good.string()}, {});
    ASSERT_TRUE(passed.exited());
    EXPECT_EQ(passed.exit_code(), 0) << passed.err;
    EXPECT_EQ(passed.out + passed.err, "");

    auto missing = testing::run_child(VESNOR_TOOL_check_bundle, {(dir.path() / "none.toml").string()}, {});
    ASSERT_TRUE(missing.exited());
    EXPECT_EQ(missing.exit_code(), 2);
    EXPECT_NE(missing.err.find("none.toml: "), std::string::npos) << missing.err;
}

// A development build opts out of the release key explicitly
// (-DVESNOR_UNSIGNED_DEV_BUILD=ON gives the check this option); a key that is
// no key, or a key the bundle does not know, stops it all the same.
TEST(BundleCheck, ProgramTakesNoKeyOnlyWithTheDevelopmentOptOut) {
    TempDir dir;
    const std::string key_line = "manifest_public_key = \"" + kCheckedKey + "\"";
    const fs::path empty = dir.write("empty.toml", replace_once(shipped_bundle_text(), key_line, ""));
    auto development = testing::run_child(VESNOR_TOOL_check_bundle, {"--allow-no-release-key", empty.string()}, {});
    ASSERT_TRUE(development.exited());
    EXPECT_EQ(development.exit_code(), 0) << development.err;

    // Four digits are a key that was given, though a wrong one, so the opt-out does not cover it.
    const fs::path cut = dir.write("cut.toml", replace_once(shipped_bundle_text(), kCheckedKey, "0b67"));
    auto refused = testing::run_child(VESNOR_TOOL_check_bundle, {"--allow-no-release-key", cut.string()}, {});
    ASSERT_TRUE(refused.exited());
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_NE(refused.err.find(cut.string() + ": manifest_public_key: "), std::string::npos) << refused.err;

    // If an unknown option were skipped, this bundle without a key would get the strict check and
    // end with 1. The 2 shows that the option itself was refused.
    auto wrong = testing::run_child(VESNOR_TOOL_check_bundle, {"--no-key", empty.string()}, {});
    ASSERT_TRUE(wrong.exited());
    EXPECT_EQ(wrong.exit_code(), 2);
}

// scripts/run's demo bundle, filled in as it fills it (its loopback address
// and the public half of the demo key it signs with), passes the strict check.
TEST(BundleCheck, TheDemoBundlePasses) {
    TempDir dir;
    std::string text = read_file_text(fs::path(VESNOR_SOURCE_DIR) / "demo" / "bundle.toml.in");
    // Each round searches from the start and replaces one placeholder, 12 characters long. The
    // loop ends because the address put in does not contain the placeholder.
    for (std::string::size_type at; (at = text.find("@SERVER_URL@")) != std::string::npos;) {
        text.replace(at, 12, "http://127.0.0.1:40123");
    }
    // The check decodes the key as a curve point, so filler digits would not do here.
    text = replace_once(text, "@PUBLIC_KEY@", testsupport::Ed25519TestKey::generate().public_key_hex());
    const fs::path demo = dir.write("bundle.toml", text);
    auto passed = testing::run_child(VESNOR_TOOL_check_bundle, {demo.string()}, {});
    ASSERT_TRUE(passed.exited());
    EXPECT_EQ(passed.exit_code(), 0) << passed.err;
    EXPECT_EQ(passed.err, "");
}

// The shipped bundle's publishing targets are commented examples; taken in,
// they are complete targets the check accepts.
TEST(BundleCheck, CommentedPublishTargetsAreCompleteExamples) {
    std::string uncommented;
    // Set from an example's header up to the first line that neither starts with "# " nor is a
    // bare "#". Prose comments elsewhere stay comments, but prose directly below an example would
    // be taken for TOML.
    bool in_example = false;
    for (const std::string& line : testing::split_lines(shipped_bundle_text())) {
        if (line == "# [[feed_publish]]") in_example = true;
        // The header passes through here too, as the flag was just set: "# [[feed_publish]]" loses
        // two characters and becomes a table header.
        if (in_example && line.starts_with("# ")) {
            uncommented += line.substr(2) + "\n";
            continue;
        }
        // A bare "#" does not end the example, so a target may be spaced out with such lines. They
        // are copied as the comments they are.
        if (line != "#") in_example = false;
        uncommented += line + "\n";
    }
    EXPECT_EQ(files::bundle_problems(uncommented), std::vector<std::string>{});
    // Read again into the launcher's own type, since the list of problems does not tell how many
    // targets were found or what they hold.
    auto bundle = base::toml_record::read<settings::LauncherBundle>(uncommented);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message();
    ASSERT_EQ(bundle->feed_publish.size(), 2u);
    EXPECT_EQ(bundle->feed_publish[0].name, "Server EU");
    EXPECT_EQ(bundle->feed_publish[1].name, "Server RU");
    for (const settings::FeedPublishTarget& t : bundle->feed_publish) {
        EXPECT_FALSE(t.ssh_host.empty());
        EXPECT_EQ(t.ssh_port, 22);
        EXPECT_FALSE(t.ssh_user.empty());
        EXPECT_EQ(t.ssh_password, "") << "no password is written in the bundle";
        EXPECT_EQ(t.remote_updater_dir, "./public_html/vesnor/custom/updater");
        EXPECT_TRUE(files::is_host_key_fingerprint(t.ssh_host_key)) << t.ssh_host_key;
    }
}

}  // namespace
}  // namespace vesnor
