/*
 * Carries the account list between raw bytes and GuardAccount values. Reading runs from
 * read_accounts_file through decode_accounts_text to parse_accounts_ini, which splits the text
 * into lines and builds one account from each entry. Writing runs from to_guard_account, for
 * accounts typed in the panel, to render_accounts_ini, which only returns the text and leaves the
 * disk alone. Both directions judge an account by broken_guard_rule, so a rule changed there
 * changes what is accepted from the file as well as what may be written to it. The one piece of
 * shared state is the read fault that tests install.
 */
#include "autologin/account_list.hpp"

#include <array>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "settings/bundle.hpp"
#include "settings/settings.hpp"

namespace vesnor::autologin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLarge = "Файл аккаунтов защиты слишком большой";
constexpr std::string_view kUnknownEncoding = "Файл аккаунтов защиты в неизвестной кодировке";
constexpr std::string_view kDamaged = "Файл аккаунтов защиты повреждён или отредактирован с ошибкой; он не изменён";
constexpr std::string_view kHeader = "[Account]";

base::Error too_large() { return base::Error(std::string(kTooLarge)).known_as("autologinFileTooLarge", {}); }
base::Error damaged() { return base::Error(std::string(kDamaged)).known_as("autologinFileDamaged", {}); }

// Covers U+0000 to U+001F and U+007F to U+009F. CR and LF fall in the first range, so no field can
// hold a line break and spill its account onto a second line.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Whether the text holds a code point for which `bad` is true (invalid UTF-8 counts).
template <class Pred>
bool holds(std::string_view s, Pred bad) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto c = base::text::decode_utf8(s, pos);
        // An invalid sequence ends the scan at once, so the loop does not depend on where
        // decode_utf8 leaves `pos` after a failure. description_of goes on after one and therefore
        // sets `pos` itself.
        if (!c || bad(*c)) return true;
    }
    return false;
}

bool has_edge_white_space(std::string_view s) { return base::text::trim(s).size() != s.size(); }

// The bytes as UTF-16 code units of the given byte order (an even count).
std::u16string utf16_units(std::string_view bytes, bool big_endian) {
    // The division would silently drop an odd last byte, which is why decode_accounts_text refuses
    // an odd size before it calls this.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 41 04 give 0x0441 in little-endian order and 0x4104 in big-endian order. The
        // unsigned char casts above matter: a signed byte from 0x80 up would spread its sign bit
        // over the other half.
        units[i] = static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    }
    return units;
}

// The text split at LF, a CR right before the LF dropped with it.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so the caller must keep that string alive and unchanged while
    // it uses the lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // With "a\r\nb\n" the last LF leaves `start` at 5, equal to the size. The extra pass finds no
    // LF, adds nothing and ends, so a final line break makes no empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A last line without LF keeps a trailing CR. On an entry line that CR ends up in the
            // password, where the control character rule refuses it.
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// One entry line of the section as an account; nullopt damages the file.
std::optional<GuardAccount> parse_entry(std::string_view line) {
    // Only the first "=" separates key and value, so a password may itself contain "=".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = base::text::trim(line.substr(0, eq));
    // Just the prefix is compared. The number after "account" is neither read nor checked, so gaps
    // and repeated numbers are accepted and the order of the lines alone decides the order of the
    // accounts.
    if (key.size() < 7 || !base::text::equals_ignore_ascii_case(key.substr(0, 7), "account")) return std::nullopt;
    const auto pieces = base::text::split(line.substr(eq + 1), ';');
    GuardAccount account;
    // "account0=bob;pw" has two pieces, a login and a password; "account0=bob;main;pw" has the
    // description between them. The pieces are not trimmed, so a blank beside the login reaches
    // the rules below and damages the file.
    if (pieces.size() == 2) {
        account = {std::string(pieces[0]), {}, std::string(pieces[1])};
    } else if (pieces.size() == 3) {
        account = {std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2])};
    } else {
        return std::nullopt;
    }
    if (validate_guard_account(account)) return std::nullopt;
    return account;
}

// The title as a description: ";" becomes ",", control characters spaces,
// cut at 128 UTF-16 units, trimmed.
std::string description_of(std::string_view title) {
    const std::string_view trimmed = base::text::trim(title);
    std::string out;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        std::size_t before = pos;
        auto c = base::text::decode_utf8(trimmed, pos);
        char32_t ch = c ? *c : U'\uFFFD';
        // A byte that does not decode becomes U+FFFD and the scan moves on by exactly one byte,
        // which guarantees progress and gives the following bytes their own chance to decode.
        if (!c) pos = before + 1;
        if (ch == U';') ch = U',';
        if (is_control(ch)) ch = U' ';
        // Code points from 0x10000 up take two UTF-16 units and are kept or dropped whole: after
        // 127 units such a character would make 129, so the text ends at 127.
        const std::size_t width = ch >= 0x10000 ? 2 : 1;
        if (units + width > kMaxFieldUnits) break;
        units += width;
        base::text::append_utf8(out, ch);
    }
    // The second trim is needed because a control character turned into a space, or the cut
    // itself, can leave white space at an edge that the first trim did not see.
    return std::string(base::text::trim(out));
}

}  // namespace

