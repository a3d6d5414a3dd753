/*
 * Brings one mod file into the staging folder while permits limit how many tasks work at once. The
 * worker looks for a stored compressed blob first and falls back to a bounded download; both
 * routes end in the same decode step, which checks size and hash before anything is written to
 * staging. Only a downloaded blob that passed this step goes into the store. The tasks of one
 * transaction share the permits, the HTTP client and an atomic progress counter.
 */
#include "mods/blob_worker.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <fstream>
#include <limits>
#include <system_error>

#include "platform/path_text.hpp"
#include "base/hash.hpp"
#include "platform/atomic_file.hpp"
#include "mods/bounded_get.hpp"
#include "mods/rules.hpp"
#include "mods/storage.hpp"

namespace vesnor::mods {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process, so concurrent tasks get different part names. It starts at 0 again
// in each run; write_file replaces a leftover part of the same number.
std::atomic<std::uint64_t> g_part_counter{0};

// Releases a permit when the task ends, however it ends.
struct PermitGuard {
    Permits& permits;
    ~PermitGuard() { permits.release(); }
};

base::Status write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return base::Error::from_error_code(ec);
    // A link left at the destination is replaced, never written through.
    fs::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return base::Error::from_errno();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the check brings buffered write failures to light here; the stream's
    // destructor would swallow them.
    out.flush();
    if (!out) return base::Error::from_errno();
    return {};
}

bool is_stored_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool read_mod_blob(const fs::path& blob, const fs::path& destination, const ModFileOverride& file) {
    // An unreadable blob and a failed decode both give false, and the worker then discards the
    // blob and downloads it.
    auto bytes = platform::read_file(blob);
    return bytes && decode_mod_blob(*bytes, destination, file);
}

// Keeps a downloaded blob: through a part file of its own number and a rename,
// so two tasks of one content never write into one file.
void store_blob(const fs::path& blob, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(blob.parent_path(), ec);
    // Another task may have stored the same content meanwhile; blobs are named by their hash, so
    // the copy already there serves.
    if (is_stored_file(blob)) return;
    fs::path part = blob;
    // "ab12.zst" becomes "ab12.part7" in the same folder, so the rename never has to cross file
    // systems.
    part.replace_extension(platform::utf8_path(fmt::format("part{}", g_part_counter.fetch_add(1))));
    if (!write_file(part, bytes)) return;
    fs::rename(part, blob, ec);
    if (ec) fs::remove(part, ec);
}

base::Result<std::string> download(const BlobShared& shared, const ModFileOverride& file, const std::string& url) {
    BoundedGet request{url, blob_body_limit(file.size), file.relative_path, shared.cancel};
    // Refuses each status from 400 up, where the default would stop at 599.
    request.last_refused_status = std::numeric_limits<int>::max();
    GetOutcome got = bounded_get(*shared.http, request);
    if (!got.error) return std::move(got.body);
    // The over-limit error names the file already, so body failures pass unchanged; earlier
    // failures get the path put in front.
    if (got.body_failed) return *got.error;
    return base::Error::wrap(fmt::format("{}: {}", file.relative_path, got.error->chain()), *got.error);
}

void report_progress(const BlobShared& shared, const ModFileOverride& file) {
    // fetch_add returns the value before the addition, so this file's unit is added once more.
    const std::uint64_t done = shared.done->fetch_add(progress_unit(file)) + progress_unit(file);
    // Staging fills the first 80 percent of the transaction: 30 of 120 units done reports 20.
    const float percent = static_cast<float>(static_cast<double>(done) / static_cast<double>(shared.total) * 80.0);
    if (shared.report.file_staged) shared.report.file_staged(shared.mod_id, file.relative_path, percent);
}

}  // namespace

void Permits::acquire() {
    std::unique_lock lock(mutex_);
    // Test and decrement happen under one lock, so two waiters cannot take the same permit.
    base::rt::wait_abortable(lock, cv_, std::nullopt, [&] { return free_ > 0; });
    --free_;
}

