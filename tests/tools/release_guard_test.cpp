// What the release tool checks and holds around a publication: the key the
// site is signed with, one publication at a time, the arguments before any
// work, folders kept apart, the bits of what it publishes, and the leftovers
// of a stopped publication.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "files/signature.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder_lock.hpp"
#include "release/publish.hpp"
#include "shared/manifest_v2.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "tools/release_tool.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

// Each test gets a fresh fixture, so it starts with its own temporary folder, a small two-file
// game, a new signing key and no out_ folder yet. Tests build a command line with args(), run the
// tool on it, then read the result back through pointer().
class ReleaseGuard : public ::testing::Test {
protected:
    ReleaseGuard() {
        dir_.write("game/system/a.dat", "alpha");
        dir_.write("game/data/b.bin", "bravo");
        key_ = testsupport::write_new_key_file(key_file_);
    }

    // An empty `files` means the fixture's own game folder. `extra` goes after the fixed options,
    // so their positions stay the same whatever a test adds.
    std::vector<std::string> args(const std::string& version, std::vector<std::string> extra = {},
                                  const fs::path& files = {}) const {
        // Tests overwrite values by index: 3 is the --out folder, 7 the key file, 9 the version.
        // Putting a new option before these would make them change the wrong argument.
        std::vector<std::string> out = {"--files",    (files.empty() ? game_ : files).string(),
                                        "--out",      out_.string(),
                                        "--base-url", "http://127.0.0.1:1/up",
                                        "--key",      key_file_.string(),
                                        "--version",  version};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    // args() passes no --edition, and the tests find the pointer of such a release under
    // interlude.
    fs::path pointer_file() const { return out_ / "game/interlude/current.json"; }
    std::string pointer() const { return read_file_text(pointer_file()); }
    std::string pointer_version() const { return shared::parse_release_pointer(pointer())->manifest_version; }

    // Members are initialised in the order they are declared, so dir_ must stay first: the three
    // paths below are built from it. key_ is filled last, in the constructor body, once key_file_
    // is known.
    TempDir dir_;
    fs::path game_ = dir_.path() / "game";
    fs::path out_ = dir_.path() / "out";
    fs::path key_file_ = dir_.path() / "release.key";
    testsupport::Ed25519TestKey key_;
};

// Rebuilds the signed text from the parsed fields and checks the pointer's own signature against
// `public_key`, given as hex. A pointer that does not parse also gives false, so a false result
// alone does not prove that another key signed it.
bool verifies_with(const std::string& pointer_json, const std::string& public_key) {
    auto pointer = shared::parse_release_pointer(pointer_json);
    if (!pointer) return false;
    const std::string text = shared::release_pointer_signed_text(*pointer);
    return files::verify_ed25519_signature(std::string_view(text), pointer->sig, public_key).ok();
}

// A valid key that did not sign the site is refused, naming the pointer and
// the key given; --rotate-key signs the site over on purpose.
TEST_F(ReleaseGuard, AnotherKeySignsTheSiteOnlyWhenTheKeyChangesOnPurpose) {
    ASSERT_TRUE(succeeded(run_tool(args("1.0.0"))));
    const std::string published = pointer();
    const fs::path second_file = dir_.path() / "release-2.key";
    const testsupport::Ed25519TestKey second = testsupport::write_new_key_file(second_file);
    std::vector<std::string> with_second = args("1.0.1");
    with_second[7] = second_file.string();
    // The content changes with the version, so 1.0.1 would be a real new release and an untouched
    // pointer means that nothing was published.
    dir_.write("game/system/a.dat", "alpha 1.0.1");

    auto refused = run_tool(with_second);
    EXPECT_EQ(refused.exit_code(), 1);
    // The refusal must name both the conflict, with the pointer, key file and public key, and the
    // option that resolves it.
    for (const std::string& text : {pointer_file().string() + " is signed with another key than --key " +
                                        second_file.string() + " (public key " + second.public_key_hex() + ")",
                                    std::string("--rotate-key")}) {
        EXPECT_NE(refused.err.find(text), std::string::npos) << refused.err;
    }
    EXPECT_EQ(pointer(), published);

    // The option becomes the last argument, which is why pop_back() below takes off just this one
    // and leaves the second key in place.
    with_second.push_back("--rotate-key");
    auto rotated = run_tool(with_second);
    ASSERT_TRUE(succeeded(rotated)) << rotated.err;
    // The positive check comes first: it shows that the pointer parses, so the false result on the
    // next line can only come from the signature.
    EXPECT_TRUE(verifies_with(pointer(), second.public_key_hex()));
    EXPECT_FALSE(verifies_with(pointer(), key_.public_key_hex()));

    // From then on the new key is the site's; the old one is the other key.
    with_second.pop_back();
    with_second[9] = "1.0.2";
    EXPECT_TRUE(succeeded(run_tool(with_second)));
    // 1.0.3 is higher than the published 1.0.2, so the version gives no reason to refuse and the
    // old key is the only thing wrong.
    auto old_key = run_tool(args("1.0.3"));
    EXPECT_EQ(old_key.exit_code(), 1);
    EXPECT_NE(old_key.err.find("public key " + key_.public_key_hex()), std::string::npos) << old_key.err;
}

// While a publication holds the site, another one stops at once and writes nothing.
TEST_F(ReleaseGuard, ASecondPublishStopsWhileOneRuns) {
    ASSERT_TRUE(succeeded(run_tool(args("1.0.0"))));
    const std::string published = pointer();
    // The test itself takes the folder's lock, standing in for a running publication without any
    // timing. Both levels of the result must be set before release() can be called through them.
    auto held = platform::try_lock_folder(out_);
    ASSERT_TRUE(held && *held);
    // New content and a higher version make this a release that would otherwise go through. The
    // same arguments succeed after the release below, so the lock alone stopped the first run.
    dir_.write("game/system/a.dat", "alpha 2");
    auto run = run_tool(args("2.0.0"));
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_NE(run.err.find("another publish is running on " + out_.string()), std::string::npos) << run.err;
    EXPECT_EQ(pointer(), published);
    (*held)->release();
    EXPECT_TRUE(succeeded(run_tool(args("2.0.0"))));
}

// `size` bytes that compress badly, different for each seed.
std::string noise(std::size_t size, std::uint64_t seed) {
    // The generator's output is fixed by its seed, so the same size and seed give the same bytes
    // in every run.
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    // Fills whole 8-byte groups only; a remainder stays zero, so a size of 20 gives 16 random
    // bytes and 4 zeros. Writing the test as i + 8 <= size avoids the wrap that size - 8 would
    // have for sizes under 8.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(out.data() + i, &value, 8);
    }
    return out;
}