std::string login_key(std::string_view login) { return base::text::to_lower(login); }

// Only builds the two paths; neither file nor its folder is looked for or created here.
std::optional<AutologinPaths> resolve_autologin_paths() {
    auto machine = platform::program_data_dir();
    auto local = platform::local_app_data_dir();
    if (!machine || !local) return std::nullopt;
    const std::string project = settings::parse_launcher_bundle_text(settings::builtin_bundle_text()).project_name;
    AutologinPaths paths;
    paths.accounts_file = *machine / "Tharnwall" / "AutoLogin" / platform::utf8_path(project) /
                          platform::utf8_path(kAccountsFileName);
    paths.folders_file =
        *local / platform::utf8_path(settings::kLauncherFolderName) / platform::utf8_path(kFoldersFileName);
    return paths;
}

namespace {

std::function<std::optional<base::Error>(const fs::path&)>& read_fault() {
    static std::function<std::optional<base::Error>(const fs::path&)> fault;
    return fault;
}

base::Result<std::string> read_list_bytes(const fs::path& path) {
    // An empty function tests false, so without an installed fault every call goes straight to the
    // real read. A fault that returns nullopt for the path falls through to it too.
    if (read_fault()) {
        if (std::optional<base::Error> fault = read_fault()(path)) return *fault;
    }
    return platform::read_regular_file_up_to(path, kMaxAccountsFileBytes);
}

}  // namespace

void set_accounts_read_fault_for_testing(std::function<std::optional<base::Error>(const fs::path&)> fault) {
    read_fault() = std::move(fault);
}

base::Error other_users_list_error(const base::Error& denied) {
    return base::Error::wrap(std::string(kOtherUsersListText), denied).known_as("autologinFileOfAnotherUser", {});
}

base::Error account_list_error(std::string_view what, const base::Error& error) {
    if (platform::is_access_denied_error(error)) return other_users_list_error(error);
    return base::Error::wrap(std::string(what) + ": " + error.message(), error);
}

base::Result<std::optional<std::string>> read_accounts_file(const fs::path& path) {
    auto bytes = read_list_bytes(path);
    if (!bytes) {
        // A missing file is a value, not an error: change_accounts_file treats it as an empty
        // list, and still tells it apart from an empty file when it compares its two reads.
        if (platform::is_missing_path_error(bytes.error())) return std::optional<std::string>();
        // Windows denies the open of a folder too: that is no other user's list.
        const auto meta = platform::file_meta(path);
        // When the metadata cannot be had either, the error takes the ordinary way below, where a
        // denied access becomes the text about another user's list.
        if (meta && !meta->is_regular) {
            return base::Error::wrap("Файл аккаунтов защиты не прочитан: " + bytes.error().message(), bytes.error());
        }
        return account_list_error("Файл аккаунтов защиты не прочитан", bytes.error());
    }
    // The read may return one byte more than the limit, and that extra byte is how a file that is
    // too long shows itself here.
    if (bytes->size() > kMaxAccountsFileBytes) return too_large();
    return std::optional<std::string>(std::move(*bytes));
}

base::Result<std::string> decode_accounts_text(std::string_view bytes) {
    if (bytes.size() > kMaxAccountsFileBytes) return too_large();
    const bool le = bytes.starts_with("\xFF\xFE");
    const bool be = bytes.starts_with("\xFE\xFF");
    if (le || be) {
        // The byte-order mark is itself two bytes, so an odd total means half a code unit at the
        // end.
        if (bytes.size() % 2 != 0) return base::Error(std::string(kUnknownEncoding));
        const std::u16string units = utf16_units(bytes.substr(2), be);
        bool valid = true;
        std::string decoded = base::text::utf8_from_utf16(std::u16string_view(units), valid);
        if (!valid) return base::Error(std::string(kUnknownEncoding));
        return decoded;
    }
    // Left in place, the mark would stand before "[Account]" and the header comparison would fail.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!base::text::is_valid_utf8(bytes)) return base::Error(std::string(kUnknownEncoding));
    return std::string(bytes);
}

