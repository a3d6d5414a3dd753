// Ownership of client files by installed mods: the overlay over the release
// manifest, disabling mods that no longer fit, intact files, and the gate
// from a client path to a file inside the client folder.

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "mods_fixture.hpp"
#include "mods/overlay.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods::testing {
namespace {

using shared::FileEntry;

// Saves hand-made mods as the Interlude state in a temporary data folder, then runs the overlay,
// disabling, intact-file and path functions against it. The state functions load that saved state
// themselves, so a test has to call install() before the call it checks. The builders give mod
// records and release entries fixed, differing sizes and hashes, which lets an expectation show
// which side a field came from. Several paths and hashes differ between the two sides only in
// letter case or slash direction and must still match.
ModFileOverride replacing(std::string path, std::string vanilla_hash, std::string mod_hash = std::string(64, 'c')) {
    return ModFileOverride{std::move(path), std::move(mod_hash), false, std::move(vanilla_hash), 10, 4,
                           "https://cdn.example/x/game/interlude/mods/blobs/cc/c.zst"};
}

// The true flag marks a file the release lacks, hence the empty release hash. The capital hash
// lets the overlay test see the conversion to lower case, and the URL has no /game/ part, so it is
// expected back unchanged.
ModFileOverride added(std::string path) {
    return ModFileOverride{std::move(path), std::string(64, 'D'), true, "", 7, 3, "https://cdn.example/n.zst"};
}

// The id is needed twice, in the installed record and in its manifest, so it is copied in both
// places; moving it into the first would leave the manifest without a name.
InstalledMod mod(std::string id, std::vector<ModFileOverride> files) {
    return InstalledMod{id, "1", 1, ModManifest{1, id, settings::ClientKind::Interlude, "1", std::move(files)}};
}

// Size 99 and the one dummy chunk differ from the values the mod builders use (10 and 4, or 7 and
// 3), so a field left over from the release is easy to tell from one the overlay wrote.
shared::FileEntry release_entry(std::string path, std::optional<std::string> blake3, std::string sha256 = "") {
    shared::FileEntry entry;
    entry.path = std::move(path);
    entry.size = 99;
    entry.blake3 = std::move(blake3);
    entry.sha256 = std::move(sha256);
    entry.cas_chunks = {shared::CasChunk{"e", "u", 1}};
    entry.lastUpdateFile = 5;
    return entry;
}

class ModsOverlayTest : public ModsFixture {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
    void install(std::vector<InstalledMod> mods) {
        ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, std::move(mods)}));
    }
};