// Two publications started together: the pointer never ends on the older
// version once the newer succeeded, and two different releases of one version
// never both succeed. A new blob of a few MiB in every release keeps each
// publication busy between its version check and its pointer.
TEST_F(ReleaseGuard, TwoPublishesAtOnceKeepTheVersionGuards) {
    dir_.write("other/system/a.dat", "alpha, another build");
    // Versions rise through the rounds: round 1 uses 2.0, 3.0 and 3.1, round 2 uses 4.0, 5.0 and
    // 5.1. Everything in a round is above what earlier rounds published, so only the two runs of a
    // pair compete.
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        const std::string older = fmt::format("{}.0", 2 * round);
        const std::string newer = fmt::format("{}.0", 2 * round + 1);
        // Seeds 2 * round and 2 * round + 1 never repeat between rounds or folders, so each 24 MiB
        // file is new content that has to be processed again.
        dir_.write("game/data/big.bin", noise(24 << 20, 2 * round));
        dir_.write("other/data/big.bin", noise(24 << 20, 2 * round + 1));
        // Each thread writes only its own result, and both are read after the joins, so they need
        // no lock. `first` belongs to the newer version, although either run may win.
        testing::ChildResult first;
        testing::ChildResult second;
        std::thread newer_run([&] { first = run_tool(args(newer)); });
        std::thread older_run([&] { second = run_tool(args(older)); });
        newer_run.join();
        older_run.join();
        // The newer run may itself be turned away while the older one holds the site, so its
        // failure is accepted. Once it succeeds, the pointer must show it, whether the older run
        // came before or after.
        if (succeeded(first)) {
            EXPECT_EQ(pointer_version(), newer) << second.err;
        }

        // Same version, different content: one run releases game, the other releases other, whose
        // a.dat and big.bin differ and which has no b.bin.
        const std::string same = fmt::format("{}.1", 2 * round + 1);
        testing::ChildResult one;
        testing::ChildResult other;
        std::thread one_run([&] { one = run_tool(args(same)); });
        std::thread other_run([&] { other = run_tool(args(same, {}, dir_.path() / "other")); });
        one_run.join();
        other_run.join();
        // Together the two checks demand exactly one winner: two successes would give one version
        // two contents, and two failures would mean the runs blocked each other.
        EXPECT_FALSE(succeeded(one) && succeeded(other));
        EXPECT_TRUE(succeeded(one) || succeeded(other)) << one.err << other.err;
    }
}

