// The parts of the text rules that ICU answers (or checks).
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "core/text.hpp"

using namespace vesnor;

TEST(TextCase, CaseMappingsAreFull) {
    EXPECT_EQ(text::to_upper("straße"), "STRASSE");
    EXPECT_EQ(text::to_lower("ΑΒΓ Привет"), "αβγ привет");
}

TEST(TextCase, WhiteSpaceListMatchesIcuForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(text::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}
