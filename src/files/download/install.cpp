#include "files/download/install.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/text.hpp"
#include "core/hash_file.hpp"
#include "platform/exe_replace.hpp"
#include "platform/file_entry.hpp"
#include "platform/path_text.hpp"
#include "platform/permission_bits.hpp"
#include "platform/process.hpp"
#include "files/download/blob_store.hpp"
#include "files/file_io.hpp"
#include "files/download/unpack.hpp"
#include "files/paths.hpp"
#include "settings/http_fetch.hpp"
#include "settings/update_source.hpp"
#include "files/verify.hpp"

namespace vesnor::files {

namespace {

namespace fs = std::filesystem;
using shared::FileEntry;

constexpr std::size_t kLocalCopyBufferSize = 512 * 1024;

// Words of an unpack error that mean the body is not zstd data at all.
constexpr std::array<std::string_view, 6> kNotZstdMarkers = {
    "не является zstd", "unknown frame", "frame descriptor", "ошибка распаковки zstd", "content size", "checksum"};

std::string path_display(const fs::path& path) { return fileio::path_text(path); }

// The text of a path for a loose comparison: what is not valid Unicode becomes U+FFFD.
std::string lossy_text(const fs::path& path) { return platform::path_utf8_lossy(path); }

// Two path texts compared as their lower-cased forms would be, when both are ASCII (most paths are):
// without the lowered copies every small file of an install would make. nullopt for any other text.
std::optional<bool> same_ascii_text_ignoring_case(PathTextView a, PathTextView b) {
    using Unit = std::make_unsigned_t<fs::path::value_type>;
    const auto ascii = [](auto c) { return static_cast<Unit>(c) < 0x80; };
    if (!std::all_of(a.begin(), a.end(), ascii) || !std::all_of(b.begin(), b.end(), ascii)) return std::nullopt;
    if (a.size() != b.size()) return false;
    const auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::equal(a.begin(), a.end(), b.begin(), [&](auto x, auto y) { return lower(x) == lower(y); });
}

// What one attempt fetched: the file to unpack or check.
struct Fetched {
    fs::path file;
    bool compressed_form = false;
};

// An attempt's context borrows the slot's kept-body room and gives it back, emptied, when the attempt ends.
class ScratchLoan {
public:
    ScratchLoan(TransferContext& context, InstallScratch* scratch) : context_(context), scratch_(scratch) {
        if (scratch_ != nullptr) context_.kept_body = std::move(scratch_->kept_body);
    }
    ~ScratchLoan() {
        if (scratch_ == nullptr) return;
        scratch_->kept_body = std::move(context_.kept_body);
        scratch_->kept_body.clear();
    }
    ScratchLoan(const ScratchLoan&) = delete;
    ScratchLoan& operator=(const ScratchLoan&) = delete;

private:
    TransferContext& context_;
    InstallScratch* scratch_;
};

// What one look at a file's target found.
struct TargetLook {
    fs::file_status status;
    std::error_code error;
};

// One task's fixed state; attempts come and go around it.
class FileInstall {
public:
    FileInstall(shared::FileEntry entry, settings::ClientKind edition, std::shared_ptr<const InstallRun> run, InstallScratch* scratch)
        : entry_(std::move(entry)),
          edition_(edition),
          run_(std::move(run)),
          clock_(run_->clock != nullptr ? *run_->clock : base::rt::real_clock()),
          scratch_(scratch) {}

    InstallOutcome run();

private:
    void send(FileReport report) const { run_->report(std::move(report)); }
    void log(std::string text) const { run_->report.log(std::move(text)); }

    // Where the compressed form goes: the blob file for a compressed entry, else the plain temporary.
    const fs::path& zst_tmp() const { return entry_.compressed ? blob_tmp_ : plain_tmp_; }

    std::vector<fs::path> temp_files() const {
        std::vector<fs::path> paths{zst_tmp(), plain_tmp_};
        if (blob_tmp_ != zst_tmp()) paths.push_back(blob_tmp_);
        return paths;
    }

