#include "user/patcher/download/unpack.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

Status unpack_zstd_file(const fs::path& src, const fs::path& dst) {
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

    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return Error("Ошибка инициализации Zstd декодера: Allocation error : not enough memory");
    if (std::size_t init = ZSTD_initDStream(ctx.get()); ZSTD_isError(init)) {
        return Error(fmt::format("Ошибка инициализации Zstd декодера: {}", ZSTD_getErrorName(init)));
    }

    auto target = StreamFile::open(dst, OpenMode::CreateTruncate, kFileBufferSize);
    if (!target) return Error(format_create_error(dst, target.error().chain()));

    // Fixed buffers: memory does not grow with the file.
    std::vector<char> in_buffer(ZSTD_DStreamInSize());
    std::vector<char> out_buffer(ZSTD_DStreamOutSize());
    // Nonzero while a frame is open (or its output not yet fully flushed).
    std::size_t pending = 0;
    bool frame_started = false;

    for (;;) {
        auto n = source->read(in_buffer);
        if (!n) return unpack_error(n.error().chain());
        if (*n == 0) break;
        ZSTD_inBuffer input{in_buffer.data(), *n, 0};
        bool output_full = false;
        while (input.pos < input.size || output_full) {
            ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
            std::size_t ret = ZSTD_decompressStream(ctx.get(), &output, &input);
            if (ZSTD_isError(ret)) return unpack_error(ZSTD_getErrorName(ret));
            frame_started = true;
            if (output.pos > 0) {
                if (Status w = target->write_all({out_buffer.data(), output.pos}); !w) {
                    return unpack_error(w.error().chain());
                }
            }
            output_full = output.pos == output.size;
            pending = ret;
            if (ret == 0) {
                // End of one frame; the next one (if any) starts from a clean session.
                ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
                if (input.pos == input.size) output_full = false;
            }
        }
    }
    if (!frame_started || pending != 0) return unpack_error("данные оборвались внутри кадра zstd");

    if (Status closed = target->close(); !closed) return unpack_error(closed.error().chain());
    return {};
}

void remove_file_async(std::vector<fs::path> paths) {
    for (auto& path : paths) {
        (void)run_blocking([path = std::move(path)] { fileio::remove_quietly(path); });
    }
}

}  // namespace vesnor::patcher
