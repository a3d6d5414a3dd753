// The mods view of the page: the kept catalog, the installed state and the
// mods an installed mod blocks.

#include <gtest/gtest.h>

#include "mods_fixture.hpp"
#include "mods/view.hpp"

namespace vesnor::mods::testing {
namespace {

// Builds a catalog entry with an English title only. The image address, manifest address and hash
// are the same in each entry, so entries differ just in id, title, group and paths. The hash has
// 64 characters, the length of a BLAKE3 digest in hex.
ModCatalogEntry entry(std::string id, std::string title_en, std::string group = "",
                      std::vector<std::string> paths = {}) {
    ModCatalogEntry e;
    e.id = std::move(id);
    e.title.en = std::move(title_en);
    e.exclusive_group = std::move(group);
    e.target_paths = std::move(paths);
    e.image_url = "https://x/i.png";
    e.manifest_url = "https://x/m.json";
    e.manifest_blake3 = std::string(64, 'a');
    return e;
}

// Makes an installed mod whose manifest lists one override for each path. Just relative_path is
// set on an override, so is_new_file keeps its default, which the first test reads back as false.
InstalledMod installed(std::string id, std::vector<std::string> files) {
    ModManifest manifest{1, id, settings::ClientKind::Interlude, "1", {}};
    for (std::string& path : files) {
        ModFileOverride file;
        file.relative_path = std::move(path);
        manifest.files.push_back(std::move(file));
    }
    return InstalledMod{id, "1", 1, manifest};
}

class ModsViewTest : public ModsFixture {
protected:
    // Saves under the Interlude path whichever edition the catalog itself names. That lets a test
    // put a Classic catalog there.
    void keep(const ModCatalog& catalog) {
        ASSERT_TRUE(save_mods_catalog(*mods_catalog_path(settings::ClientKind::Interlude), catalog));
    }
};

TEST_F(ModsViewTest, WithoutAKeptCatalogTheCatalogIsEmptyAndTheStateShows) {
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, {installed("hd", {"a"})}}));
    const base::json::Value view = build_mods_view(settings::ClientKind::Interlude);
    EXPECT_EQ(view["catalog"]["client"], "interlude");
    EXPECT_EQ(view["catalog"]["mods"], base::json::Value::array());
    // Even with nothing kept, the empty catalog carries a time above zero.
    EXPECT_GT(view["catalog"]["generated_at"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(view["install_blockers"], base::json::Value::object());
    EXPECT_EQ(view["state"]["active"][0]["manifest"]["files"][0]["relative_path"], "a");
    EXPECT_EQ(view["state"]["active"][0]["manifest"]["files"][0]["is_new_file"], false);
    // The 12 characters show that "catalog" is written as the first key and holds an object.
    EXPECT_EQ(base::json::write_compact(view).substr(0, 12), "{\"catalog\":{");

    keep(ModCatalog{1, settings::ClientKind::Classic, 1, {}});  // another edition's copy in this edition's place
    EXPECT_EQ(build_mods_view(settings::ClientKind::Interlude)["catalog"]["client"], "interlude");
}

TEST_F(ModsViewTest, BlockersFollowGroupsTitlesAndPaths) {
    // " Skins " has to match "skins", and "System\\Options.ini" has to match "system/options.ini",
    // so groups and paths are compared without regard to case, outer spaces or slash direction.
    // "ru-only" has an empty English title and must neither block nor be blocked.
    keep(ModCatalog{1, settings::ClientKind::Interlude, 5,
                    {entry("skins-a", "Skins A", "skins"), entry("chat", "Chat Window Skin"),
                     entry("gone-owner", "Gone"), entry("options", "Options", "", {"system/options.ini"}),
                     entry("skins-b", "Skins B", " Skins "), entry("chat-2", "Big Chat Window"),
                     entry("options-2", "Options two", "", {"System\\Options.ini"}), entry("plain", "Plain mod"),
                     entry("both", "Chat Window Pack", "", {"system/options.ini"}),
                     entry("ru-only", "", "", {}), entry("free", "Free")}});
    // "options" stands before "chat" on purpose, as the "both" case depends on that order.
    // "not-listed" has no catalog entry and must not disturb the result.
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude,
                                ModsState{1, settings::ClientKind::Interlude,
                                          {installed("skins-a", {}), installed("options", {"system/options.ini"}),
                                           installed("chat", {}), installed("not-listed", {"x.dat"})}}));
    const base::json::Value view = build_mods_view(settings::ClientKind::Interlude);
    // Each key is a blocked mod and its value the installed mod that blocks it. Installed mods do
    // not appear as keys.
    EXPECT_EQ(view["install_blockers"], (base::json::Value{{"skins-b", "skins-a"},
                                                     {"chat-2", "chat"},
                                                     {"options-2", "options"},
                                                     {"both", "chat"}}))
        << view["install_blockers"].dump();
    // "both": the title match with the later "chat" wins over the path clash with the
    // earlier "options", since paths are looked at only when no profile matched.
}

}  // namespace
}  // namespace vesnor::mods::testing