    // An attempt to repeat: the transfer's error, or none for a file whose digest was wrong.
    struct Retry {
        std::optional<base::Error> transfer_error;
    };
    std::optional<InstallOutcome> locate();
    std::variant<InstallOutcome, Retry> attempt_once(bool first_attempt);
    base::Result<bool> digest_matches(const fs::path& file);
    InstallOutcome finish();
    InstallOutcome give_up(const Retry& retry);

    base::Result<Fetched> fetch(TransferContext& context);
    base::Result<Fetched> fetch_remote(TransferContext& context, const std::string& base);
    base::Result<Fetched> fetch_local(TransferContext& context, const fs::path& root);
    base::Status copy_local_file(TransferContext& context, const fs::path& source, const fs::path& destination);
    base::Result<fs::path> unpack(TransferContext& context, Fetched fetched);
    base::Result<fs::path> plain_instead_of_invalid_body(TransferContext& context, const std::string& error);
    std::optional<InstallOutcome> put_in_place(const fs::path& result);
    base::Result<bool> place_as_new(const fs::path& result);
    std::optional<InstallOutcome> replace_running_launcher(const fs::path& result);
    std::optional<InstallOutcome> replace_target(const fs::path& result, const TargetLook& look);
    base::Error replace_error(const fs::path& result, const base::Error& why) const;
    base::Status make_folder();
    base::Result<fs::path> fetch_and_unpack(TransferContext& context, bool first_attempt);
    bool may_link_into_place() const;
    base::Result<bool> link_into_place(const fs::path& result);
    void wait_to_retry(std::uint32_t failed, const base::Error& error);
    void forget_folder() const {
        if (run_->made_folders && target_.has_parent_path()) run_->made_folders->forget(target_.parent_path());
    }

    // Takes the attempt's bytes back out of the run's progress, except those a
    // failed transfer left at its temporary for the next attempt: the amount
    // shown does not fall while they wait on disk.
    void take_back(const TransferContext& context, bool keep_temporary) {
        const std::uint64_t counted = context.carried + context.attempt_bytes.load();
        const bool continued = keep_temporary && remote_ && entry_.cas_chunks.empty();
        carried_ = continued ? std::min(counted, context.left_at_temp) : 0;
        if (counted > carried_) run_->progress->take_back(counted - carried_);
    }

