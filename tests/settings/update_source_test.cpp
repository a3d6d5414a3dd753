/*
 * Runs tables of update source texts, file references and game file paths through the settings
 * functions and compares the resulting local path, web address or exact error text. Where a call
 * can fail, a row holds either the expected value or the error message in a variant, and the loop
 * checks the result according to the alternative held. The inputs pass from source parsing,
 * through confinement of relative paths to a folder, to references that may be paths or addresses,
 * and then to the building of game file and manifest addresses. Rows inside the _WIN32 branches
 * differ because a file URL maps to a local path differently on each platform.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "settings/update_source.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;

// Copying the bytes into a char8_t string makes fs::path read them as UTF-8. A plain std::string
// would be read in the native narrow encoding, which on Windows can garble the Cyrillic names.
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Joined with the platform separator, as the functions join.
fs::path under(const fs::path& folder, std::initializer_list<const char*> parts) {
    // An absolute part would replace the path built so far under the rules of operator/=, so the
    // parts must be relative names.
    fs::path p = folder;
    for (const char* part : parts) p /= u8(part);
    return p;
}

TEST(ParseUpdateSource, Kinds) {
    struct Case {
        std::string text;
        std::variant<std::string, settings::UpdateSource> want;  // error text or source
    };
    const Case cases[] = {
        {"", std::string("источник обновлений не указан")},
        {" \t\u00A0\u3000\n", std::string("источник обновлений не указан")},
        {"\u2003 https://cdn.example/base/// \u00A0", settings::UpdateSource{settings::UpdateSource::Remote{"https://cdn.example/base"}}},
        {"http://127.0.0.1:8080", settings::UpdateSource{settings::UpdateSource::Remote{"http://127.0.0.1:8080"}}},
        // Only lower-case schemes are addresses; the rest are folder names.
        {"HTTP://cdn.example", settings::UpdateSource{settings::UpdateSource::Local{u8("HTTP://cdn.example")}}},
        {"Https://x", settings::UpdateSource{settings::UpdateSource::Local{u8("Https://x")}}},
        {" updates/local ", settings::UpdateSource{settings::UpdateSource::Local{u8("updates/local")}}},
        {"C:\\Games\\Updates\\", settings::UpdateSource{settings::UpdateSource::Local{u8("C:\\Games\\Updates\\")}}},
        {"file://exa mple/x", std::string("Некорректный file URL источника обновлений: invalid domain character")},
        {"file://[::1/x", std::string("Некорректный file URL источника обновлений: invalid IPv6 address")},
#ifdef _WIN32
        {"file:///C:/Games/My%20Updates", settings::UpdateSource{settings::UpdateSource::Local{u8("C:\\Games\\My Updates")}}},
        {"file://nas/share/upd", settings::UpdateSource{settings::UpdateSource::Local{u8("\\\\nas\\share\\upd")}}},
        {"file:///tmp/x", std::string("Не удалось преобразовать file URL в локальный путь")},
#else
        {"file:///srv/My%20Updates/", settings::UpdateSource{settings::UpdateSource::Local{u8("/srv/My Updates/")}}},
        {"file://nas/share/upd", std::string("Не удалось преобразовать file URL в локальный путь")},
#endif
    };
    for (const auto& c : cases) {
        auto r = settings::parse_update_source(c.text);
        // get_if gives null when the row holds a source, so the type stored in the row alone
        // decides which branch runs.
        if (const auto* error = std::get_if<std::string>(&c.want)) {
            // ASSERT leaves the test here, before error() is read from a result that has none.
            // Rows after the failing one are then not run, whereas a mere difference in text below
            // lets the loop go on.
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().message(), *error) << c.text;
        } else {
            // The streamed error message is evaluated only when the assertion fails, so error() is
            // not touched on a successful result.
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
            EXPECT_EQ(*r, std::get<settings::UpdateSource>(c.want)) << c.text;
        }
    }
}

// Both slash kinds split the path on either platform, and empty and "." parts vanish. A ".." is
// refused even where it would stay inside: "a/../b" amounts to "b" but still gives an error.
// Dropping a prefix does not hide one either, as "C:\..\x" shows.
TEST(ConfineLocalUpdatePath, StaysInsideTheFolder) {
    const fs::path folder = "/srv/up";
    struct Case {
        std::string relative;
        // A bare string literal converts equally well to both alternatives and would not compile,
        // so each row names its type.
        std::variant<std::string, fs::path> want;
    };
    // For network and device forms the whole prefix goes, not just the leading slashes:
    // "\\server\share\f" leaves "f", and "\\.\COM1\x" leaves "x".
    const Case cases[] = {
        {"a/./b\\c", under(folder, {"a", "b", "c"})},
        {"a//b/", under(folder, {"a", "b"})},
        {"", folder},
        // Prefixes and roots are dropped: even an absolute path lands inside.
        {"C:\\dir\\f", under(folder, {"dir", "f"})},
        {"C:rel\\f", under(folder, {"rel", "f"})},
        {"/etc/passwd", under(folder, {"etc", "passwd"})},
        {"\\\\server\\share\\f", under(folder, {"f"})},
        {"\\\\?\\C:\\x", under(folder, {"x"})},
        {"\\\\?\\UNC\\srv\\sh\\x", under(folder, {"x"})},
        {"\\\\.\\COM1\\x", under(folder, {"x"})},
        {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0/f", under(folder, {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0", "f"})},
        {"..\\x", std::string("Путь '..\\x' выходит за пределы локальной папки обновлений")},
        {"a/../b", std::string("Путь 'a/../b' выходит за пределы локальной папки обновлений")},
        {"C:\\..\\x", std::string("Путь 'C:\\..\\x' выходит за пределы локальной папки обновлений")},
    };
    for (const auto& c : cases) {
        auto r = settings::confine_local_update_path(folder, c.relative);
        if (const auto* error = std::get_if<std::string>(&c.want)) {
            ASSERT_FALSE(r.ok()) << c.relative;
            EXPECT_EQ(r.error().message(), *error) << c.relative;
        } else {
            ASSERT_TRUE(r.ok()) << c.relative << ": " << r.error().message();
            // Paths compare element by element, so the separator style does not matter, but a
            // trailing separator adds an empty last element. The row "a//b/" therefore also checks
            // that the result ends at "b".
            EXPECT_EQ(*r, std::get<fs::path>(c.want)) << c.relative;
        }
    }
}

// A relative folder stays relative; it is not resolved against the current directory.
TEST(LocalManifestPath, UnderGame) {
    EXPECT_EQ(settings::local_manifest_path("rel/upd"), under("rel/upd", {"game", "manifest.json"}));
}

TEST(ResolveUpdateFile, References) {
    const fs::path folder = "/srv/up";
    struct Case {
        std::string reference;
        std::variant<std::string, fs::path> want;
    };
    // The index in a UTF-8 error counts decoded bytes without the leading slash. In "ok/%E2%82"
    // the broken sequence follows the three bytes of "ok/", hence index 3; E2 opens a three-byte
    // character and only two bytes are there. For an address, the host, port, query and fragment
    // do not reach the local path.
    const Case cases[] = {
        {" \t ", std::string("Пустая ссылка на локальный файл")},
        // Absolute Windows paths stand as they are.
        {" C:\\dir\\f.bin ", u8("C:\\dir\\f.bin")},
        {"D:/x", u8("D:/x")},
        {"\\\\server\\share\\f", u8("\\\\server\\share\\f")},
        // Everything else is confined.
        {"C:rel\\f", under(folder, {"rel", "f"})},
        {"/abs/unix", under(folder, {"abs", "unix"})},
        {"game/./x.dat", under(folder, {"game", "x.dat"})},
        {"game/x/../../../y", std::string("Путь 'game/x/../../../y' выходит за пределы локальной папки обновлений")},
        // An address is mapped onto the same path inside the folder.
        {"https://cdn.example/game/interlude/data/f.zst", under(folder, {"game", "interlude", "data", "f.zst"})},
        {"http://cdn:81/game/a%20b/%D1%84.txt?x=1#y", under(folder, {"game", "a b", "\xD1\x84.txt"})},
        // The parser resolves ".." before the path is taken, so the result stays inside.
        {"https://cdn/../../etc/passwd", under(folder, {"etc", "passwd"})},
        // Encoded separators and dots are decoded after parsing and then refused.
        {"https://cdn/a/..%2F..%2Fx", std::string("Путь 'a/../../x' выходит за пределы локальной папки обновлений")},
        {"https://cdn/%FF", std::string("Invalid UTF-8 path: invalid utf-8 sequence of 1 bytes from index 0")},
        {"https://cdn/ok/%E2%82", std::string("Invalid UTF-8 path: incomplete utf-8 byte sequence from index 3")},
        {"https://exa mple/x", std::string("Некорректный URL файла обновления: invalid domain character")},
        {"http://h:70000/x", std::string("Некорректный URL файла обновления: invalid port number")},
        {"file://bad host/x", std::string("Некорректный file URL локального файла: invalid domain character")},
#ifdef _WIN32
        {"file:///E:/mirror/f.bin", u8("E:\\mirror\\f.bin")},
        {"file:///tmp/f", std::string("Не удалось преобразовать file URL локального файла в путь")},
#else
        // A file URL is taken without confinement.
        {"file:///opt/mirror/f%20g.bin", u8("/opt/mirror/f g.bin")},
        {"file://host/x", std::string("Не удалось преобразовать file URL локального файла в путь")},
#endif
    };
    for (const auto& c : cases) {
        auto r = settings::resolve_update_file(folder, c.reference);
        if (const auto* error = std::get_if<std::string>(&c.want)) {
            ASSERT_FALSE(r.ok()) << c.reference;
            EXPECT_EQ(r.error().message(), *error) << c.reference;
        } else {
            ASSERT_TRUE(r.ok()) << c.reference << ": " << r.error().message();
            EXPECT_EQ(*r, std::get<fs::path>(c.want)) << c.reference;
        }
    }
}

// The address comes from the first usable of three: the override, the manifest base, the source
// base. Only the source base gets "/game/" inserted. The path is encoded segment by segment after
// backslashes turn into slashes, so "system\a b+c.dll" ends as "system/a%20b%2Bc.dll", and empty
// segments survive. An override is not encoded: "x y" keeps its space.
TEST(GameFileUrl, AddressRules) {
    struct Case {
        std::string source_base;
        std::string manifest_base;
        std::string path;
        // An absent override and a blank one must both fall through to the bases.
        std::optional<std::string> url_override;
        std::string want;
    };
    const Case cases[] = {
        {"https://src/base//", "", "system\\a b+c.dll", std::nullopt, "https://src/base/game/system/a%20b%2Bc.dll"},
        {"https://src", "", "\xD1\x84.txt", std::nullopt, "https://src/game/%D1%84.txt"},
        {"https://src", "", "/lead//double", std::nullopt, "https://src/game//lead//double"},
        {"https://src", "", "100%/x?y#z", std::nullopt, "https://src/game/100%25/x%3Fy%23z"},
        // A blank manifest base is not used; a non-blank one is, as it stands.
        {"https://src", " \t", "a.txt", std::nullopt, "https://src/game/a.txt"},
        {"https://src", "https://m/base/", "d\\a.txt", std::nullopt, "https://m/base/d/a.txt"},
        // A non-blank override wins, trimmed, whatever it is.
        {"https://src", "https://m", "a.txt", "  https://other/x y \n", "https://other/x y"},
        {"https://src", "", "a.txt", "not an address", "not an address"},
        {"https://src", "", "a.txt", "  ", "https://src/game/a.txt"},
        {"https://src", "", "a.txt", "", "https://src/game/a.txt"},
    };
    for (const auto& c : cases) {
        shared::FileEntry entry;
        entry.path = c.path;
        entry.url_override = c.url_override;
        EXPECT_EQ(settings::game_file_url(c.source_base, c.manifest_base, entry), c.want) << c.path;
    }
}

// A plain text join: slashes at the end of the base and at the start of the path are dropped and a
// single one is put between.
TEST(JoinSourceUrl, OneSlashBetween) {
    EXPECT_EQ(settings::join_source_url("https://a//", "/x\\y"), "https://a/x/y");
    EXPECT_EQ(settings::join_source_url("https://a", "x"), "https://a/x");
    EXPECT_EQ(settings::join_source_url("https://a", "//x"), "https://a/x");
    // Leading "/" go first, backslashes are replaced after, so "\x" keeps its slash.
    EXPECT_EQ(settings::join_source_url("https://a", "\\x"), "https://a//x");
    // Nothing is trimmed or encoded.
    EXPECT_EQ(settings::join_source_url(" https://a ", "a b"), " https://a /a b");
}

// The vectors compare in order, so the edition's own folder must come first for Interlude, then
// "game", then the root. Classic gets its own folder alone, with no fallback to the shared places.
// Each pair takes the manifest and its signature from the same folder.
TEST(ManifestUrlCandidates, PerEdition) {
    const auto interlude = settings::manifest_url_candidates(" https://b/root// ", settings::ClientKind::Interlude);
    const std::vector<settings::ManifestUrlPair> want_interlude = {
        {"https://b/root/game/interlude/manifest.json", "https://b/root/game/interlude/manifest.sig"},
        {"https://b/root/game/manifest.json", "https://b/root/game/manifest.sig"},
        {"https://b/root/manifest.json", "https://b/root/manifest.sig"},
    };
    EXPECT_EQ(interlude, want_interlude);
    const auto classic = settings::manifest_url_candidates("https://b", settings::ClientKind::Classic);
    const std::vector<settings::ManifestUrlPair> want_classic = {
        {"https://b/game/classic/manifest.json", "https://b/game/classic/manifest.sig"}};
    EXPECT_EQ(classic, want_classic);
}

}  // namespace
}  // namespace vesnor::files
