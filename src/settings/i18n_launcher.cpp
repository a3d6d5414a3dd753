/*
 * Turns language names and text keys into display text, using JSON catalogs that stay in memory
 * for the life of the process. A lookup maps the language text to a catalog code, finds the key's
 * entry, falls back to English and then to the key, and fills the placeholders last. Marked texts
 * are taken apart and sent through the same lookup, inner values before the outer text. The
 * catalogs and the code list are function-local statics, so the first caller builds them and other
 * threads wait until that is done.
 */
#include "settings/i18n_launcher.hpp"

#include "core/panic.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/assets.hpp"
#include "base/text.hpp"

namespace vesnor::settings {

namespace {

// A broken built-in catalog is a build fault: nothing may carry on with it.
[[noreturn]] void stop_on_invalid_base() { core::panic("frontend/shared/lang.json must be valid JSON"); }

}  // namespace

// An exception thrown while parsing ends the process too, because of noexcept, so a caller never
// has to handle a failure here.
LangCatalog parse_base_lang_catalog(std::string_view text) noexcept {
    auto parsed = base::json::parse(text);
    if (!parsed) stop_on_invalid_base();  // a broken built-in catalog is a build fault
    return std::move(parsed).value();
}

const LangCatalog& load_base_lang_catalog() {
    static const LangCatalog catalog = parse_base_lang_catalog(base::assets::lang_json);
    return catalog;
}

std::string_view built_in_design_lang_text() {
    // The built-in page design keeps every text in the base catalog.
    return "{}";
}

LangCatalog parse_lang_overlay(std::string_view text) {
    auto parsed = base::json::parse(base::text::trim(text));
    // An empty object makes adds_texts false, so an unreadable design catalog leaves the base
    // catalog in use.
    if (!parsed) return LangCatalog::object();
    return std::move(parsed).value();
}

namespace {

// Whether merging `overlay` would change any catalog: it has a language with texts.
bool adds_texts(const LangCatalog& overlay) {
    if (!overlay.is_object()) return false;
    for (const auto& [code, table] : overlay.items()) {
        // Tests the same two conditions by which merge_lang_catalog skips a language: {"en":{}}
        // and {"en":"x"} both count as adding nothing.
        if (table.is_object() && !table.empty()) return true;
    }
    return false;
}

}  // namespace

const LangCatalog& load_lang_catalog() {
    static const LangCatalog overlay = parse_lang_overlay(built_in_design_lang_text());
    // A design that adds no text shares the base catalog: a deep copy of it
    // cost a process's first translation as much again as reading it.
    static const bool shares_base = !adds_texts(overlay);
    // Returning before the next declaration is what saves the copy, since `merged` is initialised
    // only when control reaches it.
    if (shares_base) return load_base_lang_catalog();
    static const LangCatalog merged = merge_lang_catalog(load_base_lang_catalog(), overlay);
    return merged;
}

LangCatalog merge_lang_catalog(const LangCatalog& base, const LangCatalog& overlay) {
    LangCatalog merged = base;
    if (!merged.is_object() || !overlay.is_object()) return merged;
    for (const auto& [code, table] : overlay.items()) {
        // Skipping empty tables keeps the overlay from adding a language that has no texts.
        if (!table.is_object() || table.empty()) continue;
        auto target = merged.find(code);
        // A language the base lacks starts as an empty table, so the loop below can treat new and
        // known languages alike.
        if (target == merged.end()) target = merged.emplace(code, LangCatalog::object()).first;
        if (!target->is_object()) continue;  // a language entry of another type is left alone
        // Merged key by key, since assigning the whole table would drop base texts the overlay
        // does not repeat: {"a":"1","b":"2"} with {"b":"3"} gives a = "1" and b = "3".
        for (const auto& [key, value] : table.items()) (*target)[key] = value;
    }
    return merged;
}

const std::vector<std::string>& catalog_language_codes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        // Reads the base catalog, not the merged one, so a language found only in the design
        // catalog is not listed and resolve_language_code does not accept it.
        for (const auto& [code, table] : load_base_lang_catalog().items()) {
            if (table.is_object()) out.push_back(code);
        }
        return out;
    }();
    return codes;
}

std::string resolve_language_code(std::string_view input, UaText ua) {
    std::string_view trimmed = base::text::trim(input);
    if (trimmed.empty()) return "en";
    std::string lower = base::text::to_lower_ascii(trimmed);
    if (lower == "russian" || lower == "русский") return "ru";
    if (lower == "ukrainian" || lower == "українська") return "uk";
    // Has to be decided before the catalog search, because the caller chooses the meaning: " UA "
    // gives "uk" by default, but "en" from normalize_settings, which passes UaText::Unknown.
    if (lower == "ua") return ua == UaText::Ukrainian ? "uk" : "en";
    const auto& codes = catalog_language_codes();
    // Codes must match whole, so a regional form such as "pt-BR" gives "en", not "pt".
    if (std::find(codes.begin(), codes.end(), lower) != codes.end()) return lower;
    return "en";
}

