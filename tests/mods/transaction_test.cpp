// Installing and updating a mod through the whole transaction against a real
// server and client folder: what the folder, the mods folder and the page
// get, the refusals that change nothing, damaged blobs, the blob tasks' limit
// and their stop on the first failure, failing file operations and Cancel.

#include <gtest/gtest.h>

#include <future>

#include "support/faulty_file_ops.hpp"
#include "transaction_harness.hpp"
#include "mods/blob_worker.hpp"
#include "files/file_state_cache.hpp"

namespace vesnor::mods::testing {
namespace {

namespace fs = std::filesystem;

// Publishes mods on the fixture's server, installs them with install(), which returns "" or the
// failure text, and compares the client folder, the local mods folder and the UI events with what
// the case expects. A transaction checks the mod against the release, the installed mods and the
// disk, stages the blobs, writes the journal, swaps the files and records the state. Installs
// leave state and stored blobs behind, so tests that loop over cases delete those folders between
// rounds. HeldBlobsTest runs the install on a second thread to watch downloads in flight. kRelease
// is the vanilla content most tests start from.
const std::map<std::string, std::string> kRelease = {
    {"system/a.dat", "vanilla a"}, {"system/b.ini", "vanilla b"}, {"data/c.dat", "vanilla c"}};

// Puts only the release in place; each test publishes its own mods, since they differ in revision,
// files or titles.
class ModTransactionTest : public TransactionFixture {
protected:
    ModTransactionTest() { install_release(kRelease); }

    // "hd": replaces system/a.dat and adds system/hd.new, at `revision`.
    BuiltMods publish_hd(const std::string& revision, std::vector<ModSpec> others = {}) {
        ModsSpec spec;
        spec.mods = {sample_mod("hd", revision, "system/a.dat", "vanilla a", "system/hd.new")};
        for (ModSpec& other : others) spec.mods.push_back(std::move(other));
        return publish(spec);
    }

    // Repeats the texts sample_mod gives its files: revision 1 yields "hd 1 content of
    // system/a.dat" for the replaced file and "hd 1 new file" for system/hd.new.
    std::string hd_content(const std::string& revision, const std::string& path) const {
        return "hd " + revision + (path == "system/hd.new" ? " new file" : " content of " + path);
    }

    // Leaves the installed-mods state out, because in RefusalsChangeNothing it may rightly list
    // the mod that was installed first.
    void expect_untouched() {
        for (const auto& [path, content] : kRelease) EXPECT_EQ(read(path), content) << path;
        EXPECT_FALSE(fs::exists(game_ / "system/hd.new"));
        EXPECT_TRUE(swap_names().empty());
        EXPECT_FALSE(fs::exists(local_mods() / "mods_transaction_interlude.json"));
    }
};

TEST_F(ModTransactionTest, InstallPutsTheModInPlaceAndRecordsIt) {
    const BuiltMods built = publish_hd("1");
    const fs::path cache = *files::file_state_cache_path(settings::ClientKind::Interlude);
    // Planted so that its absence after the install shows the cache was dropped; file states
    // remembered from before the swap would no longer fit the folder.
    vesnor::testing::write_file_text(cache, "{}");

    ASSERT_EQ(install("hd"), "");

    EXPECT_EQ(read("system/a.dat"), hd_content("1", "system/a.dat"));
    EXPECT_EQ(read("system/hd.new"), hd_content("1", "system/hd.new"));
    EXPECT_EQ(read("system/b.ini"), "vanilla b");
    EXPECT_TRUE(swap_names().empty());
    EXPECT_FALSE(fs::exists(local_mods() / "mods_transaction_interlude.json"));
    // The staging folder of the revision is temporary and must go, while the compressed blobs
    // checked below stay in the store for later installs.
    EXPECT_FALSE(fs::exists(local_mods() / "staging" / "interlude" / "hd" / "1"));
    EXPECT_FALSE(fs::exists(cache));
    const ModsState state = load_mods_state(settings::ClientKind::Interlude);
    ASSERT_EQ(state.active.size(), 1u);
    EXPECT_EQ(state.active[0].id, "hd");
    EXPECT_EQ(state.active[0].revision, "1");
    EXPECT_EQ(state.active[0].manifest, built.manifests.at("hd"));
    for (const ModFileOverride& file : built.manifests.at("hd").files) {
        // Blobs are filed under the first two characters of their hash, then under the full hash.
        EXPECT_TRUE(fs::exists(local_mods() / "cas" / "interlude" / file.mod_hash.substr(0, 2) /
                               (file.mod_hash + ".zst")))
            << file.relative_path;
    }

    // Two staging reports (80 at the end), then the new view.
    const std::vector<controller::UiEvent> events = take_events();
    ASSERT_EQ(events.size(), 3u);
    float highest = 0;
    // The highest value is collected, so the check does not depend on which of the two files
    // reports last.
    for (int i = 0; i < 2; ++i) {
        const auto* progress = std::get_if<controller::ui::ModProgress>(&events[i]);
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->mod_id, "hd");
        highest = std::max(highest, progress->percent);
    }
    EXPECT_FLOAT_EQ(highest, 80.0f);
    const auto* snapshot = std::get_if<controller::ui::ModsSnapshot>(&events[2]);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->view["state"]["active"][0]["id"], "hd");
}

