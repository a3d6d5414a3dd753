/*
 * Exercises a store of compressed blobs named by their digest, and the download that builds a game
 * file from such blobs, against a local HTTP server and temporary folders. Names and addresses are
 * checked first, then the file operations on a single blob, then whole downloads. A download test
 * makes a Blob, tells the server what to answer, performs an attempt through the Chunked rig, and
 * then examines the output, the store, the byte counters and the requests received. Replies and
 * context settings have to be in place before the attempt starts. Within one rig the store and the
 * partial files persist from run to run, which the reuse and resume tests depend on; a new rig
 * starts with an empty store.
 */
#include "files/download/blob_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "platform/scoped_env.hpp"
#include "support/http_server.hpp"
#include "support/system_facts.hpp"
#include "controller/file_jobs.hpp"
#include "files/download/download_test_support.hpp"
#include "files/download/transfer_rig.hpp"
#include "files/download/unpack.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using shared::CasChunk;
using testing::ScopedEnv;
using testing::TempDir;
using testsupport::body_reply;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using namespace testing::download;
using namespace std::chrono_literals;

// Well formed, so it passes the name check, yet it is the digest of no blob used here. That makes
// it fit both for the path tests and as the digest that must not match.
const std::string kHashA(64, 'a');

// One blob as the release tooling publishes it.
struct Blob {
    // Has to stay declared ahead of frame and hash: members are initialised in declaration order,
    // and both are computed from this one after c has been moved into it.
    std::string content;
    std::string frame;
    // Digest of the decoded content, not of the frame, so a download can be checked against its
    // name only by decoding it.
    std::string hash;
    explicit Blob(std::string c) : content(std::move(c)), frame(zstd_frame(content)), hash(base::hash::blake3_hex(content)) {}
    std::string rel() const { return relative_blob_address(hash); }
    // The size is that of the compressed frame, since compressed bytes are what travels and what
    // the counters add up. Tests that serve a different body build the CasChunk by hand with that
    // body's size, so that the length agrees and the digest alone is wrong.
    shared::CasChunk chunk(const std::string& url) const { return shared::CasChunk{hash, url, frame.size()}; }
};

// A chunked file install: the local data folder points into the test's folder.
struct Chunked : TransferRig {
    ScopedEnv env;
    // tmp comes from the TransferRig base, which is constructed before these members, so the paths
    // can be derived from it here.
    fs::path local = tmp.path() / "local";
    fs::path out = tmp.path() / "game" / "big.pak.download";
    // Lies beside the output, so a temporary that a run forgets is seen by expect_clean_folder().
    // The names of decoded pieces are derived from this path too.
    fs::path blob_tmp = tmp.path() / "game" / "big.pak.download.zst";

    Chunked() : TransferRig("big.pak") {
        // The file's declared size bounds its decoding: larger than any blob here decodes to, unless a test says.
        entry.size = 64ull << 20;
        // The store's location is read from this variable while a download runs, so it must be set
        // before run(); otherwise the test would work in whatever data folder the environment
        // names.
        env.set("LOCALAPPDATA", local.string());
        // Selects the store subfolder and must agree with the edition used in stored().
        context->edition = settings::ClientKind::Classic;
        // The download does not make the output's folder itself. The data folder is deliberately
        // not made here: one test asserts that it stays absent.
        fs::create_directories(out.parent_path());
    }

    // Dereferenced without a check because a computed BLAKE3 digest is always an acceptable name.
    // The path starts from `local` rather than the environment, so it also confirms where the
    // download put the blob.
    fs::path stored(const Blob& blob) const { return *blob_store_path_under(local, settings::ClientKind::Classic, blob.hash); }

    base::Result<fs::path> run(const std::vector<shared::CasChunk>& chunks) {
        // Starts each attempt's count at zero, so a second run can be compared with the bytes of
        // one run. The progress counter is left alone and keeps adding up across runs.
        context->attempt_bytes = 0;
        return download_file_chunked(chunks, out, blob_tmp, client, *context);
    }

    // Nothing but the output is left in the client folder.
    void expect_clean_folder() const {
        // The store is under tmp/local, outside this folder, so stored blobs do not count as
        // leftovers. A missing output passes as well, which is why callers compare its content
        // separately.
        for (const auto& e : fs::directory_iterator(out.parent_path())) {
            EXPECT_EQ(e.path(), out) << "left behind: " << e.path();
        }
    }
};

