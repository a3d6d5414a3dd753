/*
 * Tries the release pointer first and turns to the older manifest.json only when that step yields
 * an empty optional; an error from it ends the fetch. On the pointer path the pointer's schema and
 * signature are checked and the manifest it names is accepted by its digest. On the older path the
 * manifest's own bytes are checked against a separate signature. Both paths run
 * check_manifest_paths before a manifest is returned. Nothing is kept here between calls:
 * settings, source and key come from the job, and waits go through the clock passed in.
 */
#include "files/manifest_fetch.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "core/http.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "files/file_io.hpp"
#include "settings/http_fetch.hpp"
#include "files/paths.hpp"
#include "files/signature.hpp"
#include "shared/manifest_v2_read.hpp"
#include "settings/update_source.hpp"

namespace vesnor::files {

namespace fs = std::filesystem;
using shared::Manifest;

namespace {

constexpr std::string_view kNoResponse = "нет ответа";

void send_log(const FileJob& job, std::string text) {
    job.report.log(std::move(text));
}

settings::ClientKind active_edition(const FileJob& job) {
    return job.settings->read([](const settings::LauncherSettings& s) { return s.active_client; });
}

// Trimmed, so a key made only of whitespace counts as unset, and an unset key turns the signature
// steps off in both formats.
std::string public_key(const FileJob& job) {
    return std::string(base::text::trim(job.config.server.manifest_public_key));
}

// Gives the path as UTF-8 bytes whatever the platform's native path encoding is; the copy is
// needed because a char8_t string does not convert to std::string.
std::string path_text(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// A 5xx answer or "too many requests" says the server is failing for now,
// not that it publishes no release pointer.
bool is_server_failure(int status) { return (status >= 500 && status <= 599) || status == 429; }

// What one GET brought: the head (absent when no response came), the body of
// a 2xx answer, and the failure of the request or of its body.
struct Answer {
    std::optional<core::HttpHead> head;
    std::string body;
    std::optional<base::Error> error;
};

// Sends the request through one call and leaves retrying to the loops of its callers, which tell a
// refusing status from a missing response.
Answer get(const core::HttpClient& client, std::string url, std::uint64_t limit) {
    core::HttpRequest request;
    request.url = std::move(url);
    Answer answer;
    core::HttpTransfer t = settings::send_reading_success(client, request, answer.body, limit);
    answer.head = std::move(t.head);
    answer.error = std::move(t.error);
    return answer;
}

std::string failure_text(const Answer& answer) {
    return answer.error ? settings::format_error_chain(*answer.error) : std::string(kNoResponse);
}

// Signature check, reading and path check shared by both sources of the older format.
base::Result<shared::Manifest> finish_legacy_manifest(const FileJob& job, const std::string& body,
                                        const std::optional<std::string>& signature, const std::string& key) {
    // The signature covers the body's exact bytes, so it is checked before parsing and the body
    // must arrive here unchanged. With a key set, an absent signature gives the not-found text,
    // while an empty one goes on to the verification and fails there.
    if (!key.empty()) {
        if (!signature) return base::Error("Подпись манифеста (manifest.sig) не найдена, но проверка включена");
        auto verified = verify_ed25519_signature(std::string_view(body), base::text::trim(*signature), key);
        if (!verified) return verified.error();
        send_log(job, base::notice_text("logManifestSignatureChecked"));
    }
    auto manifest = shared::parse_manifest_json(body);
    if (!manifest) {
        return base::Error::wrap(fmt::format("Ошибка парсинга манифеста: {}", manifest.error().message()), manifest.error());
    }
    auto paths = check_manifest_paths(manifest->files);
    if (!paths) return paths.error();
    send_log(job, fmt::format("Манифест: v{} ({} файлов)", manifest->version, manifest->files.size()));
    return std::move(*manifest);
}

// Goes through the candidates in order, pass after pass, until one gives a whole body. A refusing
// status moves on to the next candidate but earns no second pass; a transport failure does. If two
// candidates answer 404 and 404, the loop ends after pass 1; if one answers 404 and the other
// drops the connection, both are asked again after a wait, as long as passes remain.
base::Result<shared::Manifest> fetch_remote_legacy_manifest(const FileJob& job, std::string_view source_base,
                                              base::rt::Clock& clock) {
    const std::string_view base = base::text::strip_trailing_slashes(source_base);
    const auto candidates = settings::manifest_url_candidates(base, active_edition(job));
    const core::HttpClient& client = *job.http_client;

    // This starting text reaches the not-found error only if there were no candidates: otherwise
    // each one leaves either a status or a transport failure.
    std::string last_status(kNoResponse);
    std::optional<std::string> last_transport_error;
    std::optional<std::string> body;
    std::string signature_url;
    for (std::uint32_t pass = 1; pass <= settings::kManifestMaxAttempts && !body; ++pass) {
        bool transport_error_in_pass = false;
        for (const auto& candidate : candidates) {
            Answer answer = get(client, candidate.manifest_url, settings::kReleaseManifestBodyLimit);
            if (answer.head && !answer.head->is_success()) {
                last_status = core::http_status_text(answer.head->status);
                continue;
            }
            // A 2xx head with an error means the body broke off. It counts as a transport failure,
            // so a partial body does not reach the parser.
            if (!answer.head || answer.error) {
                last_transport_error = failure_text(answer);
                transport_error_in_pass = true;
                continue;
            }
            send_log(job, candidate.manifest_url.find("/game/manifest.json") != std::string::npos
                                  ? "Манифест получен (game/manifest.json)"
                                  : "Манифест получен (корень базы данных)");
            body = std::move(answer.body);
            // Taken from the candidate that gave the body, so that manifest and signature belong
            // to the same place.
            signature_url = candidate.signature_url;
            break;
        }
        // Leaves before the wait, so that neither a success nor the final failure costs a delay.
        if (body || !transport_error_in_pass || pass == settings::kManifestMaxAttempts) break;
        const auto delay = settings::retry_delay(pass, clock.wall_now());
        const std::string cause = last_transport_error.value_or("сетевая ошибка");
        // The delay is counted in thousandths of a second: a count of 1500 is logged as 1.5.
        send_log(job, base::notice_text("logManifestRetry",
                                  {{"error", cause},
                                   {"attempt", std::to_string(pass)},
                                   {"limit", std::to_string(settings::kManifestMaxAttempts)},
                                   {"seconds", fmt::format("{:.1f}", static_cast<double>(delay.count()) / 1000.0)}}));
        job.report(report::RetryWait{"manifest.json", cause, pass, settings::kManifestMaxAttempts, delay});
        clock.sleep_for(delay);
    }
    if (!body) {
        // A transport failure is remembered across passes and wins over a status: if pass 1 lost a
        // connection and pass 2 brought only 404s, the error is still the load error from pass 1.
        if (last_transport_error) {
            return base::Error(fmt::format("Ошибка загрузки манифеста: {} (база: {})", *last_transport_error, base))
                .known_as("manifestLoadError", {{"error", *last_transport_error}, {"base", std::string(base)}});
        }
        return base::Error(fmt::format("Манифест не найден: {} (пробовали …/game/manifest.json и …/manifest.json)",
                                 last_status))
            .known_as("manifestNotFound", {{"status", fmt::format("{}", last_status)}});
    }

    const std::string key = public_key(job);
    std::optional<std::string> signature;
    if (!key.empty()) {
        // Only a request without a head is tried again. Any status ends the loop, and one outside
        // 2xx leaves `signature` unset, as does running out of attempts; finish_legacy_manifest
        // then answers with its not-found error.
        for (std::uint32_t attempt = 1; attempt <= settings::kManifestMaxAttempts; ++attempt) {
            Answer answer = get(client, signature_url, settings::kManifestSignatureBodyLimit);
            if (!answer.head) {
                if (attempt < settings::kManifestMaxAttempts) clock.sleep_for(settings::retry_delay(attempt, clock.wall_now()));
                continue;
            }
            // A body that breaks off leaves an empty text, which then fails the check.
            if (answer.head->is_success()) signature = answer.error ? std::string() : base::text::lossy_utf8(answer.body);
            break;
        }
    }
    return finish_legacy_manifest(job, *body, signature, key);
}

base::Result<shared::Manifest> read_local_legacy_manifest(const FileJob& job, const fs::path& folder) {
    const fs::path path = settings::local_manifest_path(folder);
    auto body = fileio::read_file_within(path, settings::kReleaseManifestBodyLimit);
    if (!body) {
        return base::Error::wrap(
                fmt::format("Ошибка чтения локального манифеста {}: {}", path_text(path), body.error().message()),
                           body.error());
    }
    const std::string key = public_key(job);
    std::optional<std::string> signature;
    if (!key.empty()) {
        fs::path signature_path = path;
        signature_path.replace_extension("sig");
        auto text = fileio::read_file_within(signature_path, settings::kManifestSignatureBodyLimit);
        // A signature file that cannot be read or is not valid UTF-8 leaves `signature` unset, so
        // it ends as a missing signature and not as a read error.
        if (text && base::text::is_valid_utf8(*text)) signature = std::move(*text);
    }
    return finish_legacy_manifest(job, *body, signature, key);
}

}  // namespace

// Insertion order is the order in which the addresses are asked, so a duplicate keeps its earlier
// place. Base "B" with path "//game/a.json" gives "B/game/a.json".
void push_manifest_candidate(std::string_view base, std::vector<std::string>& list, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string candidate = fmt::format("{}/{}", base, path);
    for (const auto& existing : list) {
        if (existing == candidate) return;
    }
    list.push_back(std::move(candidate));
}

// The edition's own address comes first, so the shared ones are asked only when it has no pointer.
// An edition other than Interlude has just the one address and no fallback.
std::vector<std::string> release_pointer_candidates(std::string_view base, settings::ClientKind edition) {
    std::vector<std::string> out;
    out.push_back(fmt::format("{}/{}/current.json", base, fmt::format("game/{}", settings::display_client_kind(edition))));
    if (edition == settings::ClientKind::Interlude) {
        out.push_back(fmt::format("{}/game/current.json", base));
        out.push_back(fmt::format("{}/current.json", base));
    }
    return out;
}

// For "/game/manifests/a.json" and digest "ab" the paths are game/manifests/a.json,
// game/manifests/a.json?h=ab and manifests/a.json, in that order. For "manifests/a.json" the third
// gains the prefix instead and becomes game/manifests/a.json.
std::vector<std::string> release_manifest_candidates(std::string_view base, std::string_view manifest_url,
                                                     std::string_view digest) {
    std::string_view u = manifest_url;
    while (!u.empty() && u.front() == '/') u.remove_prefix(1);
    std::vector<std::string> out;
    push_manifest_candidate(base, out, u);
    push_manifest_candidate(base, out, fmt::format("{}?h={}", u, digest));
    if (u.starts_with("game/")) {
        push_manifest_candidate(base, out, u.substr(5));
    } else {
        push_manifest_candidate(base, out, fmt::format("game/{}", u));
    }
    return out;
}

namespace {

// The first release pointer the candidates serve; nothing when none has one.
base::Result<std::optional<std::string>> fetch_pointer_body(const FileJob& job, const std::string& base, base::rt::Clock& clock) {
    // A body or an error ends the search, and a status such as 404 passes it on. With 404 from the
    // first address and 503 from the second, the call fails there and the third is not asked, so
    // an outage is not taken for a source without a pointer.
    for (const auto& url : release_pointer_candidates(base, active_edition(job))) {
        auto answer = settings::http_get_answer(*job.http_client, url, settings::kReleasePointerBodyLimit, clock);
        if (!answer) return answer.error();
        if (answer->body) return std::move(answer->body);
        if (is_server_failure(answer->status)) {
            const std::string status = core::http_status_text(answer->status);
            return base::Error(fmt::format("Ошибка загрузки манифеста: сервер ответил {} на запрос {}", status, url))
                .known_as("manifestServerAnswered", {{"status", status}, {"url", url}});
        }
    }
    return std::optional<std::string>();
}

// The pointer read, of the schema this launcher reads, and signed by the release key when one is set.
base::Result<shared::ReleasePointer> read_signed_pointer(const FileJob& job, std::string_view body) {
    auto pointer = shared::parse_release_pointer(body);
    if (!pointer) {
        return base::Error::wrap(fmt::format("парсинг current.json: {}", pointer.error().message()), pointer.error());
    }
    // Checked before the signature, so that a pointer of another schema is reported as
    // incompatible and not as badly signed.
    if (pointer->schema != shared::kReleasePointerSchema) {
        return base::Error(fmt::format("несовместимая схема указателя: {} (ожидалось {})", pointer->schema,
                                 shared::kReleasePointerSchema));
    }
    const std::string key = public_key(job);
    if (!key.empty()) {
        // The signed text is built from the parsed fields, not from the raw body, which is why
        // parsing has to come first. The temporary string lives until the call returns, so the
        // view of it stays valid.
        auto verified =
            verify_ed25519_signature(std::string_view(shared::release_pointer_signed_text(*pointer)), pointer->sig, key);
        if (!verified) return verified.error();
        send_log(job, base::notice_text("logPointerSignatureChecked"));
    }
    return pointer;
}

// The manifest the pointer names, from the first candidate whose bytes have the pointer's BLAKE3.
base::Result<std::string> fetch_manifest_body(const FileJob& job, const std::string& base,
                                        const shared::ReleasePointer& pointer, base::rt::Clock& clock) {
    const std::string_view expected = base::text::trim(pointer.manifest_blake3);
    std::string seen_digest;
    for (const auto& url : release_manifest_candidates(base, pointer.manifest_url, expected)) {
        auto got = settings::http_get_bytes(*job.http_client, url, settings::kReleaseManifestBodyLimit, clock);
        // A failed request ends the search at once, while an address that brings no body is passed
        // over.
        if (!got) return got.error();
        if (!*got) continue;
        // Keeps the digest of the latest body received. If the first address serves other bytes
        // and the rest serve nothing, the mismatch error below names that digest; if no address
        // gave a body, it stays empty and the not-found error is returned. Case is ignored in the
        // comparison because both sides are hex text.
        seen_digest = base::hash::blake3_hex(**got);
        if (base::text::equals_ignore_ascii_case(base::text::trim(seen_digest), expected)) return std::move(**got);
    }
    if (!seen_digest.empty()) {
        return base::Error(fmt::format(
            "BLAKE3 манифеста не совпал с current.json: ожидался {}, на CDN — {}. Часто это кэш CDN при повторном "
            "выпуске той же версии — увеличьте номер версии или сбросьте кэш.",
            expected, seen_digest));
    }
    return base::Error(fmt::format("манифест не найден по указателю current.json ({}). Проверьте выкладку game/manifests/.",
                             pointer.manifest_url));
}

// The manifest's text read as the launcher's model, its paths checked.
base::Result<shared::Manifest> read_file_level_manifest(const FileJob& job, std::string_view body) {
    auto v2 = shared::parse_manifest_v2_model(body);
    if (!v2) return base::Error::wrap(fmt::format("парсинг манифеста v3: {}", v2.error().message()), v2.error());
    // The schema is read from the parsed model, so text the parser refuses is reported as a parse
    // error whatever its schema.
    if (v2->schema != shared::kManifestV2Schema) {
        return base::Error(fmt::format("несовместимая схема манифеста: {} (ожидалось {} — file-level, без чанков)", v2->schema,
                                 shared::kManifestV2Schema));
    }
    shared::Manifest manifest = std::move(v2->manifest);
    auto paths = check_manifest_paths(manifest.files);
    if (!paths) return paths.error();
    send_log(job, fmt::format("Манифест v3 (file-level CAS): v{} ({} файлов)", manifest.version, manifest.files.size()));
    return manifest;
}

// Until a remote source answers, the status says the job waits for it (not
// that it is ready); a local folder needs no wait.
void report_waiting_for_source(const FileJob& job) {
    const std::string source = job.update_source ? job.update_source->get() : std::string();
    // A source that does not parse reports nothing here: fetch_release_manifest parses it again
    // and returns the error.
    auto parsed = settings::parse_update_source(source);
    if (parsed && parsed->remote() != nullptr) job.report(report::WaitingForServer{});
}

}  // namespace

base::Result<std::optional<shared::Manifest>> fetch_release_manifest(const FileJob& job, base::rt::Clock& clock) {
    auto source = settings::parse_update_source(job.update_source->get());
    if (!source) return source.error();
    const settings::UpdateSource::Remote* remote = source->remote();
    if (remote == nullptr) return std::optional<shared::Manifest>();

    auto pointer_body = fetch_pointer_body(job, remote->base_url, clock);
    if (!pointer_body) return pointer_body.error();
    // Only this case and the local folder above let the caller try the older format. Once a
    // pointer is found, a bad signature, digest or manifest is an error, so a broken release does
    // not lead to an older one being installed.
    if (!*pointer_body) return std::optional<shared::Manifest>();
    auto pointer = read_signed_pointer(job, **pointer_body);
    if (!pointer) return pointer.error();
    auto manifest_body = fetch_manifest_body(job, remote->base_url, *pointer, clock);
    if (!manifest_body) return manifest_body.error();
    auto manifest = read_file_level_manifest(job, *manifest_body);
    if (!manifest) return manifest.error();
    return std::optional<shared::Manifest>(std::move(*manifest));
}

base::Result<shared::Manifest> fetch_client_manifest(const FileJob& job, base::rt::Clock& clock) {
    report_waiting_for_source(job);
    auto release = fetch_release_manifest(job, clock);
    if (!release) return release.error();
    if (*release) return std::move(**release);

    auto source = settings::parse_update_source(job.update_source->get());
    if (!source) return source.error();
    if (const auto* local = source->local()) return read_local_legacy_manifest(job, local->folder);
    // local() gave null, so the source is taken to be remote and its address is read without
    // another check.
    return fetch_remote_legacy_manifest(job, source->remote()->base_url, clock);
}

}  // namespace vesnor::files