void Permits::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    cv_.notify_one();
}

std::uint64_t progress_unit(const ModFileOverride& file) { return file.archive_size == 0 ? 1 : file.archive_size; }

base::Result<std::optional<std::string>> decode_zstd_limited(std::string_view bytes, std::uint64_t limit,
                                                       std::string_view label) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) return base::Error(fmt::format("распаковка {}: {}", label, "out of memory"));
    std::string out;
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    // Zero means that the last frame is complete and flushed, so empty input skips both loops and
    // gives an empty string.
    std::size_t last = 0;
    // Each call adds at most one buffer and the limit is tested after it, so memory stays bounded
    // however far a small input expands.
    while (input.pos < input.size) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        last = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(last)) return base::Error(fmt::format("распаковка {}: {}", label, ZSTD_getErrorName(last)));
        out.append(buffer.data(), output.pos);
        if (out.size() > limit) return std::optional<std::string>{};
    }
    // Flush what the decoder still holds of the last frame.
    while (last != 0) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        last = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(last)) return base::Error(fmt::format("распаковка {}: {}", label, ZSTD_getErrorName(last)));
        // With the input used up, no output and an unfinished frame mean that the data was cut
        // short; without this test the loop would never end.
        if (output.pos == 0 && last != 0) return base::Error(fmt::format("распаковка {}: incomplete frame", label));
        out.append(buffer.data(), output.pos);
        if (out.size() > limit) return std::optional<std::string>{};
    }
    return std::optional<std::string>(std::move(out));
}

base::Status decode_mod_blob(std::string_view bytes, const fs::path& destination, const ModFileOverride& file) {
    auto decoded = decode_zstd_limited(bytes, file.size, file.relative_path);
    if (!decoded) return decoded.error();
    // For a file of 1000 bytes, 1001 decoded bytes make the decoder give up with nullopt, and 999
    // fail the size comparison.
    const bool good = decoded->has_value() && (*decoded)->size() == file.size &&
                      hashes_match(base::hash::blake3_hex(**decoded), file.mod_hash);
    if (!good) return base::Error(fmt::format("повреждён файл мода: {}", file.relative_path));
    return write_file(destination, **decoded);
}

base::Status mod_blob_worker(const BlobShared& shared, const ModFileOverride& file, const std::string& blob_url) {
    shared.permits->acquire();
    // Built after the acquire, so it gives back only a permit that was really taken.
    PermitGuard permit{*shared.permits};

    auto blob_dir = mods_blob_dir(shared.client);
    if (!blob_dir) return base::Error("нет LOCALAPPDATA");
    // The first two characters name the subfolder of the store: hash "ab12" would lie at
    // ab/ab12.zst.
    if (file.mod_hash.size() < 2) return base::Error("короткий hash");
    const fs::path blob = *blob_dir / platform::utf8_path(file.mod_hash.substr(0, 2)) / platform::utf8_path(fmt::format("{}.zst", file.mod_hash));
    auto normalized = normalize_client_path(file.relative_path);
    if (!normalized) return normalized.error();
    const fs::path destination = shared.staging_folder / platform::utf8_path(*normalized);

    if (is_stored_file(blob)) {
        if (read_mod_blob(blob, destination, file)) {
            report_progress(shared, file);
            return {};
        }
        std::error_code ignored;
        // If the bad blob stayed, store_blob would find a file in place and drop the fresh
        // download.
        fs::remove(blob, ignored);
    }

    auto body = download(shared, file, blob_url);
    if (!body) return body.error();
    // Staging comes before storing, so bytes that fail the checks never enter the store.
    // store_blob reports no failure, as the file is already staged by then.
    if (base::Status staged = decode_mod_blob(*body, destination, file); !staged) return staged;
    store_blob(blob, *body);
    report_progress(shared, file);
    return {};
}

}  // namespace vesnor::mods