TEST(BlobStoreNames, ChunkHashMustBe64HexCharacters) {
    // Several bad names have exactly 64 characters, so a length check alone would accept them: the
    // traversal is 23 + 41, and the slash, `g` and backslash cases are 62 + 2 or 63 + 1. The
    // others are one short, one long, or empty.
    const std::pair<std::string, bool> cases[] = {
        {kHashA, true},
        {std::string(32, 'f') + std::string(32, '0'), true},
        // Upper case can never match a computed hash, and on a case-insensitive
        // file system it would name the valid lower-case blob.
        {std::string(32, 'A') + std::string(32, '0'), false},
        {std::string(63, 'a') + "F", false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {"", false},
        {"../../../../etc/cron.d/" + std::string(41, 'a'), false},
        {std::string(62, 'a') + "/x", false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + "\\", false},
    };
    for (const auto& [hash, valid] : cases) {
        EXPECT_EQ(check_chunk_hash(hash).ok(), valid) << hash;
        // The path function must refuse the same names by itself, because the hash becomes a file
        // name and a folder name; a caller need not check it first.
        auto path = blob_store_path_under("/data", settings::ClientKind::Interlude, hash);
        EXPECT_EQ(path.ok(), valid) << hash;
        if (!valid) {
            EXPECT_EQ(path.error().chain(),
                      "Некорректный хеш чанка «" + hash + "»: ожидалось 64 шестнадцатеричных символа");
        }
    }
}

TEST(BlobStoreNames, StorePathPieceNameAndRelativeAddress) {
    // The folder `aa` is the first two characters of the hash. Each edition has a tree of its own,
    // so a blob used by both is stored once for each.
    EXPECT_EQ(*blob_store_path_under("/home/u/.local/share", settings::ClientKind::Interlude, kHashA),
              fs::path("/home/u/.local/share/VesnorLauncher/cas/interlude/aa/" + kHashA + ".zst"));
    EXPECT_EQ(*blob_store_path_under("/l", settings::ClientKind::Classic, kHashA),
              fs::path("/l/VesnorLauncher/cas/classic/aa/" + kHashA + ".zst"));

    TempDir tmp;
    ScopedEnv env;
    // blob_store_path() differs from the function above only in taking the data folder from this
    // variable; layout and name check are the same.
    env.set("LOCALAPPDATA", tmp.path().string());
    auto from_env = blob_store_path(settings::ClientKind::Classic, kHashA);
    ASSERT_TRUE(from_env);
    EXPECT_EQ(*from_env, tmp.path() / "VesnorLauncher" / "cas" / "classic" / "aa" / (kHashA + ".zst"));
    EXPECT_FALSE(blob_store_path(settings::ClientKind::Classic, "../x"));

    EXPECT_EQ(relative_blob_address(kHashA), "aa/" + kHashA + ".zst");
    // No check is made here: a one-character name gets the folder 00 instead of an error. Code
    // that needs a valid name has to check it separately.
    EXPECT_EQ(relative_blob_address("a"), "00/a.zst");

    // The piece keeps the whole name of the temporary and adds the chunk's index, so pieces of
    // different files or chunks do not collide. A path without a file name falls back to `chunk`.
    EXPECT_EQ(chunk_piece_path("/g/sys/a.dll.download.zst", 3), fs::path("/g/sys/a.dll.download.zst.c3.plain"));
    EXPECT_EQ(chunk_piece_path("/g/sys/", 0), fs::path("/g/sys/chunk.c0.plain"));
}

TEST(BlobStoreNames, CandidateAddresses) {
    const std::string hash = "ab" + std::string(62, 'c');
    const std::string rel = "ab/" + hash + ".zst";
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> bases;
        std::vector<std::string> expected;
    };
    // The chunk's own address comes first, then one for each base. In the first case the first
    // base yields that same address again and the other two differ only in slashes, so 1 + 3
    // candidates shrink to 2. For a mod blob the ending /data is exchanged for /mods/cas; the base
    // ending in /blobs offers nothing to exchange and is skipped, leaving 1 + 2.
    const Case cases[] = {
        {"plain blob over every base, duplicates and trailing slashes dropped",
         "https://a.example/game/interlude/data/" + rel,
         {"https://a.example/game/interlude/data/", "https://b.example/d//", "https://b.example/d"},
         {"https://a.example/game/interlude/data/" + rel, "https://b.example/d/" + rel}},
        {"mod blob only on bases ending in /data",
         "https://a.example/game/interlude/mods/cas/" + rel,
         {"https://m1.example/game/interlude/data/", "https://m2.example/blobs",
          "https://m3.example/game/interlude/data"},
         {"https://a.example/game/interlude/mods/cas/" + rel, "https://m1.example/game/interlude/mods/cas/" + rel,
          "https://m3.example/game/interlude/mods/cas/" + rel}},
        {"no bases", "https://a.example/x.zst", {}, {"https://a.example/x.zst"}},
    };
    for (const Case& c : cases) {
        shared::CasChunk chunk{hash, c.url, std::nullopt};
        // Compared as an ordered list, because the download tries the addresses in this order.
        EXPECT_EQ(chunk_candidate_urls(chunk, c.bases), c.expected) << c.name;
    }
}

