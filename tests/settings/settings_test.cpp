/*
 * Checks the launcher's settings from end to end: reading enum values and whole records,
 * normalising them, choosing defaults, saving to TOML and loading back, sharing one record between
 * threads and resolving the game folder. Most file tests work in a temporary folder through
 * settings_path_under, while those for the default location first point APPDATA at such a folder
 * or remove it. Saving writes the normalised form and loading normalises again, so expected
 * records are often passed through normalize_settings before comparison. A file that cannot be
 * used yields the defaults as a whole.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/toml.hpp"
#include "support/test_files.hpp"
#include "settings/game_folder.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/settings.hpp"
#include "settings/settings_from_page.hpp"

using namespace vesnor;
namespace fs = std::filesystem;

namespace {

using vesnor::testing::read_file_text;
using vesnor::testing::ScopedEnv;
using vesnor::testing::TempDir;
using vesnor::testing::write_file_text;

// Entries beside `file` that a save may leave: its name followed by something ending in ".tmp".
std::size_t temporaries_beside(const fs::path& file) {
    // The added dot keeps the settings file itself out of the count, while both
    // "launcher_settings.toml.tmp" and a name with more text before ".tmp" are included.
    const std::string prefix = file.filename().string() + ".";
    std::size_t count = 0;
    // The parent folder must exist by now, as this iterator throws when it cannot open the folder.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp")) ++count;
    }
    return count;
}

// The default path has outer spaces on purpose, so a test that expects "D:\Games\Vesnor" also
// proves the trimming.
settings::Config test_config(std::uint64_t downloads = 6, std::string game_path = "  D:\\Games\\Vesnor  ") {
    settings::Config c;
    c.network.max_parallel_downloads = downloads;
    c.game.game_path = std::move(game_path);
    return c;
}

// The values differ from the defaults that test_config gives, so a field lost in a save or load
// shows up as a mismatch. They are also already in normal form; tests that need untidy input
// overwrite single fields. The quotes, backslashes, tab and Cyrillic letters exercise TOML
// escaping.
settings::LauncherSettings sample_settings() {
    settings::LauncherSettings s;
    s.max_parallel_downloads = 7;
    s.cache_in_appdata = false;
    s.create_desktop_shortcut = false;
    s.language = "uk";
    s.preferred_update_server_url = "https://cdn2.example.net/live";
    s.active_client = settings::ClientKind::Classic;
    s.interlude_game_path = "C:\\Games\\Вeснор \"IL\"";
    s.classic_game_path = "classic\tdir";
    s.after_game_launch = "close";
    return s;
}

}  // namespace

TEST(Settings, ClientKindTexts) {
    EXPECT_EQ(settings::display_client_kind(settings::ClientKind::Interlude), "interlude");
    EXPECT_EQ(settings::display_client_kind(settings::ClientKind::Classic), "classic");

    // White space before the JSON value is allowed, but the variant name itself must match
    // exactly, including letter case.
    auto ok = base::json::read<settings::ClientKind>("  \"classic\"");
    ASSERT_TRUE(ok) << ok.error().chain();
    EXPECT_EQ(*ok, settings::ClientKind::Classic);
    auto unknown = base::json::read<settings::ClientKind>("\"Classic\"");
    ASSERT_FALSE(unknown);
    // Column 9 is the closing quote: the text is seven letters between two quotes, and the error
    // is placed at the end of the string.
    EXPECT_EQ(unknown.error().message(),
              "unknown variant `Classic`, expected `interlude` or `classic` at line 1 column 9");
    EXPECT_FALSE(base::json::read<settings::ClientKind>("5"));

    // An edition may also be written as a table with the variant name as its only key and an empty
    // table as its value.
    auto table_form = base::toml_record::read<settings::LauncherSettings>(
        "max_parallel_downloads = 3\ncache_in_appdata = true\nlanguage = \"ru\"\nactive_client = { classic = {} }\n");
    ASSERT_TRUE(table_form) << table_form.error().chain();
    EXPECT_EQ(table_form->active_client, settings::ClientKind::Classic);

    // Unlike the text from the page, an edition in the file is not trimmed, so one leading space
    // makes the whole record unreadable.
    auto bad = base::toml_record::read<settings::LauncherSettings>(
        "max_parallel_downloads = 3\ncache_in_appdata = true\nlanguage = \"ru\"\nactive_client = \" classic\"\n");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("unknown variant ` classic`, expected `interlude` or `classic`"),
              std::string::npos)
        << bad.error().message();
}

// This parser is the lenient one: it trims, ignores letter case and has no error result, so a typo
// such as "clasic" silently selects Interlude. Reading the settings file is strict instead and
// rejects an unknown edition.
TEST(Settings, ThePageEditionTextFallsBackToInterlude) {
    const std::vector<std::pair<std::string, settings::ClientKind>> cases = {
        {"  CLASSIC \t", settings::ClientKind::Classic}, {"IL", settings::ClientKind::Interlude}, {"Interlude", settings::ClientKind::Interlude},
        {"clasic", settings::ClientKind::Interlude},     {"", settings::ClientKind::Interlude},   {"classic", settings::ClientKind::Classic},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(settings::parse_client_kind(text), expected) << text;
}

TEST(Settings, AfterGameLaunchAndPathNormalisation) {
    struct Case {
        const char* in;
        const char* out;
    } after[] = {
        {"none", "none"}, {"  none ", "none"}, {"close", "close"}, {"Close", "minimize"},
        {"NONE", "minimize"}, {"minimize", "minimize"}, {"", "minimize"}, {"hide", "minimize"},
    };
    // The value is trimmed but compared with its letter case: "  none " is kept as "none", while
    // "Close" and any other unknown text become "minimize".
    for (const auto& c : after) EXPECT_EQ(settings::normalize_after_game_launch(c.in), c.out) << c.in;

    struct PathCase {
        const char* in;
        const char* out;
    } paths[] = {{"", "."}, {" \t\n", "."}, {"  D:\\Game  ", "D:\\Game"}, {"./x", "./x"}};
    // Blank text becomes the current folder. Other paths only lose their outer white space, so
    // "./x" is not simplified.
    for (const auto& c : paths) EXPECT_EQ(settings::path_or_current_dir(c.in), c.out) << c.in;

    struct Count {
        std::uint64_t in, out;
    } counts[] = {{0, 1}, {1, 1}, {4, 4}, {20, 20}, {21, 20}, {50, 20}, {UINT64_MAX, 20}};
    // The range is 1 to 20 with both ends included. Zero is raised to 1, and the largest 64-bit
    // value is lowered to 20 without wrapping.
    for (const auto& c : counts) EXPECT_EQ(settings::clamp_parallel_downloads(c.in), c.out) << c.in;
}

// Starts from a record with nearly every field out of normal form, to pin down what is changed and
// what is left alone.
TEST(Settings, NormalizeReturnsNewRecordInNormalForm) {
    settings::LauncherSettings in;
    in.max_parallel_downloads = 0;
    in.cache_in_appdata = false;
    in.create_desktop_shortcut = false;
    in.language = " Russian ";
    in.preferred_update_server_url = "  https://a.example/x  ";
    in.active_client = settings::ClientKind::Classic;
    in.interlude_game_path = "   ";
    in.classic_game_path = "   ";
    in.after_game_launch = " none ";
    settings::LauncherSettings before = in;

    settings::LauncherSettings out = settings::normalize_settings(in);
    // The argument must stay untouched, because callers go on using their own copy after a save.
    EXPECT_EQ(in, before);
    EXPECT_EQ(out.max_parallel_downloads, 1u);
    EXPECT_FALSE(out.cache_in_appdata);
    EXPECT_FALSE(out.create_desktop_shortcut);
    EXPECT_EQ(out.language, "ru");
    EXPECT_EQ(out.preferred_update_server_url, "https://a.example/x");
    EXPECT_EQ(out.active_client, settings::ClientKind::Classic);
    // The same blank input has two results: Interlude falls back to the current folder, while an
    // empty Classic path is kept to mean that no folder was chosen.
    EXPECT_EQ(out.interlude_game_path, ".");
    EXPECT_EQ(out.classic_game_path, "");
    EXPECT_EQ(out.after_game_launch, "none");
    // Normalising twice must equal normalising once. Records are normalised on save and again on
    // load, so without this a saved file could change at every start.
    EXPECT_EQ(settings::normalize_settings(out), out);
}

TEST(Settings, DefaultsFromConfigAndLocale) {
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {{"ru-RU", "ru"}, {"uk-UA", "uk"}, {"en-US", "en"}, {"be-BY", "en"}, {"RU-ru", "en"},
                 {"r", "en"},     {"", "en"},      {"ru", "ru"}};
    // Only lower-case "ru" and "uk" at the start of the locale are recognised here. "RU-ru", the
    // one-letter "r" and the empty locale all give "en", so short input must not be read past its
    // end.
    for (const auto& c : cases) {
        EXPECT_EQ(settings::language_from_locale(c.locale), c.language) << c.locale;
        EXPECT_EQ(settings::default_settings(settings::Config{}, c.locale).language, c.language) << c.locale;
    }

    // The configuration supplies the download count and the Interlude folder, the locale supplies
    // the language, and the other fields have fixed defaults.
    settings::LauncherSettings d = settings::default_settings(test_config(6, "  D:\\Games\\Vesnor  "), "ru-RU");
    EXPECT_EQ(d.max_parallel_downloads, 6u);
    EXPECT_TRUE(d.cache_in_appdata);
    EXPECT_TRUE(d.create_desktop_shortcut);
    EXPECT_EQ(d.language, "ru");
    EXPECT_EQ(d.preferred_update_server_url, "");
    EXPECT_EQ(d.active_client, settings::ClientKind::Interlude);
    EXPECT_EQ(d.interlude_game_path, "D:\\Games\\Vesnor");
    EXPECT_EQ(d.classic_game_path, "");
    EXPECT_EQ(d.after_game_launch, "minimize");
    // Defaults have to be in normal form already, or the first save and load would change them.
    EXPECT_EQ(settings::normalize_settings(d), d);

    // Configured values pass through the same limits as saved ones: 0 gives 1, 21 gives 20, and a
    // blank folder gives ".".
    EXPECT_EQ(settings::default_settings(test_config(0), "").max_parallel_downloads, 1u);
    EXPECT_EQ(settings::default_settings(test_config(21), "").max_parallel_downloads, 20u);
    EXPECT_EQ(settings::default_settings(test_config(4, " \t"), "").interlude_game_path, ".");
}

TEST(Settings, SavedFileHasTheExactNineLinesAndReadsBack) {
    TempDir tmp;
    fs::path file = settings::settings_path_under(tmp.path());
    EXPECT_EQ(file, tmp.path() / "VesnorLauncher" / "launcher_settings.toml");

    settings::LauncherSettings s = sample_settings();
    // These two fields are made untidy so that the file shows the normalised values while the
    // caller's record keeps the raw ones.
    s.language = "  Ukrainian ";
    s.after_game_launch = " close";
    settings::LauncherSettings before = s;
    // The temporary folder starts without a VesnorLauncher folder and the test does not make one,
    // so a first save must not depend on it being there.
    ASSERT_TRUE(settings::save_settings_to(s, file));
    EXPECT_EQ(s, before);  // the caller's record stays unnormalised

    // The whole text is compared, so key order, quoting and the final line break are part of the
    // format. Adding a field to LauncherSettings means extending this text too.
    const std::string expected =
        "max_parallel_downloads = 7\n"
        "cache_in_appdata = false\n"
        "create_desktop_shortcut = false\n"
        "language = \"uk\"\n"
        "preferred_update_server_url = \"https://cdn2.example.net/live\"\n"
        "active_client = \"classic\"\n"
        "interlude_game_path = \"C:\\\\Games\\\\Вeснор \\\"IL\\\"\"\n"
        "classic_game_path = \"classic\\tdir\"\n"
        "after_game_launch = \"close\"\n";
    EXPECT_EQ(read_file_text(file), expected);
    EXPECT_EQ(temporaries_beside(file), 0u);

    // The configuration and locale would give 6 downloads and "ru", so a load that silently fell
    // back to defaults could not pass for the saved 7 and "uk".
    settings::LauncherSettings loaded = settings::load_settings_from(test_config(), file, "ru-RU");
    EXPECT_EQ(loaded, settings::normalize_settings(s));

    // Saving what was loaded gives the same bytes.
    ASSERT_TRUE(settings::save_settings_to(loaded, file));
    EXPECT_EQ(read_file_text(file), expected);
}

// A player picks a language on the page (language_from_name), the launcher
// saves it and starts again: every language of the catalog is the one chosen.
TEST(Settings, EveryCatalogLanguageOutlivesARestart) {
    TempDir tmp;
    const fs::path file = settings::settings_path_under(tmp.path());
    // Pins the catalog's codes and their order. A new language must be added here, and the loop
    // below then checks that it survives a save and a load.
    ASSERT_EQ(settings::catalog_language_codes(), (std::vector<std::string>{"el", "en", "es", "pt", "ru", "uk"}));
    for (const std::string& code : settings::catalog_language_codes()) {
        settings::LauncherSettings s = sample_settings();
        s.language = settings::language_from_name(code);
        ASSERT_TRUE(settings::save_settings_to(s, file)) << code;
        // The locale differs from most of the codes, so a language that the file reader did not
        // accept would come back as something other than the chosen one.
        const settings::LauncherSettings loaded = settings::load_settings_from(test_config(), file, "ru-RU");
        EXPECT_EQ(loaded.language, code);
        EXPECT_EQ(settings::resolve_language_code(loaded.language), code);
    }
}

TEST(Settings, TextsWithAnyCharacterSurviveTheRoundTrip) {
    TempDir tmp;
    fs::path file = settings::settings_path_under(tmp.path());
    // Each text is a risk for a TOML writer: quotes, backslashes, line breaks, control characters,
    // triple quotes, a four-byte character and a leading "#". None has white space at its ends,
    // because loading trims the address and the path and the comparison would then fail.
    const char* texts[] = {"a\"b", "back\\slash", "line\nbreak", "\x01\x1f\x7f", "'single' '''", "emoji \xF0\x9F\x98\x80",
                           "# not a comment", "C:\\Program Files (x86)\\Game"};
    for (const char* t : texts) {
        settings::LauncherSettings s = sample_settings();
        s.classic_game_path = t;
        s.preferred_update_server_url = t;
        ASSERT_TRUE(settings::save_settings_to(s, file)) << t;
        settings::LauncherSettings loaded = settings::load_settings_from(settings::Config{}, file, "");
        EXPECT_EQ(loaded.classic_game_path, t);
        EXPECT_EQ(loaded.preferred_update_server_url, t);
    }

    settings::LauncherSettings bad = sample_settings();
    // These two bytes cannot occur in UTF-8, and TOML must be UTF-8. The writer therefore reports
    // an error, and the save passes it on instead of producing a file that could not be loaded.
    bad.classic_game_path = "\xFF\xFE";
    EXPECT_FALSE(settings::write_settings_toml(bad));
    EXPECT_FALSE(settings::save_settings_to(bad, file));
}

TEST(Settings, UnusableFilesFallBackToDefaults) {
    // Valid values that differ from the defaults. If a reader kept the good keys beside a bad one,
    // they would appear in the result and the case would fail.
    const std::string rest =
        "preferred_update_server_url = \"https://x.example\"\n"
        "active_client = \"classic\"\n"
        "interlude_game_path = \"E:\\\\IL\"\n"
        "classic_game_path = \"E:\\\\CL\"\n";
    struct Case {
        const char* name;
        // A std::string rather than a plain C string, because the UTF-16 case contains zero bytes
        // and has to be built with its length of 6.
        std::string text;
    } cases[] = {
        {"no language", "max_parallel_downloads = 5\ncache_in_appdata = true\n" + rest},
        {"quoted bool", "max_parallel_downloads = 5\ncache_in_appdata = \"true\"\nlanguage = \"uk\"\n" + rest},
        {"capital edition",
         "max_parallel_downloads = 5\ncache_in_appdata = true\nlanguage = \"uk\"\nactive_client = \"Classic\"\n"},
        {"negative count", "max_parallel_downloads = -1\ncache_in_appdata = true\nlanguage = \"uk\"\n" + rest},
        {"fractional count", "max_parallel_downloads = 2.5\ncache_in_appdata = true\nlanguage = \"uk\"\n" + rest},
        {"duplicate key",
         "max_parallel_downloads = 5\nmax_parallel_downloads = 6\ncache_in_appdata = true\nlanguage = \"uk\"\n"},
        {"syntax error", "max_parallel_downloads = 5\ncache_in_appdata = true\nlanguage = \"uk\n"},
        {"not UTF-8", "max_parallel_downloads = 5\ncache_in_appdata = true\nlanguage = \"u\xFFk\"\n" + rest},
        {"UTF-16", std::string("\xFF\xFEm\0a\0", 6)},
        {"empty", ""},
    };
    // The good count in these files is 5 and the default is 6, so even a case without the shared
    // tail shows whether anything was taken from the file.
    const settings::LauncherSettings defaults = settings::default_settings(test_config(), "uk-UA");
    for (const auto& c : cases) {
        TempDir tmp;
        fs::path file = settings::settings_path_under(tmp.path());
        write_file_text(file, c.text);
        EXPECT_EQ(settings::load_settings_from(test_config(), file, "uk-UA"), defaults) << c.name;
        EXPECT_EQ(read_file_text(file), c.text) << c.name;  // loading never rewrites the file
    }

    TempDir tmp;
    fs::path missing = settings::settings_path_under(tmp.path());
    EXPECT_EQ(settings::load_settings_from(test_config(), missing, "uk-UA"), defaults);
    EXPECT_FALSE(fs::exists(missing));  // nothing is written until the first save
    fs::create_directories(missing);    // a folder in place of the file
    EXPECT_EQ(settings::load_settings_from(test_config(), missing, "uk-UA"), defaults);
    // With no path at all, loading still returns defaults, whereas saving without a path is an
    // error.
    EXPECT_EQ(settings::load_settings_from(test_config(), std::nullopt, "uk-UA"), defaults);
}

// Only the download count, the cache flag and the language are required. Each row leaves out the
// other six keys, whose defaults are those of the record and not of the configuration.
TEST(Settings, MissingOptionalKeysTakeTheirDefaultsAndValuesAreNormalised) {
    struct Case {
        const char* text;
        std::uint64_t downloads;
        // The locale passed below is ru-RU, yet the second row expects "en": once a file has been
        // read, its language is not replaced by the one from the locale. The last row shows that
        // unknown keys and tables are ignored.
        const char* language;
    } cases[] = {
        {"max_parallel_downloads = 3\ncache_in_appdata = false\nlanguage = \"en\"\n", 3, "en"},
        {"max_parallel_downloads = 0\ncache_in_appdata = false\nlanguage = \" Русский\"\n", 1, "en"},
        {"max_parallel_downloads = 50\ncache_in_appdata = false\nlanguage = \"\\tRussian \"\n", 20, "ru"},
        {"max_parallel_downloads = 9\ncache_in_appdata = false\nlanguage = \"українська\"\nextra = [1, 2]\n"
         "[unknown]\nx = 1\n",
         9, "uk"},
    };
    // The counts are limited on load as well: 0 in the file gives 1 and 50 gives 20.
    for (const auto& c : cases) {
        TempDir tmp;
        fs::path file = settings::settings_path_under(tmp.path());
        write_file_text(file, c.text);
        settings::LauncherSettings s = settings::load_settings_from(test_config(), file, "ru-RU");
        EXPECT_EQ(s.max_parallel_downloads, c.downloads) << c.text;
        EXPECT_FALSE(s.cache_in_appdata) << c.text;
        EXPECT_TRUE(s.create_desktop_shortcut) << c.text;
        EXPECT_EQ(s.language, c.language) << c.text;
        EXPECT_EQ(s.preferred_update_server_url, "") << c.text;
        EXPECT_EQ(s.active_client, settings::ClientKind::Interlude) << c.text;
        EXPECT_EQ(s.interlude_game_path, ".") << c.text;  // not the configuration's folder
        EXPECT_EQ(s.classic_game_path, "") << c.text;
        EXPECT_EQ(s.after_game_launch, "minimize") << c.text;
    }

    TempDir tmp;
    fs::path file = settings::settings_path_under(tmp.path());
    // Here the optional keys are present but blank or padded, so they go through normalising
    // instead of being filled in: blank Interlude becomes "." and blank Classic becomes empty.
    write_file_text(file,
              "max_parallel_downloads = 2\ncache_in_appdata = true\nlanguage = \"ru\"\n"
              "interlude_game_path = \"  \"\nclassic_game_path = \" \\t \"\nafter_game_launch = \" none \"\n"
              "preferred_update_server_url = \" https://p.example \"\n");
    settings::LauncherSettings s = settings::load_settings_from(test_config(), file, "");
    EXPECT_EQ(s.interlude_game_path, ".");
    EXPECT_EQ(s.classic_game_path, "");
    EXPECT_EQ(s.after_game_launch, "none");
    EXPECT_EQ(s.preferred_update_server_url, "https://p.example");
}

TEST(Settings, WithoutAPathSavesFail) {
    auto st = settings::save_settings_to(sample_settings(), std::nullopt);
    ASSERT_FALSE(st);
    // The full text is compared here and again in AFailedSaveChangesNothing, so a change of
    // wording must reach both.
    EXPECT_EQ(st.error().message(), "Не удалось определить путь для настроек");
}

TEST(Settings, LeftoverAtTheOldTemporaryNameNeitherBlocksNorIsTouched) {
    TempDir tmp;
    fs::path file = settings::settings_path_under(tmp.path());
    settings::LauncherSettings old = sample_settings();
    ASSERT_TRUE(settings::save_settings_to(old, file));

    // Left by an older launcher or another program: each save writes a temporary name of its own.
    fs::path leftover = file;
    leftover += ".tmp";
    // A folder with something in it is the hardest leftover: it can be neither opened as a file
    // nor removed by a plain delete.
    fs::create_directories(leftover / "inside");
    settings::LauncherSettings next = old;
    next.language = "ru";
    ASSERT_TRUE(settings::save_settings_to(next, file));
    // Default settings with an empty locale would give "en", so "ru" can only come from the second
    // save.
    EXPECT_EQ(settings::load_settings_from(settings::Config{}, file, "").language, "ru");
    EXPECT_TRUE(fs::is_directory(leftover / "inside"));  // not ours to delete
    // The leftover's own name matches the pattern of the helper, hence 1 and not 0. A higher count
    // would mean that a save left its temporary file behind.
    EXPECT_EQ(temporaries_beside(file), 1u) << "only the leftover";
}

TEST(Settings, SaveErrorsCarryTheSystemText) {
    TempDir tmp;
    // A plain file where the settings folder should be.
    write_file_text(tmp.path() / "VesnorLauncher", "x");
    // The save needs a folder at a name already taken by a file, so it fails before any settings
    // are written.
    auto st = settings::save_settings_to(sample_settings(), settings::settings_path_under(tmp.path()));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("(os error "), std::string::npos) << st.error().message();

    // A folder in place of the settings file: the rename fails, no temporary file stays.
    TempDir tmp2;
    fs::path file = settings::settings_path_under(tmp2.path());
    // The inner folder lets the last check show that the failed save removed nothing from what was
    // in its way.
    fs::create_directories(file / "sub");
    st = settings::save_settings_to(sample_settings(), file);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("(os error "), std::string::npos) << st.error().message();
    EXPECT_EQ(temporaries_beside(file), 0u);
    EXPECT_TRUE(fs::is_directory(file / "sub"));
}

// Six threads save different records to the same path, eight times each. Any of them may finish
// last, but the file must hold exactly one record from start to end.
TEST(Settings, ConcurrentSavesLeaveOneWholeFile) {
    TempDir tmp;
    fs::path file = settings::settings_path_under(tmp.path());
    std::vector<std::string> expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        settings::LauncherSettings s = sample_settings();
        s.max_parallel_downloads = static_cast<std::uint64_t>(t + 1);
        // The address grows from 100 letters "a" to 600 letters "f". With such different lengths,
        // a mixed or cut-off file cannot equal any of the expected texts.
        s.preferred_update_server_url = std::string(static_cast<std::size_t>(100 * (t + 1)), 'a' + t);
        // A save normalises its record first, so the expected text has to be made from the
        // normalised one.
        expected.push_back(*settings::write_settings_toml(settings::normalize_settings(s)));
        // The record is copied into the thread because the loop variable ends with this round. The
        // path is shared by reference, which holds because the threads are joined before it goes
        // out of scope.
        threads.emplace_back([s, &file] {
            for (int i = 0; i < 8; ++i) EXPECT_TRUE(settings::save_settings_to(s, file));
        });
    }
    // All writers must be finished before the read, or the bytes could come from a save that is
    // not the last.
    for (auto& th : threads) th.join();
    std::string final_bytes = read_file_text(file);
    EXPECT_NE(std::find(expected.begin(), expected.end(), final_bytes), expected.end());
}

TEST(Settings, DefaultLocationsFollowAppData) {
    TempDir tmp;
    // Must come before the first lookup below, so that the default paths, the save and the load
    // all stay inside the temporary folder.
    ScopedEnv appdata("APPDATA", tmp.path().string());
    ASSERT_TRUE(settings::launcher_roaming_dir());
    EXPECT_EQ(*settings::launcher_roaming_dir(), tmp.path() / "VesnorLauncher");
    ASSERT_TRUE(settings::settings_path());
    EXPECT_EQ(*settings::settings_path(), tmp.path() / "VesnorLauncher" / "launcher_settings.toml");

    settings::LauncherSettings s = sample_settings();
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "VesnorLauncher" / "launcher_settings.toml"));
    // Saving and loading without a path must agree on the same default file.
    EXPECT_EQ(settings::load_settings(test_config()), settings::normalize_settings(s));
}

// Two writers of different fields: each finds its own last value in place
// at every step, and both last values are in memory and in the file.
TEST(Settings, ChangesFromTwoThreadsAreAllKept) {
    TempDir tmp;
    ScopedEnv appdata("APPDATA", tmp.path().string());
    // The constructor takes the starting record, and each update then changes it and saves it to
    // the default file under APPDATA.
    settings::SharedSettings shared(sample_settings());
    constexpr int kRounds = 150;
    const auto server = [](int i) { return "https://cdn" + std::to_string(i) + ".example.net"; };
    const auto edition = [](int i) { return i % 2 == 0 ? settings::ClientKind::Interlude : settings::ClientKind::Classic; };

    std::thread servers([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The callback edits one field of the current record. Reading, changing and storing
            // must be one step for other threads; otherwise this update could put back an old
            // edition, or the other writer an old address.
            EXPECT_TRUE(shared.update([&](settings::LauncherSettings& s) { s.preferred_update_server_url = server(i); }));
            const std::string kept = shared.snapshot().preferred_update_server_url;
            // No other thread writes this field, so a different value here means that an update
            // based on an older record overwrote it.
            EXPECT_EQ(kept, server(i)) << "round " << i;
            // One lost change is enough to fail, and stopping avoids a long run of repeated
            // messages.
            if (kept != server(i)) break;
        }
    });
    // The test's own thread is the second writer and changes only the edition, alternating so that
    // each round differs from the one before.
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(shared.update([&](settings::LauncherSettings& s) { s.active_client = edition(i); }));
        const settings::ClientKind kept = shared.snapshot().active_client;
        EXPECT_EQ(kept, edition(i)) << "round " << i;
        if (kept != edition(i)) break;
    }
    // Joined before the final checks, since the thread refers to local variables and may still be
    // changing the record.
    servers.join();

    settings::LauncherSettings expected = sample_settings();
    expected.preferred_update_server_url = server(kRounds - 1);
    expected.active_client = edition(kRounds - 1);
    EXPECT_EQ(shared.snapshot(), expected);
    // Memory alone is not enough: saves must reach the file in the order of the updates, or an
    // older record written last would lose one of the changes at the next start.
    EXPECT_EQ(settings::load_settings(test_config()), settings::normalize_settings(expected));
}

TEST(Settings, AFailedSaveChangesNothing) {
    // No roaming folder at all: neither the Windows variable nor the XDG fallbacks.
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    settings::SharedSettings shared(sample_settings());
    // The sample's language is "uk", so an edit that stayed in memory after the failed save would
    // be visible as "ru". The new record may take effect only once it has been saved.
    auto saved = shared.update([](settings::LauncherSettings& s) { s.language = "ru"; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Не удалось определить путь для настроек");
    EXPECT_EQ(shared.snapshot(), sample_settings());
}

// Blank text gives an empty path, an absolute path is returned trimmed, and anything else is
// joined to the base. Drive and share paths have to be recognised from their text, because
// std::filesystem gives them no special meaning outside Windows.
TEST(Settings, ResolveGamePath) {
    const fs::path base = "/opt/launcher";
    struct Case {
        const char* in;
        fs::path out;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {"  C:\\Games\\Vesnor  ", "C:\\Games\\Vesnor"},
        {"d:/games", "d:/games"},
        {"\\\\server\\share\\game", "\\\\server\\share\\game"},
        {"\\\\?\\C:\\game", "\\\\?\\C:\\game"},
        {"game", base / "game"},
        {"  my game ", base / "my game"},
        {"../up/./x", base / "../up/./x"},  // nothing is collapsed or looked up
        {"/srv/game", "/srv/game"},
        {"C:game", base / "C:game"},  // drive-relative is not absolute by itself
        {"\\\\server", base / "\\\\server"},  // a server without a share names no folder
    };
    for (const auto& c : cases) EXPECT_EQ(settings::resolve_game_path_from(c.in, base), c.out) << c.in;

    // The form without a base uses the launcher's own folder, not the current folder of the
    // process.
    EXPECT_EQ(settings::resolve_game_path("x"), settings::launcher_dir() / "x");
    EXPECT_EQ(settings::resolve_game_path(""), fs::path());
}

namespace {
// Passed to resolve_active_game_dir in place of a real context. The function therefore has to
// accept any type with suitable members, and these names must match the ones it uses.
struct FakeContext {
    std::shared_ptr<settings::SharedSettings> settings;
    settings::Config config;
};
}  // namespace

// Only Interlude falls back to the configuration's folder when its own path is blank. A blank
// Classic path gives an empty result, so the launcher cannot mistake the Interlude folder for a
// Classic one.
TEST(Settings, ActiveGameDirFollowsTheEdition) {
    const fs::path base = "/opt/launcher";
    struct Case {
        settings::ClientKind client;
        const char* interlude;
        const char* classic;
        const char* config_game_path;
        fs::path out;
    } cases[] = {
        {settings::ClientKind::Interlude, "  il  ", "cl", ".", base / "il"},
        {settings::ClientKind::Interlude, "   ", "cl", "  D:\\L2  ", "D:\\L2"},  // blank: the configuration's folder
        {settings::ClientKind::Interlude, "", "", "", ""},
        {settings::ClientKind::Classic, "il", "", ".", ""},  // no Classic folder chosen
        {settings::ClientKind::Classic, "il", "  E:\\Classic ", ".", "E:\\Classic"},
        {settings::ClientKind::Classic, "il", "classic", ".", base / "classic"},
    };
    for (const auto& c : cases) {
        settings::LauncherSettings s;
        s.active_client = c.client;
        s.interlude_game_path = c.interlude;
        s.classic_game_path = c.classic;
        // The record goes in without normalize_settings, which would turn a blank Interlude path
        // into "." and so hide the fallback to the configuration.
        settings::SharedSettings shared(s);
        settings::Config config;
        config.game.game_path = c.config_game_path;
        EXPECT_EQ(settings::resolve_active_game_dir_from(shared, config, base), c.out) << c.interlude << "|" << c.classic;
    }

    settings::LauncherSettings s;
    s.interlude_game_path = "sub";
    FakeContext ctx{std::make_shared<settings::SharedSettings>(s), settings::Config{}};
    EXPECT_EQ(settings::resolve_active_game_dir(ctx), settings::launcher_dir() / "sub");
    // Swaps the whole record at once, and the checks after it see the new one through both a
    // copied snapshot and a callback that reads a single field.
    ctx.settings->replace(settings::LauncherSettings{});
    EXPECT_EQ(ctx.settings->snapshot(), settings::LauncherSettings{});
    EXPECT_EQ(ctx.settings->read([](const settings::LauncherSettings& v) { return v.language; }), "en");
}