TEST_F(ModTransactionTest, UpdateReplacesThePreviousRevision) {
    publish_hd("1");
    ASSERT_EQ(install("hd"), "");
    // From here on the disk holds revision 1 and not vanilla. The update must accept those files
    // as its own, although a first install would refuse them as changed or already taken.
    publish_hd("2");
    ASSERT_EQ(install("hd"), "");
    EXPECT_EQ(read("system/a.dat"), hd_content("2", "system/a.dat"));
    EXPECT_EQ(read("system/hd.new"), hd_content("2", "system/hd.new"));
    const ModsState state = load_mods_state(settings::ClientKind::Interlude);
    // The entry is replaced, so an update must not leave two records of hd.
    ASSERT_EQ(state.active.size(), 1u);
    EXPECT_EQ(state.active[0].revision, "2");
}

TEST_F(ModTransactionTest, UpdateDeletesTheFilesTheNewRevisionNoLongerAdds) {
    ModSpec first = sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new");
    // std::nullopt means there is no vanilla file at that path, so the mod adds it. Revision 2 has
    // neither this file nor the next one.
    first.files.push_back(ModFileSpec{"system/old.new", "hd 1 old file", std::nullopt});
    first.files.push_back(ModFileSpec{"data/taken.dat", "hd 1 taken file", std::nullopt});
    ModsSpec spec;
    spec.mods = {first};
    publish(spec);
    ASSERT_EQ(install("hd"), "");
    ASSERT_EQ(read("system/old.new"), "hd 1 old file");
    // The release has since taken one of the mod's paths for a file of its own.
    std::map<std::string, std::string> release = kRelease;
    release["data/taken.dat"] = "release's own";
    // Writes the release's text over the mod's file and makes the path part of the release, so
    // data/taken.dat is no longer the mod's to delete.
    install_release(release);

    publish_hd("2");
    ASSERT_EQ(install("hd"), "");

    // The two dropped files part ways here: only the path that the release does not claim is
    // deleted.
    EXPECT_FALSE(fs::exists(game_ / "system/old.new"));
    EXPECT_EQ(read("data/taken.dat"), "release's own");
    EXPECT_EQ(read("system/a.dat"), hd_content("2", "system/a.dat"));
    EXPECT_EQ(read("system/hd.new"), hd_content("2", "system/hd.new"));
    for (const auto& [path, content] : kRelease) {
        if (path != "system/a.dat") {
            EXPECT_EQ(read(path), content) << path;
        }
    }
    EXPECT_TRUE(swap_names().empty());
    EXPECT_FALSE(fs::exists(local_mods() / "mods_transaction_interlude.json"));
    const ModsState state = load_mods_state(settings::ClientKind::Interlude);
    ASSERT_EQ(state.active.size(), 1u);
    EXPECT_EQ(state.active[0].revision, "2");
}