TEST_F(ModsOverlayTest, ModFilesTakeTheirModFormAndNewFilesAreAppended) {
    const std::string vanilla(64, 'a');
    // The panel differs from its release entry in case, slash and hash case, and still matches.
    // The file system/unlisted.dat replaces something the release does not list, so it must
    // neither change an entry nor be appended.
    install({mod("hd", {replacing("Skins\\Panel.png", "AAAA" + vanilla.substr(4)), added("system/new.dat"),
                        added("data/listed.dat"), replacing("system/unlisted.dat", vanilla)}),
             mod("sha", {replacing("sha.dat", std::string(64, '5'))})});
    shared::Manifest manifest;
    // The sha.dat entry has an empty BLAKE3 hash, so the mod's release hash of 64 fives can match
    // only through the SHA-256 field.
    manifest.files = {release_entry("skins/panel.png", vanilla), release_entry("data/listed.dat", vanilla),
                      release_entry("sha.dat", std::string(""), std::string(64, '5')),
                      release_entry("other.dat", vanilla)};
    const shared::Manifest before = manifest;

    auto overlaid = build_mod_overlay(settings::ClientKind::Interlude, manifest, "http://127.0.0.1:9/", {});
    ASSERT_TRUE(overlaid) << overlaid.error().message();
    // The result names the files now in their mod form, in the release's spelling where the
    // release lists them. Missing from it are data/listed.dat and system/unlisted.dat.
    EXPECT_EQ(*overlaid, (std::vector<std::string>{"skins/panel.png", "sha.dat", "system/new.dat"}));

    const shared::FileEntry& panel = manifest.files[0];
    // The part of the blob URL before /game/ is exchanged for the given base URL, whose trailing
    // slash must not end up doubled.
    const std::string blob = "http://127.0.0.1:9/game/interlude/mods/blobs/cc/c.zst";
    EXPECT_EQ(panel.path, "skins/panel.png");
    EXPECT_EQ(panel.size, 10u);
    EXPECT_EQ(panel.sha256, "");
    EXPECT_EQ(panel.blake3, std::string(64, 'c'));
    EXPECT_TRUE(panel.compressed);
    EXPECT_EQ(panel.compressed_size, 4u);
    EXPECT_EQ(panel.url_override, blob);
    // The release's chunks describe the old content, so they give way to one chunk covering the
    // whole blob: the mod's hash, its URL and the packed size 4.
    EXPECT_EQ(panel.cas_chunks, (std::vector<shared::CasChunk>{{std::string(64, 'c'), blob, 4}}));
    EXPECT_EQ(panel.lastUpdateFile, 5u);
    EXPECT_EQ(manifest.files[1], before.files[1]);  // a new file the release lists: the release wins
    EXPECT_EQ(manifest.files[3], before.files[3]);
    // Four release entries plus system/new.dat make five; an appended unlisted.dat would make six.
    ASSERT_EQ(manifest.files.size(), 5u);
    // The hash is lower-cased: the check compares it exactly and chunk names must be lower case.
    EXPECT_EQ(manifest.files[4].path, "system/new.dat");
    EXPECT_EQ(manifest.files[4].blake3, std::string(64, 'd'));
    EXPECT_EQ(manifest.files[4].cas_chunks[0].hash, std::string(64, 'd'));
    EXPECT_EQ(manifest.files[4].url_override, "https://cdn.example/n.zst");
}

TEST_F(ModsOverlayTest, ExcludedModsTakeNoPartAndClashesAreRefused) {
    // The two paths differ only in case, so they count as one file claimed by two mods.
    install({mod("first", {added("x.dat")}), mod("second", {added("X.DAT")})});
    shared::Manifest manifest;
    auto clash = build_mod_overlay(settings::ClientKind::Interlude, manifest, "http://b", {});
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "конфликт модов 'first' и 'second' для X.DAT");
    // With "second" excluded its claim on X.DAT is not looked at, and the same saved state gives
    // an overlay.
    auto without = build_mod_overlay(settings::ClientKind::Interlude, manifest, "http://b", {"second"});
    ASSERT_TRUE(without);
    EXPECT_EQ(*without, (std::vector<std::string>{"x.dat"}));
}

