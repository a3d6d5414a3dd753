/*
 * Checks how a launcher bundle turns into the ordered list of update mirrors, each with a name and
 * an address. Bundles built in memory go through update_mirror_entries, and the resulting entries
 * are then reduced to bare addresses by update_mirror_urls. Named entries take precedence; the
 * primary address and the plain mirrors count only when no named entry survives cleaning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/bundle.hpp"
#include "settings/mirrors.hpp"

using namespace vesnor;

namespace {

using Entries = std::vector<settings::UpdateMirrorEntry>;

// Sets the three fields the mirror list is derived from and leaves the rest of the bundle at its
// defaults.
settings::LauncherBundle bundle_of(Entries named, std::string primary, std::vector<std::string> mirrors) {
    settings::LauncherBundle b;
    b.update_mirrors = std::move(named);
    b.update_server_url = std::move(primary);
    b.mirrors = std::move(mirrors);
    return b;
}

}  // namespace

TEST(UpdateMirrorList, Cases) {
    struct Case {
        const char* what;
        settings::LauncherBundle bundle;
        Entries expected;
    } cases[] = {
        {"named entries win over the primary and mirrors",
         bundle_of({{"EU", "https://eu.test/r"}, {"RU", "https://ru.test/r"}}, "https://p.test", {"https://m.test"}),
         {{"EU", "https://eu.test/r"}, {"RU", "https://ru.test/r"}}},
        {"trailing slashes and outer white space make the same address: the first entry wins",
         bundle_of({{"One", " https://a.test/r// "}, {"Two", "https://a.test/r"}, {"Three", "\thttps://a.test/r/\n"}},
                   "", {}),
         {{"One", "https://a.test/r"}}},
        {"letter case makes different addresses",
         bundle_of({{"a", "https://A.test"}, {"b", "https://a.test"}}, "", {}),
         {{"a", "https://A.test"}, {"b", "https://a.test"}}},
        {"blank name takes the address; a name is trimmed",
         bundle_of({{"  ", "https://a.test/"}, {"  Server EU \xC2\xA0", "https://b.test"}}, "", {}),
         {{"https://a.test", "https://a.test"}, {"Server EU", "https://b.test"}}},
        {"blank or slash-only url is dropped",
         bundle_of({{"x", ""}, {"y", " // "}, {"z", "https://z.test"}}, "", {}), {{"z", "https://z.test"}}},
        {"white space uncovered by the slash removal stays",
         bundle_of({{"x", "https://a.test /"}}, "", {}), {{"x", "https://a.test "}}},
        {"all named entries dropped: primary and mirrors, the dropped ones not seen",
         bundle_of({{"x", "/"}, {"y", ""}}, "https://p.test/", {"https://m1.test", "/", "https://m3.test//"}),
         {{"Primary", "https://p.test"}, {"Mirror 1", "https://m1.test"}, {"Mirror 3", "https://m3.test"}}},
        {"a blank mirror still uses up its number", bundle_of({}, "  ", {" ", "https://m.test"}),
         {{"Mirror 2", "https://m.test"}}},
        {"a mirror equal to the primary is skipped and the next keeps its number",
         bundle_of({}, "https://p.test", {"https://p.test/", "https://m.test", "https://m.test"}),
         {{"Primary", "https://p.test"}, {"Mirror 2", "https://m.test"}}},
        {"nothing usable gives an empty list", bundle_of({}, "", {"", "  "}), {}},
        {"nothing at all gives an empty list", bundle_of({}, "", {}), {}},
        {"local folders are addresses too", bundle_of({}, "D:\\release\\", {}), {{"Primary", "D:\\release\\"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::update_mirror_entries(c.bundle), c.expected) << c.what;
        std::vector<std::string> urls;
        // The addresses must keep the order of the entries, so they are collected from the
        // expected list itself.
        for (const auto& e : c.expected) urls.push_back(e.url);
        EXPECT_EQ(settings::update_mirror_urls(settings::update_mirror_entries(c.bundle)), urls) << c.what;
    }
}

TEST(UpdateMirrorList, BuiltInAndFallbackBundles) {
    Entries builtin = settings::update_mirror_entries(settings::parse_launcher_bundle_text(settings::builtin_bundle_text()));
    // Stops the test here on a wrong size, since the next lines index both entries.
    ASSERT_EQ(builtin.size(), 2u);
    EXPECT_EQ(builtin[0].name, "Server EU");
    EXPECT_EQ(builtin[1].name, "Server RU");

    // The constant is compared as it stands, so it must already be in cleaned form: a trailing
    // slash in it would be stripped from the entry and break this equality.
    EXPECT_EQ(settings::update_mirror_entries(settings::fallback_launcher_bundle()),
              (Entries{{"Primary", std::string(settings::kFallbackUpdateServerUrl)}}));
}

TEST(UpdateMirrorList, AddressesOfEntriesAlreadyDerived) {
    // The second mirror repeats the primary once the primary's slash is gone, so two addresses
    // remain out of three.
    const settings::LauncherBundle bundle = bundle_of({}, "https://p.test/", {"https://m.test", "https://p.test"});
    const Entries entries = settings::update_mirror_entries(bundle);
    EXPECT_EQ(settings::update_mirror_urls(entries), (std::vector<std::string>{"https://p.test", "https://m.test"}));
    EXPECT_TRUE(settings::update_mirror_urls(Entries{}).empty());
}
