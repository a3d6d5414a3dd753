#include "files/download/unpack.hpp"

#include <blake3.h>
#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "files/file_io.hpp"

namespace vesnor::files {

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

// A decoder and its buffers, reused from file to file: making them anew cost
// more than unpacking a small file.
struct Decoder {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
    std::unique_ptr<char[]> in_buffer;
    std::unique_ptr<char[]> out_buffer;
    std::size_t in_size = 0;
    std::size_t out_size = 0;
};

// Idle decoders, shared by the threads that unpack. Not one per thread: on
// Windows a thread_local object is destroyed after its thread's storage is
// freed, so its destructor would free what it reads from freed memory.
class DecoderPool {
public:
    std::unique_ptr<Decoder> take() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) return std::make_unique<Decoder>();
        std::unique_ptr<Decoder> decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
    }
    void give_back(std::unique_ptr<Decoder> decoder) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(decoder));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Decoder>> idle_;
};

DecoderPool& decoder_pool() {
    static DecoderPool pool;
    return pool;
}

// Lends a pooled decoder to one file; a large one is let go at the end.
class DecoderLease {
public:
    DecoderLease() : decoder_(decoder_pool().take()) {
        if (!decoder_->in_buffer) {
            // Left uninitialised: zeroing them cost more than unpacking a small file.
            decoder_->in_size = ZSTD_DStreamInSize();
            decoder_->out_size = ZSTD_DStreamOutSize();
            decoder_->in_buffer = std::make_unique_for_overwrite<char[]>(decoder_->in_size);
            decoder_->out_buffer = std::make_unique_for_overwrite<char[]>(decoder_->out_size);
        }
        if (!decoder_->ctx) decoder_->ctx.reset(ZSTD_createDCtx());
    }
    ~DecoderLease() {
        if (decoder_->ctx && ZSTD_sizeof_DCtx(decoder_->ctx.get()) > kKeptDecoderBytes) decoder_->ctx.reset();
        decoder_pool().give_back(std::move(decoder_));
    }
    DecoderLease(const DecoderLease&) = delete;
    DecoderLease& operator=(const DecoderLease&) = delete;

    Decoder& operator*() const { return *decoder_; }
    Decoder* operator->() const { return decoder_.get(); }

private:
    std::unique_ptr<Decoder> decoder_;
};

base::Error unpack_error(std::string_view text) { return base::Error(fmt::format("Ошибка распаковки Zstd: {}", text)); }
// The same for a failure of the file underneath, which stays the cause.
base::Error unpack_error(const base::Error& cause) {
    return base::Error::wrap(fmt::format("Ошибка распаковки Zstd: {}", cause.chain()), cause);
}

bool starts_with_magic(const char* bytes) {
    return std::equal(kZstdFrameMagic.begin(), kZstdFrameMagic.end(), reinterpret_cast<const unsigned char*>(bytes));
}

}  // namespace

bool is_zstd_file(const fs::path& path) {
    auto file = fileio::StreamFile::open(path, fileio::OpenMode::Read, 0);
    if (!file) return false;
    char head[4] = {};
    auto n = file->read(head);
    return n && *n == sizeof head && starts_with_magic(head);
}

bool is_zstd_file_async(const fs::path& path) {
    auto result = run_blocking([&path] { return is_zstd_file(path); });
    return result.ok() && *result;
}

std::string format_create_error(const fs::path& path, std::string_view error) {
    return fmt::format("Ошибка создания {}: {}", fileio::path_text(path), error);
}

namespace {

base::Error not_zstd_error(std::uint64_t length) {
    return base::Error(fmt::format("файл не является zstd ({} байт, загрузите заново)", length));
}

// One decoding session over a lent decoder: bytes go in piece by piece,
// decoded bytes go to the target (and the hasher, when one is given).
class Decoding {
public:
    Decoding(Decoder& decoder, fileio::StreamFile& target, blake3_hasher* hasher, std::uint64_t limit)
        : decoder_(decoder), target_(target), hasher_(hasher), limit_(limit) {}

