/*
 * Checks the icon decoder: the built-in logo must come out as four bytes a pixel with alpha last,
 * each call must fill a buffer of its own, and bytes that are no image must give an empty result.
 * The two logo tests are built only off Windows, the bad data test everywhere.
 */
#include "icon/window_icon.hpp"

#include <gtest/gtest.h>

#include "base/assets.hpp"

namespace vesnor {
namespace {

#ifndef _WIN32

TEST(WindowIcon, IsTheBuiltInLogoAtItsOwnSizeWithItsTransparency) {
    auto icon = icon::load_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 129u);
    EXPECT_EQ(icon->height, 112u);
    ASSERT_EQ(icon->pixels.size(), 129u * 112u * 4u);
    EXPECT_EQ(icon->pixels[3], 0);  // the rounded corner stays transparent
    // Row 56, column 64 is the middle pixel: (7224 + 64) * 4 = 29152, its alpha at 29155.
    std::size_t centre = (56u * 129u + 64u) * 4u;
    EXPECT_EQ(icon->pixels[centre + 3], 255);
}

TEST(WindowIcon, EveryCallDecodesAnew) {
    auto first = icon::load_window_icon();
    auto second = icon::load_window_icon();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->pixels.data(), second->pixels.data());
    EXPECT_EQ(first->pixels, second->pixels);
}

#endif

TEST(WindowIcon, DataThatIsNoImageGivesNoIcon) {
    std::string damaged(base::assets::logo_png);
    damaged[20] = '\x7f';  // inside the header chunk: its checksum no longer matches
    const std::string cases[] = {"", "not an image", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", damaged};
    for (const auto& data : cases) EXPECT_FALSE(icon::window_icon_from(data).has_value()) << data.size();
}

}  // namespace
}  // namespace vesnor
