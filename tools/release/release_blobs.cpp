/*
 * Hashes release content as a stream and stores it, plain or zstd-compressed, under its final
 * name. The digest from digest_content goes to store_compressed or store_plain, which first look
 * at the target and return early when it already holds that content. Otherwise they copy the
 * source through BlockReader into a TempFile and hash it a second time. TempFile::commit renames
 * the new file over the target after the second hash agrees; an exception before that makes the
 * destructor remove it. store_text and write_file take bytes already in memory, the first by
 * replacement, the second in place.
 */
#include "release/release_blobs.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "base/hash.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_ops.hpp"
#include "platform/file_stream.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "release/tool_error.hpp"

namespace vesnor::release {

namespace fs = std::filesystem;

namespace {

constexpr int kZstdLevel = 3;

// The content a block at a time.
class BlockReader {
public:
    explicit BlockReader(const ContentSource& source) : source_(source) {
        // An empty `file` selects the in-memory bytes, so no buffer is allocated and file_ stays
        // unset, which is what next() tests.
        if (source.file.empty()) return;
        auto opened = platform::InputFile::open(source.file);
        if (!opened) fail_on("read", source.file, opened.error());
        file_.emplace(std::move(*opened));
        buffer_.resize(kContentBlock);
    }

    // The next block; empty at the end.
    std::string_view next() {
        // 2,500,000 bytes in memory come as blocks of 1,048,576, 1,048,576 and 402,848, then an
        // empty one: at the end offset_ equals the size, where substr still gives an empty view
        // instead of throwing.
        if (!file_) {
            const std::string_view block = source_.bytes.substr(offset_, kContentBlock);
            offset_ += block.size();
            return block;
        }
        auto n = file_->read(buffer_);
        if (!n) fail_on("read", source_.file, n.error());
        // The view points into buffer_, which the next call overwrites: a block must be used up
        // before next() is called again.
        return std::string_view(reinterpret_cast<const char*>(buffer_.data()), *n);
    }

private:
    const ContentSource& source_;
    std::optional<platform::InputFile> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;
};

// A new file beside `target`, put in its place by commit() and removed when
// it is not.
class TempFile {
public:
    explicit TempFile(const fs::path& target) : target_(target) {
        if (base::Status made = platform::create_folders(target.parent_path(), platform::FileMode::Shared); !made) {
            fail_on("create the folder", target.parent_path(), made.error());
        }
        // CreateNew refuses a name that is already taken, so a failed attempt tries again with a
        // new temporary name; the last attempt's error is the one reported.
        for (int attempt = 0; attempt < platform::kTempNameAttempts && fd_ < 0; ++attempt) {
            path_ = platform::sibling_temp_path(target);
            auto fd = platform::open_file_descriptor(path_, platform::StreamOpen::CreateNew);
            if (fd) fd_ = *fd;
            else if (attempt + 1 == platform::kTempNameAttempts) fail_on("create", path_, fd.error());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // Closed before the removal, since Windows does not normally delete a file that is still
        // open. After commit() fd_ is -1 and the file has its final name, so nothing is left to do
        // here.
        if (fd_ >= 0) (void)platform::close_descriptor(fd_);
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    void write(std::string_view bytes) {
        // One call may take fewer bytes than offered; the rest is offered again until none is
        // left. size_ adds up what was accepted and becomes the stored size.
        while (!bytes.empty()) {
            auto n = platform::write_descriptor(fd_, bytes);
            if (!n) fail_on("write", path_, n.error());
            bytes.remove_prefix(*n);
            size_ += *n;
        }
    }

    // Flushed, then renamed over the target.
    std::uint64_t commit() {
        // fd_ is cleared before the result is looked at, so the destructor cannot close the
        // descriptor twice. The close is checked because a delayed write error may show up there
        // first.
        base::Status closed = platform::close_descriptor(std::exchange(fd_, -1));
        if (!closed) fail_on("write", path_, closed.error());
        // The flush comes before the rename: the other way round, a crash could leave the final
        // name on a file whose data had not reached the disk.
        if (base::Status flushed = platform::flush_file(path_); !flushed) fail_on("write", path_, flushed.error());
        if (base::Status renamed = platform::system_file_ops().rename(path_, target_); !renamed) {
            fail_on("rename into place", target_, renamed.error());
        }
        committed_ = true;
        return size_;
    }

private:
    fs::path target_;
    fs::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool committed_ = false;
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Feeds `input` (all of it, and the frame's end with `last`) through the
// compressor into `out`.
void compress_block(ZSTD_CCtx* cctx, std::string_view input, bool last, std::vector<char>& packed, TempFile& out) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    // The two modes finish differently. While continuing, the return value is just a hint, so the
    // loop ends when the input is consumed; at the end, 0 means the frame is complete and flushed,
    // and anything else asks for another round with an emptied output buffer.
    for (;;) {
        ZSTD_outBuffer output{packed.data(), packed.size(), 0};
        const std::size_t left = ZSTD_compressStream2(cctx, &output, &in, mode);
        if (ZSTD_isError(left)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(left));
        out.write(std::string_view(packed.data(), output.pos));
        if (last ? left == 0 : in.pos == in.size) return;
    }
}

// True when `target` is one zstd stream that decodes to the content `digest` names.
bool holds_compressed(const fs::path& target, const ContentDigest& digest) {
    const auto meta = platform::file_meta(target);
    if (!meta || !meta->is_regular) return false;
    try {
        std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
        std::vector<char> plain(ZSTD_DStreamOutSize());
        base::hash::Blake3Hasher hasher;
        std::uint64_t size = 0;
        std::size_t last = 0;
        BlockReader reader(ContentSource{{}, target});
        for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) {
            ZSTD_inBuffer in{block.data(), block.size(), 0};
            while (in.pos < in.size) {
                ZSTD_outBuffer out{plain.data(), plain.size(), 0};
                last = ZSTD_decompressStream(dctx.get(), &out, &in);
                // The size is checked before the bytes are counted, so a file that unpacks to more
                // than the expected content is given up at once instead of being decoded to its
                // end.
                if (ZSTD_isError(last) || size + out.pos > digest.size) return false;
                hasher.update(std::string_view(plain.data(), out.pos));
                size += out.pos;
            }
        }
        // zstd returns 0 once a frame is fully decoded and flushed; a file cut off in the middle
        // leaves another value and is written again.
        return last == 0 && size == digest.size && hasher.finalize_hex() == digest.blake3;
    } catch (const std::exception&) {
        return false;  // unreadable: written again
    }
}

bool holds_plain(const fs::path& target, const ContentDigest& digest) {
    const auto meta = platform::file_meta(target);
    // A different size settles the question without reading the file; with an equal size the
    // content still has to be hashed.
    if (!meta || !meta->is_regular || meta->size != digest.size) return false;
    try {
        return digest_content(ContentSource{{}, target}, false).blake3 == digest.blake3;
    } catch (const std::exception&) {
        return false;
    }
}

[[noreturn]] void fail_changed(const ContentSource& source) {
    throw std::runtime_error(fmt::format("{} changed while it was being released; release again",
                                         source.file.empty() ? std::string("a file") : shown(source.file)));
}

}  // namespace

ContentSource source_of(const ReleaseFile& file) { return ContentSource{file.content, file.source}; }

ContentDigest digest_content(const ContentSource& source, bool with_sha256,
                             const std::function<void(std::size_t)>& on_block) {
    base::hash::Blake3Hasher blake3;
    std::optional<base::hash::Sha256Hasher> sha256;
    if (with_sha256) sha256.emplace();
    ContentDigest out;
    BlockReader reader(source);
    for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) {
        blake3.update(block);
        if (sha256) sha256->update(block);
        // The size is counted from the bytes read, not taken from the file system, so it belongs
        // to the same bytes as the hashes.
        out.size += block.size();
        if (on_block) on_block(block.size());
    }
    out.blake3 = blake3.finalize_hex();
    if (sha256) out.sha256 = sha256->finalize_hex();
    return out;
}

Stored store_compressed(const ContentSource& source, const fs::path& target, const ContentDigest& digest,
                        const std::function<void(std::size_t)>& on_block) {
    // On this early return on_block is not called; a caller that counts progress has to add the
    // content's size itself.
    if (holds_compressed(target, digest)) return Stored{platform::file_meta(target)->size, false};
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) throw std::runtime_error("zstd: no compression context");
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kZstdLevel);
    // The pledged size goes into the frame header, and zstd reports an error when the input does
    // not add up to it. The size check in the loop runs before compress_block, so a changed file
    // is reported as such and not as a zstd error.
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), digest.size);
    std::vector<char> packed(ZSTD_CStreamOutSize());
    TempFile out(target);
    base::hash::Blake3Hasher hasher;
    std::uint64_t size = 0;
    BlockReader reader(source);
    // The empty block at the end is passed on too, because it closes the frame. Empty content
    // therefore takes one round and yields a valid empty frame.
    for (bool last = false; !last;) {
        const std::string_view block = reader.next();
        hasher.update(block);
        size += block.size();
        last = block.empty();
        if (size > digest.size || (last && size != digest.size)) fail_changed(source);
        compress_block(cctx.get(), block, last, packed, out);
        if (on_block) on_block(block.size());
    }
    // Catches a file changed without changing its length. It must stay ahead of commit(), or the
    // wrong content would replace the target.
    if (hasher.finalize_hex() != digest.blake3) fail_changed(source);
    return Stored{out.commit(), true};
}

