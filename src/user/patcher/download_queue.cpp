/*
 * Installs a list of manifest files one after another from a remote address or a local folder. For
 * each entry the fetcher works out where the content lies, gets it whole into memory by blobs, by
 * a compressed copy or as the plain file, and hands it to the install step, which checks size and
 * digest before anything is written to the game folder. The queue function turns these results
 * into UI events and gathers failures, so one bad file does not stop the rest. The cancel flag in
 * the shared context is read between steps, and a set flag outranks whatever error a step
 * returned.
 */
#include "user/patcher/download_queue.hpp"

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <zstd.h>

#include "core/hash.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "user/http_fetch.hpp"
#include "user/patcher/paths.hpp"
#include "user/patcher/update_source.hpp"
#include "user/patcher/verify.hpp"
#include "user/settings.hpp"

namespace vesnor::patcher {

namespace {

namespace fs = std::filesystem;
using manifest_v2::FileEntry;
using manifest_v2::Manifest;

// A braced list rather than a string literal, so there is no ending zero and sizeof gives exactly
// the 4 bytes to compare.
constexpr char kZstdMagic[] = {'\x28', '\xB5', '\x2F', '\xFD'};

std::string path_text(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// One file of the release, fetched from a remote or a local source.
class FileFetcher {
public:
    // The source is owned, but the context and the manifest are held by reference and must outlive
    // the fetcher.
    FileFetcher(const ControllerContext& context, UpdateSource source, const Manifest& manifest)
        : context_(context), source_(std::move(source)), manifest_(manifest) {}

    // The installed content of `entry`, not yet checked against its digest.
    Result<std::string> content(const FileEntry& entry) const {
        // Blobs win over the compressed copy: an entry that lists them is never looked for under
        // its own name.
        if (!entry.cas_chunks.empty()) return assemble(entry);
        if (entry.compressed) {
            // The compressed form first; a missing or broken one leaves the plain file.
            auto packed = fetch(location(entry, ".zst"));
            // A cancelled fetch fails just as a missing file does; without this check the code
            // would go on to request the plain file.
            if (cancelled()) return Error(kCancelledText);
            if (packed) {
                auto decoded = zstd_decode(*packed, entry.size);
                // Only a failed decode falls through to the plain file. Content that decodes but
                // has the wrong size or digest is returned here and refused later by install_file.
                if (decoded) return decoded;
            }
        }
        return fetch(location(entry, ""));
    }

    bool cancelled() const { return context_.cancel_requested.is_set(); }

private:
    // Where the file is: an address of a remote source, or a path of a local one.
    struct Location {
        std::string url;
        std::optional<fs::path> path;
        // When set, the other two fields are empty, and fetch returns this error before it tries
        // to read anything.
        std::optional<Error> error;
    };

    Location location(const FileEntry& entry, std::string_view suffix) const {
        if (const auto* remote = source_.remote()) {
            return {game_file_url(remote->base_url, manifest_.base_url, entry) + std::string(suffix), {}, {}};
        }
        const fs::path& folder = source_.local()->folder;
        // Either the entry's own address or the manifest's base can place the file. With neither,
        // it is looked up by its manifest path under the "game" subfolder.
        const bool addressed = (entry.url_override && !text::is_blank(*entry.url_override)) ||
                               !text::is_blank(manifest_.base_url);
        auto path = addressed ? resolve_update_file(folder, game_file_url("", manifest_.base_url, entry))
                              : confine_local_update_path(folder / "game", entry.path);
        if (!path) return {{}, {}, path.error()};
        fs::path at = *path;
        // The suffix is added after the path has been resolved, so the compressed copy is sought
        // right beside the plain file. For a local source the suffix text itself is not used, only
        // whether it is empty.
        if (!suffix.empty()) at = append_zst_suffix(at);
        return {{}, std::move(at), {}};
    }

    // A blob's reference is used as the full address for a remote source; for a local one it is
    // resolved against the source folder.
    Location reference(const std::string& ref) const {
        if (source_.remote()) return {ref, {}, {}};
        auto path = resolve_update_file(source_.local()->folder, ref);
        if (!path) return {{}, {}, path.error()};
        return {{}, std::move(*path), {}};
    }

    Result<std::string> fetch(const Location& at) const {
        if (at.error) return *at.error;
        if (at.path) {
            auto bytes = platform::read_file_bytes(*at.path);
            if (!bytes) return Error(fmt::format("не удалось прочитать файл {}", path_text(*at.path)));
            return std::move(*bytes);
        }
        HttpRequest request;
        request.url = at.url;
        request.cancel = context_.cancel_requested;
        auto response = context_.http_client->fetch(request);
        if (!response) return Error(fmt::format("ошибка при загрузке файла: {}", format_error_chain(response.error())));
        // A reply with an error status still arrives as a response, and its body would otherwise
        // pass on as file content.
        if (!response->head.is_success()) return http_status_error(response->head.status, at.url);
        return std::move(response->body);
    }

    // A file stored as blobs: each one fetched, unpacked and checked by its name.
    Result<std::string> assemble(const FileEntry& entry) const {
        std::string out;
        for (const auto& chunk : entry.cas_chunks) {
            auto packed = fetch(reference(chunk.url));
            if (!packed) return packed.error();
            // Each blob may only fill what is left of the declared size: with size 100 and 60
            // bytes assembled, the next may decode to at most 40. The min keeps the unsigned
            // subtraction from wrapping.
            const std::uint64_t room = entry.size - std::min<std::uint64_t>(entry.size, out.size());
            auto decoded = zstd_decode(*packed, room);
            if (!decoded) return decoded.error();
            const std::string digest = hash::blake3_hex(*decoded);
            if (digest != chunk.hash) {
                return Error(fmt::format("BLAKE3 блока не совпал: ожидался {}, получен {}", chunk.hash, digest));
            }
            out += *decoded;
        }
        // The total may still be short of the declared size here; install_file compares the two.
        return out;
    }

    const ControllerContext& context_;
    UpdateSource source_;
    const Manifest& manifest_;
};

Status install_file(const FileFetcher& fetcher, const FileEntry& entry, const fs::path& game_folder) {
    // The target path is resolved first, so an entry with an unacceptable path fails before any
    // download.
    auto target = resolve_client_file_path(game_folder, entry.path);
    if (!target) return target.error();
    auto content = fetcher.content(entry);
    if (!content) return content.error();
    if (content->size() != entry.size) {
        return Error(fmt::format("размер {} байт вместо {} по манифесту", content->size(), entry.size));
    }
    const std::string& expected = manifest_v2::expected_digest(entry);
    // An entry without a digest is accepted on its size alone.
    if (!expected.empty()) {
        const std::string actual =
            manifest_v2::uses_blake3(entry) ? hash::blake3_hex(*content) : hash::sha256_hex(*content);
        if (actual != expected) return Error(fmt::format("хеш не совпал: ожидался {}, получен {}", expected, actual));
    }
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    if (ec) return Error::from_error_code(ec);
    // Reached only with checked content, so a failed download or a mismatch leaves the installed
    // file as it was.
    return platform::replace_file_durably(*target, make_download_temp_path(*target), *content);
}

}  // namespace

Result<std::string> zstd_decode(std::string_view frame, std::uint64_t limit) {
    // The length is tested first, so memcmp never reads past the end of a short input.
    if (frame.size() < sizeof kZstdMagic || std::memcmp(frame.data(), kZstdMagic, sizeof kZstdMagic) != 0) {
        return Error("данные не в формате zstd");
    }
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) return Error("не удалось создать контекст zstd");
    std::string out;
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    for (;;) {
        ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
        const std::size_t rest = ZSTD_decompressStream(ctx.get(), &chunk, &in);
        if (ZSTD_isError(rest)) return Error(fmt::format("ошибка распаковки zstd: {}", ZSTD_getErrorName(rest)));
        // Tested before the append, so the output never grows past the limit. With limit 10 and 8
        // bytes out, a piece of 3 is more than the 2 left and is refused. A limit of 0 still lets
        // an empty frame through.
        if (chunk.pos > limit - std::min<std::uint64_t>(limit, out.size())) {
            return Error("распакованные данные больше размера по манифесту");
        }
        out.append(buffer.data(), chunk.pos);
        // Zero means a frame has ended and is fully flushed. If input remains, the loop goes on
        // and the decoder starts the next frame.
        if (rest == 0 && in.pos == in.size) return out;
        // All input taken and the output not full: the frame breaks off.
        if (in.pos == in.size && chunk.pos < chunk.size) return Error("поток zstd обрывается");
    }
}

Status run_download_queue(const std::vector<FileEntry>& pending, const ControllerContext& context,
                          const Manifest& manifest) {
    const auto send = [&](UiEvent event) { send_ui_event(context.ui_events, std::move(event)); };
    const auto cancelled = [&] {
        send(ui::Cancelled{});
        return Error(kCancelledText);
    };

    const std::string source_text = context.job_update_source->get();
    auto source = parse_update_source(source_text);
    // The source is parsed before the first event, so a bad source setting fails without the UI
    // seeing a file count.
    if (!source) return source.error();
    const std::string language = context.settings->read([](const LauncherSettings& s) { return s.language; });
    const std::string label = simple_update_source_label(language, source_text, *context.update_mirrors);
    const fs::path game_folder = resolve_active_game_dir(context);
    const FileFetcher fetcher(context, std::move(*source), manifest);

    const auto total = static_cast<std::uint32_t>(pending.size());
    std::uint32_t done = 0;
    std::vector<std::pair<std::string, std::string>> failures;
    send(ui::FilesCount{0, total});
    for (const FileEntry& entry : pending) {
        if (fetcher.cancelled()) return cancelled();
        send(ui::FileStarted{entry.path, label});
        Status installed = install_file(fetcher, entry, game_folder);
        if (!installed) {
            // A cancelled download comes back as a failed file; checking the flag again keeps it
            // out of the failure list.
            if (fetcher.cancelled()) return cancelled();
            failures.emplace_back(entry.path, installed.error().chain());
        }
        // Sent for failed files too, and they count as done, so the progress still reaches the
        // end: 1 of 4 files gives 25, whatever its result.
        send(ui::FileFinished{entry.path});
        ++done;
        send(ui::FilesCount{done, total});
        send(ui::Progress{100.0f, static_cast<float>(done) * 100.0f / static_cast<float>(total)});
    }
    if (!failures.empty()) {
        send(ui::Log{"Итог: не удалось скачать следующие файлы (исчерпаны повторы):"});
        for (const auto& [path, error] : failures) send(ui::Log{fmt::format("  {} — {}", path, error)});
        return Error(fmt::format("Не удалось скачать {} из {} файлов", failures.size(), total));
    }
    send(ui::Progress{100.0f, 100.0f});
    send(ui::PatchComplete{});
    return {};
}

}  // namespace vesnor::patcher
