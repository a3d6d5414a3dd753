/*
 * Checks zstd detection and decoding to disk: file to file, with or without a BLAKE3 digest, from
 * memory or a file into a target that is already open, and as a stream fed in pieces. The tests
 * build frames from known content in a temporary folder, unpack them, then compare output bytes,
 * digests and error texts. Bad input falls into two kinds with different messages: bytes that do
 * not begin with the four-byte zstd magic, and bytes that do but break later. Decoder state may
 * outlive one call, so some tests run good and broken inputs in a deliberate order.
 */
#include "files/download/unpack.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "platform/scoped_env.hpp"
#include "support/system_facts.hpp"
#include "files/download/download_test_support.hpp"

namespace vesnor::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace testing::download;

// Stands for a server's error page saved in place of a blob. It starts with '<', so it fails at
// the magic check, unless it follows a complete frame, where it becomes a decoding error instead.
const std::string kHtmlPage = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n";

// Detection needs all four bytes 28 B5 2F FD in that order: three of them are not enough, while
// the four alone count as zstd although no frame can be decoded from them. A true result therefore
// promises nothing about the rest of the file.
TEST(ZstdDetect, ByTheFirstFourBytesOnly) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string bytes;
        bool zstd;
    };
    // In magic_reversed the escape \x28 ends only because 'r' is not a hex digit. Text beginning
    // with a to f or a digit there would be absorbed into the escape and change the bytes.
    const Case cases[] = {
        {"empty", "", false},
        {"three", std::string("\x28\xB5\x2F", 3), false},
        {"magic_only", std::string("\x28\xB5\x2F\xFD", 4), true},
        {"html", kHtmlPage, false},
        {"frame", zstd_frame("hello"), true},
        {"magic_reversed", std::string("\xFD\x2F\xB5\x28rest", 8), false},
    };
    for (const Case& c : cases) {
        fs::path file = tmp.path() / c.name;
        write_file(file, c.bytes);
        EXPECT_EQ(is_zstd_file(file), c.zstd) << c.name;
        // Called here from the plain test thread, outside any runtime, and must agree with the
        // direct call; RunsOnTheBlockingPoolInsideAJob covers the call from within a job.
        EXPECT_EQ(is_zstd_file_async(file), c.zstd) << c.name;
    }
    // A file that cannot be read gives false rather than an error, so a caller cannot tell
    // "missing" from "not zstd" by this result.
    EXPECT_FALSE(is_zstd_file(tmp.path() / "missing"));
    EXPECT_FALSE(is_zstd_file(tmp.path()));  // a folder is not readable as a file
}

TEST(ZstdUnpack, StreamsAFrameLargerThanEveryBuffer) {
    TempDir tmp;
    // 3,145,745 bytes. The extra 17 keep the content from being a whole number of power-of-two
    // blocks, so the last write is a short one and a lost tail would show.
    const std::string content = sample_content(3 * 1024 * 1024 + 17);
    write_file(tmp.path() / "a.zst", zstd_frame(content));
    ASSERT_TRUE(unpack_zstd_file(tmp.path() / "a.zst", tmp.path() / "a"));
    EXPECT_EQ(read_file_text(tmp.path() / "a"), content);
}

