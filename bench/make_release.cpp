// Writes a synthetic release for the download benchmark:
//
//   bench_make_release --out DIR --count N --size BYTES [--seed N]
//
// N files of BYTES each, their content a mix of incompressible random runs and
// compressible text-like runs, stored as zstd blobs (level 3) named by BLAKE3
// under DIR/cas/{first two hex}/{hash}.zst. Also writes DIR/manifest.json (the
// file-level manifest; its data base address is replaced by the installer),
// DIR/blobs.txt (one blob path relative to DIR per line) and DIR/stats
// ("files=", "bytes=", "compressed=" lines). Files are streamed, so a large
// file is never held in memory whole.
#include <blake3.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "shared/manifest_v2.hpp"

namespace {

namespace fs = std::filesystem;
using vesnor::shared::FileEntryV2;
using vesnor::shared::ManifestV2;

constexpr std::size_t kBlock = 1 << 20;
constexpr int kLevel = 3;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Deterministic content: runs of random bytes alternating with runs of words
// and numbers, so zstd saves roughly a third and still has real work. Runs
// are 1/16 to 1/2 of the file long, at most 16 KiB, so small files mix too.
class ContentStream {
public:
    ContentStream(std::uint64_t seed, std::uint64_t file_size)
        : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull),
          shortest_(std::max<std::uint64_t>(std::min<std::uint64_t>(file_size / 16, 512), 1)),
          longest_(std::max<std::uint64_t>(std::min<std::uint64_t>(file_size / 2, 16 * 1024), shortest_ + 1)) {
        if (state_ == 0) state_ = 1;
        random_run_ = next() % 2 == 0;
    }

    void fill(char* out, std::size_t size) {
        std::size_t at = 0;
        while (at < size) {
            if (run_left_ == 0) {
                random_run_ = !random_run_;
                run_left_ = static_cast<std::size_t>(shortest_ + next() % (longest_ - shortest_));
            }
            const std::size_t n = std::min(run_left_, size - at);
            if (random_run_) {
                random_bytes(out + at, n);
            } else {
                text_bytes(out + at, n);
            }
            at += n;
            run_left_ -= n;
        }
    }

private:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    void random_bytes(char* out, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(out + i, &v, 8);
        }
        const std::uint64_t v = next();
        std::memcpy(out + i, &v, n - i);
    }

    void text_bytes(char* out, std::size_t n) {
        static constexpr std::array<std::string_view, 16> kWords = {
            "texture ", "mesh ", "npc ", "skill ", "level=", "zone ", "item ", "sound ",
            "quest ",   "shader ", "map ", "damage=", "name=", "effect ", "spawn ", "\n"};
        std::size_t i = 0;
        while (i < n) {
            const std::uint64_t r = next();
            std::string_view piece = kWords[r % kWords.size()];
            char number[24];
            if ((r >> 8) % 4 == 0) {
                auto end = std::to_chars(number, number + sizeof number, (r >> 16) % 10000).ptr;
                *end++ = ' ';
                piece = std::string_view(number, static_cast<std::size_t>(end - number));
            }
            const std::size_t take = std::min(piece.size(), n - i);
            std::memcpy(out + i, piece.data(), take);
            i += take;
        }
    }

    std::uint64_t state_;
    std::uint64_t shortest_;
    std::uint64_t longest_;
    std::size_t run_left_ = 0;
    bool random_run_ = false;
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Streams one file's content into a blob under `out`; returns its manifest entry.
FileEntryV2 write_blob(const fs::path& out, const std::string& relative_path, std::uint64_t size, std::uint64_t seed,
                       std::vector<std::string>& blob_list) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) fail("zstd: no context");
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel);
    // Faster generation where the library has worker threads; the frame is the same format either way.
    if (size >= 8 * kBlock) ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 4);
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size);

    const fs::path temp = out / "cas" / fmt::format("writing-{}.tmp", seed);
    fs::create_directories(temp.parent_path());
    std::ofstream blob(temp, std::ios::binary | std::ios::trunc);
    if (!blob) fail("cannot create " + temp.string());

    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    ContentStream content(seed, size);
    std::vector<char> plain(std::min<std::uint64_t>(size, kBlock));
    std::vector<char> packed(ZSTD_CStreamOutSize());
    std::uint64_t left = size;
    std::uint64_t packed_size = 0;
    bool finished = false;
    while (!finished) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, plain.size()));
        content.fill(plain.data(), n);
        blake3_hasher_update(&hasher, plain.data(), n);
        left -= n;
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer input{plain.data(), n, 0};
        for (;;) {
            ZSTD_outBuffer output{packed.data(), packed.size(), 0};
            const std::size_t remaining = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
            if (ZSTD_isError(remaining)) fail(std::string("zstd: ") + ZSTD_getErrorName(remaining));
            blob.write(packed.data(), static_cast<std::streamsize>(output.pos));
            packed_size += output.pos;
            if (mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size) break;
        }
        finished = mode == ZSTD_e_end;
    }
    blob.close();
    if (!blob) fail("cannot write " + temp.string());

    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    const std::string hash = vesnor::base::text::hex_lower(digest);
    const std::string blob_path = fmt::format("cas/{}/{}.zst", hash.substr(0, 2), hash);
    fs::create_directories((out / blob_path).parent_path());
    fs::rename(temp, out / blob_path);
    blob_list.push_back(blob_path);

    FileEntryV2 entry;
    entry.relativePath = relative_path;
    entry.hash = hash;
    entry.size = size;
    entry.archiveSize = packed_size;
    entry.lastUpdateFile = 1'700'000'000;
    return entry;
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) fail("cannot write " + path.string());
}

std::uint64_t parse_number(std::string_view text, const char* what) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) fail(fmt::format("{}: not a number: {}", what, text));
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path out;
        std::uint64_t count = 0;
        std::uint64_t size = 0;
        std::uint64_t seed = 1;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string_view arg = argv[i];
            const std::string_view value = argv[i + 1];
            if (arg == "--out") out = fs::path(value);
            else if (arg == "--count") count = parse_number(value, "--count");
            else if (arg == "--size") size = parse_number(value, "--size");
            else if (arg == "--seed") seed = parse_number(value, "--seed");
            else fail(fmt::format("unexpected argument {}", arg));
        }
        if (out.empty() || count == 0 || size == 0) {
            fail("usage: bench_make_release --out DIR --count N --size BYTES [--seed N]");
        }

        fs::remove_all(out);
        fs::create_directories(out);
        ManifestV2 manifest;
        manifest.schema = vesnor::shared::kManifestV2Schema;
        manifest.version = "1.0.0";
        manifest.data_base_url = "http://127.0.0.1/cas";
        std::vector<std::string> blobs;
        std::uint64_t packed = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // A few folders, as a client has, so folder creation is part of the work.
            const std::string path = fmt::format("data{:02}/file{:05}.bin", i % 16, i);
            manifest.files.push_back(write_blob(out, path, size, seed * 1'000'003 + i, blobs));
            packed += manifest.files.back().archiveSize;
        }
        write_text(out / "manifest.json", vesnor::base::json::write_pretty(manifest));
        std::string list;
        for (const auto& blob : blobs) list += blob + "\n";
        write_text(out / "blobs.txt", list);
        write_text(out / "stats", fmt::format("files={}\nbytes={}\ncompressed={}\n", count, count * size, packed));
        std::cout << fmt::format("{}: {} files, {} bytes, {} compressed\n", out.string(), count, count * size, packed);
    } catch (const std::exception& e) {
        std::cerr << "bench_make_release: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
