#pragma once
// Two catalog mods serve the same purpose when, in one of the three catalog
// languages, their titles share a pair of adjacent words.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/records.hpp"

namespace vesnor::mods {

using WordPair = std::pair<std::string, std::string>;
using WordPairs = std::set<WordPair>;
using TitlePairs = std::array<WordPairs, 3>;  // ru, en, uk

// The words of a lower-cased title in order: runs of letters and numbers,
// without words of fewer than 3 characters and without stop words.
std::vector<std::string> split_title_words(std::string_view lowered);

// The pairs of neighbouring words of a title (lower-cased here).
WordPairs title_bigrams(std::string_view title);

// True when, for one language, both sets are non-empty and share a pair.
bool bigram_sets_overlap(const TitlePairs& a, const TitlePairs& b);

TitlePairs title_pairs(const LocalizedText& title);

// The exclusive group as compared: trimmed and Unicode lower-cased.
std::string group_key(std::string_view group);

}  // namespace vesnor::mods
