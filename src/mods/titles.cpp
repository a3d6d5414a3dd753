/*
 * Turns titles into sets of neighbouring word pairs and compares two mods by them. title_pairs has
 * each language's title lower-cased and split into words, short and common ones dropped, and each
 * word paired with the next; bigram_sets_overlap then looks for a common pair. Nothing is kept
 * between calls.
 */
#include "mods/titles.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/text.hpp"

namespace vesnor::mods {

namespace {

// Compared with lower-cased words, so entries must be lower-case. One under three characters would
// have no effect, because the length test comes first.
constexpr std::array<std::string_view, 14> kStopWords = {"and", "for", "the", "with", "для", "или", "как",
                                                         "при", "без", "под", "над", "что", "это", "або"};

// A letter or a number: the Alphabetic property, or the general category Nd, Nl or No.
bool is_word_character(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_stop_word(std::string_view word) {
    return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

}  // namespace

std::vector<std::string> split_title_words(std::string_view lowered) {
    std::vector<std::string> words;
    std::string word;
    std::size_t letters = 0;
    auto finish = [&] {
        // letters counts code points, not bytes: "дом" is 6 bytes but 3 letters, so it stays.
        if (letters >= 3 && !is_stop_word(word)) words.push_back(word);
        word.clear();
        letters = 0;
    };
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        auto c = base::text::decode_utf8(lowered, pos);
        if (!c) {
            ++pos;  // a malformed byte separates words
            finish();
            continue;
        }
        if (is_word_character(*c)) {
            base::text::append_utf8(word, *c);
            ++letters;
        } else {
            finish();
        }
    }
    finish();
    return words;
}

WordPairs title_bigrams(std::string_view title) {
    const std::vector<std::string> words = split_title_words(base::text::to_lower(title));
    WordPairs pairs;
    // "Map of the World" leaves map and world, which become neighbours, so its one pair is (map,
    // world). A title with fewer than two words left gives no pair and matches nothing.
    for (std::size_t i = 1; i < words.size(); ++i) pairs.emplace(words[i - 1], words[i]);
    return pairs;
}

bool bigram_sets_overlap(const TitlePairs& a, const TitlePairs& b) {
    for (std::size_t language = 0; language < a.size(); ++language) {
        const WordPairs& x = a[language];
        const WordPairs& y = b[language];
        if (x.empty() || y.empty()) continue;
        for (const WordPair& pair : x) {
            if (y.contains(pair)) return true;
        }
    }
    return false;
}

TitlePairs title_pairs(const LocalizedText& title) {
    return {title_bigrams(title.ru), title_bigrams(title.en), title_bigrams(title.uk)};
}

std::string group_key(std::string_view group) { return base::text::to_lower(base::text::trim(group)); }

}  // namespace vesnor::mods
