// The same-purpose test of mod titles.

#include <gtest/gtest.h>

#include "mods/titles.hpp"

namespace vesnor::mods {
namespace {

// Pins how a title becomes pairs of neighbouring words and when two titles count as alike. Words
// are lower-cased, short and stop words drop out, and those left are paired in order; one shared
// pair within the same language is enough.
TEST(ModTitles, WordPairsSkipShortAndStopWordsWithoutBreakingNeighbours) {
    EXPECT_EQ(title_bigrams("Новый интерфейс для чата"),
              (WordPairs{{"новый", "интерфейс"}, {"интерфейс", "чата"}}));
    EXPECT_EQ(title_bigrams("Интерфейс чата HD"), (WordPairs{{"интерфейс", "чата"}}));
    EXPECT_EQ(title_bigrams("Chat-Window Skin"), title_bigrams("Chat Window Skin"));
    EXPECT_EQ(title_bigrams("ΟΔΟΣ ΚΑΙ ΧΑΡΤΗΣ"), (WordPairs{{"οδος", "και"}, {"και", "χαρτης"}}));  // final sigma
    EXPECT_TRUE(title_bigrams("Skins").empty());
    EXPECT_TRUE(title_bigrams("HD UI for the and").empty());
    // Words under three characters go, while digits of any script count as word characters.
    EXPECT_EQ(split_title_words("x2 ⅻ 123 abc١٢٣"), (std::vector<std::string>{"123", "abc١٢٣"}));
}

TEST(ModTitles, OverlapIsPerLanguage) {
    const LocalizedText a{"Новый интерфейс для чата", "", ""};
    const LocalizedText b{"Интерфейс чата HD", "", ""};
    const LocalizedText b_in_english{"", "Интерфейс чата HD", ""};
    EXPECT_TRUE(bigram_sets_overlap(title_pairs(a), title_pairs(b)));
    EXPECT_FALSE(bigram_sets_overlap(title_pairs(a), title_pairs(b_in_english)));
    // Order inside a pair matters: (chat, window) does not match (window, chat).
    EXPECT_FALSE(
        bigram_sets_overlap(title_pairs({"", "Chat Window Skin", ""}), title_pairs({"", "Skin Window Chat", ""})));
    // Cyrillic is lower-cased here, unlike in client path keys.
    EXPECT_EQ(group_key("  SKINS Ёлка "), "skins ёлка");
}

}  // namespace
}  // namespace vesnor::mods
