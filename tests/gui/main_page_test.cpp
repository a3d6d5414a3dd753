#include <gtest/gtest.h>

#include <string_view>

#include "base/assets.hpp"

using namespace vesnor;

// The main page is assembled from frontend/main/ at build time; its behaviour is
// tested in a browser (tests/page). Here: the program carries the whole page.
TEST(MainPage, EmbeddedPageIsAssembledWhole) {
    const std::string_view page = base::assets::main_page_html;
    ASSERT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_EQ(page.find("/*@STYLES@*/"), std::string_view::npos);
    EXPECT_EQ(page.find("/*@SCRIPTS@*/"), std::string_view::npos);
    EXPECT_NE(page.find("window.LauncherUI = { boot, setLang, applyPatch };"), std::string_view::npos);
    EXPECT_NE(page.find("id=\"launch-buttons-container\""), std::string_view::npos);
    EXPECT_NE(page.find("--v2-accent: #c56a3a"), std::string_view::npos);
    // one inline script block and one style block: nothing else can close them early
    const auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = page.find(what); at != std::string_view::npos; at = page.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("</script"), 1u);
    EXPECT_EQ(count("</style"), 1u);
}
