/*
 * Checks how launcher settings, bundle data and session state become the single object the page
 * receives at start-up, and the script text that carries it. Each payload test starts from one
 * shared set of untidy inputs and overrides only the fields it needs, then reads single keys or
 * the whole text. Image files are also passed straight to the data URL helper, using temporary
 * files of chosen names and sizes.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_files.hpp"
#include "gui/boot_payload.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;

namespace {

// Several values carry padding, extra slashes or blanks, so the exact-text test also covers their
// clean-up. Changing one here shifts the expected string there and the starting point of the other
// payload tests.
BootInputs sample_inputs() {
    BootInputs in;
    settings::LauncherBundle& b = in.bundle;
    b.project_name = "Vesnor";
    b.updater_version = "1.2.3";
    b.site_url = " https://site.example/ ";
    b.update_server_url = "https://primary.example/";
    b.mirrors = {"https://cdn.example", "https://m2.example/"};
    b.background_image_url = "  https://img/bg.jpg ";
    b.show_classic_client = true;
    b.links.account = "  ";
    b.links.register_ = " r ";
    in.settings.language = "russian";
    in.settings.active_client = settings::ClientKind::Classic;
    in.settings.interlude_game_path = ".";
    in.settings.classic_game_path = "D:/g";
    in.server_panel = true;
    in.version_text = "v1.2.3";
    in.chosen_source = " https://cdn.example//";
    in.lang_catalog = base::json::Value{{"en", {{"a", "b"}}}};
    // Only a (true) and c (non-empty text) survive, each written as 1; false, 0 and also the
    // fraction 2.5 are dropped.
    in.feed_seen = base::json::parse(R"({"news":{"a":true,"b":false,"c":"x","d":0,"e":2.5}})").value();
    in.mods_view = base::json::Value{{"catalog", base::json::Value::array()}, {"state", base::json::Value::object()}};
    in.builtin_background_data_url = "data:image/jpeg;base64,Qkc=";
    in.builtin_logo_data_url = "data:image/png;base64,TE8=";
    return in;
}

}  // namespace

TEST(BootPayload, ExactText) {
    // The comparison is character by character, so keys must come out in alphabetical order
    // without spaces, and adding or renaming one breaks it. The blank account link becomes the
    // trimmed site address, while the padded register link passes through unchanged.
    EXPECT_EQ(
        boot_script(build_boot_payload(sample_inputs())),
        "window.LauncherUI.boot("
        R"({"activeClient":"classic","backgroundDataUrl":"data:image/jpeg;base64,Qkc=",)"
        R"("backgroundImageUrl":"https://img/bg.jpg","changelogFeedData":null,)"
        R"("changelogFeedUrl":"https://cdn.example/updater/changelog.json","deferFeeds":true,)"
        R"("feedSeen":{"changelog":{},"mods":{},"news":{"a":1,"c":1}},"gamePaths":{"classic":"D:/g","interlude":"."},)"
        R"("langCatalog":{"en":{"a":"b"}},"langCode":"ru","logoDataUrl":"data:image/png;base64,TE8=",)"
        R"("mirrorActiveUrl":"https://cdn.example","mirrorPreferredUrl":"","modsSnapshot":{"catalog":[],"state":{}},)"
        R"("newsFeedData":null,"newsFeedUrl":"https://cdn.example/updater/news.json","projectTitle":"Vesnor",)"
        R"("serverPanel":true,"showClassicClient":true,"showMirrorPicker":true,)"
        R"("streamsFeedUrl":"https://cdn.example/updater/launcher-streams.json",)"
        R"("updateMirrors":[{"name":"Primary","url":"https://primary.example"},)"
        R"({"name":"Mirror 1","url":"https://cdn.example"},{"name":"Mirror 2","url":"https://m2.example"}],)"
        R"("urls":{"account":"https://site.example/","discord":"","donate":"","forum":"","register":" r ",)"
        R"("support":"","telegram":""},"versionText":"v1.2.3"});)");
}

TEST(BootPayload, NoSourceFallsBackToBundleFeedAddresses) {
    BootInputs in = sample_inputs();
    // Stripped of spaces and its slash this is empty, so news and changelog use the bundle's own
    // addresses instead of ones built on a source.
    in.chosen_source = "  / ";
    in.bundle.update_server_url = " ";
    in.bundle.mirrors.clear();
    in.bundle.update_mirrors = {{"Only", "https://one.example/"}};
    in.bundle.news_feed_url = " https://n.example/news.json ";
    in.bundle.changelog_feed_url = "";
    in.bundle.home_hero_servers_url = " https://hero.example:8443/x/api/home-hero-servers?q=1#f ";
    base::json::Value p = build_boot_payload(in);
    EXPECT_EQ(p["newsFeedUrl"], "https://n.example/news.json");
    EXPECT_EQ(p["changelogFeedUrl"], "");
    EXPECT_EQ(p["mirrorActiveUrl"], "");
    EXPECT_EQ(p["showMirrorPicker"], false);
    // The mirror list is still an update base for streams.
    EXPECT_EQ(p["streamsFeedUrl"], "https://one.example/updater/launcher-streams.json");
    // Missing addresses are sent as empty strings rather than left out, so the count matches the
    // 24 keys of the exact text.
    EXPECT_EQ(p.size(), 24u);
}

// All three groups appear whatever the input: an array or null gives three empty objects, and a
// group that is not itself an object, like changelog [1], becomes empty. Inside mods, 1 is kept
// while empty text and null go.
TEST(BootPayload, SeenMarkersFromVariousValues) {
    struct Case {
        base::json::Value raw;
        std::string out;
    } cases[] = {
        {base::json::Value::array({1, 2}), R"({"changelog":{},"mods":{},"news":{}})"},
        {base::json::Value(), R"({"changelog":{},"mods":{},"news":{}})"},
        {base::json::parse(R"({"mods":{"m":1,"n":"","o":null},"changelog":[1]})").value(),
         R"({"changelog":{},"mods":{"m":1},"news":{}})"},
    };
    for (const auto& c : cases) {
        BootInputs in = sample_inputs();
        in.feed_seen = c.raw;
        EXPECT_EQ(base::json::write_compact(build_boot_payload(in)["feedSeen"]), c.out);
    }
}

TEST(BootPayload, DevVersionTextAndNoPanel) {
    BootInputs in = sample_inputs();
    in.version_text = "v1.0.0 DEV";
    in.server_panel = false;
    in.settings.language = "xx";
    base::json::Value p = build_boot_payload(in);
    EXPECT_EQ(p["versionText"], "v1.0.0 DEV");
    EXPECT_EQ(p["serverPanel"], false);
    EXPECT_EQ(p["langCode"], "en");
}

TEST(BootPayload, PreviewImages) {
    vt::TempDir dir;
    auto png = dir.write("bg.PNG", "hello");
    auto tiff = dir.write("bg.tiff", "hello");
    auto empty = dir.write("bg.png", "");
    // The size limit is inclusive: 12,000,000 bytes still load, one byte more is refused.
    auto big = dir.write("big.jpg", std::string(12'000'001, 'x'));
    auto max = dir.write("max.Jpeg", std::string(12'000'000, 'x'));
    // std::filesystem reports no extension for a name whose only dot is the leading one, so no
    // image type is found.
    auto dotfile = dir.write(".png", "hello");
    auto gif = dir.write("a.b.gif", "G");
    struct Case {
        std::filesystem::path path;
        // No value means the file must be refused. For the 12,000,000-byte file only the first
        // base64 group is compared: three x bytes encode to eHh4.
        std::optional<std::string> prefix;
    } cases[] = {
        {png, "data:image/png;base64,aGVsbG8="},
        {tiff, std::nullopt},
        {empty, std::nullopt},
        {big, std::nullopt},
        {max, "data:image/jpeg;base64,eHh4"},
        {dotfile, std::nullopt},
        {gif, "data:image/gif;base64,Rw=="},
        {dir.path() / "missing.png", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = image_mime_from_extension(c.path);
        ASSERT_EQ(got.has_value(), c.prefix.has_value()) << c.path;
        if (got) {
            EXPECT_EQ(got->substr(0, c.prefix->size()), *c.prefix);
        }
    }

    BootInputs in = sample_inputs();
    // The PNG replaces the built-in background, while the refused TIFF leaves the built-in logo in
    // place.
    in.preview = settings::PreviewAssets{png.string(), tiff.string(), std::nullopt};
    base::json::Value p = build_boot_payload(in);
    EXPECT_EQ(p["backgroundDataUrl"], "data:image/png;base64,aGVsbG8=");
    EXPECT_EQ(p["logoDataUrl"], "data:image/png;base64,TE8=");
}