Stored store_plain(const ContentSource& source, const fs::path& target, const ContentDigest& digest) {
    if (holds_plain(target, digest)) return Stored{digest.size, false};
    TempFile out(target);
    base::hash::Blake3Hasher hasher;
    BlockReader reader(source);
    for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) {
        hasher.update(block);
        out.write(block);
    }
    // No separate size check is needed: a source that grew or shrank gives another hash, and the
    // temporary file is dropped.
    if (hasher.finalize_hex() != digest.blake3) fail_changed(source);
    return Stored{out.commit(), true};
}

void store_text(const fs::path& target, std::string_view bytes) {
    const auto meta = platform::file_meta(target);
    // An equal file is not replaced, so publishing the same text twice leaves it untouched. A
    // failed read here is no error; the file is then written anew.
    if (meta && meta->is_regular && meta->size == bytes.size()) {
        if (auto held = platform::read_file(target); held && *held == bytes) return;
    }
    if (base::Status made = platform::create_folders(target.parent_path(), platform::FileMode::Shared); !made) {
        fail_on("create the folder", target.parent_path(), made.error());
    }
    if (base::Status written = platform::replace_file_durably(target, bytes); !written) {
        fail_on("write", target, written.error());
    }
}

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure to write out the last buffered bytes is seen as
    // well.
    out.close();
    if (!out) fail("cannot write " + platform::path_utf8_lossy(path));
}

}  // namespace vesnor::release
