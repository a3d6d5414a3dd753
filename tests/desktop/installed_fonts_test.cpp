// The Linux list of this computer's font families, against fontconfig's own
// answers.

#ifndef _WIN32

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop/local_fonts.hpp"

namespace vesnor::platform {
namespace {

// The family fontconfig draws a generic family with: installed by definition.
std::string family_drawn_for(const char* generic) {
    // FcNameParse hands over a new pattern and FcFontMatch another, so both are destroyed below.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
    // Both substitutions must come before FcFontMatch: the first applies the configuration's
    // rules, which lead a generic name to real families, and the second fills in what is still
    // unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* family = nullptr;
    std::string name;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
        name = reinterpret_cast<const char*>(family);
    // The family string belongs to the match, so it is copied into name before the match goes.
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return name;
}

TEST(InstalledFontFamilies, HasWhatFontconfigDrawsWithAndNotAMadeUpName) {
    const desktop::FontFamilies* here = desktop::installed_font_families();
    ASSERT_NE(here, nullptr);
    std::string sans = family_drawn_for("sans-serif");
    if (sans.empty()) GTEST_SKIP() << "no font installed";
    EXPECT_TRUE(here->has(sans)) << sans;
    std::string shouted = sans;
    // Only ASCII letters move, 'a' (97) to 'A' (65); the bytes of a non-ASCII name stay whole.
    for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_TRUE(here->has(shouted));
    EXPECT_FALSE(here->has("Vesnor No Such Family"));
}

}  // namespace
}  // namespace vesnor::platform

#endif
