#pragma once
// zstd data of the update server: recognising it by its frame magic (a stale
// CDN cache can serve an HTML page under a ".zst" name) and unpacking a
// downloaded file as a stream, plus small helpers that move file work to the
// runtime's pool for blocking work.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "files/file_io.hpp"

namespace vesnor::files {

// The four bytes every zstd frame starts with (0xFD2FB528 little-endian).
inline constexpr std::array<unsigned char, 4> kZstdFrameMagic{0x28, 0xB5, 0x2F, 0xFD};

// Runs blocking work `fn` for a task and waits for it. Every job of the
// runtime has a pool thread of its own, so inside a job `fn` runs in place on
// that thread: handing each small file operation to another thread and back
// cost more than the operations themselves. The caller's abort is observed
// before and after the work (rt::AbortedError), as a wait for it would.
template <class F>
auto run_blocking(F&& fn) -> base::Result<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    const base::rt::AbortToken token = base::rt::current_abort_token();
    token.throw_if_aborted();
    if constexpr (std::is_void_v<T>) {
        fn();
        token.throw_if_aborted();
        return {};
    } else {
        base::Result<T> result(fn());
        token.throw_if_aborted();
        return result;
    }
}

// True only when the file opens, its first read gives 4 bytes and they are the
// frame magic. Never fails. Blocking: reads 4 bytes.
bool is_zstd_file(const std::filesystem::path& path);
// is_zstd_file on the blocking pool.
bool is_zstd_file_async(const std::filesystem::path& path);

// No bound on the decoded bytes: for data of our own making alone.
inline constexpr std::uint64_t kUnboundedOutput = ~std::uint64_t{0};

// Every decoding below stops once its output would pass `limit` bytes (the
// size the manifest gives the file): a small blob can decode to gigabytes.
// Its error: "Ошибка распаковки Zstd: распаковано больше {limit} байт".

// Streams the zstd file `src` into `dst` (created or emptied); consecutive
// frames are decoded one after another, input ending inside a frame is an
// error. Memory is bounded by fixed buffers whatever the size. Error texts:
//   "Ошибка открытия {src}: {os}", "Ошибка чтения {src}: {os}",
//   "файл не является zstd ({length} байт, загрузите заново)",
//   "Ошибка инициализации Zstd декодера: {zstd}",
//   "Ошибка создания {dst}: {os}" (format_create_error),
//   "Ошибка распаковки Zstd: {zstd or os}".
// A partly written `dst` stays for the caller. Blocking.
base::Status unpack_zstd_file(const std::filesystem::path& src, const std::filesystem::path& dst,
                        std::uint64_t limit = kUnboundedOutput);

// Where unpack_zstd_file_blake3 writes: `dst` created or emptied, or appended
// to an existing `dst` (which must exist).
enum class UnpackTarget { CreateOrEmpty, AppendToExisting };

// unpack_zstd_file that also hashes what it writes: the BLAKE3 of the decoded
// bytes as 64 lower-case hexadecimal characters, without reading them again.
// Same error texts.
base::Result<std::string> unpack_zstd_file_blake3(const std::filesystem::path& src, const std::filesystem::path& dst,
                                            UnpackTarget target = UnpackTarget::CreateOrEmpty,
                                            std::uint64_t limit = kUnboundedOutput);

// unpack_zstd_file_blake3 into `target` (at `target_path`), which the
// caller holds open and closes itself. `src_bytes`, when given, are the whole
// content of `src` already in memory, and `src` is then not read at all.
base::Result<std::string> unpack_zstd_blake3_into(const std::filesystem::path& src,
                                            std::optional<std::string_view> src_bytes, fileio::StreamFile& target,
                                            const std::filesystem::path& target_path,
                                            std::uint64_t limit = kUnboundedOutput);

// A zstd stream decoded as its bytes come, into a file the caller holds open,
// and hashed with BLAKE3 on the way: unpack_zstd_blake3_into fed piece by
// piece. The first piece must start with the frame magic. Its errors carry the
// same words as the unpack functions'.
class ZstdBlake3Stream {
public:
    explicit ZstdBlake3Stream(fileio::StreamFile& target, std::uint64_t limit = kUnboundedOutput);
    ~ZstdBlake3Stream();
    ZstdBlake3Stream(const ZstdBlake3Stream&) = delete;
    ZstdBlake3Stream& operator=(const ZstdBlake3Stream&) = delete;

    base::Status feed(std::string_view bytes);
    // The digest of everything decoded; input that ended inside a frame is an error.
    base::Result<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "Ошибка создания {path}: {error}".
std::string format_create_error(const std::filesystem::path& path, std::string_view error);

// Removes each file in order, each on the blocking pool; every failure (a
// missing file included) is ignored.
void remove_file_async(std::vector<std::filesystem::path> paths);

}  // namespace vesnor::files
