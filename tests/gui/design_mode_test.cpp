/*
 * Covers choosing a launcher design and loading its page and texts from disk, with built-in
 * content as the fallback. An id is first checked for path tricks, then selects a folder under
 * designs, from which the HTML and the language overlay are read. A page found on disk also yields
 * a path to watch, and the watcher calls back when that file changes. Each test that touches files
 * builds its own temporary base folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/runtime.hpp"
#include "support/test_files.hpp"
#include "gui/design_mode.hpp"
#include "settings/i18n_launcher.hpp"

using namespace vesnor;
namespace vt = vesnor::testing;
using namespace vesnor::gui;
namespace fs = std::filesystem;

TEST(DesignMode, DesignIdSafety) {
    struct Case {
        // Held as std::string so the case with an embedded NUL keeps all three characters; built
        // from the bare literal it would end after the a and pass as a good id.
        std::string id;
        bool safe;
    } cases[] = {
        {"neon", true},          {"  neon  ", true},    {"vesnor_v1", true},      {"a.b", true},
        {"../x", false},         {"..", false},         {"a..b", false},          {"a/b", false},
        {"a\\b", false},         {"C:x", false},        {"/etc", false},          {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_design_id(c.id), c.safe) << c.id;
}

// The page id depends on the preview argument alone, while the catalog id also reads the active
// design file, but only when no preview is given. A blank or unsafe preview therefore yields the
// default for both, even with a usable file present. Ids read from the file face the same safety
// check.
TEST(DesignMode, PageAndCatalogIds) {
    vt::TempDir base;
    struct Case {
        std::optional<std::string> preview;
        std::optional<std::string> active_file;
        std::string page;
        std::string catalog;
    } cases[] = {
        {"  neon ", "design_id = \"other\"", "neon", "neon"},
        {"   ", "design_id = \"other\"", "vesnor_v1", "vesnor_v1"},
        {std::nullopt, "design_id = \" neon \"\nextra = 1", "vesnor_v1", "neon"},
        {std::nullopt, "design_id = \"../../secret\"", "vesnor_v1", "vesnor_v1"},
        {std::nullopt, "design_id = \"/abs\"", "vesnor_v1", "vesnor_v1"},
        {std::nullopt, "design_id = 5", "vesnor_v1", "vesnor_v1"},
        {std::nullopt, "other = \"x\"", "vesnor_v1", "vesnor_v1"},
        {std::nullopt, std::nullopt, "vesnor_v1", "vesnor_v1"},
        {"..\\up", std::nullopt, "vesnor_v1", "vesnor_v1"},
    };
    for (const auto& c : cases) {
        // Clears the previous round's file, which would otherwise supply an id to the cases that
        // expect none.
        fs::remove_all(base.path() / "generated");
        if (c.active_file) base.write("generated/active_design.toml", *c.active_file);
        EXPECT_EQ(page_design_id(c.preview), c.page) << c.preview.value_or("<none>");
        EXPECT_EQ(catalog_design_id(c.preview, base.path()), c.catalog) << c.active_file.value_or("<none>");
    }
}

TEST(DesignMode, PageTextAndWatch) {
    vt::TempDir base;
    vt::LogCapture log;
    DesignPage missing = design_page(base.path(), "neon", "<builtin>");
    EXPECT_EQ(missing.html, "<builtin>");
    // With no file there is no path to watch, unlike the unreadable page below.
    EXPECT_FALSE(missing.watched);
    fs::path page = base.path() / "designs" / "neon" / "index.html";
    EXPECT_TRUE(log.contains("Предпросмотр: нет " + page.string() + ", используется встроенный HTML"));

    base.write("designs/neon/index.html", "<p>neon</p>");
    DesignPage found = design_page(base.path(), "neon", "<builtin>");
    EXPECT_EQ(found.html, "<p>neon</p>");
    EXPECT_EQ(found.watched, page);
    EXPECT_TRUE(log.contains("Предпросмотр: HTML с диска " + page.string() + " (автообновление при сохранении)"));

    // Unreadable as text: the built-in page, still watched.
    base.write("designs/bad/index.html", "\xff\xfe");
    DesignPage bad = design_page(base.path(), "bad", "<builtin>");
    EXPECT_EQ(bad.html, "<builtin>");
    EXPECT_TRUE(bad.watched);
}

TEST(DesignMode, Catalog) {
    vt::TempDir base;
    const base::json::Value& builtin_base = settings::load_base_lang_catalog();
    base.write("designs/neon/lang.json", R"( {"en":{"designOnly":"Neon!"},"xx":{}} )");
    base::json::Value neon = design_lang_catalog(base.path(), "neon");
    EXPECT_EQ(neon["en"]["designOnly"], "Neon!");
    EXPECT_EQ(neon["en"]["launcherOk"], builtin_base["en"]["launcherOk"]);

    base.write("designs/broken/lang.json", "{nope");
    // A file that fails to parse leaves the plain base catalog; the built-in design overlay is
    // applied only when the file is absent.
    EXPECT_EQ(design_lang_catalog(base.path(), "broken"), builtin_base);

    // No lang.json: the built-in design catalog over the base.
    EXPECT_EQ(design_lang_catalog(base.path(), "none"),
              settings::merge_lang_catalog(builtin_base, settings::parse_lang_overlay(settings::built_in_design_lang_text())));
}

TEST(DesignMode, WatcherReportsEachChange) {
    vt::TempDir base;
    fs::path page = base.write("designs/neon/index.html", "one");
    // Later stamps are set as offsets from this one, so each change is visible however coarse the
    // file system's clock is.
    auto t0 = fs::last_write_time(page);
    auto [tx, rx] = base::rt::channel<int>();
    int count = 0;
    // Copies the sender into the callback but refers to count, which is declared earlier and so is
    // destroyed after the watcher.
    DesignWatcher watcher(page, [&, tx = tx] { tx.send(++count); }, std::chrono::milliseconds(10));

    fs::last_write_time(page, t0 + std::chrono::seconds(5));
    EXPECT_EQ(rx.receive_for(std::chrono::seconds(10)).value, 1);

    // Deleted: nothing; written again: one more change.
    fs::remove(page);
    base.write("designs/neon/index.html", "two");
    fs::last_write_time(page, t0 + std::chrono::seconds(9));
    EXPECT_EQ(rx.receive_for(std::chrono::seconds(10)).value, 2);
}