TEST_F(ModTransactionTest, AReleaseWithOnlySha256StillLetsTheUpdateThrough) {
    // The previous revision's hash is a BLAKE3 whatever the release uses.
    publish_hd("1");
    ASSERT_EQ(install("hd"), "");
    publish_hd("2");
    // Calls the transaction directly because install() always passes the fixture's own release
    // manifest, and this test has to alter both manifests first.
    base::rt::Task<std::string> task = runtime_.spawn([&]() -> std::string {
        auto fetched = fetch_mod_manifest(server_.base_url(), config_, settings::ClientKind::Interlude, "hd");
        if (!fetched) return fetched.error().chain();
        shared::Manifest release = release_manifest();
        for (shared::FileEntry& entry : release.files) {
            // at() throws for an unknown path, so this relies on the release on disk being exactly
            // kRelease.
            entry.sha256 = base::hash::sha256_hex(kRelease.at(entry.path));
            entry.blake3.reset();
        }
        // The mod was built against the SHA-256 of the release file.
        fetched->manifest.files[0].base_vanilla_hash = base::hash::sha256_hex("vanilla a");
        // The file on disk is still the one from revision 1, so two kinds of hash meet in one run:
        // SHA-256 for the release and BLAKE3 for the installed mod.
        base::Status done = run_mod_transaction(*fetched, "hd", release, env());
        return done ? "" : done.error().chain();
    });
    EXPECT_EQ(*task.join(), "");
    EXPECT_EQ(read("system/a.dat"), hd_content("2", "system/a.dat"));
}

TEST_F(ModTransactionTest, RefusalsChangeNothing) {
    // Each of these mods clashes with hd in one way only: a shared file, a group or a title.
    // Otherwise a case could be refused for a reason other than the one it names.
    ModSpec owner = sample_mod("owner", "1", "system/b.ini", "vanilla b", "system/owner.new");
    ModSpec grouped = sample_mod("grouped", "1", "data/c.dat", "vanilla c", "data/grouped.new");
    // Compared with "SKINS" below, so the groups match only once blanks are trimmed and case is
    // folded.
    grouped.exclusive_group = " Skins ";
    ModSpec purpose = sample_mod("purpose", "1", "data/c.dat", "vanilla c", "data/purpose.new");
    // Shares the pair (chat, window) with "New chat window", which is enough to count as the same
    // purpose.
    purpose.title.en = "Chat window skin";

    struct Case {
        const char* name;
        std::function<void(std::vector<ModSpec>&, ModSpec& hd)> arrange;
        std::string installed_first;  // installed before "hd" is tried
        std::string error;
    };
    const std::vector<Case> cases = {
        {"file owned by another mod",
         [&](std::vector<ModSpec>& others, ModSpec& hd) {
             others.push_back(owner);
             // Written with capitals and a backslash, yet it must meet the owner's system/b.ini.
             // The error quotes the path as the mod wrote it.
             hd.files.push_back(ModFileSpec{"SYSTEM\\b.ini", "x", "vanilla b"});
         },
         "owner", "конфликт файлов с другими модами: SYSTEM\\b.ini (owner)"},
        {"same exclusive group",
         [&](std::vector<ModSpec>& others, ModSpec& hd) {
             others.push_back(grouped);
             hd.exclusive_group = "SKINS";
         },
         "grouped", "мод 'hd' несовместим с установленным модом 'grouped'"},
        {"same purpose",
         [&](std::vector<ModSpec>& others, ModSpec& hd) {
             others.push_back(purpose);
             hd.title.en = "New chat window";
         },
         "purpose", "мод 'hd' совпадает по назначению с установленным модом 'purpose'"},
        {"new file the release has",
         [](std::vector<ModSpec>&, ModSpec& hd) { hd.files[1].path = "data/c.dat"; }, "",
         "новый файл мода уже занят vanilla-версией: data/c.dat"},
        {"replaced file the release lacks",
         [](std::vector<ModSpec>&, ModSpec& hd) { hd.files[0].path = "system/z.dat"; }, "",
         "нет vanilla-файла system/z.dat"},
        {"built against another version",
         [](std::vector<ModSpec>&, ModSpec& hd) { hd.files[0].vanilla_content = "vanilla a, older"; }, "",
         "мод несовместим с текущей версией: system/a.dat"},
    };
    for (const Case& c : cases) {
        // Both the local mods folder and the served folder go, so no state, blob or published mod
        // of an earlier case reaches this one.
        fs::remove_all(local_mods());
        fs::remove_all(root_);
        ModSpec hd = sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new");
        std::vector<ModSpec> others;
        c.arrange(others, hd);
        ModsSpec spec;
        spec.mods = others;
        spec.mods.push_back(hd);
        publish(spec);
        if (!c.installed_first.empty()) {
            ASSERT_EQ(install(c.installed_first), "") << c.name;
            // Restores vanilla files while the state still lists the first mod. The refusal must
            // then come from the state and not from the disk, and expect_untouched can compare
            // with kRelease.
            fs::remove_all(game_);
            install_release(kRelease);
        }
        EXPECT_EQ(install("hd"), c.error) << c.name;
        expect_untouched();
    }
}

