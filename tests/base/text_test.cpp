#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"

using namespace vesnor;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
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
    for (const auto& c : cases) EXPECT_EQ(base::text::trim(c.in), c.out) << c.in;
}

TEST(Text, AsciiCaseLeavesOtherBytes) {
    EXPECT_EQ(base::text::to_lower_ascii("ÀB"), "Àb");
    EXPECT_TRUE(base::text::equals_ignore_ascii_case("AbC", "aBc"));
}

TEST(Text, HexLowerWritesTwoDigitsPerByteIntoTheBufferAndNothingPast) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string hex;
    } cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0F, 0xF0}, "0ff0"},
        {{0x1F}, "1f"},  // a control character as a JSON escape spells it
        {{0xDE, 0xAD, 0xBE, 0xEF}, "deadbeef"},
        {{0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, "00007ffffffffffe"},  // an address, leading zeros kept
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
         "0123456789abcdef1032547698badcfe"},
    };
    for (const auto& c : cases) {
        std::string buffer(c.hex.size() + 2, '#');
        base::text::hex_lower_into(c.bytes, buffer.data());
        EXPECT_EQ(buffer, c.hex + "##") << c.hex;
        EXPECT_EQ(base::text::hex_lower(c.bytes), c.hex);
    }
}

TEST(Text, Utf16Length) {
    EXPECT_EQ(base::text::utf16_length("abc"), 3u);
    EXPECT_EQ(base::text::utf16_length("привет"), 6u);
    EXPECT_EQ(base::text::utf16_length("\xF0\x9F\x98\x80"), 2u);  // one emoji, a surrogate pair
}

TEST(Text, Utf8FromUtf16) {
    struct Case {
        std::u16string units;
        std::string utf8;
        bool valid;
    };
    const Case cases[] = {
        {u"", "", true},
        {u"abc", "abc", true},
        {u"привет", "привет", true},
        {u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF", true},  // the ends of the basic plane
        {u"\U0001F600", "\xF0\x9F\x98\x80", true},              // a surrogate pair
        {u"a\U0010FFFFb", "a\xF4\x8F\xBF\xBF" "b", true},
        {{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b", false},  // a lone high surrogate
        {{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD", false},             // at the end
        {{char16_t(0xDE00), u'a'}, "\xEF\xBF\xBD" "a", false},          // a lone low surrogate
        {{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // the wrong order
        {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(base::text::utf8_from_utf16(std::u16string_view(c.units), valid), c.utf8) << c.utf8;
        EXPECT_EQ(valid, c.valid) << c.utf8;
    }
}

TEST(Text, Utf8ValidityHoldsAtEveryOffsetOfLongAsciiRuns) {
    struct Case {
        std::string_view inner;
        bool valid;
    } cases[] = {
        {"\xD0\x96", true},              // two-byte letter
        {"\xE2\x82\xAC", true},          // three bytes
        {"\xF0\x9F\x98\x80", true},      // four bytes
        {"\xFF", false},                 // never valid
        {"\x80", false},                 // stray continuation
        {"\xD0", false},                 // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},             // overlong "/"
        {"\xED\xA0\x80", false},         // surrogate
    };
    // Each sequence lands at every offset around two 8-byte words, and at the very end.
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string text = std::string(before, 'a') + std::string(c.inner) + std::string(after, 'b');
                EXPECT_EQ(base::text::is_valid_utf8(text), c.valid) << before << " + " << after;
            }
        }
    }
    EXPECT_TRUE(base::text::is_valid_utf8(std::string(1000, 'x')));
    EXPECT_TRUE(base::text::is_valid_utf8(""));
}

// Every byte that starts no valid sequence becomes one U+FFFD and the reading
// goes on at the next byte; valid sequences stay as they are, wherever they sit.
TEST(Text, LossyUtf8ReplacesEachBadByteAtEveryOffsetOfLongAsciiRuns) {
    const std::string bad = "\xEF\xBF\xBD";
    const struct Case {
        std::string_view inner;
        std::string lossy;
    } cases[] = {
        {"\xD0\x96", "\xD0\x96"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", bad},
        {"\x80", bad},
        {"\xE2\x82", bad + bad},            // cut short: the lead byte, then a stray continuation
        {"\xC0\xAF", bad + bad},            // overlong "/"
        {"\xED\xA0\x80", bad + bad + bad},  // surrogate
        {"\xFF\xD0\x96\x80", bad + "\xD0\x96" + bad},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string text = std::string(before, 'a') + std::string(c.inner) + std::string(after, 'b');
                EXPECT_EQ(base::text::lossy_utf8(text), std::string(before, 'a') + c.lossy + std::string(after, 'b'))
                    << before << " + " << after;
            }
        }
    }
    EXPECT_EQ(base::text::lossy_utf8(""), "");
}