    shared::FileEntry entry_;
    settings::ClientKind edition_;
    std::shared_ptr<const InstallRun> run_;
    base::rt::Clock& clock_;
    InstallScratch* scratch_;  // null: nothing to borrow
    std::string source_;
    fs::path target_;
    fs::path plain_tmp_;
    fs::path blob_tmp_;
    bool remote_ = false;
    // The address of the plain form, for a remote source.
    std::string plain_url_;
    // Bytes of the temporary still counted in the run's progress after a failed attempt.
    std::uint64_t carried_ = 0;
    // This run made the target's folder: no earlier run left anything in it.
    bool folder_made_ = false;
    // The attempt's output when it has no name yet (open), to be linked into place.
    fileio::StreamFile unnamed_;
};

InstallOutcome FileInstall::run() {
    source_ = run_->update_source ? run_->update_source->get() : std::string();
    send(report::FileStarted{entry_.path});
    if (auto fatal = locate()) return std::move(*fatal);

    for (std::uint32_t attempt = 0;; ++attempt) {
        if (run_->cancel.is_set()) {
            remove_file_async(temp_files());
            return {InstallOutcome::Fatal{base::Error::cancelled(std::string(kOperationCancelledText))}};
        }
        std::variant<InstallOutcome, Retry> ended = attempt_once(attempt == 0);
        if (auto* outcome = std::get_if<InstallOutcome>(&ended)) return std::move(*outcome);
        const Retry& retry = std::get<Retry>(ended);
        const std::uint32_t failed = attempt + 1;
        if (failed >= kInstallAttemptLimit) return give_up(retry);
        if (retry.transfer_error) {
            wait_to_retry(failed, *retry.transfer_error);
        } else {
            clock_.sleep_for(settings::retry_delay(failed, clock_.wall_now()));
        }
    }
}

// The target and the temporaries beside it.
std::optional<InstallOutcome> FileInstall::locate() {
    auto resolved = resolve_client_file_path(run_->game_folder, entry_.path);
    if (!resolved) return InstallOutcome{InstallOutcome::Fatal{resolved.error().flattened()}};
    target_ = std::move(*resolved);
    plain_tmp_ = make_download_temp_path(target_);
    // A chunked file needs a blob file apart from its output even when the entry is not compressed.
    blob_tmp_ = append_zst_suffix(plain_tmp_);
    return std::nullopt;
}

// One attempt: fetched and unpacked, checked, put in place; or why to try again.
std::variant<InstallOutcome, FileInstall::Retry> FileInstall::attempt_once(bool first_attempt) {
    TransferContext context{run_->progress, run_->report, entry_, run_->cancel, {0},
                            run_->blob_base_urls, edition_, run_->store_folders.get()};
    context.carried = std::exchange(carried_, 0);
    const ScratchLoan loan(context, scratch_);
    run_->progress->attempt_began();
    if (entry_.compressed) {
        send(report::Unpacking{entry_.path});
    } else if (!first_attempt) {
        send(report::Downloading{entry_.path});
    }

    base::Result<fs::path> result = fetch_and_unpack(context, first_attempt);
    if (!result) {
        forget_folder();
        take_back(context, true);
        return Retry{result.error()};
    }
    const fs::path file = std::move(*result);
    base::Result<bool> matches = digest_matches(file);
    if (!matches) return InstallOutcome{InstallOutcome::Fatal{matches.error()}};
    if (!*matches) {
        log(fmt::format("Ошибка хеша {}: повтор...", entry_.path));
        remove_file_async({file, zst_tmp(), plain_tmp_});
        take_back(context, false);
        return Retry{std::nullopt};
    }
    if (auto fatal = put_in_place(file)) return std::move(*fatal);
    return finish();
}

// Whether the file holds what the entry lists; an error when it could not be hashed.
base::Result<bool> FileInstall::digest_matches(const fs::path& file) {
    const bool blake3 = shared::uses_blake3(entry_);
    auto digest = run_blocking([&]() -> base::Result<std::string> {
        // A file rebuilt from one chunk was hashed as it was written; it is not read again.
        if (blake3 && !entry_.cas_chunks.empty()) {
            if (auto known = chunked_file_blake3(entry_.cas_chunks)) return std::move(*known);
        }
        return core::hash::hash_file(file, algorithm_of(blake3));
    });
    if (!digest) {
        return base::Error::wrap(fmt::format("Ошибка потока проверки {}: {}", entry_.path, digest.error().chain()),
                           digest.error());
    }
    if (!*digest) return digest->error().flattened();
    return **digest == shared::expected_digest(entry_);
}

InstallOutcome FileInstall::finish() {
    // A chunked file's blob was already moved into the store or deleted by its assembly.
    if (entry_.compressed && entry_.cas_chunks.empty()) remove_file_async({zst_tmp()});
    send(report::FileFinished{entry_.path});
    const std::uint32_t done = run_->completed_files->fetch_add(1) + 1;
    send(report::FilesCount{done, run_->files_total});
    return {InstallOutcome::Done{entry_.path}};
}

// The last attempt failed too.
InstallOutcome FileInstall::give_up(const Retry& retry) {
    if (!retry.transfer_error) {
        return {InstallOutcome::Failed{std::move(entry_),
                                       fmt::format("ошибка хеша (SHA256) после {} попыток", kInstallAttemptLimit)}};
    }
    remove_file_async(temp_files());
    return {InstallOutcome::Failed{std::move(entry_), retry.transfer_error->notice()}};
}

// One attempt up to the file to check: its folder, the transfer, the unpacking.
base::Result<fs::path> FileInstall::fetch_and_unpack(TransferContext& context, bool first_attempt) {
    if (base::Status folder = make_folder(); !folder) return folder.error();
    // Only an earlier attempt could have left a temporary in a folder this run made.
    context.nothing_at_temp = first_attempt && folder_made_;
    unnamed_ = {};
    context.unnamed_output = may_link_into_place() ? &unnamed_ : nullptr;
    auto fetched = fetch(context);
    if (!fetched) return fetched.error();
    return unpack(context, std::move(*fetched));
}

// The retry line goes to the log; the wait, with its cause, to the status.
void FileInstall::wait_to_retry(std::uint32_t failed, const base::Error& error) {
    const auto delay = settings::retry_delay(failed, clock_.wall_now());
    const std::string cause = error.notice();
    log(base::notice_text("logFileRetry", {{"path", entry_.path},
                                     {"error", cause},
                                     {"attempt", std::to_string(failed)},
                                     {"limit", std::to_string(kInstallAttemptLimit)},
                                     {"seconds", fmt::format("{:.1f}", static_cast<double>(delay.count()) / 1000.0)}}));
    run_->progress->retry_waits();
    send(report::RetryWait{entry_.path, cause, failed, kInstallAttemptLimit, delay});
    clock_.sleep_for(delay);
}

base::Result<Fetched> FileInstall::fetch(TransferContext& context) {
    if (!entry_.cas_chunks.empty()) {
        auto built = download_file_chunked(entry_.cas_chunks, plain_tmp_, blob_tmp_, *run_->client, context);
        if (!built) return built.error().flattened();
        return Fetched{std::move(*built), false};
    }
    auto source = settings::parse_update_source(source_);
    if (!source) return source.error().flattened();
    if (const auto* remote = source->remote()) return fetch_remote(context, remote->base_url);
    return fetch_local(context, source->local()->folder);
}

base::Result<Fetched> FileInstall::fetch_remote(TransferContext& context, const std::string& base) {
    const core::HttpClient& client = *run_->client;
    remote_ = true;
    plain_url_ = settings::game_file_url(base, run_->manifest_base_url, entry_);
    if (!entry_.compressed) {
        auto plain = download_file_resumable(client, plain_url_, plain_tmp_, entry_.size, context, TransferForm::Plain);
        if (!plain) return plain.error().flattened();
        return Fetched{plain_tmp_, false};
    }

    const std::string compressed_url =
        base::text::ends_with(base::text::trim_end(plain_url_), ".zst") ? plain_url_ : plain_url_ + ".zst";
    auto packed = download_file_resumable(client, compressed_url, zst_tmp(),
                                          entry_.compressed_size.value_or(entry_.size), context,
                                          TransferForm::Compressed);
    if (packed) return Fetched{zst_tmp(), true};
    const std::string error = packed.error().chain();
    if (error == kNotZstdDownloadText) {
        // A whole body that is no zstd data (a stale CDN page) is an invalid compressed body like one that
        // fails to decode: the plain form is fetched within the same attempt.
        auto plain = plain_instead_of_invalid_body(context, error);
        if (!plain) return plain.error();
        return Fetched{std::move(*plain), false};
    }
    if (!base::text::starts_with(error, "HTTP 404")) return packed.error().flattened();

    log(fmt::format("Сжатый файл не найден, используем обычный: {}", entry_.path));
    auto plain = download_file_resumable(client, plain_url_, plain_tmp_, entry_.size, context, TransferForm::Plain);
    if (!plain) return plain.error().flattened();
    return Fetched{plain_tmp_, false};
}

base::Result<Fetched> FileInstall::fetch_local(TransferContext& context, const fs::path& root) {
    const std::string_view override_url = entry_.url_override ? base::text::trim(*entry_.url_override) : std::string_view();
    base::Result<fs::path> located = base::Error();
    if (!override_url.empty()) {
        located = settings::resolve_update_file(root, override_url);
    } else if (!base::text::is_blank(run_->manifest_base_url)) {
        located = settings::resolve_update_file(root, settings::join_source_url(run_->manifest_base_url, entry_.path));
    } else {
        std::string relative = entry_.path;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        located = settings::confine_local_update_path(root, "game/" + relative);
    }
    if (!located) return located.error().flattened();

    fs::path source = std::move(*located);
    if (entry_.compressed && source.extension() != ".zst") {
        fs::path packed = append_zst_suffix(source);
        auto exists = run_blocking([packed] {
            std::error_code ec;
            return fs::exists(packed, ec);
        });
        if (exists && *exists) source = std::move(packed);
    }
    const bool compressed_form = entry_.compressed && source.extension() == ".zst";
    const fs::path& destination = compressed_form ? zst_tmp() : plain_tmp_;
    if (auto copied = copy_local_file(context, source, destination); !copied) return copied.error();
    return Fetched{destination, compressed_form};
}

base::Status FileInstall::copy_local_file(TransferContext& context, const fs::path& source, const fs::path& destination) {
    auto in = fileio::StreamFile::open(source, fileio::OpenMode::Read, 0);
    if (!in) {
        return base::Error::wrap(
            fmt::format("Ошибка чтения локального файла {}: {}", path_display(source), in.error().chain()), in.error());
    }
    auto out = fileio::StreamFile::open(destination, fileio::OpenMode::CreateTruncate, 0);
    if (!out) return out.error().flattened();

    const std::uint64_t total = entry_.size == 0 ? 1 : entry_.size;
    const base::rt::SteadyTime started = clock_.now();
    base::rt::SteadyTime last_report = started;
    std::uint64_t copied = 0;
    std::vector<char> buffer(kLocalCopyBufferSize, 0);
    for (;;) {
        if (context.cancel.is_set()) return base::Error::cancelled(std::string(kOperationCancelledText));
        auto n = in->read(buffer);
        if (!n) return n.error().flattened();
        if (*n == 0) break;
        if (auto written = out->write_all(std::string_view(buffer.data(), *n)); !written) {
            return written.error().flattened();
        }
        copied += *n;
        add_transfer_bytes(context, *n);

        const base::rt::SteadyTime now = clock_.now();
        if (now - last_report > kFileReportInterval) {
            const double seconds = std::chrono::duration<double>(now - started).count();
            const std::uint64_t speed =
                seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(copied) / seconds) : 0;
            report_download_progress(context, copied, total, speed);
            last_report = now;
        }
    }
    report_download_progress(context, total, total, 0);
    if (auto closed = out->close(); !closed) return closed.error().flattened();
    if (auto synced = platform::sync_file(destination); !synced) return synced.error().flattened();
    return {};
}

base::Result<fs::path> FileInstall::unpack(TransferContext& context, Fetched fetched) {
    if (!fetched.compressed_form) return std::move(fetched.file);

    auto unpacked = run_blocking([this] { return unpack_zstd_file(zst_tmp(), plain_tmp_, entry_.size); });
    if (!unpacked) {
        return base::Error::wrap(fmt::format("Ошибка потока распаковки: {}", unpacked.error().chain()), unpacked.error());
    }
    if (*unpacked) {
        remove_file_async({zst_tmp()});
        return plain_tmp_;
    }

    const std::string error = unpacked->error().chain();
    const std::string lower = base::text::to_lower(error);
    const bool not_zstd = std::any_of(kNotZstdMarkers.begin(), kNotZstdMarkers.end(),
                                      [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
    if (!not_zstd) return unpacked->error().flattened();

    return plain_instead_of_invalid_body(context, error);
}

base::Result<fs::path> FileInstall::plain_instead_of_invalid_body(TransferContext& context, const std::string& error) {
    log(fmt::format("Файл «{}» на CDN не является валидным zstd ({}), пробуем версию без .zst…", entry_.path, error));
    remove_file_async({zst_tmp(), plain_tmp_});
    if (!remote_) return base::Error(fmt::format("файл «{}» не является валидным zstd: {}", entry_.path, error));

    auto plain =
        download_file_resumable(*run_->client, plain_url_, plain_tmp_, entry_.size, context, TransferForm::Plain);
    if (!plain) return plain.error().flattened();
    return plain_tmp_;
}

// The target's folder, made again at every attempt (another task's failure
// may have dropped it). A folder that cannot be made fails the attempt with
// the system's reason (a read-only disk, no right, no space): the temporary
// file's creation would only say the folder is missing.
base::Status FileInstall::make_folder() {
    folder_made_ = false;
    if (!target_.has_parent_path()) return {};
    MadeFolders* made = run_->made_folders.get();
    if (made != nullptr) {
        // Looked up by the text alone: most files go into a folder already known, and need no path of it.
        const MadeFolders::Known known = made->find(platform::folder_and_name_of(target_).first);
        folder_made_ = known == MadeFolders::Known::Made;
        if (known != MadeFolders::Known::No) return {};
    }
    const fs::path folder = target_.parent_path();
    auto made_now = run_blocking([&folder]() -> base::Result<bool> {
        std::error_code ec;
        const bool created = fs::create_directories(folder, ec);
        std::error_code look;
        if (ec && !fs::is_directory(folder, look)) return base::Error::from_error_code(ec);
        return created && !ec;
    });
    if (!made_now || !*made_now) {
        const base::Error why = !made_now ? made_now.error() : made_now->error();
        return base::Error::wrap(fmt::format("Не удалось создать папку {}: {}", path_display(folder), why.chain()), why)
            .known_as("folderCreateFailed", {{"folder", path_display(folder)}, {"error", why.notice()}});
    }
    folder_made_ = **made_now;
    if (made != nullptr) made->add(folder, folder_made_);
    return {};
}

std::optional<InstallOutcome> FileInstall::put_in_place(const fs::path& result) {
    auto placed = place_as_new(result);
    if (!placed) return InstallOutcome{InstallOutcome::Fatal{placed.error()}};
    if (*placed) return std::nullopt;
    // One look at the target answers whether it exists (for the running-launcher test), whether it can
    // be checked, and, below, its permission bits.
    const TargetLook look = run_blocking([this] {
                                TargetLook l;
                                l.status = fs::status(target_, l.error);
                                return l;
                            }).value_or(TargetLook{});
    if (is_running_launcher(target_, run_->executable, fs::exists(look.status))) return replace_running_launcher(result);
    return replace_target(result, look);
}

// A file new to its place goes in without a look at the target (true when it did): its output
// without a name is linked in, or, in a folder this run made, as in most of a fresh install, it is
// renamed to a name nothing has (nothing to compare with the running launcher by identity, no
// permission bits to carry). Whatever stops that, the usual way decides; a link that failed outright
// is the file's error.
base::Result<bool> FileInstall::place_as_new(const fs::path& result) {
    if (unnamed_.is_open()) {
        auto linked = link_into_place(result);
        if (!linked) return replace_error(result, linked.error());
        if (*linked) return true;
    }
    if (!folder_made_ || is_running_launcher(target_, run_->executable, false)) return false;
    auto renamed = run_blocking([&] { return platform::rename_to_free_name(result, target_); });
    return renamed && *renamed;
}

std::optional<InstallOutcome> FileInstall::replace_running_launcher(const fs::path& result) {
    auto replaced = run_blocking([&] {
        return self_replace_running_launcher(result, path_display(result), path_display(target_), *run_->executable);
    });
    if (!replaced) {
        return InstallOutcome{InstallOutcome::Fatal{base::Error::wrap(
            fmt::format("Ошибка потока самообновления Launcher.exe: {}", replaced.error().chain()), replaced.error())}};
    }
    if (!*replaced) return InstallOutcome{InstallOutcome::Fatal{replaced->error().flattened()}};
    return std::nullopt;
}

// Renamed over the old file, never deleted first: the target always holds a whole file, the old or
// the new one, and a reader of the old one keeps it.
std::optional<InstallOutcome> FileInstall::replace_target(const fs::path& result, const TargetLook& look) {
    if (!fs::status_known(look.status)) {
        const base::Error why = base::Error::from_error_code(look.error);
        return InstallOutcome{InstallOutcome::Fatal{base::Error::wrap(
            fmt::format("Ошибка проверки существования {}: {}", path_display(target_), why.chain()), why)}};
    }
    std::optional<fs::perms> old_perms;
    if (fs::exists(look.status)) old_perms = look.status.permissions();
    auto renamed = run_blocking([&]() -> base::Status {
        // The new file gets the old one's permission bits: an updated game program must still start.
        if (old_perms) platform::carry_permission_bits(result, *old_perms);
        std::error_code ec;
        fs::rename(result, target_, ec);
        if (ec) return base::Error::from_error_code(ec);
        return {};
    });
    if (!renamed || !*renamed) {
        return InstallOutcome{InstallOutcome::Fatal{replace_error(result, !renamed ? renamed.error() : renamed->error())}};
    }
    return std::nullopt;
}

base::Error FileInstall::replace_error(const fs::path& result, const base::Error& why) const {
    return base::Error::wrap(
        fmt::format("Ошибка замены файла {} -> {}: {}", path_display(result), path_display(target_), why.chain()), why);
}

// A file of one chunk, checked by the chunk's own hash (never read back), new to a folder this run
// made: its output needs no name before its own, which a link that refuses an existing name gives it.
bool FileInstall::may_link_into_place() const {
    return folder_made_ && entry_.cas_chunks.size() == 1 && shared::uses_blake3(entry_) &&
           !is_running_launcher(target_, run_->executable, false);
}

// The output without a name goes in as the target (true); when a file is there after all, it takes
// the name `result` it would have had (false), and the usual way goes on from there. Closed either way;
// a write the system reports only at its close fails the file, as it failed the temporary's.
base::Result<bool> FileInstall::link_into_place(const fs::path& result) {
    auto linked = run_blocking([&]() -> base::Result<bool> {
        const bool as_target = unnamed_.link_as(target_).ok();
        if (!as_target) {
            fileio::remove_quietly(result);
            if (base::Status named = unnamed_.link_as(result); !named) return named.error();
        }
        if (base::Status closed = unnamed_.close(); !closed) {
            fileio::remove_quietly(as_target ? target_ : result);
            return closed.error();
        }
        return as_target;
    });
    unnamed_ = {};
    if (!linked) return linked.error();
    return *linked;
}

}  // namespace

MadeFolders::Known MadeFolders::find(PathTextView folder) const {
    std::lock_guard lock(mutex_);
    const auto found = folders_.find(folder);
    if (found == folders_.end()) return Known::No;
    return found->second ? Known::Made : Known::Found;
}

void MadeFolders::add(const fs::path& folder, bool made) {
    std::lock_guard lock(mutex_);
    // Two tasks may race to make it: the one that did tells.
    bool& was_made = folders_[folder.native()];
    was_made = was_made || made;
}

void MadeFolders::forget(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder.native());
}

InstallOutcome install_file_task(shared::FileEntry entry, settings::ClientKind edition, std::shared_ptr<const InstallRun> run,
                                 InstallScratch* scratch) {
    return FileInstall(std::move(entry), edition, std::move(run), scratch).run();
}

bool is_running_launcher(const fs::path& target, const std::optional<fs::path>& executable) {
    if (!executable) return false;
    std::error_code ec;
    return is_running_launcher(target, executable, fs::exists(target, ec));
}

bool is_running_launcher(const fs::path& target, const std::optional<fs::path>& executable, bool target_exists) {
    if (!executable) return false;
    std::error_code ec;
    // A target that does not exist yet, as in most of a fresh install, cannot be resolved: its absence tells
    // so instead of a lookup of every component of both paths.
    if (target_exists) {
        const fs::path canonical_target = fs::canonical(target, ec);
        if (!ec) {
            const fs::path canonical_exe = fs::canonical(*executable, ec);
            if (!ec) return canonical_target == canonical_exe;
        }
    }
    if (const auto same = same_ascii_text_ignoring_case(target.native(), executable->native())) return *same;
    return base::text::to_lower(lossy_text(target)) == base::text::to_lower(lossy_text(*executable));
}

base::Status self_replace_running_launcher(const fs::path& new_file, std::string_view new_text, std::string_view target_text,
                                     const fs::path& executable) {
    if (auto replaced = platform::replace_running_executable(new_file, executable); !replaced) {
        return base::Error::wrap(fmt::format("Ошибка самообновления запущенного Launcher.exe ({} -> {}): {}", new_text,
                                       target_text, replaced.error().chain()),
                           replaced.error());
    }
    std::error_code ignored;
    fs::remove(new_file, ignored);
    return {};
}

}  // namespace vesnor::files