TEST_F(ModTransactionTest, TheFilesOnDiskMustBeTheOnesTheModExpects) {
    publish_hd("1");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    // The release and the mod agree in every case here; only the disk differs. A folder at the
    // path counts as a missing file, and a file at the place of a new one is refused because no
    // installed revision of hd accounts for it.
    const std::vector<Case> cases = {
        {"replaced file missing", [&] { fs::remove(game_ / "system/a.dat"); },
         "system/a.dat отсутствует; сначала выполните проверку клиента"},
        {"replaced path is a folder",
         [&] {
             fs::remove(game_ / "system/a.dat");
             fs::create_directories(game_ / "system/a.dat");
         },
         "system/a.dat отсутствует; сначала выполните проверку клиента"},
        {"replaced file changed", [&] { vesnor::testing::write_file_text(game_ / "system/a.dat", "edited"); },
         "system/a.dat отличается от vanilla; сначала выполните проверку клиента"},
        {"new file's place taken", [&] { vesnor::testing::write_file_text(game_ / "system/hd.new", "mine"); },
         "system/hd.new уже существует и не принадлежит обновляемому моду"},
    };
    for (const Case& c : cases) {
        // Rebuilds the folder, since each arrangement spoils it for the next. The local mods
        // folder can stay, because none of these installs gets as far as a state or a journal.
        fs::remove_all(game_);
        install_release(kRelease);
        c.arrange();
        EXPECT_EQ(install("hd"), c.error) << c.name;
        EXPECT_FALSE(fs::exists(local_mods() / "mods_transaction_interlude.json")) << c.name;
        EXPECT_TRUE(load_mods_state(settings::ClientKind::Interlude).active.empty()) << c.name;
    }
}

