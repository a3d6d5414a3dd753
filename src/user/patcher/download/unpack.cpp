#include "user/patcher/download/unpack.hpp"

#include <blake3.h>
#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "user/patcher/download/file_io.hpp"

namespace vesnor::patcher {

namespace fs = std::filesystem;
using fileio::OpenMode;
using fileio::StreamFile;

namespace {

constexpr std::size_t kFileBufferSize = 8 * 1024;

struct DCtxFree {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// A decoder past this size (a frame with a large window) is not kept after its file.
constexpr std::size_t kKeptDecoderBytes = 1 << 20;

// This thread's decoder and its buffers, reused from file to file: making
// them anew cost more than unpacking a small file.
struct ThreadDecoder {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
    std::unique_ptr<char[]> in_buffer;
    std::unique_ptr<char[]> out_buffer;
    std::size_t in_size = 0;
    std::size_t out_size = 0;
};

thread_local ThreadDecoder t_decoder;

// Lends the thread's decoder to one file; a large one is let go at the end.
class DecoderLease {
public:
    DecoderLease() : decoder_(t_decoder) {
        if (!decoder_.in_buffer) {
            // Left uninitialised: zeroing them cost more than unpacking a small file.
            decoder_.in_size = ZSTD_DStreamInSize();
            decoder_.out_size = ZSTD_DStreamOutSize();
            decoder_.in_buffer = std::make_unique_for_overwrite<char[]>(decoder_.in_size);
            decoder_.out_buffer = std::make_unique_for_overwrite<char[]>(decoder_.out_size);
        }
        if (!decoder_.ctx) decoder_.ctx.reset(ZSTD_createDCtx());
    }
    ~DecoderLease() {
        if (decoder_.ctx && ZSTD_sizeof_DCtx(decoder_.ctx.get()) > kKeptDecoderBytes) decoder_.ctx.reset();
    }
    DecoderLease(const DecoderLease&) = delete;
    DecoderLease& operator=(const DecoderLease&) = delete;

    ThreadDecoder& operator*() const { return decoder_; }
    ThreadDecoder* operator->() const { return &decoder_; }

private:
    ThreadDecoder& decoder_;
};

Error unpack_error(std::string_view text) { return Error(fmt::format("Ошибка распаковки Zstd: {}", text)); }

bool starts_with_magic(const char* bytes) {
    return std::equal(kZstdFrameMagic.begin(), kZstdFrameMagic.end(), reinterpret_cast<const unsigned char*>(bytes));
}

}  // namespace

bool is_zstd_file(const fs::path& path) {
    auto file = StreamFile::open(path, OpenMode::Read, 0);
    if (!file) return false;
    char head[4] = {};
    auto n = file->read(head);
    return n && *n == sizeof head && starts_with_magic(head);
}

bool is_zstd_file_async(const fs::path& path) {
    auto result = run_blocking([path] { return is_zstd_file(path); });
    return result.ok() && *result;
}

std::string format_create_error(const fs::path& path, std::string_view error) {
    return fmt::format("Ошибка создания {}: {}", fileio::path_text(path), error);
}

namespace {

// The decoding loop of the unpack functions; every decoded piece also goes to
// `hasher` when one is given.
Status unpack_into(const fs::path& src, const fs::path& dst, OpenMode dst_mode, blake3_hasher* hasher) {
    auto source = StreamFile::open(src, OpenMode::Read, kFileBufferSize);
    if (!source) return Error(fmt::format("Ошибка открытия {}: {}", fileio::path_text(src), source.error().chain()));

    char head[4] = {};
    auto got = source->read(head);
    if (!got) return Error(fmt::format("Ошибка чтения {}: {}", fileio::path_text(src), got.error().chain()));
    if (*got < sizeof head || !starts_with_magic(head)) {
        return Error(fmt::format("файл не является zstd ({} байт, загрузите заново)",
                                 fileio::file_length(src).value_or(0)));
    }
    if (Status back = source->rewind(); !back) {
        return Error(fmt::format("Ошибка чтения {}: {}", fileio::path_text(src), back.error().chain()));
    }

    const DecoderLease decoder;
    ZSTD_DCtx* const ctx = decoder->ctx.get();
    if (ctx == nullptr) return Error("Ошибка инициализации Zstd декодера: Allocation error : not enough memory");
    // Whatever the last file left in the decoder is dropped: a new session with the default settings.
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
    if (std::size_t init = ZSTD_initDStream(ctx); ZSTD_isError(init)) {
        return Error(fmt::format("Ошибка инициализации Zstd декодера: {}", ZSTD_getErrorName(init)));
    }

    auto target = StreamFile::open(dst, dst_mode, kFileBufferSize);
    if (!target) return Error(format_create_error(dst, target.error().chain()));

    // Fixed buffers: memory does not grow with the file.
    const std::size_t in_size = decoder->in_size;
    const std::size_t out_size = decoder->out_size;
    char* const in_buffer = decoder->in_buffer.get();
    char* const out_buffer = decoder->out_buffer.get();
    // Nonzero while a frame is open (or its output not yet fully flushed).
    std::size_t pending = 0;
    bool frame_started = false;

    for (;;) {
        auto n = source->read({in_buffer, in_size});
        if (!n) return unpack_error(n.error().chain());
        if (*n == 0) break;
        ZSTD_inBuffer input{in_buffer, *n, 0};
        bool output_full = false;
        while (input.pos < input.size || output_full) {
            ZSTD_outBuffer output{out_buffer, out_size, 0};
            std::size_t ret = ZSTD_decompressStream(ctx, &output, &input);
            if (ZSTD_isError(ret)) return unpack_error(ZSTD_getErrorName(ret));
            frame_started = true;
            if (output.pos > 0) {
                if (hasher != nullptr) blake3_hasher_update(hasher, out_buffer, output.pos);
                if (Status w = target->write_all({out_buffer, output.pos}); !w) {
                    return unpack_error(w.error().chain());
                }
            }
            output_full = output.pos == output.size;
            pending = ret;
            if (ret == 0) {
                // End of one frame; the next one (if any) starts from a clean session.
                ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
                if (input.pos == input.size) output_full = false;
            }
        }
    }
    if (!frame_started || pending != 0) return unpack_error("данные оборвались внутри кадра zstd");

    if (Status closed = target->close(); !closed) return unpack_error(closed.error().chain());
    return {};
}

}  // namespace

Status unpack_zstd_file(const fs::path& src, const fs::path& dst) {
    return unpack_into(src, dst, OpenMode::CreateTruncate, nullptr);
}

Result<std::string> unpack_zstd_file_blake3(const fs::path& src, const fs::path& dst, UnpackTarget target) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    const OpenMode mode =
        target == UnpackTarget::AppendToExisting ? OpenMode::AppendExisting : OpenMode::CreateTruncate;
    if (Status unpacked = unpack_into(src, dst, mode, &hasher); !unpacked) return unpacked.error();
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return text::hex_lower(digest);
}

void remove_file_async(std::vector<fs::path> paths) {
    for (auto& path : paths) {
        (void)run_blocking([path = std::move(path)] { fileio::remove_quietly(path); });
    }
}

}  // namespace vesnor::patcher
