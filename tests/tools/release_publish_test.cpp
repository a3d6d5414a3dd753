// Publishing a release onto an update server's folder: every input checked
// before anything is written, files streamed, a live server never shown a
// half-written file, the pointer last, no step back in version unasked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "platform/atomic_file.hpp"
#include "release/publish.hpp"
#include "settings/updater_version.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"
#include "support/windows_program.hpp"
#include "tools/release_tool.hpp"
#include "files/download/unpack.hpp"

namespace vesnor {
namespace {

using namespace release_tool_test;  // fs, TempDir, read_file_text and the tool's runs

// A client folder, a key and the arguments that publish them into "out".
class PublishFolder : public ::testing::Test {
protected:
    // b.bin is 17 bytes over 3 MiB, so its size is no whole number of mebibytes and reading it in
    // blocks ends on a partial one. The key is kept so that the public half the tool prints can be
    // compared with it.
    PublishFolder() {
        dir_.write("game/system/a.dat", "alpha");
        dir_.write("game/data/b.bin", std::string(3 * 1024 * 1024 + 17, 'b'));
        key_ = testsupport::write_new_key_file(key_file_);
    }

    // Gives a complete set of arguments; tests vary the version, and `extra` is added at the end
    // for further options such as --replace-release.
    std::vector<std::string> args(const std::string& version, std::vector<std::string> extra = {}) const {
        std::vector<std::string> out = {"--files", game_.string(), "--out", out_.string(), "--base-url",
                                        "http://127.0.0.1:1/up", "--key", key_file_.string(), "--version", version};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    // Reads the file afresh on each call, so a test that wants to compare must keep the earlier
    // text.
    std::string pointer() const { return read_file_text(out_ / "game/interlude/current.json"); }

    // Declared first because the three paths below are built from it.
    TempDir dir_;
    fs::path game_ = dir_.path() / "game";
    fs::path out_ = dir_.path() / "out";
    fs::path key_file_ = dir_.path() / "release.key";
    testsupport::Ed25519TestKey key_;
};

TEST_F(PublishFolder, TellsWhatItDidAndLeavesBlobsThatHoldTheirContent) {
    auto first = run_tool(args("1.0.0"));
    ASSERT_TRUE(succeeded(first)) << first.err;
    EXPECT_EQ(printed(first, "files"), "2");
    // "alpha" is 5 bytes and b.bin 3,145,745, so the tool must print 3145750: the size of the
    // files themselves, not of the compressed blobs.
    EXPECT_EQ(printed(first, "bytes"), std::to_string(5 + 3 * 1024 * 1024 + 17));
    EXPECT_EQ(printed(first, "new_blobs"), "2");
    EXPECT_NE(printed(first, "seconds"), "");
    EXPECT_EQ(printed(first, "public_key"), key_.public_key_hex());

    // The big file's blob decodes to the file: it was streamed through in blocks.
    const std::string big_hash = base::hash::blake3_hex(read_file_text(game_ / "data/b.bin"));
    // A blob is named by the hash of its unpacked content and lies in a folder named by the first
    // two digits: a hash starting "ab12" is found under cas/ab/.
    const fs::path blob = out_ / "cas" / big_hash.substr(0, 2) / (big_hash + ".zst");
    // Unpacking returns the hash of what came out, so comparing it with big_hash checks the whole
    // content.
    auto unpacked = files::unpack_zstd_file_blake3(blob, dir_.path() / "unpacked");
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_EQ(*unpacked, big_hash);

    // Both the inode and the time are compared after the second run. Replacing the blob by a
    // rename would change the inode; rewriting it in place would keep the inode but change the
    // time.
    struct stat before {};
    ASSERT_EQ(::stat(blob.c_str(), &before), 0);
    dir_.write("game/system/a.dat", "alpha, changed");
    auto second = run_tool(args("1.0.1"));
    ASSERT_TRUE(succeeded(second)) << second.err;
    // Only a.dat changed, so b.bin's content is found already published and is not counted as new.
    EXPECT_EQ(printed(second, "new_blobs"), "1");
    struct stat after {};
    ASSERT_EQ(::stat(blob.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // No temporary file is left beside what was published.
    for (const std::string& file : files_under(out_)) EXPECT_FALSE(file.ends_with(".tmp")) << file;
}

// A reader that downloads an unchanged blob over and over while the release
// is published again must always get the whole blob.
TEST_F(PublishFolder, AReaderOfAnUnchangedBlobNeverSeesAShortFile) {
    dir_.write("game/data/b.bin", std::string(24 * 1024 * 1024, 'x') + "end");
    // The blob has to exist before the reader thread starts, since its bytes are the reference for
    // every later read.
    ASSERT_TRUE(succeeded(run_tool(args("1.0.0"))));
    const std::string hash = base::hash::blake3_hex(read_file_text(game_ / "data/b.bin"));
    const fs::path blob = out_ / "cas" / hash.substr(0, 2) / (hash + ".zst");
    // These are the compressed bytes as first published. Comparing all of them catches a wrong
    // blob as well as a short one.
    const std::string whole = read_file_text(blob);

    std::atomic<bool> publishing{true};
    std::atomic<int> reads{0};
    std::atomic<int> short_reads{0};
    std::thread reader([&] {
        // Runs for as long as publishing goes on and until at least 20 reads are done: if
        // publishing ended after 5 reads, 15 more would follow.
        while (publishing || reads < 20) {
            if (read_file_text(blob) != whole) ++short_reads;
            ++reads;
        }
    });
    for (int round = 1; round <= 3; ++round) {
        // Changes the small file alone, so each round is a new release that still names the same
        // big blob.
        dir_.write("game/system/a.dat", fmt::format("alpha {}", round));
        auto run = run_tool(args(fmt::format("1.0.{}", round)));
        // This check must not be an ASSERT: returning from the test while the thread is still
        // joinable would end the whole process.
        EXPECT_TRUE(succeeded(run)) << run.err;
    }
    // Has to come before the join, as the reader loops until it sees this flag cleared.
    publishing = false;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(short_reads, 0);
}

// An older version, or another release of the same version, is not put over
// what the pointer names unless the operator asks for it.
TEST_F(PublishFolder, NoStepBackAndNoSecondReleaseOfAVersionUnasked) {
    ASSERT_TRUE(succeeded(run_tool(args("2.0"))));
    // The exact text that must still be in place after each refused run.
    const std::string published = pointer();
    // An empty `changed` leaves the files as they are, so the first case differs from the
    // published release in its version alone, and the second in its files alone.
    struct Case {
        const char* name;
        const char* version;
        std::string changed;
        const char* says;
    } cases[] = {
        {"older version", "1.9", "", "names version 2.0, newer than 1.9"},
        {"same version, other files", "2.0", "alpha, changed", "already names another release of version 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.changed.empty()) dir_.write("game/system/a.dat", c.changed);
        auto run = run_tool(args(c.version));
        EXPECT_EQ(run.exit_code(), 1);
        // The message has to give the operator three things: the pointer's path, the reason, and
        // the option that overrides the refusal.
        EXPECT_NE(run.err.find((out_ / "game/interlude/current.json").string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--replace-release"), std::string::npos) << run.err;
        EXPECT_EQ(pointer(), published);
    }
    // a.dat still holds the second case's text, so this run both steps back from 2.0 to 1.9 and
    // publishes other files.
    auto replaced = run_tool(args("1.9", {"--replace-release"}));
    ASSERT_TRUE(succeeded(replaced)) << replaced.err;
    EXPECT_NE(pointer().find("\"manifest_version\": \"1.9\""), std::string::npos) << pointer();

    // The same files again under the same version: nothing to refuse.
    auto same = run_tool(args("1.9"));
    EXPECT_TRUE(succeeded(same)) << same.err;
    // All the content is in place from the run before, so nothing is added, and the option is not
    // needed either.
    EXPECT_EQ(printed(same, "new_blobs"), "0");
}

// Each bad input stops the tool before it writes anything, with the path and
// the system's reason.
TEST_F(PublishFolder, RefusesBadInputBeforeWritingAnything) {
    fs::create_directories(dir_.path() / "empty");
    // Exit code 1 stands for a value that was given but cannot be used, 2 for a required option
    // that is absent. The argument lists are spelled out because each one replaces or drops
    // something that args() would supply.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {"address without a scheme",
         {"--files", game_.string(), "--out", out_.string(), "--base-url", "127.0.0.1:8080", "--key", key_file_.string()},
         1, "--base-url 127.0.0.1:8080: an address starting with http:// or https:// is needed"},
        {"empty folder",
         {"--files", (dir_.path() / "empty").string(), "--out", out_.string(), "--base-url", "https://x", "--key",
          key_file_.string()},
         1, "--files " + (dir_.path() / "empty").string() + ": the folder holds no files"},
        {"missing folder",
         {"--files", (dir_.path() / "gmae").string(), "--out", out_.string(), "--base-url", "https://x", "--key",
          key_file_.string()},
         1, "--files " + (dir_.path() / "gmae").string() + ": No such file or directory (os error 2)"},
        {"a file for a folder",
         {"--files", (game_ / "system/a.dat").string(), "--out", out_.string(), "--base-url", "https://x", "--key",
          key_file_.string()},
         1, "--files " + (game_ / "system/a.dat").string() + ": not a folder"},
        {"no key", {"--files", game_.string(), "--out", out_.string(), "--base-url", "https://x"}, 2,
         "--files (or --launcher), --out and --key are required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_tool(c.args);
        EXPECT_EQ(run.exit_code(), c.code);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The standard library's own exception text begins with "filesystem error"; its absence
        // shows that the message is worded by the tool.
        EXPECT_EQ(run.err.find("filesystem error"), std::string::npos) << run.err;
        // Stricter than finding no files: even the output folder itself must not have been
        // created, by this case or by one before it.
        EXPECT_FALSE(fs::exists(out_));
    }
}

// A file that vanished after the folder was listed is named with the reason.
TEST(ReleaseWriter, AVanishedFileIsNamedWithTheReason) {
    // Calls the library directly with a file list made by hand, which stands for a listing that
    // has gone out of date: the source file never exists here.
    TempDir dir;
    release::ReleaseSpec spec;
    spec.base_url = "http://127.0.0.1:1";
    release::ReleaseFile gone;
    gone.path = "system/gone.dat";
    gone.source = dir.path() / "game/system/gone.dat";
    spec.files.push_back(gone);
    try {
        (void)release::prepare_release(dir.path() / "out", spec);
        // Reached only if no exception was thrown, which would otherwise let the test pass without
        // checking the message.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot read " + gone.source.string() + ": No such file or directory (os error 2)");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// The sanitizer options of this process with each suppressions file copied
// into `dir`: a user the test runs the tool as may not reach the checkout's.
std::map<std::string, std::optional<std::string>> sanitizer_env_readable_in(const fs::path& dir) {
    // Holds only the variables that need a changed value; one that is unset or names no
    // suppressions file is left out.
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        std::string options = value;
        const std::string key = "suppressions=";
        auto at = options.find(key);
        if (at == std::string::npos) continue;
        // Moves from the start of the key to the start of the path. From
        // "a=1:suppressions=/x/y.supp:b=2" the path /x/y.supp is cut out and replaced, and the
        // options on both sides stay.
        at += key.size();
        // The path ends at the next colon. When it is the last option, find returns npos, and the
        // minimum turns that into the end of the string.
        auto end = std::min(options.find(':', at), options.size());
        // Named after the variable, so that the copies for different sanitizers do not overwrite
        // one another.
        fs::path copy = dir / (std::string(name) + ".supp");
        fs::copy_file(options.substr(at, end - at), copy, fs::copy_options::overwrite_existing);
        // The other user has to be able to read the copy, whatever rights the original had.
        fs::permissions(copy, fs::perms(0644), fs::perm_options::replace);
        env[name] = options.replace(at, end - at, copy.string());
    }
    return env;
}

// A sub-folder the tool may not list is named with the reason. Root reads
// every folder, so then the tool runs as another user.
TEST_F(PublishFolder, AnUnreadableSubFolderIsNamedWithTheReason) {
    // The other user must be able to pass through the temporary folder to reach the game files,
    // the key and the suppressions copies.
    fs::permissions(dir_.path(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(game_ / "data", fs::perms(0), fs::perm_options::replace);
    std::vector<std::string> run_args = args("1.0.0");
    fs::path program = VESNOR_TOOL_make_release;
    testing::ChildOptions options;
    // Root is not held back by folder permissions, so without the change of user the listing would
    // succeed and there would be no error to check.
    if (::geteuid() == 0) {
        // Hands the key to that user, so that a key it cannot read is not what stops the run.
        ASSERT_EQ(::chown(key_file_.c_str(), 65534, 65534), 0);
        // setpriv takes its own options first, then the program to start and that program's
        // arguments, so all of this goes in front of the tool's arguments.
        run_args.insert(run_args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VESNOR_TOOL_make_release});
        program = "/usr/bin/setpriv";
        options.env = sanitizer_env_readable_in(dir_.path());
    }
    auto run = testing::run_child(program, run_args, options);
    // Restored before any check, so that a failed one cannot leave the folder unlistable.
    fs::permissions(game_ / "data", fs::perms(0755), fs::perm_options::replace);
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_NE(run.err.find("cannot list the folder " + (game_ / "data").string() + ": Permission denied (os error 13)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out_));
}

// Help is a success and goes to standard output, so the texts are looked for in `out`, not in
// `err`.
TEST(ReleaseTool, HelpTellsTheOptionsTheKeyTheLauncherUpdateAndTheMods) {
    auto run = run_tool({"--help"});
    ASSERT_TRUE(succeeded(run)) << run.err;
    for (const char* text : {"--files DIR", "--base-url URL", "--new-key FILE", "--replace-release", "--mods DIR",
                             "--launcher FILE", "--launcher-version TEXT", "vesnor-release-key ed25519-private",
                             "mod.json", "published_at", "updater/version.json", "updater_version"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

// In-process: the pointer is the last file a publication puts in place, and
// the progress reaches every file.
TEST(ReleasePublish, WritesThePointerLastAndTellsItsProgress) {
    // The publication runs inside the test's process because the rename hook and the progress
    // callback are functions here, which a child process could not call.
    TempDir dir;
    dir.write("game/system/a.dat", "alpha");
    dir.write("game/system/b.dat", std::string(2 * 1024 * 1024, 'b'));
    dir.write("mods/hd/system/a.dat", "alpha hd");
    // No launcher version is set in the request, so the 3.1 expected in the report has to come
    // from this program file.
    dir.write("Launcher", testsupport::windows_launcher("3.1"));
    testsupport::write_new_key_file(dir.path() / "release.key");
    release::PublishRequest request;
    request.files = dir.path() / "game";
    request.out = dir.path() / "out";
    request.key_file = dir.path() / "release.key";
    request.mods = dir.path() / "mods";
    request.launcher = dir.path() / "Launcher";
    request.spec.base_url = "http://127.0.0.1:1";
    std::vector<release::Progress> told;
    request.spec.progress = [&](const release::Progress& p) { told.push_back(p); };
    std::vector<std::string> replaced;
    // The hook is given the temporary file's path just before each rename, so the order of
    // `replaced` is the order in which files appear.
    platform::set_before_replace_rename_hook_for_testing(
        [&](const fs::path& temp) { replaced.push_back(temp.filename().string()); });
    const release::PublishReport report = release::publish(request);
    // Removed as soon as the publication is done, because the hook refers to a local variable of
    // this test.
    platform::set_before_replace_rename_hook_for_testing(nullptr);

    ASSERT_FALSE(replaced.empty());
    // A temporary name starts with the final one followed by a dot, so the prefix is enough to
    // recognize the pointer.
    EXPECT_TRUE(replaced.back().starts_with("current.json.")) << replaced.back();
    // Counts the two game files only; the mod and the launcher are reported in fields of their
    // own.
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.mods, 1u);
    EXPECT_EQ(report.launcher_version, "3.1");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().step, "writing");
    // The last report must have reached its own totals, in files and in bytes, so progress does
    // not stop short of the end.
    EXPECT_EQ(told.back().files_done, told.back().files);
    EXPECT_EQ(told.back().bytes_done, told.back().bytes);
}

}  // namespace
}  // namespace vesnor