TEST_F(ModTransactionTest, DamagedBlobsAreFetchedAgainOrRefused) {
    const BuiltMods built = publish_hd("1");
    const ModFileOverride& file = built.manifests.at("hd").files[0];
    // Named by the hash in the manifest, so the path is known before anything has been downloaded.
    const fs::path stored = local_mods() / "cas" / "interlude" / file.mod_hash.substr(0, 2) / (file.mod_hash + ".zst");
    const std::string blob_route = "/" + built.blob_paths.at("system/a.dat");

    // A damaged stored blob is deleted and downloaded again.
    vesnor::testing::write_file_text(stored, "damaged");
    ASSERT_EQ(install("hd"), "");
    EXPECT_EQ(server_.request_count(blob_route), 1u);
    // The store keeps the blob compressed, exactly as served.
    EXPECT_EQ(vesnor::testing::read_file_text(stored), vesnor::testing::read_file_text(root_ / blob_route.substr(1)));

    // A good stored blob costs no request.
    fs::remove_all(game_);
    install_release(kRelease);
    // Together with the fresh client folder, an empty state turns the next call into a first
    // install again. Only the blob store is carried over, so an unchanged request count shows it
    // was used.
    ASSERT_TRUE(save_mods_state(settings::ClientKind::Interlude, ModsState{1, settings::ClientKind::Interlude, {}}));
    ASSERT_EQ(install("hd"), "");
    EXPECT_EQ(server_.request_count(blob_route), 1u);

    // Served bytes that are not the file: refused, nothing stored, nothing swapped.
    struct Case {
        const char* name;
        testsupport::HttpReply reply;
        std::string error;
    };
    std::string flipped = vesnor::testing::read_file_text(root_ / blob_route.substr(1));
    flipped[flipped.size() - 2] ^= 0x55;
    // One byte longer than recorded, 29 instead of 28, so decoding has to stop at the size limit.
    const std::string bigger = release::zstd_compress(hd_content("1", "system/a.dat") + "!");
    std::string same_size = hd_content("1", "system/a.dat");
    // Turns the last "t" into "T". The length is still 28 bytes, so only the hash can tell the
    // difference.
    same_size.back() ^= 0x20;
    const std::vector<Case> cases = {
        {"not found", testsupport::body_reply("", 404),
         "system/a.dat: HTTP status 404 Not Found for url (" + server_.url(blob_route) + ")"},
        {"another file's bytes", testsupport::body_reply(bigger), "повреждён файл мода: system/a.dat"},
        {"the right size, other content", testsupport::body_reply(release::zstd_compress(same_size)),
         "повреждён файл мода: system/a.dat"},
        {"cut inside the frame", testsupport::body_reply(flipped.substr(0, flipped.size() / 2)),
         "распаковка system/a.dat: incomplete frame"},
    };
    for (const Case& c : cases) {
        // Deletes the good stored blob too; otherwise the install would use it and never ask for
        // the spoiled answer.
        fs::remove_all(local_mods());
        fs::remove_all(game_);
        install_release(kRelease);
        server_.serve(blob_route, c.reply);
        EXPECT_EQ(install("hd"), c.error) << c.name;
        expect_untouched();
        // A refused blob must not stay under the good hash, where a later install would look for
        // it.
        EXPECT_FALSE(fs::exists(stored)) << c.name;
    }
}

// A mod of ten new files whose blobs the server holds until the test lets
// them go, installed on a thread of its own. Without a read time-out a held
// download ends only when it is let go or its task is stopped.
class HeldBlobsTest : public ModTransactionTest {
protected:
    // Publishes the mod normally, then replaces the answer for each blob with the same bytes
    // marked as held. The manifest is still answered at once, so the install runs up to its
    // downloads and waits there.
    HeldBlobsTest() {
        ModSpec mod;
        mod.id = "many";
        mod.title.en = "many files";
        for (int i = 0; i < 10; ++i) {
            const std::string path = "data/f" + std::to_string(i) + ".bin";
            mod.files.push_back(ModFileSpec{path, "content " + std::to_string(i), std::nullopt});
        }
        ModsSpec spec;
        spec.mods = {mod};
        const BuiltMods built = publish(spec);
        for (const auto& [path, blob] : built.blob_paths) {
            routes_.push_back("/" + blob);
            files_.push_back(path);
            testsupport::HttpReply held = testsupport::body_reply(vesnor::testing::read_file_text(root_ / blob));
            held.hold = true;
            server_.serve("/" + blob, held);
        }
        // Has to be set before the thread starts, because install() reads config_ from that
        // thread.
        config_.network.read_timeout_sec = 0;
        // The last step on purpose: routes, held answers and configuration must all be ready when
        // the install begins.
        installing_ = std::async(std::launch::async, [this] { return install("many"); });
    }
    // A future from std::async blocks in its destructor until the thread ends, so a download still
    // held would hang the test.
    ~HeldBlobsTest() override {
        // Whatever a failed expectation left waiting ends here.
        for (const std::string& route : routes_) server_.serve(route, testsupport::body_reply("", 404));
        // valid() is false once a test has taken the result, which skips the loop. Otherwise
        // letting go is repeated every 100 ms, because a request may arrive at the held stage
        // after the previous round.
        while (installing_.valid() && installing_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            server_.let_go(routes_.size(), 404);
        }
    }

    // Held answers go on, and later requests are no longer held.
    void let_all_go() {
        // The normal answers come back first. In the opposite order, a task freed by let_go could
        // start the next download while its route was still held.
        testsupport::serve_folder(server_, root_);
        server_.let_go(routes_.size());
    }

