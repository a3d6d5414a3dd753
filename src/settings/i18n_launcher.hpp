#pragma once
// Localisation catalogs and key lookup.
//
// Two catalogs are built into the program: the base catalog
// (frontend/shared/lang.json) and the page design's own catalog, merged over
// it once per process. Host code translates keys with `translate`; the main
// window hands the merged catalog to the page at boot.
//
// A job that does not know the UI language sends a Status or Log text made of
// the marker "__qxi18n:" and a catalog key, optionally followed by the
// placeholder values as one JSON object of texts; the window shows it in its
// language.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vesnor::settings {

// Language code -> {text key -> text}; codes "el", "en", "es", "pt", "ru", "uk".
using LangCatalog = base::json::Value;

// Placeholder values for `translate`: {name} in the text becomes value.
using TranslateArgs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kI18nMarker = base::kNoticeMarker;

// The built-in base catalog, read on first use and kept for the process.
// Stops the process when the built-in text is not valid JSON.
const LangCatalog& load_base_lang_catalog();

// The base catalog merged with the built-in design catalog, built on first use.
const LangCatalog& load_lang_catalog();

// The built-in page design's catalog text (JSON, language -> key -> text).
std::string_view built_in_design_lang_text();

// Parses a base catalog text; stops the process with
// "frontend/shared/lang.json must be valid JSON" when it is not JSON.
LangCatalog parse_base_lang_catalog(std::string_view text) noexcept;

// Parses an overlay catalog text with white space around it removed; text that
// is not valid JSON gives an empty object. Used for the built-in design catalog
// and for a design folder's lang.json in preview mode.
LangCatalog parse_lang_overlay(std::string_view text);

// A copy of base with every non-empty language object of overlay merged in
// (overlay texts win). Non-object inputs leave the copy as it is.
LangCatalog merge_lang_catalog(const LangCatalog& base, const LangCatalog& overlay);

// The interface languages: the codes of the built-in catalog's language
// tables, in byte order. The page lists the same languages from the catalog
// it gets at boot, each named by its own "languageName".
const std::vector<std::string>& catalog_language_codes();

// What "ua" is: the page's short name of Ukrainian, or (in the settings file,
// whose Ukrainian is "uk") an unknown language.
enum class UaText { Ukrainian, Unknown };

// Any language text -> one of the catalog codes ("en" when unknown): trimmed,
// ASCII lower-cased, the English and own names of Russian and Ukrainian taken,
// every catalog language kept, so a player's choice outlives a restart.
std::string resolve_language_code(std::string_view text, UaText ua = UaText::Ukrainian);

// A language name offered by the page ("Русский", "UA", ...) -> a catalog code.
std::string language_from_name(std::string_view text);

// The key's text in the merged catalog for the language, else in "en", else
// the key itself (also when the entry found is not a text); then every
// "{name}" is replaced by its value, pair by pair in the order given.
std::string translate(std::string_view language, std::string_view key, const TranslateArgs& values = {});

// `translate` against a given catalog.
std::string translate_in(const LangCatalog& catalog, std::string_view language, std::string_view key,
                         const TranslateArgs& values = {});

// Replaces "{name}" with value for each pair in order; later pairs also see
// what earlier ones inserted; unknown placeholders stay.
std::string fill_placeholders(std::string text, const TranslateArgs& values);

// "__qxi18n:" followed by the key, then, when there are values, the values as
// one compact JSON object of texts: a Status or Log text to be translated by the window.
std::string i18n_marked(std::string_view key, const TranslateArgs& values = {});

// What a marked text holds: its key and its values (by name, in byte order).
struct MarkedText {
    std::string key;
    TranslateArgs values;
};

// A marked text (at least the 9 marker bytes, beginning with them) taken
// apart, else none. After the marker the key runs up to the first "{" when
// the rest from there is a JSON object of texts (the values); otherwise the
// whole rest is the key.
std::optional<MarkedText> read_marked_text(std::string_view text);

// A Status or Log text as the page should show it: a marked text becomes the
// key's text in the language with its values (marked values shown the same
// way), any other text stays. In "ru" a marked text the jobs make reads as the
// Russian sentence it stands for, which is what the log writes.
std::string localize_notice(std::string_view language, std::string_view text);

}  // namespace vesnor::settings
