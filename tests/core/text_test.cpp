/*
 * Checks trimming, case mapping and UTF-16 length on fixed UTF-8 strings, including bytes that are
 * not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace vesnor;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    // Some inputs are split into adjacent literals because a hex escape would otherwise take the
    // following "a" as another digit.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r", "x"},
        {"\xC2\x85" "a" "\xC2\xA0", "a"},                 // U+0085, U+00A0
        {"\xE3\x80\x80" "a" "\xE2\x80\xAF", "a"},         // U+3000, U+202F
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},         // U+200B is not white space
        {"\xFF a \xFF", "\xFF a \xFF"},                   // invalid bytes stay
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Text, CaseMappingsAreFull) {
    EXPECT_EQ(text::to_upper("straße"), "STRASSE");
    EXPECT_EQ(text::to_lower("ΑΒΓ Привет"), "αβγ привет");
    // Only A to Z change here; the accented capital keeps its bytes.
    EXPECT_EQ(text::to_lower_ascii("ÀB"), "Àb");
    EXPECT_TRUE(text::equals_ignore_ascii_case("AbC", "aBc"));
}

TEST(Text, Utf16Length) {
    EXPECT_EQ(text::utf16_length("abc"), 3u);
    // Twelve UTF-8 bytes, but six UTF-16 units.
    EXPECT_EQ(text::utf16_length("привет"), 6u);
    EXPECT_EQ(text::utf16_length("\xF0\x9F\x98\x80"), 2u);  // one emoji, a surrogate pair
}
