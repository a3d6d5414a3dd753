#include "desktop/local_fonts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace vesnor::desktop {
namespace {

constexpr std::string_view kProperty = "--local-font";

// CSS's generic families: always answered, never looked up by name. Not
// "system-ui": WebKitGTK looks it up as a family name, and skips it where
// fontconfig binds that name to no installed font only weakly, as it skips a
// missing family.
constexpr std::array<std::string_view, 12> kGenericFamilies = {
    "serif", "sans-serif", "monospace", "cursive", "fantasy", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji", "math", "fangsong"};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The family an item of a font list names, or nothing when it is anything
// else (a generic family, a var(), an escape): those are kept as they are.
std::optional<std::string> named_family(std::string_view item) {
    item = base::text::trim(item);
    if (item.size() >= 2 && (item.front() == '\'' || item.front() == '"') && item.back() == item.front()) {
        std::string_view inner = item.substr(1, item.size() - 2);
        if (inner.empty() || inner.find_first_of("\\'\"") != std::string_view::npos) return std::nullopt;
        return std::string(inner);
    }
    // Unquoted: identifiers separated by white space, read as one name.
    std::string name;
    bool gap = false;
    for (char c : item) {
        if (is_space(c)) {
            gap = !name.empty();
            continue;
        }
        if (!is_name_char(c)) return std::nullopt;
        if (gap) name += ' ';
        gap = false;
        name += c;
    }
    if (name.empty()) return std::nullopt;
    std::string lower = base::text::to_lower_ascii(name);
    if (std::ranges::find(kGenericFamilies, lower) != kGenericFamilies.end()) return std::nullopt;
    return name;
}

// Where a declaration's value ends: its ';' or the rule's '}', outside quotes.
std::size_t end_of_value(std::string_view css, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < css.size(); ++i) {
        char c = css[i];
        if (c == '\\') {
            ++i;  // an escaped character ends nothing
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';' || c == '}') {
            return i;
        }
    }
    return css.size();
}

std::vector<std::string_view> split_list(std::string_view value) {
    std::vector<std::string_view> items;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') {
            ++i;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            items.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    items.push_back(value.substr(start));
    return items;
}

std::string fit_list(std::string_view value, const FontFamilies& here) {
    std::vector<std::string_view> items = split_list(value);
    std::vector<std::string_view> kept;
    for (std::string_view item : items) {
        std::optional<std::string> family = named_family(item);
        if (!family || here.has(*family)) kept.push_back(base::text::trim(item));
    }
    if (kept.empty() || kept.size() == items.size()) return std::string(value);
    constexpr std::string_view kSpace = " \t\r\n\f";
    std::string fitted(value.substr(0, value.find_first_not_of(kSpace)));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) fitted += ", ";
        fitted += kept[i];
    }
    fitted += value.substr(value.find_last_not_of(kSpace) + 1);
    return fitted;
}

// The length of a "--local-font...:" declaration's head at `at`, up to and
// with its colon; 0 when the text there is something else.
std::size_t declaration_head(std::string_view css, std::size_t at) {
    if (at > 0 && is_name_char(css[at - 1])) return 0;
    std::size_t i = at + kProperty.size();
    while (i < css.size() && is_name_char(css[i])) ++i;
    while (i < css.size() && is_space(css[i])) ++i;
    if (i == css.size() || css[i] != ':') return 0;
    return i + 1 - at;
}

void fit_style(std::string_view css, const FontFamilies& here, std::string& out) {
    std::size_t pos = 0;
    for (std::size_t at = css.find(kProperty); at != std::string_view::npos; at = css.find(kProperty, pos)) {
        std::size_t head = declaration_head(css, at);
        if (head == 0) {
            out.append(css.substr(pos, at + kProperty.size() - pos));
            pos = at + kProperty.size();
            continue;
        }
        std::size_t value_start = at + head;
        std::size_t value_end = end_of_value(css, value_start);
        out.append(css.substr(pos, value_start - pos));
        out += fit_list(css.substr(value_start, value_end - value_start), here);
        pos = value_end;
    }
    out.append(css.substr(pos));
}

}  // namespace

FontFamilyNames::FontFamilyNames(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) lower_.insert(base::text::to_lower_ascii(name));
}

bool FontFamilyNames::has(std::string_view family) const { return lower_.contains(base::text::to_lower_ascii(family)); }

std::string fit_local_font_lists(std::string_view page, const FontFamilies& here) {
    if (page.find(kProperty) == std::string_view::npos) return std::string(page);
    std::string out;
    out.reserve(page.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t open = page.find("<style", pos);
        std::size_t body = open == std::string_view::npos ? open : page.find('>', open);
        if (body == std::string_view::npos) break;
        ++body;
        std::size_t close = std::min(page.find("</style", body), page.size());
        out.append(page.substr(pos, body - pos));
        fit_style(page.substr(body, close - body), here, out);
        pos = close;
    }
    out.append(page.substr(pos));
    return out;
}

}  // namespace vesnor::desktop
