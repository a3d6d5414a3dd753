// Fitting a page's lists of local fonts to the families a computer has.

#include "desktop/local_fonts.hpp"

#include <gtest/gtest.h>

namespace vesnor::platform {
namespace {

const desktop::FontFamilyNames kHere{"DejaVu Sans", "Liberation Serif", "Noto Sans Mono"};

std::string style(std::string_view css) { return "<style>" + std::string(css) + "</style>"; }

TEST(LocalFonts, ListsKeepTheFamiliesHereAndEveryGenericOne) {
    struct Case {
        std::string_view css, fitted;
    };
    const Case cases[] = {
        {":root { --local-font: 'Inter', 'Segoe UI', system-ui, Arial, sans-serif; }",
         ":root { --local-font: sans-serif; }"},
        // Quoted or not, any ASCII case; the rest of the rule stays as it was.
        {":root{--local-font-serif:Cinzel,\"liberation serif\", Book  Antiqua ,serif;color:red}",
         ":root{--local-font-serif:\"liberation serif\", serif;color:red}"},
        {":root { --local-font-mono: ui-monospace, Consolas, 'Noto Sans Mono', monospace }",
         ":root { --local-font-mono: ui-monospace, 'Noto Sans Mono', monospace }"},
        // Whatever is not a plain name stays: a var(), an escape.
        {"a { --local-font: var(--x), 'A\\'s', Missing, fantasy; }", "a { --local-font: var(--x), 'A\\'s', fantasy; }"},
        // Nothing left: the list stays whole. Nothing missing: untouched, spacing and all.
        {":root { --local-font: Missing, 'Also Missing'; }", ":root { --local-font: Missing, 'Also Missing'; }"},
        {":root { --local-font:  'DejaVu Sans' ,serif; }", ":root { --local-font:  'DejaVu Sans' ,serif; }"},
        // Other properties and look-alikes are not lists of local fonts.
        {":root { --font: Missing, serif; --my--local-font: Missing, serif; }",
         ":root { --font: Missing, serif; --my--local-font: Missing, serif; }"},
        {"b { font-family: var(--local-font); }", "b { font-family: var(--local-font); }"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop::fit_local_font_lists(style(c.css), kHere), style(c.fitted)) << c.css;
}

// WebKitGTK looks "system-ui" up by name: it stays only where that name is answered.
TEST(LocalFonts, SystemUiStaysWhereItIsAnswered) {
    const desktop::FontFamilyNames with_system_ui{"system-ui", "DejaVu Sans"};
    EXPECT_EQ(desktop::fit_local_font_lists(style(":root { --local-font: Inter, System-UI, sans-serif; }"), with_system_ui),
              style(":root { --local-font: System-UI, sans-serif; }"));
    EXPECT_EQ(desktop::fit_local_font_lists(style(":root { --local-font: Inter, system-ui, sans-serif; }"), kHere),
              style(":root { --local-font: sans-serif; }"));
}

TEST(LocalFonts, OnlyStyleElementsAreRead) {
    std::string page =
        "<p>--local-font: Missing, serif;</p>"
        "<style>:root { --local-font: Missing, serif; }</style>"
        "<script>const css = '--local-font: Missing, serif;';</script>"
        "<style media=\"screen\">i { --local-font-x: 'Missing', sans-serif }</style>";
    EXPECT_EQ(desktop::fit_local_font_lists(page, kHere),
              "<p>--local-font: Missing, serif;</p>"
              "<style>:root { --local-font: serif; }</style>"
              "<script>const css = '--local-font: Missing, serif;';</script>"
              "<style media=\"screen\">i { --local-font-x: sans-serif }</style>");
}

TEST(LocalFonts, AStyleLeftOpenIsReadToTheEnd) {
    EXPECT_EQ(desktop::fit_local_font_lists("<style>:root { --local-font: Missing, serif", kHere),
              "<style>:root { --local-font: serif");
    EXPECT_EQ(desktop::fit_local_font_lists("<style", kHere), "<style");
}

}  // namespace
}  // namespace vesnor::platform