TEST(BlobStoreJobs, VerifyAndAssemble) {
    TempDir tmp;
    const Blob blob(sample_content(70'000));
    write_file(tmp.path() / "b.zst", blob.frame);

    // Decodes the first path into the second and compares the digest of what came out. The decoded
    // piece stays at `p` for the appending step below.
    ASSERT_TRUE(verify_chunk_blake3(tmp.path() / "b.zst", tmp.path() / "p", blob.hash));
    EXPECT_EQ(read_file_text(tmp.path() / "p"), blob.content);

    // A mismatch is known only after the whole blob is decoded, so the message can name the digest
    // that was computed.
    base::Status wrong = verify_chunk_blake3(tmp.path() / "b.zst", tmp.path() / "p", kHashA);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().chain(),
              "BLAKE3 чанка не совпал с именем блоба (получено " + blob.hash + ", ожидалось " + kHashA + ")");

    // The 13 bytes in the expected message are the length of this text, 6 + 7. A source that does
    // not begin as zstd must leave `p` untouched, since the assembly below still reads the good
    // piece from it.
    write_file(tmp.path() / "html.zst", "<html></html>");
    base::Status not_zstd = verify_chunk_blake3(tmp.path() / "html.zst", tmp.path() / "p", blob.hash);
    ASSERT_FALSE(not_zstd);
    EXPECT_EQ(not_zstd.error().chain(), "файл не является zstd (13 байт, загрузите заново)");

    // The prefix proves that a piece is appended. Chunks are joined this way one after another, so
    // overwriting would lose the earlier ones.
    write_file(tmp.path() / "out", "head:");
    ASSERT_TRUE(assemble_file_from_chunks(tmp.path() / "p", tmp.path() / "out"));
    EXPECT_EQ(read_file_text(tmp.path() / "out"), "head:" + blob.content);

    // The first word of the error tells which side failed: opening the piece here, appending to
    // the output in the next case.
    base::Status no_piece = assemble_file_from_chunks(tmp.path() / "none", tmp.path() / "out");
    ASSERT_FALSE(no_piece);
    const auto& codes = vesnor::testing::os::error_codes();
    EXPECT_EQ(no_piece.error().chain(),
              "открытие " + (tmp.path() / "none").string() + ": " + base::Error::from_os(codes.file_not_found).message());
    base::Status no_output = assemble_file_from_chunks(tmp.path() / "p", tmp.path() / "missing_out");
    ASSERT_FALSE(no_output);
    EXPECT_EQ(no_output.error().chain(),
              "дозапись " + (tmp.path() / "missing_out").string() + ": " + base::Error::from_os(codes.file_not_found).message());
    EXPECT_FALSE(fs::exists(tmp.path() / "missing_out")) << "the output is never created here";

    // The copy comes before the move because the move takes b.zst away. Copying returns no result:
    // a failure merely means that the store lacks the blob.
    copy_with_parent_dirs(tmp.path() / "b.zst", tmp.path() / "store" / "x" / "y.zst");
    EXPECT_EQ(read_file_text(tmp.path() / "store" / "x" / "y.zst"), blob.frame);
    copy_with_parent_dirs(tmp.path() / "none", tmp.path() / "store" / "z.zst");  // ignored
    EXPECT_FALSE(fs::exists(tmp.path() / "store" / "z.zst"));

    // True tells the caller that the source is gone and needs no deletion.
    EXPECT_TRUE(move_with_parent_dirs(tmp.path() / "b.zst", tmp.path() / "moved" / "x" / "y.zst"));
    EXPECT_EQ(read_file_text(tmp.path() / "moved" / "x" / "y.zst"), blob.frame);
    EXPECT_FALSE(fs::exists(tmp.path() / "b.zst"));
    // Nothing moved: the caller still has a source to delete, as far as it knows.
    EXPECT_FALSE(move_with_parent_dirs(tmp.path() / "none", tmp.path() / "moved" / "z.zst"));
    EXPECT_FALSE(fs::exists(tmp.path() / "moved" / "z.zst"));
}

// A blob held in memory goes into the store whole, its folders made; one already
// stored under the name is replaced, as a move would; the temporary never stays.
TEST(BlobStoreJobs, StoresABlobFromMemory) {
    TempDir tmp;
    const Blob blob(sample_content(3'000, 6));
    // The temporary is in a folder apart from the store's, and that folder is made here by the
    // test; the flag below speaks of the store's folder alone.
    const fs::path temp = tmp.path() / "game" / "f.bin.zst";
    fs::create_directories(temp.parent_path());
    const fs::path stored = tmp.path() / "store" / "ab" / "blob.zst";

    bool made = false;
    EXPECT_TRUE(store_blob_bytes(blob.frame, temp, stored, &made));
    EXPECT_TRUE(made) << "the folder was missing";
    EXPECT_EQ(read_file_text(stored), blob.frame);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(std::distance(fs::directory_iterator(stored.parent_path()), fs::directory_iterator()), 1)
        << "nothing but the blob in its folder";

    // Set beforehand to show that the call does not clear it when the folder already exists. A
    // caller that wants to know about one call must therefore start with false.
    made = true;
    write_file(stored, "a damaged copy");
    EXPECT_TRUE(store_blob_bytes(blob.frame, temp, stored, &made));
    EXPECT_TRUE(made) << "only a folder made here sets it";
    EXPECT_EQ(read_file_text(stored), blob.frame);
    EXPECT_FALSE(fs::exists(temp));
}

TEST(ChunkedDownload, FirstChunkIsDecodedIntoTheOutputAndTheBlobMovesIntoTheStore) {
    Chunked t;
    const Blob blob(sample_content(200'000, 4));
    // No base addresses are set, so the chunk's own address is the one source and a single failure
    // there ends the run.
    t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
    write_file(t.out, "stale output from an older attempt");
    auto result = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(read_file_text(t.out), blob.content);
    EXPECT_EQ(read_file_text(t.stored(blob)), blob.frame);
    t.expect_clean_folder();

    // A wrong blob written straight into the output fails like any other and leaves no blob behind.
    Chunked u;
    // A valid frame of other bytes, announced below with its true size, so neither the length nor
    // the decoding can object and the digest has to.
    const std::string other = zstd_frame(sample_content(1000, 5));
    u.server.serve("/data/" + blob.rel(), body_reply(other));
    auto wrong = u.run({shared::CasChunk{blob.hash, u.server.url("/data/" + blob.rel()), other.size()}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().chain().starts_with("BLAKE3 чанка не совпал с именем блоба")) << wrong.error().chain();
    // Both places matter: a wrong blob left in the temporary or in the store could be picked up by
    // a later attempt.
    EXPECT_FALSE(fs::exists(u.blob_tmp));
    EXPECT_FALSE(fs::exists(u.stored(blob)));
}

// The output goes and comes anew whatever had its name: a read-only leftover
// or a link, whose target is never written through.
TEST(ChunkedDownload, OutputIsCreatedAnewOverAReadOnlyLeftoverOrALink) {
    const Blob blob(sample_content(5'000, 6));
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(const fs::path& out, const fs::path& outside);
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&, const fs::path&) {}},
        {"read-only leftover",
         [](const fs::path& out, const fs::path&) {
             write_file(out, "older attempt");
             // An ordinary user cannot open this file for writing, so emptying the old output in
             // place would fail; it has to be removed first.
             fs::permissions(out, fs::perms::owner_read, fs::perm_options::replace);
         }},
        {"link", [](const fs::path& out, const fs::path& outside) { fs::create_symlink(outside, out); }},
    };
    for (const Case& c : cases) {
        // A new rig for each case, as otherwise the blob stored by the previous case would be used
        // and the download skipped.
        Chunked t;
        t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
        const fs::path outside = t.tmp.path() / "outside.txt";
        write_file(outside, "not to be touched");
        c.prepare(t.out, outside);
        auto result = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
        ASSERT_TRUE(result) << c.name << ": " << result.error().chain();
        // Content alone would not tell the cases apart, since reading through a link gives the
        // same text. The link must be gone and its target unchanged.
        EXPECT_FALSE(fs::is_symlink(t.out)) << c.name;
        EXPECT_EQ(read_file_text(t.out), blob.content) << c.name;
        EXPECT_EQ(read_file_text(outside), "not to be touched") << c.name;
    }
}

// A first blob too large to keep in memory is decoded while it downloads: the
// output grows while the rest of the blob is still to come. A transfer that
// broke off stops the decoding, and the blob is continued with a range later.
TEST(ChunkedDownload, LargeFirstBlobIsDecodedWhileItDownloads) {
    Chunked t;
    const Blob blob(sample_content(6'000'000, 13));
    // Guards the setup: if the sample compressed to less than this limit, the blob would be kept
    // in memory and the path under test would not be taken.
    ASSERT_GT(blob.frame.size(), kKeptBodyLimit);
    HttpReply stalls = body_reply(blob.frame);
    stalls.stall_after = blob.frame.size() / 2;
    // The first request gets the stalling reply, the second the complete one, so each run below
    // meets a different server behaviour.
    t.server.serve_sequence("/data/" + blob.rel(), {stalls, body_reply(blob.frame)});
    const std::vector<shared::CasChunk> chunks{blob.chunk(t.server.url("/data/" + blob.rel()))};
    // The stalled transfer ends by its read time-out, once the test has seen the output grow.
    core::HttpSettings quick = test_http_settings();
    quick.read_timeout = std::chrono::seconds(1);
    const core::HttpClient client(quick);

    std::atomic<bool> grew{false};
    std::atomic<bool> ended{false};
    // The download blocks this thread until the time-out, so a second thread has to watch the
    // output. The second flag ends the loop if growth is never seen.
    std::thread watcher([&] {
        std::error_code ec;
        while (!grew && !ended) {
            grew = fs::file_size(t.out, ec) > 0 && t.server.request_count("/data/" + blob.rel()) == 1;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Called directly because run() would use the rig's own client, without the short time-out.
    auto stalled = download_file_chunked(chunks, t.out, t.blob_tmp, client, *t.context);
    // Must be set before the join, or the watcher could wait forever for an output that does not
    // grow.
    ended = true;
    watcher.join();
    EXPECT_TRUE(grew) << "nothing decoded while half the blob had come";
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().chain().ends_with("operation timed out")) << stalled.error().chain();
    EXPECT_FALSE(fs::exists(t.stored(blob)));

    // The half received so far was kept in the temporary when the transfer broke off. This run
    // fetches the remainder and decodes the blob from its beginning.
    auto resumed = t.run(chunks);
    ASSERT_TRUE(resumed) << resumed.error().chain();
    EXPECT_EQ(read_file_text(t.out), blob.content);
    EXPECT_EQ(read_file_text(t.stored(blob)), blob.frame);
    const auto requests = t.server.requests("/data/" + blob.rel());
    // One request for each run: a timed-out address is not asked again within the same call.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].header("Range").has_value());
    t.expect_clean_folder();
}

// A large first blob that is damaged fails with the words of the decoding of
// the whole file, and is neither stored nor kept.
TEST(ChunkedDownload, LargeDamagedFirstBlobFailsAsTheFileDecodingWould) {
    const Blob blob(sample_content(1'500'000, 14));
    std::string corrupt = blob.frame;
    // Inverting the bits changes every one of the 64 bytes while the length stays the same, so the
    // size check has nothing to report.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    const std::string other = zstd_frame(sample_content(1'500'000, 15));
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {{"corrupt in the middle", corrupt}, {"another blob", other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chunked t;
        write_file(t.tmp.path() / "whole.zst", c.body);
        // Whether the altered bytes break the decoding or just change its result depends on where
        // they fall. The expected words are therefore taken from decoding the same body as a file:
        // its own error, or else the digest mismatch.
        const auto whole = unpack_zstd_file_blake3(t.tmp.path() / "whole.zst", t.tmp.path() / "whole");
        const std::string expected =
            whole ? "BLAKE3 чанка не совпал с именем блоба (получено " + *whole + ", ожидалось " + blob.hash + ")"
                  : whole.error().chain();
        t.server.serve("/data/" + blob.rel(), body_reply(c.body));

        auto result = t.run({shared::CasChunk{blob.hash, t.server.url("/data/" + blob.rel()), c.body.size()}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), expected);
        // Unlike a transfer that broke off, a complete but damaged blob has no good part to
        // continue from, so the temporary must go.
        EXPECT_FALSE(fs::exists(t.blob_tmp));
        EXPECT_FALSE(fs::exists(t.stored(blob)));
    }
}

// A blob whose frames decode far past the file's size (a gigabyte of zeros for
// a file of 300,000 bytes) fails once the output reaches that size, whether it
// is decoded from memory or while it downloads.
TEST(ChunkedDownload, ABlobDecodingPastTheFileSizeStopsThere) {
    constexpr std::uint64_t kFileSize = 300'000;
    const std::string zeros = zstd_frame(std::string(64u << 20, '\0'));
    std::string bomb;
    // Frames placed back to back decode as one stream: 16 times 64 MiB is 1 GiB, from a body still
    // small enough to be kept in memory.
    for (int i = 0; i < 16; ++i) bomb += zeros;
    // A skippable frame (magic 0x184D2A50, then its length) makes it large enough to decode while it downloads.
    const std::uint32_t skipped = 400'000;
    std::string padding("\x50\x2A\x4D\x18", 4);
    // The length is written with the lowest byte first: 400,000 is 0x61A80, giving the bytes 80 1A
    // 06 00. With the 8-byte header the padding adds 400,008 bytes to the body and nothing to the
    // decoded output.
    for (int i = 0; i < 4; ++i) padding += static_cast<char>((skipped >> (8 * i)) & 0xFF);
    padding += std::string(skipped, 'p');
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {{"from memory", bomb}, {"while it downloads", bomb + padding}};
    // The two bodies must lie on either side of the limit; otherwise both cases would take the
    // same path and one would go untested.
    ASSERT_LE(cases[0].body.size(), kKeptBodyLimit);
    ASSERT_GT(cases[1].body.size(), kKeptBodyLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chunked t;
        // Replaces the rig's generous 64 MiB, and is the bound named in the error below. The first
        // frame alone already exceeds it.
        t.entry.size = kFileSize;
        // The name is the digest of exactly 300,000 zeros, so a decoder that quietly stopped at
        // the limit would produce matching content. Only an explicit error passes.
        const std::string hash = base::hash::blake3_hex(std::string(kFileSize, '\0'));
        t.server.serve("/data/" + relative_blob_address(hash), body_reply(c.body));

        auto result = t.run({shared::CasChunk{hash, t.server.url("/data/" + relative_blob_address(hash)), c.body.size()}});
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().chain().find("Ошибка распаковки Zstd: распаковано больше 300000 байт"),
                  std::string::npos)
            << result.error().chain();
        std::error_code ec;
        const std::uint64_t written = fs::file_size(t.out, ec);
        // An output that was removed counts as size 0; one that remains may be filled up to the
        // bound but not beyond.
        EXPECT_LE(ec ? 0 : written, kFileSize);
        EXPECT_FALSE(fs::exists(*blob_store_path_under(t.local, settings::ClientKind::Classic, hash)));
    }
}

// A large first blob that a second address finishes (the first one broke off)
// is decoded from its file after the transfer, into an output made anew.
TEST(ChunkedDownload, LargeFirstBlobFinishedByAnotherMirror) {
    Chunked t;
    const Blob blob(sample_content(1'200'000, 16));
    HttpReply cut = body_reply(blob.frame);
    cut.cut_after = blob.frame.size() / 3;
    t.server.serve("/m1/data/" + blob.rel(), cut);
    t.server.serve("/m2/data/" + blob.rel(), body_reply(blob.frame));
    // The first base leads to the chunk's own address again and is dropped as a duplicate, so each
    // mirror is asked once.
    t.context->blob_base_urls = {t.server.url("/m1/data/"), t.server.url("/m2/data/")};

    auto result = t.run({blob.chunk(t.server.url("/m1/data/" + blob.rel()))});
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(read_file_text(t.out), blob.content);
    EXPECT_EQ(read_file_text(t.stored(blob)), blob.frame);
    auto m2 = t.server.requests("/m2/data/" + blob.rel());
    ASSERT_EQ(m2.size(), 1u);
    // Both mirrors hold the same bytes, so the second is asked only for what is lacking after the
    // first third. The integer division matches the one in cut_after, which makes the offset
    // exact.
    EXPECT_EQ(m2[0].header("Range"), "bytes=" + std::to_string(blob.frame.size() / 3) + "-");
    t.expect_clean_folder();
}

// Only a file of one chunk has a digest known from its chunk.
TEST(ChunkedDownload, DigestOfTheBuiltFileIsKnownForOneChunkOnly) {
    // The addresses are placeholders that nothing fetches. With one chunk the file's content is
    // the blob's content, so their digests are equal; with two, neither digest describes the
    // joined file, and an empty list has none to offer.
    const Blob a(sample_content(100, 1));
    const Blob b(sample_content(100, 2));
    EXPECT_EQ(chunked_file_blake3(std::vector<shared::CasChunk>{a.chunk("u")}), a.hash);
    EXPECT_EQ(chunked_file_blake3(std::vector<shared::CasChunk>{a.chunk("u"), b.chunk("v")}), std::nullopt);
    EXPECT_EQ(chunked_file_blake3(std::vector<shared::CasChunk>{}), std::nullopt);
}

TEST(ChunkedDownload, DownloadsStoresThenReusesTheStore) {
    Chunked t;
    const Blob a(sample_content(300'000, 1));
    const Blob b(sample_content(120'000, 2));
    t.server.serve("/data/" + a.rel(), body_reply(a.frame));
    t.server.serve("/data/" + b.rel(), body_reply(b.frame));
    const std::vector<shared::CasChunk> chunks{a.chunk(t.server.url("/data/" + a.rel())),
                                       b.chunk(t.server.url("/data/" + b.rel()))};
    write_file(t.out, "stale output from an older attempt");

    auto first = t.run(chunks);
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(*first, t.out);
    // The pieces must follow the order of the chunk list.
    EXPECT_EQ(read_file_text(t.out), a.content + b.content);
    EXPECT_EQ(read_file_text(t.stored(a)), a.frame);
    EXPECT_EQ(read_file_text(t.stored(b)), b.frame);
    // Compressed sizes are counted, not the 420,000 bytes written to the output.
    EXPECT_EQ(t.context->attempt_bytes.load(), a.frame.size() + b.frame.size());
    t.expect_clean_folder();

    // Second run: everything from the store, no traffic, the bytes still counted.
    t.progress->downloaded_bytes = 0;
    auto second = t.run(chunks);
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_EQ(read_file_text(t.out), a.content + b.content);
    // The count is still the one request of the first run.
    EXPECT_EQ(t.server.request_count("/data/" + a.rel()), 1u);
    EXPECT_EQ(t.server.request_count("/data/" + b.rel()), 1u);
    // A blob taken from the store adds its frame size just as a downloaded one does, so a total
    // planned from the chunk sizes is still reached.
    EXPECT_EQ(t.context->attempt_bytes.load(), a.frame.size() + b.frame.size());
    EXPECT_EQ(t.progress->downloaded(), a.frame.size() + b.frame.size());
    t.expect_clean_folder();
}

// Of a store folder the run made, only the blobs it put there are looked for;
// a folder that was there before, or that another task claimed first as
// found, is looked in for every blob.
TEST(ChunkedDownload, StoreFoldersTheRunMadeAreTrustedForWhatItPutThere) {
    Chunked t;
    MadeStoreFolders made;
    // The context holds just a pointer, so `made` has to stay alive for as long as runs use it.
    t.context->store_folders = &made;
    const Blob earlier(sample_content(40'000, 5));
    const Blob fresh(sample_content(60'000, 6));
    // Writing the blob here creates its folder before any run, so the run finds that folder
    // instead of making it. This needs two blobs whose hashes begin with different characters, as
    // they would share a folder otherwise.
    write_file(t.stored(earlier), earlier.frame);
    t.server.serve("/data/" + earlier.rel(), body_reply(earlier.frame));
    t.server.serve("/data/" + fresh.rel(), body_reply(fresh.frame));
    const shared::CasChunk earlier_chunk = earlier.chunk(t.server.url("/data/" + earlier.rel()));
    const shared::CasChunk fresh_chunk = fresh.chunk(t.server.url("/data/" + fresh.rel()));

    // In round 0 the earlier blob comes from the store and the fresh one is downloaded into a
    // folder made by the run. In round 1 both come from the store, though that folder is now known
    // as made by the run.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto built = t.run({earlier_chunk, fresh_chunk});
        ASSERT_TRUE(built) << built.error().chain();
        EXPECT_EQ(read_file_text(t.out), earlier.content + fresh.content);
        EXPECT_EQ(t.server.request_count("/data/" + earlier.rel()), 0u) << "stored before the run";
        EXPECT_EQ(t.server.request_count("/data/" + fresh.rel()), 1u) << "stored by the first round";
        t.expect_clean_folder();
    }
    const fs::path fresh_folder = t.stored(fresh).parent_path();
    // A file is surely missing only if the run made its folder and did not put that file there.
    // The three checks are a file it put there, another name in the same folder, and another name
    // in a folder it merely found.
    EXPECT_FALSE(made.surely_missing(t.stored(fresh)));
    EXPECT_TRUE(made.surely_missing(fresh_folder / "other.zst"));
    EXPECT_FALSE(made.surely_missing(t.stored(earlier).parent_path() / "other.zst"));

    // The flag says whether storing the file made its folder. The first task found the folder in
    // place, so it may hold blobs this run knows nothing of, and the later claim to have made it
    // must not hide them.
    made.stored(t.tmp.path() / "raced" / "first.zst", false);
    made.stored(t.tmp.path() / "raced" / "second.zst", true);
    EXPECT_FALSE(made.surely_missing(t.tmp.path() / "raced" / "third.zst")) << "the first claim decides";
}

TEST(ChunkedDownload, FailsOverBetweenMirrorsAndTakesBackTheirBytes) {
    Chunked t;
    const Blob earlier(sample_content(50'000, 7));
    const Blob blob(sample_content(400'000, 3));
    HttpReply cut = body_reply(blob.frame);
    // Leaves a partial blob of a known length, which the range asked of the third mirror is
    // checked against.
    cut.cut_after = 100'000;
    HttpReply failing = body_reply("oops");
    // This error reply has a body, which must be neither appended to the partial blob nor taken as
    // a reason to drop it.
    failing.status = 503;
    t.server.serve("/origin/" + earlier.rel(), body_reply(earlier.frame));
    t.server.serve("/m1/data/" + blob.rel(), cut);
    t.server.serve("/m2/data/" + blob.rel(), failing);
    t.server.serve("/m3/data/" + blob.rel(), body_reply(blob.frame));
    t.context->blob_base_urls = {t.server.url("/m1/data/"), t.server.url("/m2/data"), t.server.url("/m3/data")};

    // The chunk's own address answers 404, so three failures precede the working mirror.
    auto result = t.run({earlier.chunk(t.server.url("/origin/" + earlier.rel())),
                         blob.chunk(t.server.url("/origin/" + blob.rel()))});
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(read_file_text(t.out), earlier.content + blob.content);

    const auto logs = events_of<controller::ui::Log>(drain(t.ui));
    // Marked, so that the journal shows it in the window's language; in Russian it is the job's own line.
    const controller::ui::Log line{base::notice_text("logChunkMirrorFailed", {{"chunk", blob.hash.substr(0, 12)}})};
    // One line for each switch to another address: the 404, the cut transfer and the 503. The
    // mirror that succeeds adds none.
    EXPECT_EQ(logs, (std::vector<controller::ui::Log>{line, line, line}));
    EXPECT_EQ(settings::localize_notice("ru", line.text),
              "Чанк " + blob.hash.substr(0, 12) + ": ошибка с зеркала, переключаюсь на следующее…");

    // The third mirror continued the cut transfer of the first one.
    auto m3 = t.server.requests("/m3/data/" + blob.rel());
    ASSERT_EQ(m3.size(), 1u);
    EXPECT_EQ(m3[0].header("Range"), "bytes=100000-");
    // Failed mirrors' bytes were taken back; the earlier chunk stays counted.
    EXPECT_EQ(t.context->attempt_bytes.load(), earlier.frame.size() + blob.frame.size());
    // The 100,000 bytes received from the first mirror are part of the finished blob and so appear
    // once in the total, not twice.
    EXPECT_EQ(t.progress->downloaded(), earlier.frame.size() + blob.frame.size());
}

TEST(ChunkedDownload, ShortWrongBodyOfOneMirrorIsDroppedBeforeTheNext) {
    const Blob blob(sample_content(200'000, 5));
    struct Case {
        const char* name;
        bool compressed_entry;
        std::string wrong;  // shorter than the blob
    };
    // Both bodies are shorter than the blob and so resemble an interrupted transfer. The first
    // even begins like zstd and is 4 + 96 = 100 bytes long; if it were kept, the next mirror would
    // be asked for the bytes from 100 on and the result would be a mixture.
    const Case cases[] = {
        {"zstd magic, then other bytes", true, std::string("\x28\xB5\x2F\xFD", 4) + std::string(96, '\x11')},
        {"error page, plain entry", false, "<html><body>mirror error</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chunked t;
        t.entry.compressed = c.compressed_entry;
        t.server.serve("/m1/data/" + blob.rel(), body_reply(c.wrong));
        t.server.serve("/m2/data/" + blob.rel(), body_reply(blob.frame));
        t.context->blob_base_urls = {t.server.url("/m1/data/"), t.server.url("/m2/data/")};

        auto result = t.run({blob.chunk(t.server.url("/origin/" + blob.rel()))});
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(read_file_text(t.out), blob.content);
        // The second mirror sent the whole blob instead of a tail appended to the first one's body.
        auto m2 = t.server.requests("/m2/data/" + blob.rel());
        ASSERT_EQ(m2.size(), 1u);
        EXPECT_EQ(m2[0].header("Range"), std::nullopt);
        // The bytes of the rejected body are taken back from the progress.
        EXPECT_EQ(t.progress->downloaded(), blob.frame.size());
        t.expect_clean_folder();
    }
}

TEST(ChunkedDownload, LastMirrorFailureEndsTheCall) {
    Chunked t;
    const Blob blob(sample_content(1000));
    // Nothing is served on this rig, so the chunk's own address and the mirror both answer 404.
    t.context->blob_base_urls = {t.server.url("/m1")};
    auto result = t.run({blob.chunk(t.server.url("/origin/" + blob.rel()))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "HTTP 404 при загрузке файла");
    // Two addresses fail but one line is logged: a failure is announced when another address
    // follows, while the last one becomes the result of the call.
    EXPECT_EQ(events_of<controller::ui::Log>(drain(t.ui)).size(), 1u);
    EXPECT_FALSE(fs::exists(t.stored(blob)));
}

TEST(ChunkedDownload, RefusesAHashThatIsNotAName) {
    Chunked t;
    const std::string evil = "../../../../../../../../tmp/owned";
    // With a base set there would be several addresses to try, yet the name is refused before any
    // is used.
    t.context->blob_base_urls = {t.server.url("/data")};
    auto result = t.run({shared::CasChunk{evil, t.server.url("/blob.zst"), 10}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Некорректный хеш чанка «" + evil + "»: ожидалось 64 шестнадцатеричных символа");
    EXPECT_EQ(t.server.request_count("/blob.zst"), 0u);
    EXPECT_FALSE(fs::exists(t.local)) << "no store path is touched";
}

TEST(ChunkedDownload, CorruptStoredBlobIsDeletedAndFetchedAfresh) {
    Chunked t;
    const Blob blob(sample_content(90'000, 5));
    t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
    // Valid zstd of other bytes under this blob's name.
    write_file(t.stored(blob), zstd_frame(sample_content(90'000, 6)));

    auto first = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
    // The stored file looks like zstd, so it is accepted for decoding and its digest fails the
    // whole attempt. The blob is not downloaded within the same call; deleting it lets the next
    // attempt do so.
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().chain().starts_with("BLAKE3 чанка не совпал с именем блоба (получено "))
        << first.error().chain();
    EXPECT_FALSE(fs::exists(t.stored(blob))) << "the bad blob must not fail every later attempt";
    EXPECT_FALSE(fs::exists(t.blob_tmp));
    EXPECT_FALSE(fs::exists(chunk_piece_path(t.blob_tmp, 0)));
    EXPECT_EQ(t.server.request_count("/data/" + blob.rel()), 0u);

    auto second = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_EQ(read_file_text(t.out), blob.content);
    EXPECT_EQ(t.server.request_count("/data/" + blob.rel()), 1u);
    EXPECT_EQ(read_file_text(t.stored(blob)), blob.frame);
}

// In contrast to a stored blob with other content, a file that is not zstd at all is recognised
// before use, so the download takes place within the same call.
TEST(ChunkedDownload, StoredBlobThatIsNotZstdIsReplaced) {
    // A short non-zstd file must not become the start of a resumed transfer.
    for (const std::string& garbage : {std::string(), std::string("<html>stale</html>")}) {
        Chunked t;
        const Blob blob(sample_content(60'000, 8));
        t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
        write_file(t.stored(blob), garbage);
        auto result = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(read_file_text(t.out), blob.content);
        // Had the 18 bytes of the text been kept as a partial blob, the request would have asked
        // for the bytes from 18 on.
        EXPECT_FALSE(t.server.requests("/data/" + blob.rel())[0].header("Range"));
        EXPECT_EQ(read_file_text(t.stored(blob)), blob.frame);
    }
}

TEST(ChunkedDownload, DownloadedBlobWithWrongContentIsNotStored) {
    Chunked t;
    const Blob blob(sample_content(40'000, 9));
    const std::string other = zstd_frame(sample_content(40'000, 10));
    t.server.serve("/data/" + blob.rel(), body_reply(other));
    // The announced size is that of the body served, so the transfer itself completes without
    // complaint and the digest is what rejects it.
    auto result = t.run({shared::CasChunk{blob.hash, t.server.url("/data/" + blob.rel()), other.size()}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().chain().starts_with("BLAKE3 чанка не совпал с именем блоба")) << result.error().chain();
    EXPECT_FALSE(fs::exists(t.stored(blob)));
    EXPECT_FALSE(fs::exists(t.blob_tmp));
}

TEST(ChunkedDownload, ChunkWithoutSizeExpectsOneByte) {
    Chunked t;
    const Blob blob(sample_content(5000));
    t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
    // A missing size is taken as 1 byte, so a real frame arrives longer than expected and is
    // reported as damaged, although its content is right.
    auto result = t.run({shared::CasChunk{blob.hash, t.server.url("/data/" + blob.rel()), std::nullopt}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              "Загружено " + std::to_string(blob.frame.size()) + " байт, ожидалось 1 (файл повреждён, повтор…)");
}

TEST(ChunkedDownload, CancelBeforeAChunkStopsWithoutTraffic) {
    Chunked t;
    const Blob blob(sample_content(5000));
    t.server.serve("/data/" + blob.rel(), body_reply(blob.frame));
    // Set before the run, so the check made ahead of the first chunk already sees it.
    t.context->cancel.set();
    auto result = t.run({blob.chunk(t.server.url("/data/" + blob.rel()))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Операция отменена");
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(t.server.request_count("/data/" + blob.rel()), 0u);
    // The output is created before the chunks are looked at, so a cancelled run leaves an empty
    // file. file_size would throw if there were none.
    EXPECT_EQ(fs::file_size(t.out), 0u);
}

TEST(ChunkedDownload, OutputThatCannotBeCreated) {
    Chunked t;
    const fs::path out = t.tmp.path() / "no_folder" / "f.download";
    // With an empty chunk list nothing but creating the output can fail. The call is direct
    // because run() would use the rig's own output, whose folder exists.
    auto result = download_file_chunked({}, out, t.blob_tmp, t.client, *t.context);
    ASSERT_FALSE(result);
    // A missing folder has its own entry in the table of codes because Windows reports it
    // differently from a missing file.
    EXPECT_EQ(result.error().chain(), "Не удалось создать " + out.string() + ": " +
                                          base::Error::from_os(vesnor::testing::os::error_codes().folder_not_found).message());
}

TEST(ChunkedDownload, RunsInsideARuntimeJob) {
    Chunked t;
    const Blob a(sample_content(80'000, 11));
    const Blob b(sample_content(80'000, 12));
    t.server.serve("/data/" + a.rel(), body_reply(a.frame));
    t.server.serve("/data/" + b.rel(), body_reply(b.frame));
    const std::vector<shared::CasChunk> chunks{a.chunk(t.server.url("/data/" + a.rel())),
                                       b.chunk(t.server.url("/data/" + b.rel()))};
    base::rt::Runtime runtime(8);
    // The job captures the rig and the chunks by reference; joining at once keeps them alive until
    // it is done.
    auto result = runtime.spawn([&] { return t.run(chunks); }).join();
    // Two results are nested here: the outer one says that the job ran to its end, the inner one
    // is the download's own.
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().chain();
    EXPECT_EQ(read_file_text(t.out), a.content + b.content);
    t.expect_clean_folder();
}

}  // namespace
}  // namespace vesnor::files