// Every bad argument stops the tool before it reads a file or writes one.
TEST_F(ReleaseGuard, EveryArgumentIsCheckedBeforeAnyWork) {
    dir_.write("blocker", "a file where a folder would go");
    // `says` is a part of the expected message, not all of it. In the 64-bit case the second
    // number is 2^64, one more than an unsigned 64-bit integer can hold.
    struct Case {
        const char* name;
        std::string option;
        std::string value;
        std::string says;
    } cases[] = {
        {"empty version", "--version", "", "--version \"\": a version is numbers joined by dots"},
        {"a word", "--version", "banana", "--version \"banana\": a version is numbers joined by dots"},
        {"a path", "--version", "1.0/../x", "--version \"1.0/../x\": a version is numbers joined by dots"},
        {"an empty part", "--version", "1..0", "a version is numbers joined by dots"},
        {"a sign", "--version", "+1.0", "a version is numbers joined by dots"},
        {"past 64 bits", "--version", "1.18446744073709551616", "a version is numbers joined by dots"},
        {"a blank", "--base-url", "http://h/up date", "--base-url http://h/up date: an address holds no blank"},
        {"a query", "--base-url", "http://h/up?x=1", "--base-url http://h/up?x=1: the files' addresses are built"},
        {"a fragment", "--base-url", "http://h/up#top", "may hold no query (?) or fragment (#)"},
        {"unwritable --out", "--out", (dir_.path() / "blocker/out").string(),
         "--out " + (dir_.path() / "blocker/out").string() + ": cannot create the folder: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> run_args = args("1.0.0");
        // Finds the option by name and replaces the argument after it, so every case differs from
        // a valid command line in one value. The i + 1 bound keeps that write inside the vector.
        for (std::size_t i = 0; i + 1 < run_args.size(); ++i) {
            if (run_args[i] == c.option) run_args[i + 1] = c.value;
        }
        auto run = run_tool(run_args);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The fixture never creates out_, so its absence shows that the run stopped before making
        // the folder.
        EXPECT_FALSE(fs::exists(out_));
    }
    // Versions the launchers compare are taken.
    for (const char* version : {"1", "1.0.2", "10.20.30.40", "01.2"}) {
        // These are checked directly, without publishing. A single number is enough, and a leading
        // zero as in 01.2 is accepted.
        EXPECT_TRUE(release::is_release_version(version)) << version;
    }
}

// An --out the tool cannot write into is found before any file is hashed.
TEST(ReleaseGuardInProcess, AnUnwritableOutIsFoundBeforeHashing) {
    TempDir dir;
    dir.write("game/system/a.dat", "alpha");
    dir.write("blocker", "a file");
    testsupport::write_new_key_file(dir.path() / "release.key");
    release::PublishRequest request;
    request.files = dir.path() / "game";
    request.out = dir.path() / "blocker/out";
    request.key_file = dir.path() / "release.key";
    request.spec.base_url = "http://127.0.0.1:1";
    std::vector<std::string> steps;
    // Calling publish() in this process lets the test record every progress step. The callback
    // holds a reference to `steps`, which outlives the call.
    request.spec.progress = [&](const release::Progress& p) { steps.emplace_back(p.step); };
    EXPECT_THROW(release::publish(request), std::runtime_error);
    // An empty list proves that the exception came before the first reported step; the throw alone
    // would not show when the folder was checked.
    EXPECT_EQ(steps, std::vector<std::string>{});
}

// The update server's folder and a released folder never hold one another,
// whatever path names them.
TEST_F(ReleaseGuard, OutAndTheReleasedFoldersStayApart) {
    fs::create_directories(dir_.path() / "mods/hd/system");
    dir_.write("mods/hd/system/a.dat", "alpha hd");
    // A path through this link shares no text with game_ beyond the parent folder, yet leads into
    // it. A check that only compared path strings would miss it.
    fs::create_directory_symlink(game_, dir_.path() / "game-link");
    fs::create_directories(dir_.path() / "site/game");
    dir_.write("site/game/system/a.dat", "alpha");
    struct Case {
        const char* name;
        fs::path files;
        fs::path out;
        std::vector<std::string> extra;
        std::string says;
    } cases[] = {
        {"--out inside --files", game_, game_ / "site", {}, "--out " + (game_ / "site").string() + " lies inside --files"},
        {"--out is --files", game_, game_, {}, "lies inside --files"},
        {"through a link", game_, dir_.path() / "game-link/site", {}, "lies inside --files " + game_.string()},
        {"--files inside --out", dir_.path() / "site/game", dir_.path() / "site", {},
         "--files " + (dir_.path() / "site/game").string() + " lies inside --out"},
        {"--out inside --mods", game_, dir_.path() / "mods/site", {"--mods", (dir_.path() / "mods").string()},
         "lies inside --mods"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listed before the run and compared after it, so a refused run that had already put files
        // into the released folder would be caught.
        const std::vector<std::string> before = files_under(c.files);
        std::vector<std::string> run_args = args("1.0.0", c.extra, c.files);
        // args() always fills in out_, so the case's own folder replaces it at index 3.
        run_args[3] = c.out.string();
        auto run = run_tool(run_args);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(files_under(c.files), before);
    }
}

// Published under umask 077, the site is still readable by the web server.
TEST_F(ReleaseGuard, PublishedFilesAreReadableWhateverTheUmask) {
    // The umask belongs to the whole process and is inherited by the tool it starts. It is
    // restored before the first ASSERT, because a failing ASSERT leaves the function at once and
    // later tests would then run under 077.
    const mode_t saved = ::umask(077);
    auto run = run_tool(args("1.0.0", {"--legacy", "edition"}));
    ::umask(saved);
    ASSERT_TRUE(succeeded(run)) << run.err;
    std::size_t files = 0;
    struct stat st {};
    // The recursive iterator below yields only what lies inside out_, so the top folder needs its
    // own check.
    ASSERT_EQ(::stat(out_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const auto& item : fs::recursive_directory_iterator(out_)) {
        SCOPED_TRACE(item.path().string());
        ASSERT_EQ(::stat(item.path().c_str(), &st), 0);
        // The mask 07777 also covers the setuid, setgid and sticky bits. Left to umask 077,
        // folders would have at most 0700 and files 0600.
        EXPECT_EQ(st.st_mode & 07777, item.is_directory() ? 0755u : 0644u);
        files += item.is_regular_file() ? 1 : 0;
    }
    // Guards against a loop that passes because it met almost nothing: at least six regular files
    // must have been checked.
    EXPECT_GT(files, 5u);
}

// The temporary files a killed publication left are removed by the next one;
// files that only look alike are kept, and so is a client file published
// under such a name.
TEST_F(ReleaseGuard, TheNextPublishRemovesAStoppedOnesTemporaryFiles) {
    // With --legacy game this file is published under its own name in out_/game/system, where it
    // looks like a leftover; it is the last entry of `kept`.
    dir_.write("game/system/cache.0123456789abcdef.tmp", "a client file");
    ASSERT_TRUE(succeeded(run_tool(args("1.0.0", {"--legacy", "game"}))));
    const std::string blob_name = std::string(64, 'e') + ".zst";
    // The names come from the platform's own function, so they match what a stopped publication
    // leaves beside a blob, a manifest and the pointer.
    const fs::path stale[] = {platform::sibling_temp_path(out_ / "cas/ee" / blob_name),
                              platform::sibling_temp_path(out_ / "game/manifests/interlude-1.0.1.json"),
                              platform::sibling_temp_path(pointer_file())};
    // Near misses: two names without a hex part before .tmp, one with upper-case hex digits, and
    // the published client file.
    const fs::path kept[] = {out_ / "cas/ee/notes.tmp", out_ / "cas/ee" / (blob_name + ".tmp"),
                             out_ / "cas/ee" / (blob_name + ".0123456789ABCDEF.tmp"),
                             out_ / "game/system/cache.0123456789abcdef.tmp"};
    // Both groups get the same old time, so age cannot be what separates the files removed from
    // those kept.
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& file : stale) {
        // Three files of 1000 bytes each give the 3 files and 3000 bytes the message must report.
        // dir_.write takes a path relative to the temporary folder, hence the conversion.
        dir_.write(file.lexically_relative(dir_.path()).string(), std::string(1000, 'p'));
        fs::last_write_time(file, an_hour_ago);
    }
    for (const fs::path& file : kept) {
        // The client file already exists from the first publication and keeps its content; only
        // the other three are made here.
        if (!fs::exists(file)) dir_.write(file.lexically_relative(dir_.path()).string(), "kept");
        fs::last_write_time(file, an_hour_ago);
    }
    dir_.write("game/system/a.dat", "alpha 1.0.1");
    auto run = run_tool(args("1.0.1", {"--legacy", "game"}));
    ASSERT_TRUE(succeeded(run)) << run.err;
    EXPECT_NE(run.err.find("removed 3 temporary files (3000 bytes) a stopped publish left"), std::string::npos)
        << run.err;
    for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    // Removing the pointer's temporary file must not disturb the pointer itself, which has moved
    // on to the new release.
    EXPECT_EQ(pointer_version(), "1.0.1");
}

TEST(ReleaseGuardHelp, HelpTellsTheKeyRotationTheLockAndTheForms) {
    auto run = run_tool({"--help"});
    ASSERT_TRUE(succeeded(run)) << run.err;
    // Help is expected on standard output, while the refusals above are read from the error
    // stream. Short fragments are matched so that the rest of the wording can change.
    for (const char* text : {"--rotate-key", "another publish is running", "numbers joined", "a query (?)",
                             "may neither lie inside --files or --mods", "0644", "stopped publish"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vesnor