    // Counts requests that reached the server, whether or not they have been answered.
    std::size_t blob_requests() const {
        std::size_t count = 0;
        for (const std::string& route : routes_) count += server_.request_count(route);
        return count;
    }

    std::vector<std::string> routes_;
    std::vector<std::string> files_;
    std::future<std::string> installing_;
};

// An upper limit for things that must happen; the waits return as soon as they do. Things that
// must not happen are given a few hundred milliseconds instead.
constexpr auto kArrival = std::chrono::seconds(30);

TEST_F(HeldBlobsTest, AtMostFourBlobTasksWorkAtOnce) {
    ASSERT_TRUE(server_.wait_for_held(4, kArrival));
    // Nothing else may start while the four hold their permits.
    EXPECT_FALSE(server_.wait_for_held(5, std::chrono::milliseconds(500)));
    EXPECT_EQ(blob_requests(), 4u);
    // Each finished file lets exactly one more start.
    server_.let_go(1);
    // The number is a running total: the first four plus the one that took the freed place make
    // five, although only four are waiting.
    ASSERT_TRUE(server_.wait_for_held(5, kArrival));
    EXPECT_FALSE(server_.wait_for_held(6, std::chrono::milliseconds(300)));
    let_all_go();
    ASSERT_EQ(installing_.wait_for(kArrival), std::future_status::ready);
    EXPECT_EQ(installing_.get(), "");
    // One request for each of the ten files, so none was fetched twice.
    EXPECT_EQ(blob_requests(), 10u);
}

TEST_F(HeldBlobsTest, TheFirstFailureStopsTheOtherBlobTasks) {
    ASSERT_TRUE(server_.wait_for_held(4, kArrival));
    server_.let_go(1, 404);
    // The three other downloads are never answered: the install can only end
    // by stopping them.
    ASSERT_EQ(installing_.wait_for(kArrival), std::future_status::ready) << "the other blob tasks ran on";
    const std::string error = installing_.get();
    // Which of the ten files fails depends on scheduling, so only the part of the message after
    // the path is compared.
    EXPECT_NE(error.find(": HTTP status 404 Not Found for url ("), std::string::npos) << error;
    for (const std::string& path : files_) EXPECT_FALSE(fs::exists(game_ / path)) << path;
    // Staging failed, so the transaction never got to the journal, and recovery has nothing to
    // undo.
    EXPECT_FALSE(fs::exists(local_mods() / "mods_transaction_interlude.json"));
}

TEST_F(ModTransactionTest, DecodingStopsPastTheRecordedSize) {
    // Two frames in a row are decoded as one text. Together they hold 3 + 3 = 6 bytes, which also
    // shows that a size equal to the limit is accepted.
    const std::string twice = release::zstd_compress("abc") + release::zstd_compress("def");
    auto both = decode_zstd_limited(twice, 6, "x");
    ASSERT_TRUE(both);
    EXPECT_EQ(**both, "abcdef");
    auto over = decode_zstd_limited(release::zstd_compress(std::string(1 << 20, 'z')), 1000, "x");
    // Too much data is not a decoding error: the result succeeds but holds an empty optional,
    // which the caller can report as a damaged file. Here 1 MiB meets a limit of 1000 bytes.
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->has_value());
}

TEST_F(ModTransactionTest, AFileHeldOpenStopsTheSwapAndKeepsTheJournal) {
    publish_hd("1");
    // Renames and deletes of the install: journal save (3: delete backup, rename
    // next in, delete backup), then per file: delete next, delete backup,
    // target -> backup (6), next -> target (7).
    struct Case {
        const char* name;
        std::size_t failing;
        std::string a_dat;
    };
    // At 6 the old file has not moved yet. At 7 it already lies under its backup name, so finding
    // "vanilla a" at the target shows that the failed swap moved it back.
    const std::vector<Case> cases = {
        {"moving the old file aside", 6, "vanilla a"},
        {"moving the new file in", 7, "vanilla a"},
    };
    for (const Case& c : cases) {
        fs::remove_all(local_mods());
        fs::remove_all(game_);
        install_release(kRelease);
        // A new object for each case, so that the count of operations starts again from one.
        testsupport::FaultyFileOps ops;
        ops.fail_at(c.failing, "The process cannot access the file because it is being used by another process. "
                               "(os error 32)");
        EXPECT_EQ(install("hd", &ops),
                  "The process cannot access the file because it is being used by another process. (os error 32)")
            << c.name;
        EXPECT_EQ(read("system/a.dat"), c.a_dat) << c.name;
        // Kept even though the file is back in place, since a failure after the journal is left to
        // recovery. The mod is not in the state either, as it is recorded only after the swaps.
        EXPECT_TRUE(fs::exists(local_mods() / "mods_transaction_interlude.json")) << c.name;
        EXPECT_TRUE(load_mods_state(settings::ClientKind::Interlude).active.empty()) << c.name;
    }
}