    base::Status start() {
        ZSTD_DCtx* const ctx = decoder_.ctx.get();
        if (ctx == nullptr) return base::Error("Ошибка инициализации Zstd декодера: Allocation error : not enough memory");
        // Whatever the last file left in the decoder is dropped: a new session with the default settings.
        ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
        if (std::size_t init = ZSTD_initDStream(ctx); ZSTD_isError(init)) {
            return base::Error(fmt::format("Ошибка инициализации Zstd декодера: {}", ZSTD_getErrorName(init)));
        }
        return {};
    }

    // Consecutive frames are decoded one after another into the same output.
    base::Status feed(std::string_view bytes) {
        ZSTD_DCtx* const ctx = decoder_.ctx.get();
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        bool output_full = false;
        while (input.pos < input.size || output_full) {
            ZSTD_outBuffer output{decoder_.out_buffer.get(), decoder_.out_size, 0};
            const std::size_t ret = ZSTD_decompressStream(ctx, &output, &input);
            if (ZSTD_isError(ret)) return unpack_error(ZSTD_getErrorName(ret));
            frame_started_ = true;
            if (output.pos > limit_ - produced_) {
                return unpack_error(fmt::format("распаковано больше {} байт", limit_));
            }
            produced_ += output.pos;
            if (output.pos > 0) {
                if (hasher_ != nullptr) blake3_hasher_update(hasher_, decoder_.out_buffer.get(), output.pos);
                if (base::Status w = target_.write_all({decoder_.out_buffer.get(), output.pos}); !w) {
                    return unpack_error(w.error());
                }
            }
            output_full = output.pos == output.size;
            pending_ = ret;
            if (ret == 0) {
                // End of one frame; the next one (if any) starts from a clean session.
                ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
                if (input.pos == input.size) output_full = false;
            }
        }
        return {};
    }

    // Input that ends inside a frame is an error.
    base::Status finish() const {
        if (!frame_started_ || pending_ != 0) return unpack_error("данные оборвались внутри кадра zstd");
        return {};
    }

private:
    Decoder& decoder_;
    fileio::StreamFile& target_;
    blake3_hasher* hasher_;
    // Nonzero while a frame is open (or its output not yet fully flushed).
    std::size_t pending_ = 0;
    bool frame_started_ = false;
    const std::uint64_t limit_;  // decoded bytes at most
    std::uint64_t produced_ = 0;
};

// Where a decoding writes: a file still to be opened, or one the caller holds open.
struct DecodeTarget {
    const fs::path& path;
    fileio::OpenMode mode = fileio::OpenMode::CreateTruncate;
    fileio::StreamFile* open = nullptr;
};

// The decoding of the unpack functions. The source's first block is read once
// and serves both the frame magic test and the decoder, so the source is
// neither read twice nor sought back; bytes already in memory are not read at all.
base::Status unpack_into(const fs::path& src, std::optional<std::string_view> src_bytes, const DecodeTarget& target,
                   blake3_hasher* hasher, std::uint64_t limit) {
    const DecoderLease decoder;
    std::string_view first;
    fileio::StreamFile source;
    if (src_bytes) {
        first = *src_bytes;
        if (first.size() < kZstdFrameMagic.size() || !starts_with_magic(first.data())) {
            return not_zstd_error(first.size());
        }
    } else {
        auto opened = fileio::StreamFile::open(src, fileio::OpenMode::Read, 0);
        if (!opened) {
            return base::Error::wrap(fmt::format("Ошибка открытия {}: {}", fileio::path_text(src), opened.error().chain()),
                               opened.error());
        }
        source = std::move(*opened);
        auto got = source.read({decoder->in_buffer.get(), decoder->in_size});
        if (!got) {
            return base::Error::wrap(fmt::format("Ошибка чтения {}: {}", fileio::path_text(src), got.error().chain()),
                               got.error());
        }
        if (*got < kZstdFrameMagic.size() || !starts_with_magic(decoder->in_buffer.get())) {
            return not_zstd_error(fileio::file_length(src).value_or(0));
        }
        first = {decoder->in_buffer.get(), *got};
    }

    fileio::StreamFile created;
    fileio::StreamFile* out = target.open;
    Decoding decoding(*decoder, out != nullptr ? *out : created, hasher, limit);
    if (base::Status started = decoding.start(); !started) return started;
    if (out == nullptr) {
        auto opened = fileio::StreamFile::open(target.path, target.mode, kFileBufferSize);
        if (!opened) return base::Error::wrap(format_create_error(target.path, opened.error().chain()), opened.error());
        created = std::move(*opened);
        out = &created;
    }

    // Fixed buffers: memory does not grow with the file.
    if (base::Status fed = decoding.feed(first); !fed) return fed;
    if (!src_bytes) {
        for (;;) {
            auto n = source.read({decoder->in_buffer.get(), decoder->in_size});
            if (!n) return unpack_error(n.error());
            if (*n == 0) break;
            if (base::Status fed = decoding.feed({decoder->in_buffer.get(), *n}); !fed) return fed;
        }
    }
    if (base::Status finished = decoding.finish(); !finished) return finished;

    if (target.open == nullptr) {
        if (base::Status closed = created.close(); !closed) return unpack_error(closed.error());
    }
    return {};
}

std::string finish_digest(blake3_hasher& hasher) {
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return base::text::hex_lower(digest);
}

}  // namespace

