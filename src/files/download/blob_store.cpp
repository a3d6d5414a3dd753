#include "files/download/blob_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/byte_text.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/whole_file.hpp"
#include "files/file_io.hpp"
#include "files/download/live_unpack.hpp"
#include "files/download/unpack.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;
using shared::CasChunk;

namespace {

constexpr std::size_t kCopyBufferSize = 8 * 1024;
constexpr std::string_view kLauncherFolder = "VesnorLauncher";

// Lower case only: a hash is compared as written and names a file, so an upper-case
// form could never match and on a case-insensitive file system would alias the real blob.
bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Copies the stored blob out of the store over the blob temporary, which is
// never written through a link at its name; the system's error on failure.
base::Status copy_file_over(const fs::path& from, const fs::path& to) {
    using fileio::OpenMode;
    using fileio::StreamFile;
    auto source = fileio::StreamFile::open(from, fileio::OpenMode::Read, kCopyBufferSize);
    if (!source) return source.error();
    auto target = fileio::StreamFile::open(to, fileio::OpenMode::CreateTruncate, kCopyBufferSize);
    if (!target) return target.error();
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        auto n = source->read(buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        if (base::Status written = target->write_all({buffer.data(), *n}); !written) return written;
    }
    return target->close();
}

}  // namespace

base::Status check_chunk_hash(std::string_view hash) {
    if (hash.size() == 64 && std::all_of(hash.begin(), hash.end(), is_lower_hex_digit)) return {};
    return base::Error(fmt::format("Некорректный хеш чанка «{}»: ожидалось 64 шестнадцатеричных символа", hash));
}

base::Result<fs::path> blob_store_path_under(const fs::path& local_app_data, settings::ClientKind edition, std::string_view hash) {
    if (base::Status valid = check_chunk_hash(hash); !valid) return valid.error();
    // The whole path as one text, parsed once: each append parses the path built so far again,
    // which cost more than the rest of a small file's bookkeeping.
    const char sep = static_cast<char>(fs::path::preferred_separator);
    return platform::utf8_path_under(local_app_data,
                                     fmt::format("{}{}cas{}{}{}{}{}{}.zst", kLauncherFolder, sep, sep,
                                                 settings::display_client_kind(edition), sep, hash.substr(0, 2), sep, hash));
}

base::Result<std::optional<fs::path>> blob_store_path(settings::ClientKind edition, std::string_view hash) {
    if (base::Status valid = check_chunk_hash(hash); !valid) return valid.error();
    auto local = platform::local_app_data_dir();
    if (!local) return std::optional<fs::path>{};
    auto path = blob_store_path_under(*local, edition, hash);
    if (!path) return path.error();
    return std::optional<fs::path>{std::move(*path)};
}

std::string relative_blob_address(std::string_view hash) {
    std::string_view prefix = hash.size() >= 2 ? hash.substr(0, 2) : std::string_view("00");
    return fmt::format("{}/{}.zst", prefix, hash);
}

fs::path chunk_piece_path(const fs::path& blob_tmp, std::size_t index) {
    std::string name = "chunk";
    if (blob_tmp.has_filename()) {
        std::string text = platform::path_to_utf8(blob_tmp.filename());
        if (!text.empty() && platform::utf8_path(text) == blob_tmp.filename()) name = std::move(text);
    }
    return blob_tmp.parent_path() / platform::utf8_path(fmt::format("{}.c{}.plain", name, index));
}

std::vector<std::string> chunk_candidate_urls(const shared::CasChunk& chunk, std::span<const std::string> blob_base_urls) {
    std::vector<std::string> out;
    auto add = [&out](std::string candidate) {
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
    };
    add(chunk.url);
    const std::size_t mods = chunk.url.find("/mods/");
    for (const std::string& element : blob_base_urls) {
        std::string_view base = base::text::strip_trailing_slashes(element);
        if (mods != std::string::npos) {
            constexpr std::string_view kData = "/data";
            if (base.size() >= kData.size() && base.substr(base.size() - kData.size()) == kData) {
                base.remove_suffix(kData.size());
                add(fmt::format("{}/{}", base, std::string_view(chunk.url).substr(mods + 1)));
            }
        } else {
            add(fmt::format("{}/{}", base, relative_blob_address(chunk.hash)));
        }
    }
    return out;
}

