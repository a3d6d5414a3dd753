// The shared rules of the mods subsystem: ids, addresses, hash texts, client
// paths and their keys, and the move of mods-area addresses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/rules.hpp"

namespace vesnor::mods {
namespace {

// Feeds literal inputs to the shared mods rules and compares values, flags or exact error texts.
// Both text_of overloads turn success into an empty string and failure into its message, so a
// single EXPECT_EQ can tell acceptance from the precise refusal. The tests share no state and
// touch no files, so their order does not matter.
std::string text_of(const base::Status& s) { return s ? "" : s.error().message(); }
template <class T>
std::string text_of(const base::Result<T>& r) {
    return r ? "" : r.error().message();
}

TEST(ModRules, ModIds) {
    // 65 and 64 characters stand on either side of the upper limit; the one-letter id below does
    // the same for the lower limit of 2.
    const std::string too_long(65, 'a');
    const std::string longest(64, 'a');
    EXPECT_EQ(text_of(validate_mod_id("hd-font_2")), "");
    EXPECT_EQ(text_of(validate_mod_id("  hd ")), "");  // trimmed for the rule, kept as written by the caller
    // Capitals are refused, not folded to lower case.
    EXPECT_EQ(text_of(validate_mod_id("Hd")), "id мода: только a-z, 0-9, '-' и '_'");
    EXPECT_EQ(text_of(validate_mod_id("h")), "id мода должен содержать 2–64 символа");
    EXPECT_EQ(text_of(validate_mod_id(too_long)), "id мода должен содержать 2–64 символа");
    EXPECT_EQ(text_of(validate_mod_id(longest)), "");
    EXPECT_EQ(text_of(validate_mod_id("h.d")), "id мода: только a-z, 0-9, '-' и '_'");
}

TEST(ModRules, WebAddressesAndHashTexts) {
    EXPECT_TRUE(validate_http_url(" HTTPS://x ", "f"));
    // Only the scheme is checked, so an address without a host passes.
    EXPECT_TRUE(validate_http_url("http://", "f"));
    EXPECT_EQ(text_of(validate_http_url("", "image_url")), "image_url: разрешены только HTTP(S) URL");
    EXPECT_EQ(text_of(validate_http_url("ftp://x", "blob_url")), "blob_url: разрешены только HTTP(S) URL");

    EXPECT_TRUE(is_blake3_hex(std::string(64, 'A')));
    EXPECT_FALSE(is_blake3_hex(std::string(63, 'a')));
    std::string with_g(64, 'a');
    // The bad digit is the last one, so a check that stops early would miss it.
    with_g.back() = 'g';
    EXPECT_FALSE(is_blake3_hex(with_g));
    EXPECT_TRUE(hashes_match("ABcd", "abCD"));
    EXPECT_FALSE(hashes_match("abc", "abcd"));
}

TEST(ModRules, ClientPathsAreNormalisedConfinedAndKeyed) {
    struct Case {
        std::string path;
        std::string normalized;  // or the error text
        bool ok;
    };
    // Outer blanks go, backslashes become slashes, and empty or inner "." parts vanish: "a//b/./c"
    // gives "a/b/c". A leading "." and any ".." listed here are refused, not resolved, even where
    // "a/../b" would stay inside. Error texts quote the path as given, blanks included.
    const std::vector<Case> cases = {
        {"  System\\Engine.dll ", "System/Engine.dll", true},
        {"a//b/./c", "a/b/c", true},
        {"./a", "путь выходит за корень клиента: ./a", false},
        {"a/../b", "путь выходит за корень клиента: a/../b", false},
        {"..", "путь выходит за корень клиента: ..", false},
        {"C:x", "недопустимый относительный путь: C:x", false},
        {"c:/windows/x", "недопустимый относительный путь: c:/windows/x", false},
        {"/etc/passwd", "недопустимый относительный путь: /etc/passwd", false},
        {"\\x", "недопустимый относительный путь: \\x", false},
        {"   ", "недопустимый относительный путь:    ", false},
    };
    for (const Case& c : cases) {
        auto normalized = normalize_client_path(c.path);
        EXPECT_EQ(normalized ? *normalized : normalized.error().message(), c.normalized) << c.path;
        // Checked apart from the text, since one column holds both results and errors.
        EXPECT_EQ(static_cast<bool>(normalized), c.ok) << c.path;
    }
    // Separators and ASCII case are folded, so two spellings of one file share a key.
    EXPECT_EQ(*client_path_key("Skins\\Panel.PNG"), "skins/panel.png");
    EXPECT_EQ(*client_path_key("Ёлка/Б.dll"), "Ёлка/Б.dll");  // ASCII letters only
}

TEST(ModRules, MixedAddressesMoveOntoTheSourceInUse) {
    const std::string marker_url = "https://cdn.other.example/prefix/game/interlude/mods/hd/1/manifest.json?x=1";
    // Everything from /game/interlude/mods/ on is kept, query included. What stands before it,
    // here the host and /prefix, gives way to the new base, whose trailing slashes are cut.
    EXPECT_EQ(rebase_mods_url("http://127.0.0.1:8/base//", settings::ClientKind::Interlude, marker_url),
              "http://127.0.0.1:8/base/game/interlude/mods/hd/1/manifest.json?x=1");
    // Another edition's area, another letter case, or no marker: unchanged.
    EXPECT_EQ(rebase_mods_url("http://b", settings::ClientKind::Classic, marker_url), marker_url);
    EXPECT_EQ(rebase_mods_url("http://b", settings::ClientKind::Interlude, "https://x/game/Interlude/mods/a"),
              "https://x/game/Interlude/mods/a");
    EXPECT_EQ(rebase_mods_url("http://b", settings::ClientKind::Interlude, "https://x/y.zst"), "https://x/y.zst");
}

TEST(ModRules, FileInUseTexts) {
    // The code decides even when the words speak of something else, and letter case is ignored, in
    // Russian too.
    EXPECT_TRUE(is_file_in_use_text("rename: Access denied (OS ERROR 32)"));
    EXPECT_TRUE(is_file_in_use_text("The file is USED BY ANOTHER PROCESS."));
    EXPECT_TRUE(is_file_in_use_text("Файл ИСПОЛЬЗУЕТСЯ ДРУГИМ ПРОЦЕССОМ"));
    EXPECT_FALSE(is_file_in_use_text("os error 2"));
}

}  // namespace
}  // namespace vesnor::mods
