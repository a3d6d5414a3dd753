#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "gui/page_restore.hpp"

using vesnor::gui::PageRestore;
using vesnor::base::json::Value;

namespace {

struct RestoreCase {
    const char* name;
    std::vector<const char*> recorded;  // patches, as the page got them
    const char* restored;               // the one patch after a reload, "null" for none
};

class PageRestoreCases : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(PageRestoreCases, KeepsTheLatestStateAndTheJournal) {
    PageRestore restore;
    for (const char* patch : GetParam().recorded) restore.record(Value::parse(patch));
    EXPECT_EQ(restore.patch(), Value::parse(GetParam().restored));
}

INSTANTIATE_TEST_SUITE_P(
    Patches, PageRestoreCases,
    ::testing::Values(
        RestoreCase{"NothingRecorded", {}, "null"},
        RestoreCase{"LatestValueWins",
                    {R"({"statusText":"a","totalProgress":10})", R"({"statusText":"b"})"},
                    R"({"statusText":"b","totalProgress":10})"},
        // A value the page clears with (null, false) is a state too.
        RestoreCase{"ClearedValuesStayCleared",
                    {R"({"updateRunning":true,"modProgress":{"p":1}})", R"({"updateRunning":false,"modProgress":null})"},
                    R"({"updateRunning":false,"modProgress":null})"},
        RestoreCase{"FeedsServersMirrorsModsWindow",
                    {R"({"newsFeedData":{"n":1},"changelogFeedData":null,"streamsFeedData":[]})",
                     R"({"homeHeroServers":{"s":[]},"mirrorActiveUrl":"http://b","mirrorPreferredUrl":"http://a"})",
                     R"({"modsSnapshot":{"m":[]},"windowMaximized":true,"activeFiles":[]})"},
                    R"({"newsFeedData":{"n":1},"changelogFeedData":null,"streamsFeedData":[],
                        "homeHeroServers":{"s":[]},"mirrorActiveUrl":"http://b","mirrorPreferredUrl":"http://a",
                        "modsSnapshot":{"m":[]},"windowMaximized":true,"activeFiles":[]})"},
        // A failed refresh of the game servers leaves the last list that arrived, as the page does.
        RestoreCase{"ServersFailureKeepsTheLastList",
                    {R"({"homeHeroServers":{"rows":[1]}})", R"({"homeHeroServers":{"fetchError":true,"message":"m"}})"},
                    R"({"homeHeroServers":{"rows":[1]}})"},
        RestoreCase{"ServersFailureWithoutAListIsKept",
                    {R"({"homeHeroServers":{"fetchError":true,"message":"m"}})"},
                    R"({"homeHeroServers":{"fetchError":true,"message":"m"}})"},
        RestoreCase{"ServersListAfterAFailureWins",
                    {R"({"homeHeroServers":{"fetchError":true,"message":"m"}})", R"({"homeHeroServers":{"rows":[2]}})"},
                    R"({"homeHeroServers":{"rows":[2]}})"},
        // A modal was seen and answered once; replies to the page's own
        // requests are asked for again by the new page.
        RestoreCase{"OneShotsAreNotKept",
                    {R"({"modal":{"visible":true,"title":"t"}})", R"({"settings":{"visible":true}})",
                     R"({"autologin":{"visible":true}})", R"({"setLang":"ru","syncHeaderLang":"ru"})", "[1]"},
                    "null"},
        RestoreCase{"JournalInOrder",
                    {R"({"logText":"one\ntwo"})", R"({"statusText":"s","logText":"three"})"},
                    R"({"statusText":"s","logText":"one\ntwo\nthree"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageRestore, JournalKeepsOnlyTheNewestLines) {
    PageRestore restore;
    for (std::size_t i = 0; i < PageRestore::kMaxLogLines + 5; ++i) {
        restore.record(Value{{"logText", "line " + std::to_string(i)}});
    }
    const std::string journal = restore.patch()["logText"].get<std::string>();
    EXPECT_TRUE(journal.starts_with("line 5\n"));
    EXPECT_TRUE(journal.ends_with("\nline " + std::to_string(PageRestore::kMaxLogLines + 4)));
    EXPECT_EQ(std::ranges::count(journal, '\n') + 1, static_cast<long>(PageRestore::kMaxLogLines));
}

// One turn's patch may carry many lines: the bound is on lines, so a few
// large patches cannot hold more than the page shows.
TEST(PageRestore, JournalBoundCountsLinesNotPatches) {
    PageRestore restore;
    std::string block = "first";
    for (std::size_t i = 1; i < PageRestore::kMaxLogLines; ++i) block += "\nmiddle";
    restore.record(Value{{"logText", block}});
    restore.record(Value{{"logText", "last one\nlast two"}});
    const std::string journal = restore.patch()["logText"].get<std::string>();
    EXPECT_TRUE(journal.starts_with("middle\n"));
    EXPECT_TRUE(journal.ends_with("\nlast one\nlast two"));
    EXPECT_EQ(std::ranges::count(journal, '\n') + 1, static_cast<long>(PageRestore::kMaxLogLines));
}

}  // namespace