namespace {

// verify_chunk_blake3, also for a piece that is appended to an existing file.
base::Status verify_chunk_into(const fs::path& blob_path, const fs::path& piece_path, std::string_view hash,
                         UnpackTarget target, std::uint64_t limit) {
    // Hashed as it is written: the piece is not read back.
    auto digest = unpack_zstd_file_blake3(blob_path, piece_path, target, limit);
    if (!digest) return digest.error();
    if (*digest != hash) {
        return base::Error(fmt::format("BLAKE3 чанка не совпал с именем блоба (получено {}, ожидалось {})", *digest, hash));
    }
    return {};
}

}  // namespace

base::Status verify_chunk_blake3(const fs::path& blob_path, const fs::path& piece_path, std::string_view hash) {
    return verify_chunk_into(blob_path, piece_path, hash, UnpackTarget::CreateOrEmpty, kUnboundedOutput);
}

void copy_with_parent_dirs(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

bool move_with_parent_dirs(const fs::path& from, const fs::path& to, bool* made_folder) {
    std::error_code ec;
    // Most blobs go into a folder an earlier one made: the rename alone tells whether it is there.
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (to.has_parent_path()) {
        const bool made = fs::create_directories(to.parent_path(), ec);
        if (made_folder != nullptr) *made_folder = made && !ec;
    }
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Another volume, or a file in use: a copy, and the source goes as it would after one.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return fs::remove(from, ec) && !ec;
}

bool store_blob_bytes(std::string_view bytes, const fs::path& temp, const fs::path& to, bool* made_folder) {
    using platform::WholeFile;
    WholeFile written = platform::write_whole_new_file(to, bytes);
    if (written == WholeFile::NoFolder && to.has_parent_path()) {
        std::error_code ec;
        const bool made = fs::create_directories(to.parent_path(), ec);
        if (made_folder != nullptr) *made_folder = made && !ec;
        written = platform::write_whole_new_file(to, bytes);
    }
    if (written == WholeFile::Written) return true;
    // No unnamed files here, or a blob already at the name (replaced, as a move would): the temporary's way.
    auto file = fileio::StreamFile::open(temp, fileio::OpenMode::CreateTruncate, 0);
    if (!file) return false;
    if (base::Status put = file->write_all(bytes); !put || !file->close()) return false;
    bool made = false;
    const bool moved = move_with_parent_dirs(temp, to, &made);
    if (made_folder != nullptr && made) *made_folder = true;
    return moved;
}

bool MadeStoreFolders::surely_missing(const fs::path& blob) const {
    const auto [folder_text, name] = platform::folder_and_name_of(blob);
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(folder_text);
    return folder != folders_.end() && folder->second.made && !folder->second.blobs.contains(name);
}

void MadeStoreFolders::stored(const fs::path& blob, bool made_folder) {
    const auto [folder_text, name] = platform::folder_and_name_of(blob);
    std::lock_guard lock(mutex_);
    // Only the first blob of a folder tells whether the run made it; a later claim could come from a task
    // that raced the maker and saw the folder already there.
    auto folder = folders_.find(folder_text);
    if (folder == folders_.end()) {
        folder = folders_.try_emplace(PathText(folder_text)).first;
        folder->second.made = made_folder;
    }
    folder->second.blobs.emplace(name);
}

base::Status assemble_file_from_chunks(const fs::path& piece_path, const fs::path& output_path) {
    using fileio::OpenMode;
    using fileio::StreamFile;
    auto piece = fileio::StreamFile::open(piece_path, fileio::OpenMode::Read, kCopyBufferSize);
    if (!piece) {
        return base::Error::wrap(fmt::format("открытие {}: {}", fileio::path_text(piece_path), piece.error().chain()),
                           piece.error());
    }
    auto output = fileio::StreamFile::open(output_path, fileio::OpenMode::AppendExisting, kCopyBufferSize);
    if (!output) {
        return base::Error::wrap(fmt::format("дозапись {}: {}", fileio::path_text(output_path), output.error().chain()),
                           output.error());
    }
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        auto n = piece->read(buffer);
        if (!n) return base::Error::wrap(fmt::format("сборка файла: {}", n.error().chain()), n.error());
        if (*n == 0) break;
        if (base::Status w = output->write_all({buffer.data(), *n}); !w) {
            return base::Error::wrap(fmt::format("сборка файла: {}", w.error().chain()), w.error());
        }
    }
    if (base::Status closed = output->close(); !closed) {
        return base::Error::wrap(fmt::format("сборка файла: {}", closed.error().chain()), closed.error());
    }
    return {};
}

