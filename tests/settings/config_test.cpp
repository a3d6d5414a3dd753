/*
 * Checks how launcher settings are parsed from TOML text, how loading falls back to built-in
 * defaults, and how a bundle then overrides the [server] values. Most cases are small edits of one
 * valid text, so a result can be traced to the piece that changed. parse_config yields a config or
 * an error; load_config_from adds the file read, writes a failure to a stream and returns
 * defaults. apply_bundle_overrides then changes a finished config in place. One set of expected
 * defaults serves the default text, the record and the fallback, so these must be changed
 * together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"

using namespace vesnor;

namespace {

using vesnor::testing::LogCapture;
using vesnor::testing::replace_once;
using vesnor::testing::TempDir;

const std::string kValidFile = R"([updater]
version = "2.0.0"

[server]
update_server_url = "https://file.test/release"
mirrors = ["https://m.test"]
manifest_public_key = "ab"
dev_mode = true

[game]
game_path = "D:/Game"
check_on_start = false
auto_start_game = true
game_exe = "system/l2.exe"

[network]
proxy = "socks5h://127.0.0.1:1080"
connect_timeout_sec = 5
read_timeout_sec = 120
max_parallel_downloads = 8
dns_override = "1.1.1.1"
)";

// Uses EXPECT rather than ASSERT, so one run reports every field that is off instead of stopping
// at the first.
void expect_default(const settings::Config& c) {
    EXPECT_EQ(c.updater.version, "1.0.0");
    EXPECT_EQ(c.server.update_server_url, "https://cdn1.vesnor.net/test");
    EXPECT_TRUE(c.server.mirrors.empty());
    EXPECT_EQ(c.server.manifest_public_key, "");
    EXPECT_FALSE(c.server.dev_mode);
    EXPECT_EQ(c.game.game_path, ".");
    EXPECT_TRUE(c.game.check_on_start);
    EXPECT_FALSE(c.game.auto_start_game);
    EXPECT_EQ(c.game.game_exe, "system/qx.exe");
    EXPECT_EQ(c.network.proxy, "");
    EXPECT_EQ(c.network.connect_timeout_sec, 15u);
    EXPECT_EQ(c.network.read_timeout_sec, 60u);
    EXPECT_EQ(c.network.max_parallel_downloads, 4u);
    EXPECT_EQ(c.network.dns_override, "");
}

}  // namespace

TEST(ConfigFile, DefaultTextHoldsTheDefaultValues) {
    std::string_view text = settings::default_config_text();
    // Counts bytes, not characters. An edit of the default text that changes its length has to
    // update this number too.
    EXPECT_EQ(text.size(), 1910u);
    // The text leaves this key out, yet expect_default still wants dev_mode to be false, so
    // parsing has to fill it in as an optional key.
    EXPECT_EQ(text.find("dev_mode"), std::string_view::npos);
    EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos);

    // The error is read only when parsing failed, and ASSERT leaves the test before a failed
    // result could be dereferenced below.
    auto parsed = settings::parse_config(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    expect_default(*parsed);
    expect_default(settings::load_default_config());
    expect_default(settings::Config{});  // the record's initialisers agree with the text

    // Sections and keys in the record's order.
    std::vector<std::string> keys = {"[updater]", "version", "[server]", "update_server_url", "mirrors",
                                     "manifest_public_key", "[game]", "game_path", "check_on_start",
                                     "auto_start_game", "game_exe", "[network]", "proxy", "connect_timeout_sec",
                                     "read_timeout_sec", "max_parallel_downloads", "dns_override"};
    // Each search starts after the previous hit, so a key that is present but out of order is
    // reported as not found.
    std::size_t pos = 0;
    for (const auto& k : keys) {
        // The leading newline ties the match to the start of a line, so "version" inside a longer
        // line does not count. It also means that [updater] cannot be the very first bytes of the
        // text.
        std::string needle = k[0] == '[' ? "\n" + k + "\n" : "\n" + k + " = ";
        auto found = text.find(needle, pos);
        ASSERT_NE(found, std::string_view::npos) << k;
        // Steps over the leading newline only. In "\n[updater]\nversion = " the header's closing
        // newline is also the opening newline of the next needle; skipping the whole match would
        // lose it and miss a key that follows directly.
        pos = found + 1;
    }
}

TEST(ConfigFile, ParsesAFullFile) {
    auto c = settings::parse_config(kValidFile);
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(c->updater.version, "2.0.0");
    EXPECT_EQ(c->server.update_server_url, "https://file.test/release");
    EXPECT_EQ(c->server.mirrors, std::vector<std::string>{"https://m.test"});
    EXPECT_EQ(c->server.manifest_public_key, "ab");
    EXPECT_TRUE(c->server.dev_mode);
    EXPECT_EQ(c->game.game_path, "D:/Game");
    EXPECT_FALSE(c->game.check_on_start);
    EXPECT_TRUE(c->game.auto_start_game);
    EXPECT_EQ(c->game.game_exe, "system/l2.exe");
    EXPECT_EQ(c->network.proxy, "socks5h://127.0.0.1:1080");
    EXPECT_EQ(c->network.connect_timeout_sec, 5u);
    EXPECT_EQ(c->network.read_timeout_sec, 120u);
    EXPECT_EQ(c->network.max_parallel_downloads, 8u);
    EXPECT_EQ(c->network.dns_override, "1.1.1.1");
}

// Texts that differ from the plain layout but must still parse. Unknown keys and sections are
// ignored, even with value types the config does not use, such as a date. The array form of server
// stands before [updater], because TOML would otherwise put the key inside the preceding table,
// and the old [server] header is renamed so that server is not defined twice.
TEST(ConfigFile, AcceptedVariants) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"optional keys left out",
         replace_once(replace_once(kValidFile, "manifest_public_key = \"ab\"\n", ""), "dev_mode = true\n", "")},
        {"extra key and extra section",
         replace_once(kValidFile, "[game]\n", "[extra]\na = [1, 2]\n[game]\nfps_limit = 60\nwhen = 1979-05-27\n")},
        {"zero values and empty address",
         replace_once(replace_once(kValidFile, "\"https://file.test/release\"", "\"\""), "read_timeout_sec = 120",
                      "read_timeout_sec = 0")},
        {"section as an array, optional values left out",
         "server = [\"https://file.test/release\", [\"https://m.test\"]]\n" +
             replace_once(kValidFile, "[server]", "[old_server]")},
        {"64-bit counts", replace_once(kValidFile, "max_parallel_downloads = 8",
                                       "max_parallel_downloads = 9223372036854775807")},
    };
    for (const auto& c : cases) {
        auto r = settings::parse_config(c.text);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
        // The executable name is the same in all the texts, so this shows that the [game] section
        // was still read around the edit.
        EXPECT_EQ(r->game.game_exe, "system/l2.exe") << c.what;
    }
    // The checks from here on pick cases by index: 0 for the optional keys, 3 for the array form,
    // 2 for the zero values. Inserting or reordering cases means adjusting these numbers.
    auto optional_out = settings::parse_config(cases[0].text);
    EXPECT_EQ(optional_out->server.manifest_public_key, "");
    EXPECT_FALSE(optional_out->server.dev_mode);
    // Array elements fill the fields by position: the first is the address, the second the
    // mirrors. The key and dev_mode are missing at the end and take their defaults.
    auto as_array = settings::parse_config(cases[3].text);
    EXPECT_EQ(as_array->server.update_server_url, "https://file.test/release");
    EXPECT_EQ(as_array->server.mirrors, std::vector<std::string>{"https://m.test"});
    EXPECT_FALSE(as_array->server.dev_mode);
    // An empty address and a zero time-out are kept as written; parsing does not swap in the
    // defaults, which would be 60 for the read time-out.
    auto zero = settings::parse_config(cases[2].text);
    EXPECT_EQ(zero->server.update_server_url, "");
    EXPECT_EQ(zero->network.read_timeout_sec, 0u);
}

TEST(ConfigFile, RejectedTexts) {
    struct Case {
        std::string text;
        // A part of the expected message, or null where only the refusal and the presence of a
        // position are checked, as for the duplicate dev_mode key.
        const char* message;
    } cases[] = {
        {replace_once(kValidFile, "[network]", "[other]"), "missing field `network` at line 1 column 1"},
        {replace_once(kValidFile, "game_exe = \"system/l2.exe\"\n", ""), "missing field `game_exe`"},
        {replace_once(kValidFile, "connect_timeout_sec = 5", "connect_timeout_sec = -5"),
         "invalid value: integer `-5`, expected u64"},
        {replace_once(kValidFile, "read_timeout_sec = 120", "read_timeout_sec = 1.5"), "invalid type: floating point"},
        {replace_once(kValidFile, "max_parallel_downloads = 8", "max_parallel_downloads = \"8\""),
         "invalid type: string \"8\", expected u64"},
        {replace_once(kValidFile, "check_on_start = false", "check_on_start = 0"),
         "invalid type: integer `0`, expected a boolean"},
        {replace_once(kValidFile, "mirrors = [\"https://m.test\"]", "mirrors = \"https://m.test\""),
         "invalid type: string \"https://m.test\", expected a sequence"},
        {replace_once(kValidFile, "[updater]\nversion = \"2.0.0\"\n", "updater = 1\n"),
         "invalid type: integer `1`, expected struct UpdaterConfig"},
        {"server = [\"u\"]\n" + replace_once(kValidFile, "[server]", "[old_server]"),
         "invalid length 1, expected struct ServerConfig with 4 elements"},
        {replace_once(kValidFile, "dev_mode = true", "dev_mode = true\ndev_mode = false"), nullptr},
    };
    for (const auto& c : cases) {
        auto r = settings::parse_config(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        if (c.message) {
            EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
        }
        EXPECT_NE(r.error().message().find(" at line "), std::string::npos) << r.error().message();
    }
}

TEST(ConfigFile, LoadReadsTheFileOrFallsBack) {
    const std::string parse_prefix = "Не удалось разобрать config.toml: ";
    const std::string read_prefix = "Не удалось прочитать config.toml: ";
    const std::string suffix = ". Используем встроенный конфиг.\n";
    struct Case {
        const char* what;
        std::optional<std::string> file;  // absent: no config.toml
        std::string err;                  // expected standard-error text ("" for none)
        bool from_file;
    } cases[] = {
        {"no file", std::nullopt, "", false},
        {"valid file", kValidFile, "", true},
        {"missing [network]", replace_once(kValidFile, "[network]", "[net]"),
         parse_prefix + "missing field `network` at line 1 column 1" + suffix, false},
        {"negative time-out", replace_once(kValidFile, "connect_timeout_sec = 5", "connect_timeout_sec = -1"),
         parse_prefix + "invalid value: integer `-1`, expected u64 at line 18 column 23" + suffix, false},
        {"stray non-UTF-8 byte", replace_once(kValidFile, "D:/Game", "D:/G\xE4me"),
         read_prefix + "stream did not contain valid UTF-8" + suffix, false},
        {"UTF-16", std::string("\xFF\xFE[\0u\0p\0d\0a\0t\0e\0r\0]\0\n\0", 22),
         read_prefix + "stream did not contain valid UTF-8" + suffix, false},
    };
    LogCapture logs;
    for (const auto& c : cases) {
        // A directory per case, so the config.toml of one case cannot be picked up by the next.
        TempDir dir;
        if (c.file) dir.write("config.toml", *c.file);
        std::ostringstream err;
        settings::Config cfg = settings::load_config_from(dir.path(), err);
        EXPECT_EQ(err.str(), c.err) << c.what;
        if (c.from_file) {
            EXPECT_EQ(cfg.game.game_path, "D:/Game") << c.what;
        } else {
            expect_default(cfg);  // nothing of an unusable file is kept, the [game] it gave included
        }
    }
}

// The name exists but cannot be read as a file, so this counts as a read failure with a message,
// unlike an absent config.toml. The system's wording differs by platform and is therefore built
// from the error code.
TEST(ConfigFile, AFolderNamedConfigTomlCannotBeRead) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "config.toml");
    LogCapture logs;
    std::ostringstream err;
    expect_default(settings::load_config_from(dir.path(), err));
    EXPECT_EQ(err.str(), "Не удалось прочитать config.toml: " +
                             base::Error::from_os(vesnor::testing::os::error_codes().folder_as_file).message() +
                             ". Используем встроенный конфиг.\n");
}

TEST(ConfigFile, LoadLogsAndReadsTheWorkingDirectory) {
    TempDir dir;
    dir.write("config.toml", kValidFile);
    LogCapture logs;
    // The working directory belongs to the whole process. It is put back before the checks and
    // before dir goes out of scope, so later tests do not start in a removed folder.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    settings::Config cfg = settings::load_config();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(cfg.updater.version, "2.0.0");
    EXPECT_TRUE(logs.contains("Загрузка конфига..."));
}

// Only the address has a keep-the-old-value rule, and it applies when the bundle's address is
// nothing but white space. Mirrors, key and dev_mode are replaced even by empty or false values:
// the first case clears the mirror, the key "ab" and dev_mode = true that came from the file.
TEST(ConfigFile, BundleOverrides) {
    struct Case {
        const char* what;
        std::string bundle_url;
        std::vector<std::string> bundle_mirrors;
        std::string bundle_key;
        bool bundle_dev;
        std::string url;
    } cases[] = {
        {"blank bundle address keeps the configured one", " \t ", {}, "", false, "https://file.test/release"},
        {"bundle address replaces, as written", " https://b.test/ ", {"https://bm.test"}, "cd", true,
         " https://b.test/ "},
    };
    for (const auto& c : cases) {
        // Overrides work in place, so each case starts from a newly parsed config.
        settings::Config cfg = *settings::parse_config(kValidFile);
        settings::LauncherBundle b;
        b.update_server_url = c.bundle_url;
        b.mirrors = c.bundle_mirrors;
        b.manifest_public_key = c.bundle_key;
        b.dev_mode = c.bundle_dev;
        // Made inside the loop, so the dev-build line of one case cannot satisfy or spoil the
        // check of another.
        LogCapture logs;
        settings::apply_bundle_overrides(cfg, b);
        EXPECT_EQ(cfg.server.update_server_url, c.url) << c.what;
        EXPECT_EQ(cfg.server.mirrors, c.bundle_mirrors) << c.what;
        EXPECT_EQ(cfg.server.manifest_public_key, c.bundle_key) << c.what << ": the file's key never survives";
        EXPECT_EQ(cfg.server.dev_mode, c.bundle_dev) << c.what;
        EXPECT_EQ(logs.contains("Дев-сборка лаунчера: самообновление из updater/dev/"), c.bundle_dev) << c.what;
        // The other sections come from the file alone.
        EXPECT_EQ(cfg.updater.version, "2.0.0");
        EXPECT_EQ(cfg.game.game_exe, "system/l2.exe");
        EXPECT_EQ(cfg.network.max_parallel_downloads, 8u);
    }
}

TEST(ConfigFile, BuiltInBundleOverDefaults) {
    settings::Config cfg = settings::load_default_config();
    settings::LauncherBundle b = settings::parse_launcher_bundle_text(settings::builtin_bundle_text());
    settings::apply_bundle_overrides(cfg, b);
    // Holds only while the built-in bundle has a non-blank address; a blank one would leave the
    // default address in place and the two would differ.
    EXPECT_EQ(cfg.server.update_server_url, b.update_server_url);
    EXPECT_EQ(cfg.server.mirrors, b.mirrors);
    EXPECT_EQ(cfg.server.manifest_public_key, b.manifest_public_key);

    settings::Config fb = settings::load_default_config();
    settings::apply_bundle_overrides(fb, settings::fallback_launcher_bundle());
    EXPECT_EQ(fb.server.update_server_url, settings::kFallbackUpdateServerUrl);
    EXPECT_EQ(fb.server.manifest_public_key, "") << "signature checks off";
}