TEST(ZstdUnpack, ConcatenatedFramesGiveTheConcatenatedContent) {
    TempDir tmp;
    const std::string first = sample_content(300'000, 1);
    const std::string second = sample_content(5, 2);
    const std::string third = sample_content(200'000, 3);
    // The end of a frame is not the end of the input: decoding has to go on through the empty
    // frame, which adds nothing, to the two after it. The result is 300,000 + 0 + 5 + 200,000 =
    // 500,005 bytes.
    write_file(tmp.path() / "c.zst", zstd_frame(first) + zstd_frame("") + zstd_frame(second) + zstd_frame(third, 19));
    write_file(tmp.path() / "c", "old content that must go away entirely, it is longer than nothing");
    ASSERT_TRUE(unpack_zstd_file(tmp.path() / "c.zst", tmp.path() / "c"));
    EXPECT_EQ(read_file_text(tmp.path() / "c"), first + second + third);
}

TEST(ZstdUnpack, NotZstdStatesTheLength) {
    TempDir tmp;
    const std::pair<std::string, std::string> cases[] = {
        {"", "файл не является zstd (0 байт, загрузите заново)"},
        {"abc", "файл не является zstd (3 байт, загрузите заново)"},
        {kHtmlPage, "файл не является zstd (" + std::to_string(kHtmlPage.size()) + " байт, загрузите заново)"},
    };
    // All cases share the same two paths. That works because a rejected source never creates x, so
    // the existence check in a later case cannot be upset by an earlier one.
    for (const auto& [bytes, text] : cases) {
        write_file(tmp.path() / "x.zst", bytes);
        base::Status result = unpack_zstd_file(tmp.path() / "x.zst", tmp.path() / "x");
        ASSERT_FALSE(result);
        // The whole chain is compared, which also shows that this error carries no "Ошибка
        // распаковки Zstd: " prefix, unlike the failures in the next test.
        EXPECT_EQ(result.error().chain(), text);
        EXPECT_FALSE(fs::exists(tmp.path() / "x")) << "the target is not created for a file that is not zstd";
    }
}

TEST(ZstdUnpack, BrokenInputFailsAndLeavesThePartialTarget) {
    TempDir tmp;
    const std::string content = sample_content(600'000);
    const std::string frame = zstd_frame(content);

    std::string corrupt = frame;
    // Inverting bits guarantees that each of the 64 bytes changes. The range starts in the middle,
    // so a 1000-byte frame has bytes 500 to 563 flipped; the frame must be at least 128 bytes long
    // for the range to fit.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) {
        corrupt[i] = static_cast<char>(~corrupt[i]);
    }
    // A zstd frame that carries a content checksum ends with it, so flipping the last byte leaves
    // the compressed blocks intact and the mismatch appears only after all content has been
    // decoded.
    std::string bad_checksum = frame;
    bad_checksum.back() = static_cast<char>(~bad_checksum.back());

    // All six begin with the magic, so they pass the check that the previous test exercises and
    // fail in the decoder. In the last two a complete frame comes first: its content decodes well,
    // yet the unpack as a whole must still fail.
    const std::pair<const char*, std::string> cases[] = {
        {"cut", frame.substr(0, frame.size() / 2)},
        {"magic_only", frame.substr(0, 4)},
        {"corrupt", corrupt},
        {"checksum", bad_checksum},
        {"trailing_garbage", frame + kHtmlPage},
        {"second_frame_cut", frame + frame.substr(0, 100)},
    };
    for (const auto& [name, bytes] : cases) {
        fs::path src = tmp.path() / (std::string(name) + ".zst");
        fs::path dst = tmp.path() / name;
        write_file(src, bytes);
        base::Status result = unpack_zstd_file(src, dst);
        ASSERT_FALSE(result) << name;
        EXPECT_TRUE(result.error().chain().starts_with("Ошибка распаковки Zstd: "))
            << name << ": " << result.error().chain();
        // The prefix alone is not enough; some reason has to follow it.
        EXPECT_GT(result.error().chain().size(), std::string("Ошибка распаковки Zstd: ").size()) << name;
        // The unpack does not remove its own target on a decoding failure, so a caller must not
        // take the file's existence as a sign of success.
        EXPECT_TRUE(fs::exists(dst)) << name << ": the partial target stays for the caller";
    }
}

// One thread reuses its decoder from file to file: a file that broke off mid-frame,
// a corrupt one or one with a large window leaves nothing behind for the next.
TEST(ZstdUnpack, EachFileStartsCleanAfterWhateverTheLastOneLeft) {
    TempDir tmp;
    const std::string small = sample_content(3000, 7);
    const std::string large = sample_content(5 * 1024 * 1024 + 3, 8);
    const std::string large_frame = zstd_frame(large, 19);
    std::string corrupt = zstd_frame(sample_content(400'000, 9));
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    // The order matters: successes are placed right after a cut frame, a large one or a corrupt
    // one, so leftover decoder state would spoil the next output. An empty string as content means
    // success with zero bytes, which differs from nullopt.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> content;  // nullopt: the unpack fails
    } files[] = {
        {"cut", large_frame.substr(0, large_frame.size() / 2), std::nullopt},
        {"small_after_cut", zstd_frame(small), small},
        {"large", large_frame, large},
        {"small_after_large", zstd_frame(small, 1), small},
        {"corrupt", corrupt, std::nullopt},
        {"frames_after_corrupt", zstd_frame(small) + zstd_frame("") + zstd_frame(small, 19), small + small},
        {"second_frame_cut", zstd_frame(small) + zstd_frame(small).substr(0, 20), std::nullopt},
        {"empty_after_cut", zstd_frame(""), std::string()},
    };
    // The second round makes the first entry follow the last one, and it unpacks over targets left
    // by the first round, so old output has to be replaced, not extended.
    for (int round = 0; round < 2; ++round) {
        for (const auto& f : files) {
            const fs::path src = tmp.path() / (std::string(f.name) + ".zst");
            const fs::path dst = tmp.path() / f.name;
            write_file(src, f.bytes);
            auto digest = unpack_zstd_file_blake3(src, dst);
            ASSERT_EQ(digest.ok(), f.content.has_value()) << f.name;
            // A failed result holds no digest to dereference, and whatever partial output it left
            // is not examined here.
            if (!f.content) continue;
            EXPECT_EQ(read_file_text(dst), *f.content) << f.name;
            EXPECT_EQ(*digest, base::hash::blake3_hex(*f.content)) << f.name;
        }
    }
}

// The same decoder, from memory and from files in turn, into files the caller
// holds open: each file gives exactly its own bytes and digest whatever came
// before it, and a failure names what a file source would.
TEST(ZstdUnpack, OneDecoderFromMemoryAndFromFilesIntoOpenTargets) {
    TempDir tmp;
    const std::string small = sample_content(4096, 3);
    const std::string large = sample_content(2 * 1024 * 1024 + 5, 4);
    const std::string large_frame = zstd_frame(large, 19);
    std::string corrupt = zstd_frame(sample_content(300'000, 5));
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 32; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> content;  // nullopt: the unpack fails
    } files[] = {
        {"small", zstd_frame(small), small},
        {"cut", large_frame.substr(0, large_frame.size() / 3), std::nullopt},
        {"small_after_cut", zstd_frame(small, 7), small},
        {"large", large_frame, large},
        {"corrupt", corrupt, std::nullopt},
        {"frames", zstd_frame(small) + zstd_frame("") + zstd_frame(small), small + small},
        {"html", kHtmlPage, std::nullopt},
        {"three_bytes", std::string("\x28\xB5\x2F", 3), std::nullopt},
        {"empty_frame", zstd_frame(""), std::string()},
    };
    // Even rounds decode from memory and odd ones from the file, so the same decoder switches
    // source between rounds while meeting the same sequence of good and broken inputs.
    for (int round = 0; round < 4; ++round) {
        const bool from_memory = round % 2 == 0;
        for (const auto& f : files) {
            // The round is part of the name, so each of the 4 x 9 = 36 unpacks opens a target of
            // its own.
            const std::string name = fmt::format("{}_{}", f.name, round);
            const fs::path src = tmp.path() / (name + ".zst");
            const fs::path dst = tmp.path() / name;
            write_file(src, f.bytes);
            auto target = fileio::StreamFile::open(dst, fileio::OpenMode::Fresh, 8192);
            ASSERT_TRUE(target) << name;
            // The path is passed in both modes, while the view, when given, supplies the bytes. It
            // points into f.bytes, which outlives the call.
            auto digest = unpack_zstd_blake3_into(
                src, from_memory ? std::optional<std::string_view>(f.bytes) : std::nullopt, *target, dst);
            // The caller owns the open target and closes it whether or not the unpack succeeded;
            // closing comes before the read below so that everything written is in the file.
            ASSERT_TRUE(target->close()) << name;
            ASSERT_EQ(digest.ok(), f.content.has_value()) << name;
            if (!f.content) {
                const std::string error = digest.error().chain();
                // Chooses the expected message as the unpack does. Size is tested first, which
                // keeps the index valid and catches three_bytes, whose first byte is right; html
                // has enough bytes but starts with '<'. The cut and corrupt frames reach the other
                // branch.
                if (f.bytes.size() < 4 || f.bytes[0] != '\x28') {
                    EXPECT_EQ(error, fmt::format("файл не является zstd ({} байт, загрузите заново)", f.bytes.size()))
                        << name;
                } else {
                    EXPECT_TRUE(error.starts_with("Ошибка распаковки Zstd: ")) << name << ": " << error;
                }
                continue;
            }
            EXPECT_EQ(read_file_text(dst), *f.content) << name;
            EXPECT_EQ(*digest, base::hash::blake3_hex(*f.content)) << name;
        }
    }
}

// The prefix tells the two sides apart: "Ошибка открытия" for the source and "Ошибка создания" for
// the target, each followed by the path and the system's message.
TEST(ZstdUnpack, OpenAndCreateFailuresNameThePath) {
    TempDir tmp;
    write_file(tmp.path() / "a.zst", zstd_frame("payload"));

    fs::path missing_src = tmp.path() / "none.zst";
    base::Status open = unpack_zstd_file(missing_src, tmp.path() / "out");
    ASSERT_FALSE(open);
    // The expected codes come from the support helper because systems differ: Windows has separate
    // codes for a missing file and a missing folder, while POSIX reports ENOENT for both.
    const auto& codes = vesnor::testing::os::error_codes();
    EXPECT_EQ(open.error().chain(),
              "Ошибка открытия " + missing_src.string() + ": " + base::Error::from_os(codes.file_not_found).message());

    fs::path dst = tmp.path() / "no_such_folder" / "a";
    base::Status create = unpack_zstd_file(tmp.path() / "a.zst", dst);
    ASSERT_FALSE(create);
    const std::string no_folder = base::Error::from_os(codes.folder_not_found).message();
    EXPECT_EQ(create.error().chain(), "Ошибка создания " + dst.string() + ": " + no_folder);
    // Holds format_create_error to the text that the unpack really produces, so the two cannot
    // drift apart.
    EXPECT_EQ(create.error().chain(), format_create_error(dst, no_folder));
}

TEST(ZstdRemove, RemovesEachAndIgnoresFailures) {
    TempDir tmp;
    write_file(tmp.path() / "a", "1");
    write_file(tmp.path() / "b", "2");
    // The missing path sits between two real ones, so stopping at the first failure would leave b
    // behind. Both files are gone by the time the call returns.
    remove_file_async({tmp.path() / "a", tmp.path() / "missing", tmp.path() / "b"});
    EXPECT_FALSE(fs::exists(tmp.path() / "a"));
    EXPECT_FALSE(fs::exists(tmp.path() / "b"));
}

TEST(ZstdUnpack, HashedUnpackGivesTheDigestOfTheDecodedBytes) {
    TempDir tmp;
    const std::string one = sample_content(300'000, 3);
    const std::string two = sample_content(5'000, 4);
    write_file(tmp.path() / "a.zst", zstd_frame(one) + zstd_frame(two));

    write_file(tmp.path() / "fresh", "stale bytes that must go");
    auto fresh = unpack_zstd_file_blake3(tmp.path() / "a.zst", tmp.path() / "fresh");
    ASSERT_TRUE(fresh) << fresh.error().chain();
    EXPECT_EQ(*fresh, base::hash::blake3_hex(one + two));
    EXPECT_EQ(read_file_text(tmp.path() / "fresh"), one + two);

    // Appended to an existing file: the digest covers only what was decoded.
    write_file(tmp.path() / "appended", "head:");
    auto appended =
        unpack_zstd_file_blake3(tmp.path() / "a.zst", tmp.path() / "appended", UnpackTarget::AppendToExisting);
    ASSERT_TRUE(appended) << appended.error().chain();
    EXPECT_EQ(*appended, base::hash::blake3_hex(one + two));
    EXPECT_EQ(read_file_text(tmp.path() / "appended"), "head:" + one + two);

    // AppendToExisting needs the target to be there: it fails with the "create" message and the
    // system's file-not-found reason, and does not make the file.
    auto missing =
        unpack_zstd_file_blake3(tmp.path() / "a.zst", tmp.path() / "missing", UnpackTarget::AppendToExisting);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(),
              "Ошибка создания " + (tmp.path() / "missing").string() + ": " +
                  base::Error::from_os(testing::os::error_codes().file_not_found).message());
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));

    write_file(tmp.path() / "cut.zst", zstd_frame(one).substr(0, 1000));
    auto cut = unpack_zstd_file_blake3(tmp.path() / "cut.zst", tmp.path() / "cut");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().chain().starts_with("Ошибка распаковки Zstd: ")) << cut.error().chain();
}

// Fed piece by piece, however the pieces fall, the stream gives what the
// file-to-file unpack gives: the same bytes, digest and failures.
TEST(ZstdUnpack, StreamFedInPiecesMatchesTheFileUnpack) {
    TempDir tmp;
    const std::string one = sample_content(400'000, 5);
    const std::string two = sample_content(3'000, 6);
    const std::string frames = zstd_frame(one) + zstd_frame(two);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> pieces;  // sizes of the first pieces; the rest in one
    };
    // In "magic split" the pieces 1, 1 and 2 complete the magic only on the third feed, so the
    // stream has to hold the first bytes until it can decide. "three bytes" and "nothing" never
    // reach four, so that decision cannot wait for more input forever.
    const Case cases[] = {
        {"whole", frames, {}},
        {"magic split", frames, {1, 1, 2, 5, 70'000}},
        {"cut", frames.substr(0, 1000), {3}},
        {"magic only", frames.substr(0, 4), {2}},
        {"three bytes", frames.substr(0, 3), {}},
        {"nothing", "", {}},
        {"html", kHtmlPage, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = tmp.path() / (std::string(c.name) + ".zst");
        write_file(src, c.bytes);
        // The file unpack writes to a ".file" name, apart from the stream's target, so neither
        // output can hide a fault in the other.
        const auto expected = unpack_zstd_file_blake3(src, tmp.path() / (std::string(c.name) + ".file"));

        auto target = fileio::StreamFile::open(tmp.path() / c.name, fileio::OpenMode::CreateTruncate, 0);
        ASSERT_TRUE(target);
        ZstdBlake3Stream stream(*target);
        std::string_view rest = c.bytes;
        base::Status fed;
        for (std::size_t size : c.pieces) {
            if (!fed) break;
            fed = stream.feed(rest.substr(0, size));
            // substr shortens a size that runs past the end by itself, but remove_prefix with too
            // large a count is undefined behaviour, hence the min.
            rest.remove_prefix(std::min(size, rest.size()));
        }
        // The remainder may be empty, as in "nothing", so feeding zero bytes has to be harmless.
        if (fed) fed = stream.feed(rest);
        // finish is called only if every feed succeeded; otherwise the feed's error becomes the
        // result. The comparison thus does not depend on whether a fault surfaces during feeding
        // or at the end.
        const base::Result<std::string> got = fed ? stream.finish() : base::Result<std::string>(fed.error());
        ASSERT_TRUE(target->close());

        ASSERT_EQ(got.ok(), expected.ok()) << (got ? expected.error().chain() : got.error().chain());
        if (expected) {
            EXPECT_EQ(*got, *expected);
            EXPECT_EQ(*got, base::hash::blake3_hex(one + two));
            EXPECT_EQ(read_file_text(tmp.path() / c.name), one + two);
        } else if (c.bytes.starts_with(frames.substr(0, 4))) {
            EXPECT_EQ(got.error().chain(), expected.error().chain());
        } else {
            // Not zstd: the file's test states its length; the stream counts what it has seen.
            EXPECT_TRUE(got.error().chain().starts_with("файл не является zstd (")) << got.error().chain();
        }
    }
}

// A blob of a few kilobytes whose frames decode to a gigabyte of zeros.
std::string zstd_bomb() {
    // 64u << 20 is 67,108,864 zero bytes. The frame is compressed once and repeated 16 times,
    // giving 1,073,741,824 decoded bytes without ever holding them in memory together.
    const std::string frame = zstd_frame(std::string(64u << 20, '\0'));
    std::string bomb;
    for (int i = 0; i < 16; ++i) bomb += frame;
    return bomb;
}

TEST(ZstdUnpack, EveryWayStopsDecodingPastTheFileSize) {
    TempDir tmp;
    const std::string bomb = zstd_bomb();
    // The blob itself is smaller than the limit used below, so a check on the compressed size
    // would let it through; only counting decoded bytes can stop it.
    ASSERT_LT(bomb.size(), 300'000u);
    const std::uint64_t size = 300'000;  // the file the blob is declared to hold
    const fs::path src = tmp.path() / "mid.bin.zst";
    write_file(src, bomb);
    // The number in the text is the limit passed in, so this literal has to change together with
    // size.
    const std::string over = "Ошибка распаковки Zstd: распаковано больше 300000 байт";
    auto status_of = [](const base::Result<std::string>& digest) { return digest ? base::Status{} : base::Status(digest.error()); };
    // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    auto opened = [&](const char* name) {
        auto file = fileio::StreamFile::open(tmp.path() / name, fileio::OpenMode::CreateTruncate, 0);
        EXPECT_TRUE(file);
        return std::move(*file);
    };

    struct Case {
        const char* name;  // also the output's
        std::function<base::Status()> decode;
    };
    const std::vector<Case> cases = {
        {"file", [&] { return unpack_zstd_file(src, tmp.path() / "file", size); }},
        {"file hashed", [&] { return status_of(unpack_zstd_file_blake3(src, tmp.path() / "file hashed",
                                                                       UnpackTarget::CreateOrEmpty, size)); }},
        {"in memory", [&] {
             auto out = opened("in memory");
             return status_of(unpack_zstd_blake3_into(src, bomb, out, tmp.path() / "in memory", size));
         }},
        {"stream", [&] {
             auto out = opened("stream");
             ZstdBlake3Stream stream(out, size);
             // finish is never called: the limit has to be enforced while the bytes are being fed,
             // not when the stream ends.
             return stream.feed(bomb);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const base::Status decoded = c.decode();
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().chain(), over);
        // Output may be left behind after the failure, but never more than the limit: the excess
        // is refused before it is written, not trimmed later.
        EXPECT_LE(fs::file_size(tmp.path() / c.name), size);
    }

    // Exactly the size is no fault.
    write_file(src, zstd_frame(std::string(size, 'x')));
    // The limit is inclusive: 300,000 decoded bytes against a limit of 300,000 succeed, and the
    // error starts with the next byte.
    EXPECT_TRUE(unpack_zstd_file(src, tmp.path() / "exact", size));
    EXPECT_EQ(fs::file_size(tmp.path() / "exact"), size);
}

TEST(ZstdUnpack, RunsOnTheBlockingPoolInsideAJob) {
    TempDir tmp;
    const std::string content = sample_content(100'000);
    write_file(tmp.path() / "a.zst", zstd_frame(content));
    write_file(tmp.path() / "gone", "x");
    base::rt::Runtime runtime(8);
    // The job captures the test's locals by reference, which holds because join below waits for
    // it. It returns a single bool, leaving the assertions to the test's own thread.
    auto task = runtime.spawn([&] {
        bool zstd = is_zstd_file_async(tmp.path() / "a.zst");
        auto unpacked = run_blocking([&] { return unpack_zstd_file(tmp.path() / "a.zst", tmp.path() / "a"); });
        remove_file_async({tmp.path() / "gone"});
        // Two layers of result: the outer one says whether the blocking call ran, the inner one
        // whether the unpack succeeded. The outer must be checked before the inner is reached.
        return zstd && unpacked.ok() && unpacked->ok();
    });
    auto result = task.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(read_file_text(tmp.path() / "a"), content);
    EXPECT_FALSE(fs::exists(tmp.path() / "gone"));
}

// Unpacking threads come and go (the blocking pool's, a runtime's); each one
// that ends leaves the decoders whole for the next.
TEST(ZstdUnpack, ThreadsThatUnpackedAndEndedLeaveTheDecodersWhole) {
    TempDir tmp;
    const std::string content = sample_content(70'000, 5);
    write_file(tmp.path() / "a.zst", zstd_frame(content));
    // Enough ends for freed storage to be reused: a use after free shows as a crash.
    constexpr int kThreads = 4;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::thread> threads;
        // Sized before the threads start, so each thread writes its own element without a lock and
        // the vector never reallocates under them.
        std::vector<base::Status> results(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop goes on changing it while the thread runs;
            // by reference, threads could share a slot and a target file.
            threads.emplace_back([&, i] {
                results[i] = unpack_zstd_file(tmp.path() / "a.zst", tmp.path() / fmt::format("a{}", i));
            });
        }
        // All threads are joined before any ASSERT: returning from the test with a joinable
        // std::thread would terminate the process. It also makes the results safe to read here,
        // and ends 4 threads a round, 160 in all.
        for (auto& thread : threads) thread.join();
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_TRUE(results[i]) << results[i].error().chain();
            EXPECT_EQ(read_file_text(tmp.path() / fmt::format("a{}", i)), content);
        }
    }
}

}  // namespace
}  // namespace vesnor::files