TEST_F(ModTransactionTest, CancelIsHonouredUpToTheJournal) {
    publish_hd("1");
    // Set before the install starts. The manifest fetch is not given the flag, so the message
    // comes from the transaction itself and lacks the "fetch: " prefix.
    cancel_.set();
    EXPECT_EQ(install("hd"), "Операция отменена");
    expect_untouched();
}

TEST_F(ModTransactionTest, AnUnsafeRevisionNamesAHashedStagingFolder) {
    ModsSpec spec;
    spec.mods = {sample_mod("hd", "../../x", "system/a.dat", "vanilla a", "system/hd.new")};
    publish(spec);
    // The revision comes from the manifest and names a folder, so text that could lead elsewhere
    // is replaced by a hash of itself, while a plain one such as v1.2 stays readable.
    EXPECT_EQ(revision_folder_name("../../x"), "r-" + base::hash::blake3_hex("../../x"));
    EXPECT_EQ(revision_folder_name("v1.2"), "v1.2");
    // Covers empty and dot names, both separators, a drive colon, a trailing dot or blank, which
    // Windows drops from names, and a control character.
    for (const char* unsafe : {"", ".", "..", "a/b", "a\\b", "c:", "a.", "a ", "a\x01"}) {
        EXPECT_TRUE(revision_folder_name(unsafe).starts_with("r-")) << unsafe;
    }
    ASSERT_EQ(install("hd"), "");
    // Used unchanged, staging/interlude/hd/../../x would end up here.
    EXPECT_FALSE(fs::exists(local_mods() / "staging" / "x"));
    EXPECT_FALSE(fs::exists(local_mods() / "x"));
    // Only the folder name is hashed; the revision keeps its own text in the mod's content.
    EXPECT_EQ(read("system/a.dat"), hd_content("../../x", "system/a.dat"));
}

TEST_F(ModTransactionTest, SwapNamesReplaceTheLastExtension) {
    // Only the last extension is exchanged, so x.tar.gz keeps its .tar. A name without one gets
    // the new extension added, and .hidden counts as such a name because its only dot is the first
    // character.
    EXPECT_EQ(swap_name("system/Engine.dll", "mod-next"), fs::path("system/Engine.mod-next"));
    EXPECT_EQ(swap_name("x.tar.gz", "mod-backup"), fs::path("x.tar.mod-backup"));
    EXPECT_EQ(swap_name("README", "mod-next"), fs::path("README.mod-next"));
    EXPECT_EQ(swap_name(".hidden", "mod-next"), fs::path(".hidden.mod-next"));
}

TEST_F(ModTransactionTest, ALinkAtTheNextNameIsReplacedNotWrittenThrough) {
    publish_hd("1");
    const fs::path victim = temp_.path() / "victim.txt";
    vesnor::testing::write_file_text(victim, "keep me");
    // Sits exactly at the swap name of system/a.dat. Deleting that name before writing removes the
    // link itself; opening it for writing would follow the link and overwrite the victim.
    fs::create_symlink(victim, game_ / "system" / "a.mod-next");
    ASSERT_EQ(install("hd"), "");
    EXPECT_EQ(vesnor::testing::read_file_text(victim), "keep me");
    EXPECT_EQ(read("system/a.dat"), hd_content("1", "system/a.dat"));
}

}  // namespace
}  // namespace vesnor::mods::testing