std::string language_from_name(std::string_view input) {
    std::string_view trimmed = base::text::trim(input);
    // Compared before any case folding: the ASCII lower-casing in resolve_language_code leaves a
    // Cyrillic capital as it is, so "Русский" would not match there.
    if (trimmed == "ru" || trimmed == "Русский") return "ru";
    if (trimmed == "uk" || trimmed == "ua" || trimmed == "UA" || trimmed == "Українська") return "uk";
    if (trimmed == "en" || trimmed == "English") return "en";
    return resolve_language_code(input);
}

std::string fill_placeholders(std::string text, const TranslateArgs& values) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        std::string out;
        std::size_t from = 0;
        // The search resumes behind the placeholder in the old text, so an inserted value is not
        // scanned again for its own name and the loop ends: "{n}" with n = "{n}!" gives "{n}!".
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
            out.append(text, from, at - from);
            out += value;
            from = at + placeholder.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::string translate_in(const LangCatalog& catalog, std::string_view language, std::string_view key,
                         const TranslateArgs& values) {
    const std::string k(key);
    // Returns a pointer into `catalog`, not a copy, so the result is valid only while the catalog
    // lives unchanged; null means the language or the key is absent.
    auto lookup = [&](const std::string& code) -> const LangCatalog* {
        if (!catalog.is_object()) return nullptr;
        auto table = catalog.find(code);
        if (table == catalog.end() || !table->is_object()) return nullptr;
        auto entry = table->find(k);
        return entry == table->end() ? nullptr : &*entry;
    };
    const LangCatalog* entry = lookup(resolve_language_code(language));
    // Only an absent entry leads to English. An entry of another JSON type is kept and ends in the
    // key below, even if English has a text.
    if (entry == nullptr) entry = lookup("en");
    if (entry == nullptr || !entry->is_string()) return fill_placeholders(k, values);
    return fill_placeholders(entry->get<std::string>(), values);
}

std::string translate(std::string_view language, std::string_view key, const TranslateArgs& values) {
    return translate_in(load_lang_catalog(), language, key, values);
}

std::string i18n_marked(std::string_view key, const TranslateArgs& values) { return base::notice_text(key, values); }

namespace {

// The values of a marked text: a JSON object whose members are all texts.
std::optional<TranslateArgs> marked_values(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    TranslateArgs values;
    for (const auto& [name, value] : parsed->items()) {
        // One value that is not a text rejects the whole object, and read_marked_text then takes
        // the braces as part of the key.
        if (!value.is_string()) return std::nullopt;
        values.emplace_back(name, value.get<std::string>());
    }
    return values;
}

}  // namespace

std::optional<MarkedText> read_marked_text(std::string_view text) {
    if (text.size() < kI18nMarker.size() || !text.starts_with(kI18nMarker)) return std::nullopt;
    const std::string_view rest = text.substr(kI18nMarker.size());
    // After the marker, `net.fail{"host":"a"}` gives the key "net.fail" and host = "a", while
    // `a{b` stays whole as the key "a{b".
    if (const std::size_t brace = rest.find('{'); brace != std::string_view::npos) {
        if (auto values = marked_values(rest.substr(brace))) {
            return MarkedText{std::string(rest.substr(0, brace)), std::move(*values)};
        }
    }
    return MarkedText{std::string(rest), {}};
}

namespace {

// Marked values nest as deep as the error chains they tell; a bound keeps a
// hostile text from running the stack down.
constexpr int kNoticeDepth = 16;

std::string localize_at(std::string_view language, std::string_view text, int depth) {
    auto marked = read_marked_text(text);
    // The outer text has depth 0, so depths 0 to 16 are translated and a marked text at depth 17
    // is returned with its marker still on.
    if (!marked || depth > kNoticeDepth) return std::string(text);
    // Values go first because a marker is recognised only at the start of a text; once inserted
    // into a sentence it would stay there untranslated.
    for (auto& [name, value] : marked->values) value = localize_at(language, value, depth + 1);
    return translate(language, marked->key, marked->values);
}

}  // namespace

std::string localize_notice(std::string_view language, std::string_view text) { return localize_at(language, text, 0); }

}  // namespace vesnor::settings