namespace {

// download_file_chunked's output, created empty and held open for the first
// chunk, which is decoded straight into it.
class ChunkOutput {
public:
    // `unnamed`: where an output without a name goes once decoded; null for one at `path`.
    ChunkOutput(const fs::path& path, fileio::StreamFile* unnamed) : path_(path), unnamed_(unnamed) {}

    // Whatever had the name goes; a new empty file takes it. Unbuffered: the decoder writes it
    // in whole blocks, which a buffer would only copy.
    base::Status create() {
        if (unnamed_ != nullptr) {
            if (auto file = fileio::StreamFile::open_unnamed_for(path_, 0)) {
                file_ = std::move(*file);
                return {};
            }
            unnamed_ = nullptr;  // none here: the output is made at its path
        }
        auto file = fileio::StreamFile::open(path_, fileio::OpenMode::Fresh, 0);
        if (!file) return file.error();
        file_ = std::move(*file);
        return {};
    }

    // The first chunk's blob decoded into the open output, hashed on the way;
    // or the digest of its decoding while it downloaded, when that served.
    base::Result<std::string> decode_first(const fs::path& blob, std::optional<std::string_view> blob_bytes,
                                     LiveUnpack* live, std::uint64_t limit) {
        std::optional<std::string> decoded = live != nullptr ? live->digest() : std::nullopt;
        if (!decoded) {
            if (live != nullptr && live->touched_output()) {
                if (base::Status made = remake(); !made) return unpack_error_of(made.error());
            }
            auto digest = unpack_zstd_blake3_into(blob, blob_bytes, file_, path_, limit);
            if (!digest) return digest;
            decoded = std::move(*digest);
        }
        // An output without a name stays open for its caller, who links it into place.
        if (unnamed_ != nullptr) {
            *unnamed_ = std::move(file_);
            return std::move(*decoded);
        }
        // Later chunks are appended through a file of their own, after these bytes.
        if (base::Status closed = file_.close(); !closed) return unpack_error_of(closed.error());
        return std::move(*decoded);
    }

    fileio::StreamFile& file() { return file_; }

    base::Status close() { return file_.close(); }

private:
    static base::Error unpack_error_of(const base::Error& error) {
        return base::Error::wrap(fmt::format("Ошибка распаковки Zstd: {}", error.chain()), error);
    }

    // The output emptied of what a decoding that gave up left in it: closed first, as a file
    // still open could not be deleted and made again under its name on every system.
    base::Status remake() {
        (void)file_.close();
        return create();
    }

    const fs::path& path_;
    fileio::StreamFile* unnamed_;
    fileio::StreamFile file_;
};

base::Status check_blob_digest(const base::Result<std::string>& digest, std::string_view hash) {
    if (!digest) return digest.error();
    if (*digest != hash) {
        return base::Error(fmt::format("BLAKE3 чанка не совпал с именем блоба (получено {}, ожидалось {})", *digest, hash));
    }
    return {};
}

}  // namespace

