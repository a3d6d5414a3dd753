#include "settings/update_source_label.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesnor {
namespace {

using Mirrors = std::vector<settings::UpdateMirrorEntry>;

TEST(UpdateSourceLabelTest, MirrorNamesHostsFoldersAndNoSource) {
    const Mirrors mirrors = {{"  ", "https://cdn1.vesnor.net/test"},
                             {" Основной ", "https://cdn1.vesnor.net/test/"},
                             {"Резерв", "https://cdn2.vesnor.net"},
                             {"\t", "https://cdn4.vesnor.net"}};
    const std::string long_name = "Зеркало с очень длинным именем для проверки";  // 80 bytes
    const struct {
        std::string source;
        Mirrors mirrors;
        std::string label;
    } cases[] = {
        // Mirror names: trailing "/" and blanks ignored on both sides; a blank name passes to the next mirror.
        {"https://cdn1.vesnor.net/test//", mirrors, "Основной"},
        {" https://cdn2.vesnor.net ", mirrors, "Резерв"},
        {"https://cdn4.vesnor.net/", mirrors, "cdn4.vesnor.net"},
        // A mirror name is shown whole, however long.
        {"https://x.net", {{long_name, "https://x.net"}}, long_name},
        // Hosts as the URL parser writes them.
        {"https://User@CDN3.Vesnor.NET:8443/path", mirrors, "cdn3.vesnor.net"},
        {"http://[::1]:8080/x", {}, "[::1]"},
        {"https://bücher.example/x", {}, "xn--bcher-kva.example"},
        {"https://" + std::string(60, 'a') + ".net/", {}, std::string(60, 'a') + ".net"},
        // A host the parser refuses: the text between the scheme and the first "/".
        {"https://bad host/path", {}, "bad host"},
        {"https://a b", {}, "a b"},
        {"http://https://x", {}, "https"},
        // Local folders, also a file URL and a scheme in capitals (read as a path).
        {"D:\\Games\\updates", mirrors, "локально"},
        {"/srv/updates", {}, "локально"},
        {"file:///srv/updates", {}, "локально"},
        {"HTTPS://cdn1.vesnor.net", {}, "локально"},
        // No source.
        {"   ", mirrors, "—"},
        {"", {}, "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::update_source_label("ru", c.source, c.mirrors), c.label) << c.source;
    }
    EXPECT_EQ(settings::update_source_label("en", "/srv/updates", {}), "Local");
    EXPECT_EQ(settings::update_source_label("uk", "/srv/updates", {}), "локально");
}

TEST(UpdateSourceLabelTest, RefusedSourceKeepsItsLast47BytesOnACharacterBoundary) {
    // A file URL with a host names no local path here, so the source is refused.
    const std::string short_text = "file://server/share";
    EXPECT_EQ(settings::update_source_label("en", "  " + short_text + " ", {}), short_text);

    const std::string exact = "file://server/" + std::string(48 - 14, 'x');
    ASSERT_EQ(exact.size(), 48u);
    EXPECT_EQ(settings::update_source_label("en", exact, {}), exact);

    const std::string ascii = "file://server/" + std::string(60 - 14, 'x');
    ASSERT_EQ(ascii.size(), 60u);
    EXPECT_EQ(settings::update_source_label("en", ascii, {}), "…" + ascii.substr(60 - 47));

    // "й" is two bytes; the 47th byte from the end is its second one.
    const std::string wide = "file://server/" + std::string(20, 'x') + "й" + std::string(46, 'z');
    EXPECT_EQ(settings::update_source_label("en", wide, {}), "…" + std::string(46, 'z'));
}

}  // namespace
}  // namespace vesnor