TEST_F(ModsOverlayTest, DisablingTakesOutModsThatLeftOrNoLongerFit) {
    const std::string vanilla(64, 'a');
    // Of the four, "left" is absent from the catalog, "changed" expects a hash of b's where the
    // release has a's, and "taken" adds c.dat, which the release now lists itself.
    install({mod("kept", {replacing("a.dat", vanilla), added("kept.new")}),
             mod("left", {added("left.new")}),
             mod("changed", {replacing("b.dat", std::string(64, 'b')), added("changed.new")}),
             mod("taken", {added("c.dat")})});
    for (const char* file : {"kept.new", "left.new", "changed.new", "c.dat"}) {
        vesnor::testing::write_file_text(game_ / file, "x");
    }
    const std::filesystem::path cache = *files::file_state_cache_path(settings::ClientKind::Interlude);
    vesnor::testing::write_file_text(cache, "{}");
    std::vector<ModCatalogEntry> catalog(3);
    catalog[0].id = "kept";
    catalog[1].id = "changed";
    catalog[2].id = "taken";
    const std::vector<shared::FileEntry> release = {release_entry("A.DAT", vanilla), release_entry("b.dat", vanilla),
                                            release_entry("c.dat", vanilla)};

    auto disabled = disable_mods(settings::ClientKind::Interlude, catalog, release, game_);
    ASSERT_TRUE(disabled) << disabled.error().message();
    // The ids come in the order in which the mods were installed.
    EXPECT_EQ(*disabled, (std::vector<std::string>{"left", "changed", "taken"}));
    const ModsState state = load_mods_state(settings::ClientKind::Interlude);
    ASSERT_EQ(state.active.size(), 1u);
    EXPECT_EQ(state.active[0].id, "kept");
    EXPECT_TRUE(std::filesystem::exists(game_ / "kept.new"));
    EXPECT_FALSE(std::filesystem::exists(game_ / "left.new"));
    EXPECT_FALSE(std::filesystem::exists(game_ / "changed.new"));
    EXPECT_FALSE(std::filesystem::exists(game_ / "c.dat"));  // the release's own file comes back with the check
    EXPECT_FALSE(std::filesystem::exists(cache));

    // Nothing more to disable: nothing written, the cache stays.
    vesnor::testing::write_file_text(cache, "{}");
    auto again = disable_mods(settings::ClientKind::Interlude, catalog, release, game_);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_TRUE(std::filesystem::exists(cache));
    // An empty catalog keeps no mod.
    EXPECT_EQ(*disable_mods(settings::ClientKind::Interlude, {}, release, game_), (std::vector<std::string>{"kept"}));
}

TEST_F(ModsOverlayTest, IntactFilesHoldTheModsContent) {
    // Only a.dat holds the bytes its hash was made from. The others fail in turn by content, by a
    // missing file and by a path that leaves the client folder; none of them makes the call fail.
    vesnor::testing::write_file_text(game_ / "a.dat", "mod a");
    vesnor::testing::write_file_text(game_ / "b.dat", "other");
    install({mod("hd", {replacing("a.dat", "", base::hash::blake3_hex("mod a")), replacing("B.dat", "", base::hash::blake3_hex("mod b")),
                        replacing("gone.dat", "", base::hash::blake3_hex("x")), replacing("../out.dat", "", "")})});
    EXPECT_EQ(find_intact_mod_files(settings::ClientKind::Interlude, "hd", game_), (std::set<std::string>{"a.dat"}));
    EXPECT_TRUE(find_intact_mod_files(settings::ClientKind::Interlude, "none", game_).empty());
}

TEST_F(ModsOverlayTest, PathsResolveOnlyInsideTheClientFolder) {
    // Resolving also creates the missing parent folders, so a caller can write to the returned
    // path at once. A backslash counts as a separator.
    auto made = resolve_client_path(game_, "data\\new/file.bin");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, game_ / "data/new/file.bin");
    EXPECT_TRUE(std::filesystem::is_directory(game_ / "data" / "new"));

    const std::filesystem::path outside = temp_.path() / "outside";
    std::filesystem::create_directories(outside);
    // A link inside the client folder that leads out of it passes a check of the path text alone,
    // so the real location has to be compared. The second case also shows that the check comes
    // before folders are made, or "deeper" would appear in the outside folder.
    std::filesystem::create_directory_symlink(outside, game_ / "link");
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"link/x.dll", "путь мода выходит за корень клиента"},
        {"link/deeper/x.dll", "путь мода выходит за корень клиента"},
        {"../x.dll", "путь выходит за корень клиента: ../x.dll"},
        {"C:x", "недопустимый относительный путь: C:x"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_client_path(game_, c.path);
        ASSERT_FALSE(resolved) << c.path;
        EXPECT_EQ(resolved.error().message(), c.error) << c.path;
    }
    // Nothing was made outside the client folder.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    auto no_root = resolve_client_path(temp_.path() / "missing", "a.dat");
    ASSERT_FALSE(no_root);
    // Only the start is compared, since the rest of the message is left open here.
    EXPECT_TRUE(no_root.error().message().starts_with("корень клиента: ")) << no_root.error().message();
}

}  // namespace
}  // namespace vesnor::mods::testing