namespace {

// A failure to create or close the output, told with the output's name.
base::Error output_error(const fs::path& out_path, const base::Error& error) {
    return base::Error::wrap(fmt::format("Не удалось создать {}: {}", fileio::path_text(out_path), error.chain()), error)
        .known_as("fileCreateFailed", {{"path", fileio::path_text(out_path)}, {"error", error.notice()}});
}

// Copies the stored blob to `blob_tmp`; false when there is none, or when the
// stored one is not zstd (it would be resumed from and fail every time, so both copies go).
base::Result<bool> take_stored_blob(const std::optional<fs::path>& store_path, const fs::path& blob_tmp,
                              const MadeStoreFolders* made) {
    if (!store_path) return false;
    // A folder this run made holds only the blobs it put there: for any other no look is needed.
    if (made != nullptr && made->surely_missing(*store_path)) return false;
    if (!run_blocking([&store_path] { return path_exists(*store_path); }).value_or(false)) return false;
    auto copied = run_blocking([&] { return copy_file_over(*store_path, blob_tmp); });
    if (!copied) return copied.error().flattened();
    if (!*copied) return copied->error().flattened();
    if (is_zstd_file_async(blob_tmp)) return true;
    remove_file_async({blob_tmp, *store_path});
    return false;
}

// Downloads the chunk's blob into `blob_tmp`, from each of its addresses in turn until one serves it.
base::Status fetch_blob(const shared::CasChunk& chunk, const fs::path& blob_tmp, const core::HttpClient& client, TransferContext& context,
                  TransferForm form, bool keep_off_disk) {
    const std::vector<std::string> candidates = chunk_candidate_urls(chunk, context.blob_base_urls);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::uint64_t before = context.attempt_bytes.load();
        context.keep_body_off_disk = keep_off_disk;
        TransferStatus fetched =
            download_file_resumable(client, candidates[c], blob_tmp, chunk.zsize.value_or(1), context, form);
        if (fetched) return {};
        // A wrong body is no start for the next address: its bytes would only be appended to it.
        if (fetched.wrong_body) remove_file_async({blob_tmp});
        if (c + 1 == candidates.size()) return fetched.error();
        // Only what this mirror's transfer counted is taken back; earlier chunks stay counted.
        const std::uint64_t after = context.attempt_bytes.load();
        const std::uint64_t counted = after > before ? after - before : 0;
        context.attempt_bytes.fetch_sub(counted);
        if (context.progress) context.progress->take_back(counted);
        context.report.log(
            base::notice_text("logChunkMirrorFailed", {{"chunk", std::string(std::string_view(chunk.hash).substr(0, 12))}}));
    }
    return {};
}

// The context's body watcher for the transfers of one chunk.
class WatchedTransfers {
public:
    WatchedTransfers(TransferContext& context, BodyWatcher* watcher) : context_(context) {
        context_.body_watcher = watcher;
    }
    ~WatchedTransfers() { context_.body_watcher = nullptr; }
    WatchedTransfers(const WatchedTransfers&) = delete;
    WatchedTransfers& operator=(const WatchedTransfers&) = delete;

private:
    TransferContext& context_;
};

// One chunk of the file: where its blob is stored and where its bytes go. The
// first chunk is decoded straight into the output, held open since it was
// created, saving a file and a copy of its bytes; later ones are appended from a piece.
struct ChunkPlace {
    std::optional<fs::path> store_path;
    bool into_output = false;
    fs::path piece;  // empty for the first chunk
    bool cached = false;
};

// Decodes the blob into its place (or takes the decoding done while it
// downloaded) and checks its digest; a damaged blob is removed with its copies.
base::Status verify_blob(const shared::CasChunk& chunk, const ChunkPlace& place, const fs::path& blob_tmp, ChunkOutput& output,
                   TransferContext& context, LiveUnpack* live) {
    // The blob's bytes, when the transfer that just wrote it kept them, are not read back.
    std::optional<std::string_view> blob_bytes;
    if (context.body_kept) blob_bytes = context.kept_body;
    // No chunk decodes to more than the whole file.
    const std::uint64_t limit = context.entry.size;
    auto verified = run_blocking([&]() -> base::Status {
        if (place.into_output) {
            return check_blob_digest(output.decode_first(blob_tmp, blob_bytes, live, limit), chunk.hash);
        }
        return verify_chunk_into(blob_tmp, place.piece, chunk.hash, UnpackTarget::CreateOrEmpty, limit);
    });
    if (!verified) {
        return base::Error::wrap(fmt::format("Ошибка потока распаковки чанка: {}", verified.error().chain()),
                           verified.error());
    }
    if (!*verified) {
        std::vector<fs::path> doomed{blob_tmp};
        if (!place.into_output) doomed.push_back(place.piece);
        if (place.cached) doomed.push_back(*place.store_path);
        remove_file_async(std::move(doomed));
        return verified->error();
    }
    return {};
}