// Empty input, or one with only blank and comment lines, gives an empty list even without a
// header. Otherwise the first other line must be the header, in any ASCII case. A second header is
// taken for an entry, has no "=" and damages the file.
base::Result<std::vector<GuardAccount>> parse_accounts_ini(std::string_view bytes) {
    auto decoded = decode_accounts_text(bytes);
    if (!decoded) return decoded.error();
    std::vector<GuardAccount> accounts;
    bool in_section = false;
    for (std::string_view line : split_lines(*decoded)) {
        line = base::text::trim_start(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (!in_section) {
            const std::string_view word = base::text::trim_end(line);
            if (word.size() == kHeader.size() && base::text::equals_ignore_ascii_case(word, kHeader)) {
                in_section = true;
                continue;
            }
            return damaged();
        }
        auto account = parse_entry(line);
        // The count is checked before the push, so 1024 accounts pass and the 1025th refuses the
        // whole file.
        if (!account || accounts.size() >= kMaxAccounts) return damaged();
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

// The order of the checks decides which rule the player is told about. The semicolon is barred
// from all three fields because it separates them in the file. The returned views point at string
// literals, so the rule stays valid after the account is gone.
std::optional<GuardRule> broken_guard_rule(const GuardAccount& a) {
    auto bad_in_login = [](char32_t c) { return base::text::is_white_space(c) || is_control(c) || c == U';'; };
    auto bad_inside = [](char32_t c) { return is_control(c) || c == U';'; };
    if (a.login.empty()) return GuardRule{"autologinLoginEmpty", "логин пустой"};
    if (holds(a.login, bad_in_login)) return GuardRule{"autologinLoginBadCharacters", "логин не может содержать пробелы и «;»"};
    if (base::text::utf16_length(a.login) > kMaxFieldUnits) return GuardRule{"autologinLoginTooLong", "логин длиннее 128 символов"};
    if (a.password.empty()) return GuardRule{"autologinPasswordMissing", "нужно указать пароль"};
    // White space inside a password is allowed unless it is a control character; at its edges it
    // is refused rather than trimmed, so the player's password is never silently altered.
    if (has_edge_white_space(a.password) || holds(a.password, bad_inside)) {
        return GuardRule{"autologinPasswordBadCharacters", "пароль не может содержать «;» и пробелы по краям"};
    }
    if (base::text::utf16_length(a.password) > kMaxFieldUnits) {
        return GuardRule{"autologinPasswordTooLong", "пароль длиннее 128 символов"};
    }
    if (base::text::utf16_length(a.description) > kMaxFieldUnits || holds(a.description, bad_inside)) {
        return GuardRule{"autologinDescriptionInvalid", "некорректное описание"};
    }
    return std::nullopt;
}

std::optional<std::string> validate_guard_account(const GuardAccount& a) {
    if (auto broken = broken_guard_rule(a)) return std::string(broken->text);
    return std::nullopt;
}

std::string refused_account_text(std::size_t position, std::string_view why) {
    return fmt::format("Аккаунт №{}: {}", position, why);
}

namespace {

base::Error refused_account(std::size_t position, const GuardRule& rule) {
    return base::Error(refused_account_text(position, rule.text))
        .known_as("autologinRefusedAccount", {{"n", std::to_string(position)}, {"reason", base::notice_text(rule.key)}});
}

}  // namespace

base::Result<GuardAccount> to_guard_account(const AutologinAccount& account, std::size_t position) {
    // The login is trimmed and the title cleaned, but the password goes in exactly as typed and is
    // left for the rules to judge.
    GuardAccount guard{std::string(base::text::trim(account.login)), description_of(account.title), account.password};
    if (auto broken = broken_guard_rule(guard)) return refused_account(position, *broken);
    return guard;
}

base::Result<std::string> render_accounts_ini(const std::vector<GuardAccount>& accounts) {
    if (accounts.size() > kMaxAccounts) {
        return base::Error(fmt::format("Больше {} аккаунтов защита не поддерживает", kMaxAccounts))
            .known_as("autologinTooManyAccounts", {{"n", std::to_string(kMaxAccounts)}});
    }
    // An empty list still gets its header: the result is the 11 bytes of "[Account]\r\n", which
    // parse back to no accounts.
    std::string out = std::string(kHeader) + "\r\n";
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const GuardAccount& a = accounts[i];
        // Keys count from 0 and messages from 1: the first account is written as "account0" but
        // refused as №1. One refused account means no text at all, never a shortened list.
        if (auto broken = broken_guard_rule(a)) return refused_account(i + 1, *broken);
        if (a.description.empty()) {
            out += fmt::format("account{}={};{}\r\n", i, a.login, a.password);
        } else {
            out += fmt::format("account{}={};{};{}\r\n", i, a.login, a.description, a.password);
        }
    }
    // 1024 accounts of long fields pass the count but not the reader's size
    // limit: such a file would be refused at every later load and save.
    if (out.size() > kMaxAccountsFileBytes) return too_large();
    return out;
}

bool accounts_equal(const std::vector<GuardAccount>& a, const std::vector<GuardAccount>& b) {
    // Bounding the index by both sizes keeps it in range for lists of unequal length, which the
    // last line then reports as different. Order counts: the same accounts rearranged are not
    // equal.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return a.size() == b.size();
}

}  // namespace vesnor::autologin
