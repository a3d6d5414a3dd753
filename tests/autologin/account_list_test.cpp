/*
 * Checks the code that turns a guard accounts file into accounts and back, from raw bytes through
 * decoding and per-account rules to the strict written form. The first tests work in memory:
 * tables of inputs go through the parser and the validator, then panel accounts are converted, and
 * rendered text is parsed again to show that both directions agree. The last two tests use a
 * folder fixture to check path resolution and reading from disk. Error texts are compared
 * literally, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "autologin/account_list.hpp"
#include "autologin/autologin_test_support.hpp"
#include "settings/bundle.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::ini;

using test::kDamaged;
// Expected when the bytes cannot be decoded as text; kDamaged is for text that decodes but breaks
// the format.
constexpr const char* kEncoding = "Файл аккаунтов защиты в неизвестной кодировке";

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Puts the byte order mark first, then pairs every character with a zero byte, so "[" becomes 5B
// 00 in little endian and 00 5B in big endian. That widening is correct for ASCII input only.
std::string utf16(std::string_view ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (big_endian) out += '\0';
        out += c;
        if (!big_endian) out += '\0';
    }
    return out;
}

TEST(AutologinAccountList, FilesThatRead) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<GuardAccount> expected;
    };
    const std::vector<GuardAccount> two = {{"bob", "", "Pw-Alpha-7"}, {"amy", "main one", "Pw Bravo"}};
    // The two length rows pin the unit of the limit: 128 Latin letters fit, and so do 64
    // characters beyond the BMP, which take two UTF-16 units each (64 * 2 = 128) but 256 bytes in
    // UTF-8. A space before "=" is accepted here, while one after it is refused in the next test.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"header alone", "[Account]\r\n", {}},
        {"written form", ini({"bob;Pw-Alpha-7", "amy;main one;Pw Bravo"}), two},
        {"comments, blank lines, other keys and header case",
         "# note\n\n  [ACCOUNT]  \n; c\nAccount12=bob;Pw-Alpha-7\n\naccountX =amy;main one;Pw Bravo", two},
        {"only comments", "# a\n; b\n", {}},
        {"key accounts", "[account]\naccounts=bob;Pw-Alpha-7\n", {{"bob", "", "Pw-Alpha-7"}}},
        {"two ; in a row", "[Account]\naccount0=bob;;Pw-Alpha-7\n", {{"bob", "", "Pw-Alpha-7"}}},
        {"UTF-8 mark", "\xEF\xBB\xBF[Account]\r\naccount0=bob;Pw-Alpha-7\r\n", {{"bob", "", "Pw-Alpha-7"}}},
        {"UTF-16 LE", utf16("[Account]\r\naccount0=bob;Pw-Alpha-7\r\n", false), {{"bob", "", "Pw-Alpha-7"}}},
        {"UTF-16 BE", utf16("[Account]\r\naccount0=bob;Pw-Alpha-7\r\n", true), {{"bob", "", "Pw-Alpha-7"}}},
        {"128 Latin letters", "[Account]\naccount0=" + repeat("a", 128) + ";p\n", {{repeat("a", 128), "", "p"}}},
        {"64 characters beyond the BMP", "[Account]\naccount0=" + repeat("\U0001F600", 64) + ";p\n",
         {{repeat("\U0001F600", 64), "", "p"}}},
    };
    for (const Case& c : cases) {
        auto accounts = parse_accounts_ini(c.bytes);
        ASSERT_TRUE(accounts) << c.name << ": " << accounts.error().message();
        EXPECT_EQ(*accounts, c.expected) << c.name;
    }
}

TEST(AutologinAccountList, FilesThatAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Keys and logins all differ and each line is valid by itself, leaving the count, one over
    // 1024, as the only reason to refuse.
    std::string lines_1025 = "[Account]\n";
    for (int i = 0; i < 1025; ++i) lines_1025 += "account" + std::to_string(i) + "=u" + std::to_string(i) + ";p\n";
    // Rows built from a plain literal end at its first NUL, so the odd UTF-16 row holds three
    // bytes: the mark and half a unit. The surrogate row passes its length, 4, because its NUL is
    // part of the data: 00 D8 is the lone unit D800.
    const std::vector<Case> cases = {
        {"[Accounts]", "[Accounts]\naccount0=bob;p\n", kDamaged},
        {"second header", "[Account]\n[Account]\n", kDamaged},
        {"line before the header", "account0=bob;p\n[Account]\n", kDamaged},
        {"key acc0", "[Account]\nacc0=bob;p\n", kDamaged},
        {"empty key", "[Account]\n=bob;p\n", kDamaged},
        {"no =", "[Account]\naccount0\n", kDamaged},
        {"space after =", "[Account]\naccount0= bob;p\n", kDamaged},
        {"space at the end", "[Account]\naccount0=bob;p \n", kDamaged},
        {"no ;", "[Account]\naccount0=bob\n", kDamaged},
        {"three ;", "[Account]\naccount0=a;b;c;d\n", kDamaged},
        {"65 characters beyond the BMP", "[Account]\naccount0=" + repeat("\U0001F600", 65) + ";p\n", kDamaged},
        {"1025 accounts", lines_1025, kDamaged},
        {"odd UTF-16", "\xFF\xFE[\0A", kEncoding},
        {"invalid UTF-8", "[Account]\naccount0=b\xC3;p\n", kEncoding},
        {"unpaired surrogate", std::string("\xFF\xFE\x00\xD8", 4), kEncoding},
    };
    for (const Case& c : cases) {
        auto accounts = parse_accounts_ini(c.bytes);
        ASSERT_FALSE(accounts) << c.name;
        EXPECT_EQ(accounts.error().message(), c.error) << c.name;
    }
    // The other side of the bound: exactly 1024 accounts still read.
    std::string lines_1024 = "[Account]\n";
    for (int i = 0; i < 1024; ++i) lines_1024 += "account" + std::to_string(i) + "=u" + std::to_string(i) + ";p\n";
    EXPECT_EQ(parse_accounts_ini(lines_1024)->size(), 1024u);
}

TEST(AutologinAccountList, RulesOfAnAccount) {
    struct Case {
        GuardAccount account;
        const char* broken;  // nullptr: valid
    };
    // An inner space is fine in a password or description but not in a login, where a no-break
    // space and the DEL character are refused with the same message. In a password a tab is
    // refused even between letters, unlike a space.
    const std::vector<Case> cases = {
        {{"bob", "", "Pw-Alpha-7"}, nullptr},
        {{"bob", "a b", "p w"}, nullptr},
        {{"", "", "p"}, "логин пустой"},
        {{"b ob", "", "p"}, "логин не может содержать пробелы и «;»"},
        {{"b\u00A0ob", "", "p"}, "логин не может содержать пробелы и «;»"},
        {{"b;ob", "", "p"}, "логин не может содержать пробелы и «;»"},
        {{"b\x7Fob", "", "p"}, "логин не может содержать пробелы и «;»"},
        {{repeat("a", 129), "", "p"}, "логин длиннее 128 символов"},
        {{"bob", "", ""}, "нужно указать пароль"},
        {{"bob", "", " p"}, "пароль не может содержать «;» и пробелы по краям"},
        {{"bob", "", "p;q"}, "пароль не может содержать «;» и пробелы по краям"},
        {{"bob", "", "p\tq"}, "пароль не может содержать «;» и пробелы по краям"},
        {{"bob", "", repeat("p", 129)}, "пароль длиннее 128 символов"},
        {{"bob", repeat("d", 129), "p"}, "некорректное описание"},
        {{"bob", "a;b", "p"}, "некорректное описание"},
    };
    for (const Case& c : cases) {
        auto broken = validate_guard_account(c.account);
        if (c.broken == nullptr) {
            // The streamed text is evaluated only when the check fails, so the empty optional of a
            // valid account is never dereferenced.
            EXPECT_FALSE(broken) << c.account.login << ": " << *broken;
        } else {
            ASSERT_TRUE(broken) << c.account.login;
            EXPECT_EQ(*broken, c.broken) << c.account.login;
        }
    }
}

TEST(AutologinAccountList, PanelAccountConversion) {
    AutologinAccount account{"id", std::nullopt, "a;b\tc", " user ", "Pw-Alpha-7", 0};
    // The login is trimmed, and the description is repaired instead of refused: ";" becomes ","
    // and the tab becomes a space.
    EXPECT_EQ(*to_guard_account(account, 1), (GuardAccount{"user", "a,b c", "Pw-Alpha-7"}));

    // A password is not trimmed like the login, since that would silently change it; the edge
    // space is an error. The number passed as second argument is what the message shows.
    account.password = " Pw-Alpha-7";
    auto refused = to_guard_account(account, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Аккаунт №3: пароль не может содержать «;» и пробелы по краям");
    test::expect_no_secret(refused.error().message());

    // A password typed into the login field never reaches the error.
    account = {"", std::nullopt, "", "bob Pw-Alpha-7", "Pw-Bravo-8", 0};
    EXPECT_EQ(to_guard_account(account, 2).error().message(), "Аккаунт №2: логин не может содержать пробелы и «;»");

    // An overlong description is cut to 128 characters here, although the validator refuses one of
    // 129.
    account = {"", std::nullopt, repeat("t", 200), "u", "p", 0};
    EXPECT_EQ(to_guard_account(account, 1)->description, repeat("t", 128));
}

TEST(AutologinAccountList, WrittenFormIsExactAndReadsBack) {
    const std::vector<GuardAccount> two = {{"bob", "", "Pw-Alpha-7"}, {"amy", "main one", "Pw Bravo"}};
    auto text = render_accounts_ini(two);
    ASSERT_TRUE(text);
    // Keys count from zero, each line ends in CRLF, and an empty description is left out together
    // with its ";".
    EXPECT_EQ(*text, "[Account]\r\naccount0=bob;Pw-Alpha-7\r\naccount1=amy;main one;Pw Bravo\r\n");
    EXPECT_EQ(*parse_accounts_ini(*text), two);
    EXPECT_EQ(*render_accounts_ini({}), "[Account]\r\n");

    // What was read in a looser form is written in the strict one.
    auto loose = parse_accounts_ini("# c\n\n [account] \nAccount7=bob;;Pw-Alpha-7\naccount7=amy;main one;Pw Bravo");
    // Both loose lines use the key account7, yet both accounts survive: the key's number neither
    // identifies nor orders an account, and rendering numbers them afresh.
    EXPECT_EQ(*render_accounts_ini(*loose), *text);
}

TEST(AutologinAccountList, RenderRefusesWhatTheReaderWouldRefuse) {
    std::vector<GuardAccount> many(1025, GuardAccount{"u", "", "p"});
    EXPECT_EQ(render_accounts_ini(many).error().message(), "Больше 1024 аккаунтов защита не поддерживает");

    // The number in the message is the position counted from one, and the login is not quoted
    // because it may contain a password.
    auto bad = render_accounts_ini({{"ok", "", "p"}, {"b Pw-Alpha-7", "", "Pw-Bravo-8"}});
    EXPECT_EQ(bad.error().message(), "Аккаунт №2: логин не может содержать пробелы и «;»");

    // 1024 accounts of 128 three-byte characters per field pass the count but
    // would make a file over 1 MiB, which every later read would refuse.
    const std::string wide = repeat("中", 128);
    std::vector<GuardAccount> large;
    // The number has at most four digits, so a login stays within 4 + 124 = 128 characters and
    // passes the rules. The fields of one account take at least 373 + 384 + 384 = 1141 bytes, and
    // 1024 of them make 1168384, above the limit of 1048576.
    for (int i = 0; i < 1024; ++i) large.push_back({std::to_string(i) + repeat("中", 124), wide, wide});
    auto too_large = render_accounts_ini(large);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message(), "Файл аккаунтов защиты слишком большой");
}

TEST(AutologinAccountList, EqualityIsFieldByField) {
    const std::vector<GuardAccount> a = {{"bob", "", "p"}};
    EXPECT_TRUE(accounts_equal(a, a));
    // Logins are compared with regard to case.
    EXPECT_FALSE(accounts_equal(a, {{"Bob", "", "p"}}));
    EXPECT_FALSE(accounts_equal(a, {{"bob", "d", "p"}}));
    EXPECT_FALSE(accounts_equal(a, {{"bob", "", "q"}}));
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F tests to share one suite
// name.
class AutologinAccountFile : public test::AutologinFolders {};

TEST_F(AutologinAccountFile, PathsFollowTheDataFolders) {
    const std::string project = settings::parse_launcher_bundle_text(settings::builtin_bundle_text()).project_name;
    EXPECT_EQ(accounts_file(), root() / "programdata" / "Tharnwall" / "AutoLogin" / project / "Accounts.ini");
    EXPECT_EQ(folders_file(), root() / "local" / "VesnorLauncher" / "autologin_folders.json");

    // An empty ProgramData counts as unset: never a relative path in the working folder.
    testing::ScopedEnv empty("ProgramData", "");
    testing::ScopedEnv machine("ALLUSERSPROFILE", (root() / "all").string());
    // Four steps up remove the file name, the project, "AutoLogin" and "Tharnwall", leaving the
    // base folder taken from ALLUSERSPROFILE.
    EXPECT_EQ(resolve_autologin_paths()->accounts_file.parent_path().parent_path().parent_path().parent_path(),
              root() / "all");
}

TEST_F(AutologinAccountFile, ReadingSizesAndMissingFiles) {
    // A missing file is a success holding an empty optional, not an error, so callers can tell it
    // from a failed read.
    EXPECT_FALSE(read_accounts_file(accounts_file())->has_value());  // no file, no folder
    EXPECT_EQ(*parse_accounts_ini(""), std::vector<GuardAccount>{});

    // Reading checks the size without parsing: this content has no header, and exactly 1 MiB comes
    // back whole.
    write_accounts(std::string(1024 * 1024, '#'));
    auto at_limit = read_accounts_file(accounts_file());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ((*at_limit)->size(), 1024u * 1024u);

    write_accounts(std::string(1024 * 1024 + 1, '#'));
    EXPECT_EQ(read_accounts_file(accounts_file()).error().message(), "Файл аккаунтов защиты слишком большой");

    fs::remove(accounts_file());
    // A folder in the file's place must be reported as a read failure, not taken for a missing
    // file. The file is removed first because the folder could not be created over it.
    fs::create_directories(accounts_file());
    auto folder = read_accounts_file(accounts_file());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message().starts_with("Файл аккаунтов защиты не прочитан: ")) << folder.error().message();
}

}  // namespace
}  // namespace vesnor::autologin