// A fetched blob moves into the store (it is deleted anyway, so no copy); a
// piece is appended to the output; what is left of both is removed.
// A blob held in memory (`in_memory`) was never at `blob_tmp`: it goes into the store from there.
base::Status settle_chunk(const ChunkPlace& place, const fs::path& blob_tmp, const fs::path& out_path,
                    MadeStoreFolders* made, std::optional<std::string_view> in_memory) {
    bool blob_gone = in_memory.has_value();
    if (!place.cached && place.store_path) {
        bool made_folder = false;
        blob_gone = run_blocking([&] {
                        if (in_memory) return store_blob_bytes(*in_memory, blob_tmp, *place.store_path, &made_folder);
                        return move_with_parent_dirs(blob_tmp, *place.store_path, &made_folder);
                    }).value_or(false);
        if (blob_gone && made != nullptr) made->stored(*place.store_path, made_folder);
    }
    std::vector<fs::path> leftovers;
    if (!place.into_output) {
        auto assembled =
            run_blocking([&] { return assemble_file_from_chunks(place.piece, out_path); });
        if (!assembled) {
            return base::Error::wrap(fmt::format("Ошибка потока сборки: {}", assembled.error().chain()), assembled.error());
        }
        if (!*assembled) return assembled->error();
        leftovers.push_back(place.piece);
    }
    // A blob that moved into the store is not there to delete.
    if (!blob_gone) leftovers.push_back(blob_tmp);
    if (!leftovers.empty()) remove_file_async(std::move(leftovers));
    return {};
}

base::Status add_chunk(std::size_t i, const shared::CasChunk& chunk, ChunkOutput& output, const fs::path& out_path,
                 const fs::path& blob_tmp, const core::HttpClient& client, TransferContext& context) {
    if (context.cancel.is_set()) return base::Error::cancelled(std::string(kOperationCancelledText));
    context.body_kept = false;
    // The hash becomes a file name and an address: refuse anything but 64 hex characters first.
    auto store = blob_store_path(context.edition, chunk.hash);
    if (!store) return store.error();
    ChunkPlace place{std::move(*store), i == 0, {}, false};
    // The first chunk's bytes go into the output itself: it has no piece.
    if (!place.into_output) place.piece = chunk_piece_path(blob_tmp, i);

    auto stored = take_stored_blob(place.store_path, blob_tmp, context.store_folders);
    if (!stored) return stored.error();
    place.cached = *stored;
    // A first blob too large to keep in memory is decoded into the output while it downloads.
    std::optional<LiveUnpack> live;
    bool blob_in_memory = false;
    if (place.cached) {
        if (chunk.zsize) add_transfer_bytes(context, *chunk.zsize);
    } else {
        if (place.into_output && chunk.zsize.value_or(0) > kKeptBodyLimit) {
            live.emplace(blob_tmp, output.file(), context.entry.size);
        }
        const TransferForm form = context.entry.compressed ? TransferForm::Compressed : TransferForm::Plain;
        const WatchedTransfers watched(context, live ? &*live : nullptr);
        // The first blob, decoded from memory, need not pass through a temporary beside the file on its
        // way into the store: a name made and renamed away for every small file.
        const bool keep_off_disk = place.into_output && !live;
        if (base::Status fetched = fetch_blob(chunk, blob_tmp, client, context, form, keep_off_disk); !fetched) {
            return fetched;
        }
        blob_in_memory = !context.body_on_disk;
    }
    LiveUnpack* const decoded_live = live ? &*live : nullptr;
    base::Status settled = verify_blob(chunk, place, blob_tmp, output, context, decoded_live);
    if (settled) {
        std::optional<std::string_view> in_memory;
        if (blob_in_memory) in_memory = context.kept_body;
        settled = settle_chunk(place, blob_tmp, out_path, context.store_folders, in_memory);
    }
    context.body_kept = false;
    context.kept_body.clear();
    return settled;
}

}  // namespace

base::Result<fs::path> download_file_chunked(std::span<const shared::CasChunk> chunks, const fs::path& out_path,
                                       const fs::path& blob_tmp, const core::HttpClient& client, TransferContext& context) {
    // Only a file of one chunk can do without a name: later chunks are appended through it.
    ChunkOutput output(out_path, chunks.size() == 1 ? context.unnamed_output : nullptr);
    auto created = run_blocking([&output] { return output.create(); });
    if (!created || !*created) return output_error(out_path, created ? created->error() : created.error());
    if (chunks.empty()) {
        auto closed = run_blocking([&output] { return output.close(); });
        if (!closed || !*closed) return output_error(out_path, closed ? closed->error() : closed.error());
        return out_path;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (base::Status added = add_chunk(i, chunks[i], output, out_path, blob_tmp, client, context); !added) {
            return added.error();
        }
    }
    return out_path;
}

std::optional<std::string> chunked_file_blake3(std::span<const shared::CasChunk> chunks) {
    if (chunks.size() != 1) return std::nullopt;
    return chunks.front().hash;
}

}  // namespace vesnor::files
