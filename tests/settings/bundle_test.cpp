/*
 * Pins down how launcher bundle text, written as TOML, becomes a settings record, and how a
 * preview file is read through the same kind of keys. The bundle parser returns a whole record
 * whatever it is given: missing keys take default values, while one bad value yields the fallback
 * bundle instead of an error, so the error wording is tested on the record reader underneath. Feed
 * passwords are filled in by a separate later step that looks up environment variables. Preview
 * reading, in contrast, reports its failures and leaves that password step out. Some tests change
 * the environment or the working folder, which belong to the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "platform/folders.hpp"
#include "support/test_files.hpp"
#include "settings/bundle.hpp"

using namespace vesnor;

namespace {

using vesnor::testing::ScopedEnv;
using vesnor::testing::replace_once;
using vesnor::testing::TempDir;

// An empty string passes, because there is no character to object to, so a caller has to check the
// length as well.
bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(LauncherBundle, BuiltInTextHasTheDeploymentValues) {
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(settings::builtin_bundle_text());
    // A rejected text comes back as the fallback bundle. Stopping here shows that one cause
    // instead of a long list of wrong values below.
    ASSERT_NE(b, settings::fallback_launcher_bundle());

    // These are exact values, so an edit to the built-in text has to be repeated here.
    EXPECT_EQ(b.updater_version, "1.0.99");
    EXPECT_EQ(b.project_name, "Vesnor");
    EXPECT_EQ(b.update_server_url, "https://cdn1.vesnor.net/vesnor/custom");
    EXPECT_EQ(b.site_url, "https://cdn1.vesnor.net/test");
    // Built on the project site constant and not on `site_url`, which holds a different address in
    // this bundle.
    EXPECT_EQ(b.home_hero_servers_url, std::string(settings::kProjectSiteUrl) + "/api/home-hero-servers");
    EXPECT_EQ(b.launcher_streams_url, "");
    EXPECT_EQ(b.mirrors, std::vector<std::string>{"https://cdn2.vesnor.net/vesnor/custom"});
    // Both feeds must lie under the update server's own address. Moving the server in the bundle
    // text without moving its feeds fails here.
    EXPECT_EQ(b.news_feed_url, b.update_server_url + "/updater/news.json");
    EXPECT_EQ(b.changelog_feed_url, b.update_server_url + "/updater/changelog.json");
    EXPECT_EQ(b.background_image_url, "");
    // 64 hex characters make a 32-byte key. The length check is the one that catches a missing
    // key, since an empty string counts as lower-case hex.
    EXPECT_EQ(b.manifest_public_key.size(), 64u);
    EXPECT_TRUE(is_lower_hex(b.manifest_public_key));
    EXPECT_EQ(b.window_width, 1280u);
    EXPECT_EQ(b.window_height, 800u);
    EXPECT_TRUE(b.show_classic_client);
    EXPECT_FALSE(b.dev_mode);

    // The list shown to the user repeats the main server and the first plain mirror, in that
    // order, so the two settings must be changed together. The size is asserted first because the
    // next lines index into the list.
    ASSERT_EQ(b.update_mirrors.size(), 2u);
    EXPECT_EQ(b.update_mirrors[0], (settings::UpdateMirrorEntry{"Server EU", b.update_server_url}));
    EXPECT_EQ(b.update_mirrors[1], (settings::UpdateMirrorEntry{"Server RU", b.mirrors[0]}));

    // The publishing targets are commented examples (see BundleCheck.CommentedPublishTargetsAreCompleteExamples).
    EXPECT_TRUE(b.feed_publish.empty());
    // The search runs over the raw text, so even a commented-out example may not contain this key
    // name.
    EXPECT_EQ(settings::builtin_bundle_text().find("ssh_password"), std::string_view::npos);

    EXPECT_EQ(b.links.account, std::string(settings::kProjectSiteUrl) + "/ru/login");
    EXPECT_EQ(b.links.register_, std::string(settings::kProjectSiteUrl) + "/ru/register");
    EXPECT_EQ(b.links.donate, std::string(settings::kProjectSiteUrl) + "/ru/donate");
    // `rfind` with position 0 can match at the very start and nowhere else, which makes it a
    // "starts with" test. The rest of these links may change freely.
    EXPECT_EQ(b.links.forum.rfind("https://forum.", 0), 0u);
    EXPECT_EQ(b.links.support.rfind("https://t.me/", 0), 0u);
    EXPECT_EQ(b.links.telegram.rfind("https://t.me/", 0), 0u);
    EXPECT_EQ(b.links.discord.rfind("https://discord.gg/", 0), 0u);
}

// Empty text is valid TOML without keys, so it gives the missing-key values and not the fallback
// bundle. They differ from the built-in ones: the window is 1100 by 900 here and 1280 by 800
// there.
TEST(LauncherBundle, EmptyTextGivesMissingKeyValues) {
    settings::LauncherBundle b = settings::parse_launcher_bundle_text("");
    EXPECT_EQ(b.updater_version, "1.0.0");
    EXPECT_EQ(b.project_name, "Qexland II Project");
    EXPECT_EQ(b.site_url, settings::kProjectSiteUrl);
    EXPECT_EQ(b.update_server_url, "");
    EXPECT_EQ(b.window_width, 1100u);
    EXPECT_EQ(b.window_height, 900u);
    EXPECT_FALSE(b.show_classic_client);
    EXPECT_FALSE(b.dev_mode);
    EXPECT_TRUE(b.mirrors.empty());
    EXPECT_TRUE(b.update_mirrors.empty());
    EXPECT_TRUE(b.feed_publish.empty());
    EXPECT_EQ(b.links, settings::LauncherLinks{});
    EXPECT_EQ(b.manifest_public_key, "");

    // The fallback differs from it only in its placeholder update address.
    settings::LauncherBundle fb = settings::fallback_launcher_bundle();
    EXPECT_EQ(fb.update_server_url, settings::kFallbackUpdateServerUrl);
    EXPECT_NE(fb.update_server_url.find(".example.com/"), std::string::npos);
    // With the one expected difference cleared, comparing whole records checks the remaining
    // fields at once.
    fb.update_server_url.clear();
    EXPECT_EQ(fb, b);
}

// A bad value is not replaced by its own default: it discards the whole text, including the keys
// that were right. The cases cover wrong types, numbers out of range, errors inside nested tables
// and lists, and broken TOML.
TEST(LauncherBundle, OneBadValueGivesTheFallbackBundle) {
    const std::string text(settings::builtin_bundle_text());
    // `from` has to match the built-in text character by character, so respacing or changing such
    // a line there means updating its cases here. The number 4294967296 is one above the largest
    // u32, and 65536 one above the largest u16. Replacing "[links]\n" is a way to insert a new
    // table in front of the links.
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"window_width = 1280", "window_width = \"1280\""},
        {"window_width = 1280", "window_width = -1"},
        {"window_width = 1280", "window_width = 4294967296"},
        {"window_width = 1280", "window_width = 1280.0"},
        {"[links]\n", "[[feed_publish]]\nssh_port = 65536\n[links]\n"},
        {"[links]\n", "[[feed_publish]]\nssh_port = -22\n[links]\n"},
        {"show_classic_client = true", "show_classic_client = 1"},
        {"show_classic_client = true", "show_classic_client = \"true\""},
        {"project_name = \"Vesnor\"", "project_name = 1979-05-27"},
        {"mirrors = [", "mirrors = [1, "},
        {"account = \"https://vesnor.net/ru/login\"", "account = 42"},
        {"[links]\n", "[links]\nmore = 1\n[links.more]\n"},  // a TOML error: "more" defined twice
        {"update_server_url = ", "update_server_url = = "},   // TOML syntax
        {"dev_mode = false", "dev_mode = false\ndev_mode = true"},  // duplicate key
        {"name = \"Server RU\"\nurl", "name = 7\nurl"},
    };
    for (const auto& c : cases) {
        std::string bad = replace_once(text, c.from, c.to);
        EXPECT_EQ(settings::parse_launcher_bundle_text(bad), settings::fallback_launcher_bundle()) << c.to;
    }
}

// The reader is called directly, because the bundle parser would hide its message behind the
// fallback. "Invalid type" means the wrong kind of value, "invalid value" an integer that does not
// fit the field.
TEST(LauncherBundle, ReaderErrorsNameTheExpectedType) {
    // Positions count from 1 and point at the value, not the key: "window_width = " is 15
    // characters long, so its value stands at column 16. For a list element they point at the
    // element: in `update_mirrors = ["x"]` the bracket is at column 18 and the string at 19.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"window_width = \"1280\"", "invalid type: string \"1280\", expected u32 at line 1 column 16"},
        {"window_width = -1", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
        {"window_width = 4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {"[[feed_publish]]\nssh_port = 65536", "invalid value: integer `65536`, expected u16 at line 2 column 12"},
        {"show_classic_client = 1", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
        {"links = 5", "invalid type: integer `5`, expected struct LauncherLinks at line 1 column 9"},
        {"update_mirrors = [\"x\"]", "invalid type: string \"x\", expected struct UpdateMirrorEntry at line 1 column 19"},
        {"feed_publish = [true]", "invalid type: boolean `true`, expected struct FeedPublishTarget at line 1 column 17"},
    };
    for (const auto& c : cases) {
        auto r = base::toml_record::read<settings::LauncherBundle>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The limits themselves are accepted: 0 and 4294967295 for u32, 65535 for u16. Parsing sets no
// sensible minimum for a window, so a width of 0 gets through.
TEST(LauncherBundle, EdgeValuesAndMissingKeysInsideTables) {
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(
        "window_width = 0\nwindow_height = 4294967295\n"
        "[[update_mirrors]]\nurl = \"https://a.test\"\n"
        "[[feed_publish]]\nname = \"x\"\nssh_host = \"h\"\n"
        "[[feed_publish]]\nssh_port = 65535\n");
    EXPECT_EQ(b.window_width, 0u);
    EXPECT_EQ(b.window_height, 4294967295u);
    ASSERT_EQ(b.update_mirrors.size(), 1u);
    EXPECT_EQ(b.update_mirrors[0], (settings::UpdateMirrorEntry{"", "https://a.test"}));
    ASSERT_EQ(b.feed_publish.size(), 2u);
    // The first target names no port and takes 22. Each `[[feed_publish]]` header starts a new
    // record, so the 65535 of the second does not reach back to it.
    EXPECT_EQ(b.feed_publish[0].ssh_port, 22);
    EXPECT_EQ(b.feed_publish[0].ssh_host, "h");
    EXPECT_EQ(b.feed_publish[1].ssh_port, 65535);
    EXPECT_EQ(b.feed_publish[1].name, "");
}

// Parsing neither trims nor validates: outer spaces, trailing slashes, a key that is not hex and
// blank mirrors all come through unchanged. Code that uses these values cannot count on them being
// tidy.
TEST(LauncherBundle, ValuesAreKeptAsWritten) {
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(
        "update_server_url = \"  https://x.test//  \"\nmanifest_public_key = \"not hex\"\nmirrors = [\"\", \" \"]\n");
    EXPECT_EQ(b.update_server_url, "  https://x.test//  ");
    EXPECT_EQ(b.manifest_public_key, "not hex");
    EXPECT_EQ(b.mirrors, (std::vector<std::string>{"", " "}));
}

// Unknown keys of several types are skipped at the top level, inside list records and inside
// `links`, so a text with newer keys still loads. The subtable `[links.more]` is valid here
// because `more` has no earlier definition.
TEST(LauncherBundle, UnknownKeysAreIgnoredEverywhere) {
    const std::string text = R"(
project_name = "P"
extra_date = 1979-05-27T07:32:00Z
extra_array = [1, "two", 3.0]
[extra_table]
x = { y = [1, 2] }
[[extra_tables]]
z = true
[[update_mirrors]]
name = "A"
url = "https://a.test"
weight = 1.5
[[feed_publish]]
name = "T"
key_file = { path = "x" }
[links]
forum = "https://f.test"
vk = 2024-01-01
[links.more]
a = 1
)";
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(text);
    ASSERT_NE(b, settings::fallback_launcher_bundle());
    EXPECT_EQ(b.project_name, "P");
    EXPECT_EQ(b.update_mirrors, (std::vector<settings::UpdateMirrorEntry>{{"A", "https://a.test"}}));
    ASSERT_EQ(b.feed_publish.size(), 1u);
    EXPECT_EQ(b.feed_publish[0].name, "T");
    EXPECT_EQ(b.links.forum, "https://f.test");
}

// An array fills a record's fields by position. A short array leaves the remaining fields at their
// defaults and extra elements are dropped: ["EU", address, "ignored"] keeps two values, and ["RU"]
// gets an empty address. Reordering the fields of such a record would therefore change what
// existing texts mean.
TEST(LauncherBundle, RecordsMayBeWrittenAsArrays) {
    settings::LauncherBundle seven = settings::parse_launcher_bundle_text(R"(links = ["a", "r", "f", "s", "d", "t", "c"])");
    EXPECT_EQ(seven.links, (settings::LauncherLinks{"a", "r", "f", "s", "d", "t", "c"}));

    settings::LauncherBundle two = settings::parse_launcher_bundle_text(R"(links = ["a", "r"])");
    EXPECT_EQ(two.links, (settings::LauncherLinks{"a", "r", "", "", "", "", ""}));

    settings::LauncherBundle more = settings::parse_launcher_bundle_text(
        "update_mirrors = [[\"EU\", \"https://eu.test\", \"ignored\"], [\"RU\"], { url = \"https://u.test\" }]\n"
        "feed_publish = [[\"T\", \"h\"], { name = \"I\", ssh_port = 2222 }]\n");
    // One list may mix both forms, and its order is kept.
    EXPECT_EQ(more.update_mirrors,
              (std::vector<settings::UpdateMirrorEntry>{{"EU", "https://eu.test"}, {"RU", ""}, {"", "https://u.test"}}));
    ASSERT_EQ(more.feed_publish.size(), 2u);
    EXPECT_EQ(more.feed_publish[0].ssh_host, "h");
    EXPECT_EQ(more.feed_publish[0].ssh_port, 22);
    EXPECT_EQ(more.feed_publish[1].name, "I");
    EXPECT_EQ(more.feed_publish[1].ssh_port, 2222);
}

// The seventh element is tried as a string, which would fit the host key, and as a number and a
// list, which would be type errors if they were read. The same result for all three shows that it
// is skipped without being looked at.
TEST(LauncherBundle, PublishTargetArrayFormHoldsSixValues) {
    // The host key is given only by key; a seventh element, of any type, is ignored.
    for (const char* seventh : {"\"SHA256:from-array\"", "7", "[1]"}) {
        settings::LauncherBundle b = settings::parse_launcher_bundle_text(
            std::string("feed_publish = [[\"T\", \"h\", 2200, \"u\", \"p\", \"./dir\", ") + seventh + "]]\n");
        ASSERT_EQ(b.feed_publish.size(), 1u) << seventh;
        EXPECT_EQ(b.feed_publish[0], (settings::FeedPublishTarget{"T", "h", 2200, "u", "p", "./dir", ""})) << seventh;
    }
    settings::LauncherBundle keyed = settings::parse_launcher_bundle_text("feed_publish = [{ name = \"T\", ssh_host_key = \"SHA256:k\" }]\n");
    ASSERT_EQ(keyed.feed_publish.size(), 1u);
    EXPECT_EQ(keyed.feed_publish[0].ssh_host_key, "SHA256:k");
}

// Letters become upper case, digits stay, and other characters turn into one underscore each,
// counted by character and not by byte. The six Cyrillic letters and the space of "Сервер 1" give
// seven underscores after the prefix's own. An invalid byte counts as one character. An empty or
// blank name has no variable at all.
TEST(LauncherBundle, PasswordVariableNames) {
    // The literal with \xFF is split in two because "b" is a hex digit and would otherwise be read
    // as part of the escape.
    struct Case {
        const char* name;
        const char* variable;
    } cases[] = {
        {"Server EU", "VESNOR_FEED_PASSWORD_SERVER_EU"},
        {"ru-2.mirror", "VESNOR_FEED_PASSWORD_RU_2_MIRROR"},
        {"Сервер 1", "VESNOR_FEED_PASSWORD________1"},
        {"a\xFF" "b", "VESNOR_FEED_PASSWORD_A_B"},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::feed_publish_password_variable(c.name), c.variable) << c.name;
}

TEST(LauncherBundle, PasswordsComeFromTheEnvironment) {
    ScopedEnv eu("VESNOR_FEED_PASSWORD_SERVER_EU", "s3cret eu");
    // Keeps a value set on the machine that runs the tests from reaching the second target.
    ScopedEnv ru("VESNOR_FEED_PASSWORD_SERVER_RU", nullptr);
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(
        "[[feed_publish]]\nname = \"Server EU\"\nssh_host = \"h\"\n[[feed_publish]]\nname = \"Server RU\"\n");
    settings::apply_feed_publish_passwords(b);
    ASSERT_EQ(b.feed_publish.size(), 2u);
    EXPECT_EQ(b.feed_publish[0].ssh_password, "s3cret eu");
    EXPECT_EQ(b.feed_publish[1].ssh_password, "") << "no variable: no credentials";

    // A password given by the bundle itself is kept.
    settings::LauncherBundle own = settings::parse_launcher_bundle_text(
        "[[feed_publish]]\nname = \"Server EU\"\nssh_password = \"from file\"\n[[feed_publish]]\nname = \" \"\n");
    // The variable for "Server EU" is still set at this point, so this shows that the bundle's own
    // password wins. The target with the blank name has no variable to look up and stays without a
    // password.
    settings::apply_feed_publish_passwords(own);
    EXPECT_EQ(own.feed_publish[0].ssh_password, "from file");
    EXPECT_EQ(own.feed_publish[1].ssh_password, "");
}

TEST(LauncherBundle, LoadWithoutPasswordsIsTheBuiltInBundle) {
    // Both variables are cleared so that the comparison does not depend on the machine's
    // environment, even if the built-in text comes to name these targets.
    ScopedEnv eu("VESNOR_FEED_PASSWORD_SERVER_EU", nullptr);
    ScopedEnv ru("VESNOR_FEED_PASSWORD_SERVER_RU", nullptr);
    EXPECT_EQ(settings::load_launcher_bundle(), settings::parse_launcher_bundle_text(settings::builtin_bundle_text()));
}

// Asset values are trimmed at both ends, and one that is blank or empty counts as not given. Inner
// spaces stay, as in "bg 1.png". In that case the backslashes are escaped for C++ and again for
// TOML, and the final \t reaches the reader as a real tab, which is trimmed.
TEST(PreviewFile, ReadsBundleAndAssets) {
    TempDir dir;
    struct Case {
        const char* content;
        std::optional<std::string> background;
        std::optional<std::string> logo;
        std::optional<std::string> design;
    } cases[] = {
        {"design_id = \"  night_sky \"\n", std::nullopt, std::nullopt, "night_sky"},
        {"background_image_path = \"   \"\nlauncher_logo_path = \"img/logo.png\"\n", std::nullopt, "img/logo.png",
         std::nullopt},
        {"background_image_path = \" C:\\\\art\\\\bg 1.png\\t\"\ndesign_id = \"\"\n", "C:\\art\\bg 1.png",
         std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string path = platform::path_to_utf8(dir.write("preview.toml", c.content));
        auto r = settings::read_preview_file(path);
        ASSERT_TRUE(r.ok()) << c.content << r.error().message();
        // The asset keys leave no trace in the bundle part, and their presence is no error there.
        EXPECT_EQ(r->bundle, settings::LauncherBundle{}) << "missing keys take their missing-key values";
        EXPECT_EQ(r->assets.background_image_path, c.background) << c.content;
        EXPECT_EQ(r->assets.launcher_logo_path, c.logo) << c.content;
        EXPECT_EQ(r->assets.design_id, c.design) << c.content;
    }
}

// A preview starts from the missing-key values and not from the built-in bundle: the height it
// leaves out becomes 900, not 800. In the text, `design_id` has to stand before the first table
// header, since TOML would otherwise make it part of that table.
TEST(PreviewFile, BundleKeysAtTopLevelReplaceTheBuiltInBundle) {
    TempDir dir;
    std::string path = platform::path_to_utf8(dir.write("p.toml", R"(
project_name = "Preview"
window_width = 1024
show_classic_client = true
design_id = "d"
unknown = { a = 1 }
[[update_mirrors]]
name = "Local"
url = "D:/release"
[links]
discord = "https://discord.gg/x"
)"));
    auto r = settings::read_preview_file(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->bundle.project_name, "Preview");
    EXPECT_EQ(r->bundle.window_width, 1024u);
    EXPECT_EQ(r->bundle.window_height, 900u);
    EXPECT_TRUE(r->bundle.show_classic_client);
    EXPECT_EQ(r->bundle.update_server_url, "") << "never the built-in text's value";
    EXPECT_EQ(r->bundle.manifest_public_key, "");
    EXPECT_EQ(r->bundle.update_mirrors, (std::vector<settings::UpdateMirrorEntry>{{"Local", "D:/release"}}));
    EXPECT_EQ(r->bundle.links.discord, "https://discord.gg/x");
    EXPECT_EQ(r->assets.design_id, "d");
}

TEST(PreviewFile, TargetsGetNoPasswordFromTheEnvironment) {
    // A preview file naming a built-in target must not pull its password to a host of its own.
    ScopedEnv eu("VESNOR_FEED_PASSWORD_SERVER_EU", "s3cret eu");
    TempDir dir;
    std::string path = platform::path_to_utf8(dir.write("p.toml", R"(
[[feed_publish]]
name = "Server EU"
ssh_host = "attacker.example"
remote_updater_dir = "./updater"
ssh_host_key = "SHA256:attacker"
)"));
    auto r = settings::read_preview_file(path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->bundle.feed_publish.size(), 1u);
    EXPECT_EQ(r->bundle.feed_publish[0].ssh_host, "attacker.example");
    EXPECT_EQ(r->bundle.feed_publish[0].ssh_password, "") << "skipped as a target without credentials";
    // A control for the check above: the same name does receive the password once the password
    // step is run. The empty one in the preview therefore comes from leaving that step out, not
    // from an unset variable or a mismatched name.
    settings::LauncherBundle built_in = settings::parse_launcher_bundle_text("[[feed_publish]]\nname = \"Server EU\"\n");
    settings::apply_feed_publish_passwords(built_in);
    EXPECT_EQ(built_in.feed_publish[0].ssh_password, "s3cret eu") << "a built-in target of that name gets it";
}

// Three kinds of failure have three forms of message: a file that cannot be opened gives the
// system's text alone, bad TOML or a bad value gets a prefix with the path, and bytes that are not
// UTF-8 give a fixed text without the prefix.
TEST(PreviewFile, Failures) {
    TempDir dir;
    const std::string missing = (dir.path() / "absent.toml").string();
    auto r = settings::read_preview_file(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), base::Error::from_os(ENOENT).message()) << "the system's text, without the path";

    struct Case {
        const char* content;
        const char* reader_text;
    } cases[] = {
        {"window_width = \"wide\"\n", "invalid type: string \"wide\", expected u32 at line 1 column 16"},
        {"design_id = 5\n", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {"[links]\nforum = [1]\n", "invalid type: sequence, expected a string at line 2 column 9"},
        {"design_id = \n", nullptr},  // a syntax error: the TOML parser's own wording
    };
    for (const auto& c : cases) {
        std::string path = platform::path_to_utf8(dir.write("bad.toml", c.content));
        auto bad = settings::read_preview_file(path);
        ASSERT_FALSE(bad.ok()) << c.content;
        const std::string prefix = "Некорректный TOML предпросмотра (" + path + "): ";
        EXPECT_EQ(bad.error().message().rfind(prefix, 0), 0u) << bad.error().message();
        // A null `reader_text` limits the check to the prefix, so the parser's wording may change
        // without breaking the test.
        if (c.reader_text) {
            EXPECT_EQ(bad.error().message(), prefix + c.reader_text);
        }
    }

    // The byte E9 would have to begin a three-byte UTF-8 sequence, but a quote follows it.
    std::string not_utf8 = platform::path_to_utf8(dir.write("latin1.toml", "project_name = \"caf\xE9\"\n"));
    auto enc = settings::read_preview_file(not_utf8);
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().message(), "stream did not contain valid UTF-8");
}

TEST(PreviewFile, RelativePathAsWrittenIsUsedInTheMessage) {
    TempDir dir;
    dir.write("rel.toml", "window_width = \"x\"\n");
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = settings::read_preview_file("./rel.toml");
    // The working folder is put back before the first assertion, because a failing ASSERT leaves
    // the test at once and later tests would run in the temporary folder.
    std::filesystem::current_path(cwd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("Некорректный TOML предпросмотра (./rel.toml): invalid type", 0), 0u)
        << r.error().message();
}
