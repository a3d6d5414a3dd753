// The parts of the text rules that ICU answers (or checks).
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

using namespace vesnor;

TEST(TextCase, CaseMappingsAreFull) {
    // The sharp s becomes two letters, so six characters give seven; mapping one code point to one
    // code point could not do this.
    EXPECT_EQ(base::text::to_upper("straße"), "STRASSE");
    EXPECT_EQ(base::text::to_lower("ΑΒΓ Привет"), "αβγ привет");
}

TEST(TextCase, AsciiLowersAsIcuDoesAndMixedTextStillGoesThroughIcu) {
    std::string ascii;
    // NUL is left out; the other control characters and the punctuation are compared along with
    // the letters.
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    icu::UnicodeString by_icu = icu::UnicodeString::fromUTF8(ascii);
    by_icu.toLower(icu::Locale::getRoot());
    std::string expected;
    by_icu.toUTF8String(expected);
    EXPECT_EQ(base::text::to_lower(ascii), expected);
    EXPECT_EQ(base::text::to_lower("C:/Games/Ä.EXE"), "c:/games/ä.exe");
}

TEST(TextCase, WhiteSpaceListMatchesIcuForEveryCodePoint) {
    // The range includes the surrogates U+D800 to U+DFFF, so both sides must answer for them too.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(base::text::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}