struct ZstdBlake3Stream::State {
    State(fileio::StreamFile& target, std::uint64_t limit) : decoding(*decoder, target, &hasher, limit) {
        blake3_hasher_init(&hasher);
    }

    // Compares the stream's first bytes, however they are split, with the frame magic.
    bool magic_so_far(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size() && seen < kZstdFrameMagic.size(); ++i, ++seen) {
            if (static_cast<unsigned char>(bytes[i]) != kZstdFrameMagic[seen]) return false;
        }
        return true;
    }

    const DecoderLease decoder;
    blake3_hasher hasher;
    Decoding decoding;
    std::uint64_t seen = 0;  // bytes fed, counted up to the magic's length
    bool started = false;
};

ZstdBlake3Stream::ZstdBlake3Stream(fileio::StreamFile& target, std::uint64_t limit)
    : state_(std::make_unique<State>(target, limit)) {}

ZstdBlake3Stream::~ZstdBlake3Stream() = default;

base::Status ZstdBlake3Stream::feed(std::string_view bytes) {
    State& s = *state_;
    if (!s.magic_so_far(bytes)) return not_zstd_error(s.seen);
    if (!s.started) {
        if (base::Status started = s.decoding.start(); !started) return started;
        s.started = true;
    }
    return s.decoding.feed(bytes);
}

base::Result<std::string> ZstdBlake3Stream::finish() {
    State& s = *state_;
    if (s.seen < kZstdFrameMagic.size()) return not_zstd_error(s.seen);
    if (base::Status finished = s.decoding.finish(); !finished) return finished.error();
    return finish_digest(s.hasher);
}

base::Status unpack_zstd_file(const fs::path& src, const fs::path& dst, std::uint64_t limit) {
    return unpack_into(src, std::nullopt, DecodeTarget{dst}, nullptr, limit);
}

base::Result<std::string> unpack_zstd_file_blake3(const fs::path& src, const fs::path& dst, UnpackTarget target,
                                            std::uint64_t limit) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    const fileio::OpenMode mode =
        target == UnpackTarget::AppendToExisting ? fileio::OpenMode::AppendExisting : fileio::OpenMode::CreateTruncate;
    if (base::Status unpacked = unpack_into(src, std::nullopt, DecodeTarget{dst, mode}, &hasher, limit); !unpacked) {
        return unpacked.error();
    }
    return finish_digest(hasher);
}

base::Result<std::string> unpack_zstd_blake3_into(const fs::path& src, std::optional<std::string_view> src_bytes,
                                            fileio::StreamFile& target, const fs::path& target_path,
                                            std::uint64_t limit) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    if (base::Status unpacked =
            unpack_into(src, src_bytes, DecodeTarget{target_path, fileio::OpenMode::Append, &target}, &hasher, limit);
        !unpacked) {
        return unpacked.error();
    }
    return finish_digest(hasher);
}

void remove_file_async(std::vector<fs::path> paths) {
    for (auto& path : paths) {
        (void)run_blocking([&path] { fileio::remove_quietly(path); });
    }
}

}  // namespace vesnor::files
