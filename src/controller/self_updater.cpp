#include "controller/self_updater.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/hash_file.hpp"
#include "core/http.hpp"
#include "base/json.hpp"
#include "core/log.hpp"
#include "base/process_end.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "core/windows_path.hpp"
#include "platform/atomic_file.hpp"
#include "platform/exe_replace.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "settings/http_fetch.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/file_io.hpp"
#include "files/download/unpack.hpp"
#include "files/signature.hpp"
#include "shared/version_order.hpp"
#include "settings/update_source.hpp"
#include "settings/utils.hpp"

namespace vesnor::controller {

namespace {

namespace fs = std::filesystem;
using settings::UpdateSource;

constexpr auto kCheckRequestTimeout = std::chrono::seconds(10);
constexpr std::string_view kDefaultLauncherPath = "updater/Launcher.exe";
constexpr std::size_t kCopyBufferSize = 64 * 1024;

void log_info(const std::string& text) { core::log::info(kSelfUpdaterLog, text); }
void log_warn(const std::string& text) { core::log::warn(kSelfUpdaterLog, text); }

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// The list as a debug form: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

// Only "sig" matters here; every other key is the descriptor's.
struct DescriptorSignature {
    std::optional<std::string> sig;
};
constexpr auto describe(base::rec::Tag<DescriptorSignature>) {
    return base::rec::record<DescriptorSignature>("UpdaterVersionInfo", base::rec::opt("sig", &DescriptorSignature::sig));
}

// With a key configured, the descriptor must carry a valid "sig" of
// "{version}\n{sha256}": otherwise anyone who can answer for an update
// source could offer any program.
base::Status check_descriptor_signature(std::string_view document, const settings::UpdaterVersionInfo& info,
                                  std::string_view public_key) {
    if (public_key.empty()) return {};
    auto signature = base::json::read<DescriptorSignature>(document);
    if (!signature) return signature.error();
    if (!signature->sig) return base::Error("нет подписи (sig)");
    const std::string message = info.version + "\n" + info.sha256;
    return files::verify_ed25519_signature(message, *signature->sig, public_key);
}

// One descriptor as a source gave it. One not signed by the configured key
// keeps its version, so that a newer one can be reported as refused.
struct Descriptor {
    settings::UpdaterVersionInfo info;
    std::string where;            // its address or path, for the log
    std::string signature_error;  // not signed by the configured key; empty when it is
};

// Reads and checks one descriptor; the reader's error when it is no valid record.
base::Result<Descriptor> parse_descriptor(std::string_view document, std::string_view public_key, std::string where) {
    auto info = base::json::read<settings::UpdaterVersionInfo>(document);
    if (!info) return info.error();
    Descriptor parsed{std::move(*info), std::move(where), {}};
    if (auto signed_ok = check_descriptor_signature(document, parsed.info, public_key); !signed_ok) {
        parsed.signature_error = signed_ok.error().chain();
    }
    return parsed;
}

// One remote source: the descriptor or nothing (after its Warn line).
std::optional<Descriptor> fetch_remote_descriptor(const core::HttpClient& client, const std::string& base,
                                                  std::string_view channel, std::string_view public_key,
                                                  std::string_view current_version) {
    const std::string_view trimmed_base = base::text::strip_trailing_slashes(base);
    const std::string address = fmt::format("{}/{}/version.json", trimmed_base, channel);
    log_info(fmt::format("Проверка обновления: GET {}", address));

    core::HttpRequest request;
    request.url = address;
    request.timeout = kCheckRequestTimeout;
    std::string body;
    const core::HttpTransfer transfer = settings::send_reading_success(client, request, body, settings::kUpdateDescriptorBodyLimit);
    if (!transfer.head) {
        const std::string why = transfer.error ? transfer.error->chain() : std::string("no response");
        log_warn(fmt::format("Проверка обновления: {} — ошибка запроса: {}", address, why));
        return std::nullopt;
    }
    if (!transfer.head->is_success()) {
        log_warn(fmt::format("Проверка обновления: {} — HTTP {}", address, core::http_status_text(transfer.head->status)));
        return std::nullopt;
    }
    if (transfer.error) {
        log_warn(fmt::format("Проверка обновления: {} — ошибка парсинга JSON: {}", address, transfer.error->chain()));
        return std::nullopt;
    }
    auto parsed = parse_descriptor(body, public_key, address);
    if (!parsed) {
        log_warn(fmt::format("Проверка обновления: {} — ошибка парсинга JSON: {}", address, parsed.error().chain()));
        return std::nullopt;
    }
    if (parsed->signature_error.empty()) {
        log_info(fmt::format("Проверка обновления: сервер {} версия {} (текущая {})", address, parsed->info.version,
                             current_version));
    }
    parsed->info.source_base_url = base;
    return std::move(*parsed);
}

// One local folder: the descriptor, nothing (after its Warn line), or the
// error that ends the whole check.
base::Result<std::optional<Descriptor>> read_local_descriptor(const fs::path& folder, std::string_view channel,
                                                        std::string_view public_key,
                                                        std::string_view current_version) {
    auto descriptor_path = settings::confine_local_update_path(folder, fmt::format("{}/version.json", channel));
    if (!descriptor_path) return descriptor_path.error();
    const std::string shown = path_text(*descriptor_path);
    log_info(fmt::format("Проверка обновления (локально): {}", shown));

    auto document = files::fileio::read_file_within(*descriptor_path, settings::kUpdateDescriptorBodyLimit);
    if (!document) {
        log_warn(fmt::format("Проверка обновления: не удалось прочитать {}: {}", shown, document.error().chain()));
        return std::optional<Descriptor>();
    }
    auto parsed = parse_descriptor(*document, public_key, shown);
    if (!parsed) {
        log_warn(fmt::format("Проверка обновления: ошибка парсинга {}: {}", shown, parsed.error().chain()));
        return std::optional<Descriptor>();
    }
    // Not signed: nothing of it is used but its version.
    if (!parsed->signature_error.empty()) return std::optional<Descriptor>(std::move(*parsed));

    settings::UpdaterVersionInfo& info = parsed->info;
    const std::string_view url = base::text::trim(info.url);
    auto executable = url.empty() ? settings::confine_local_update_path(folder, kDefaultLauncherPath)
                                  : settings::resolve_update_file(folder, url);
    if (!executable) return executable.error();
    info.url = path_text(*executable);
    info.source_base_url = path_text(folder);
    log_info(fmt::format("Проверка обновления (локально): версия {} (текущая {})", info.version, current_version));
    return std::optional<Descriptor>(std::move(*parsed));
}

std::vector<std::string> update_source_list(const settings::Config& config, const std::optional<std::string>& source) {
    if (source && !base::text::is_blank(*source)) return {settings::trim_trailing_slash(*source)};
    std::vector<std::string> list;
    auto add = [&list](const std::string& item) {
        for (const auto& known : list) {
            if (known == item) return;
        }
        list.push_back(item);
    };
    add(config.server.update_server_url);
    for (const auto& mirror : config.server.mirrors) add(mirror);
    return list;
}

fs::path staging_path_for(const fs::path& executable) {
    if (executable.has_parent_path()) return executable.parent_path() / kUpdateStagingName;
    return platform::temp_dir() / kUpdateStagingTempName;
}

std::optional<fs::path> running_executable(const SelfUpdateSeams& seams) {
    return seams.executable_path ? seams.executable_path() : platform::executable_path();
}

// Weighs the descriptors of the sources one by one: the best offer, the
// refusals of newer unsigned ones, and the running program's digest, taken
// once an offer needs it.
class OfferJudge {
public:
    OfferJudge(const RunningLauncher& running, const SelfUpdateSeams& seams) : running_(running), seams_(seams) {}

    void consider(Descriptor found) {
        settings::UpdaterVersionInfo& info = found.info;
        const bool newer = shared::is_newer_version(info.version, running_.version);
        if (!found.signature_error.empty()) return refuse_unsigned(found, newer);
        if (!newer) {
            log_info(fmt::format("Обновление не требуется: сервер {} <= текущая {}", info.version, running_.version));
            return;
        }
        if (is_same_program(info)) return;
        log_info(fmt::format("Найдено обновление: {} > {} (источник: {})", info.version, running_.version,
                             info.source_base_url));
        if (!best_ || shared::is_newer_version(info.version, best_->version)) best_ = std::move(info);
    }

    LauncherUpdateOutcome result() && {
        LauncherUpdateOutcome checked;
        if (best_) {
            checked.offer = std::move(best_);
        } else {
            checked.refused = fmt::format("{}", fmt::join(refused_, "; "));
        }
        return checked;
    }

private:
    void refuse_unsigned(const Descriptor& found, bool newer) {
        log_warn(fmt::format("Проверка обновления: {} — подпись version.json не принята: {}", found.where,
                             found.signature_error));
        if (!newer) return;
        refused_.push_back(fmt::format("Обновление до версии {} отклонено: подпись version.json не принята ({})",
                                       found.info.version, found.signature_error));
    }

    // The offer is this very program, or the one the previous start installed:
    // the published "version.json" names a version its program was not built with.
    bool is_same_program(const settings::UpdaterVersionInfo& info) {
        if (!own_digest().empty() && info.sha256 == own_digest()) {
            log_warn(fmt::format("Обновление {} пропущено: это файл запущенного лаунчера (sha256 {}), а в нём "
                                 "версия {}; version.json называет версию, с которой он не собран",
                                 info.version, info.sha256, running_.version));
            return true;
        }
        if (!running_.installed_sha256.empty() && info.sha256 == running_.installed_sha256) {
            log_warn(fmt::format("Обновление {} пропущено: этот файл (sha256 {}) уже установлен при прошлом запуске, "
                                 "а версия в нём по-прежнему {}",
                                 info.version, info.sha256, running_.version));
            return true;
        }
        return false;
    }

    // Empty when the program's file is unknown or unreadable: nothing matches it then.
    const std::string& own_digest() {
        if (!own_digest_) {
            own_digest_ = std::string();
            if (const auto executable = running_executable(seams_)) {
                if (auto digest = core::hash::hash_file(*executable, base::hash::Algorithm::Sha256)) own_digest_ = std::move(*digest);
            }
        }
        return *own_digest_;
    }

    const RunningLauncher& running_;
    const SelfUpdateSeams& seams_;
    std::optional<settings::UpdaterVersionInfo> best_;
    std::vector<std::string> refused_;
    std::optional<std::string> own_digest_;
};

bool has_scheme_prefix(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://") || text.starts_with("file://");
}

// An absolute path of this system: a Windows drive or share with its root,
// and on other systems their own absolute form as well.
bool is_absolute_path_text(std::string_view text) {
    return core::windows_path::is_absolute(text) || platform::utf8_path(text).is_absolute();
}

// Where the new executable is: an address or a local path, as text.
base::Result<std::string> update_location(const settings::UpdaterVersionInfo& offer) {
    const std::string_view url = base::text::trim(offer.url);
    if (has_scheme_prefix(url) || is_absolute_path_text(url)) return std::string(url);
    const std::string_view relative = url.empty() ? kDefaultLauncherPath : url;
    auto base = settings::parse_update_source(offer.source_base_url);
    if (!base) return base.error();
    if (const auto* remote = base->remote()) return settings::join_source_url(remote->base_url, relative);
    auto file = settings::resolve_update_file(base->local()->folder, relative);
    if (!file) return file.error();
    return path_text(*file);
}

// Streams the body of whatever answer arrives into `out`; the digest judges it.
base::Status download_remote(const std::string& address, files::fileio::StreamFile& out, const SelfUpdateSeams& seams) {
    std::unique_ptr<core::HttpClient> client;
    try {
        core::HttpSettings settings;
        settings.read_timeout = seams.idle_limit;
        // The read limit starts once the request is out; connecting and the
        // TLS handshake get the same limit, or a silent server holds us for minutes.
        settings.connect_timeout = seams.idle_limit;
        client = std::make_unique<core::HttpClient>(settings);
    } catch (const std::exception& e) {
        return base::Error(e.what());
    }
    core::HttpRequest request;
    request.url = address;
    const settings::BodyLimit bound{seams.download_limit, address};
    bool announced_over = false;
    std::uint64_t written = 0;
    const core::HttpTransfer transfer = client->send(
        request,
        [&](const core::HttpHead& head) {
            announced_over = settings::announces_over(head, bound.limit);
            return !announced_over;
        },
        [&](std::string_view chunk) -> base::Status {
            if (chunk.size() > bound.limit - written) return settings::body_over_limit(bound);
            written += chunk.size();
            return out.write_all(chunk);
        });
    if (announced_over) return settings::body_over_limit(bound);
    if (transfer.error) return *transfer.error;
    return {};
}

base::Status copy_local(const fs::path& path, files::fileio::StreamFile& out, std::uint64_t limit) {
    auto content = files::fileio::read_file_within(path, limit);
    if (!content) {
        return base::Error::wrap(
            fmt::format("Ошибка чтения локального обновления {}: {}", path_text(path), content.error().chain()),
            content.error());
    }
    return out.write_all(*content);
}

// Blocking work goes to the runtime's pool; a pool failure becomes the error.
template <class F>
base::Status on_pool(F&& fn) {
    auto result = files::run_blocking(std::forward<F>(fn));
    if (!result) return result.error();
    return std::move(*result);
}

// The offered program into the staging file, whole and flushed. The file is
// made before the location is worked out.
base::Status write_staging(const settings::UpdaterVersionInfo& offer, const fs::path& staging, const SelfUpdateSeams& seams) {
    auto out = files::fileio::StreamFile::open(staging, files::fileio::OpenMode::CreateTruncate, kCopyBufferSize);
    if (!out) return out.error();

    auto location = update_location(offer);
    if (!location) return location.error();
    auto source = settings::parse_update_source(*location);
    if (!source) return source.error();

    if (source->remote() != nullptr) {
        // The address as worked out, not the parsed base without its trailing "/".
        if (auto fetched = download_remote(*location, *out, seams); !fetched) return fetched;
    } else {
        if (auto copied = copy_local(source->local()->folder, *out, seams.download_limit); !copied) return copied;
    }
    if (auto closed = out->close(); !closed) return closed;
    return on_pool([staging] { return platform::sync_file(staging); });
}

base::Status check_staging_digest(const fs::path& staging, const std::string& expected) {
    auto digest = files::run_blocking([staging] { return core::hash::hash_file(staging, base::hash::Algorithm::Sha256); });
    if (!digest) return digest.error();
    if (!*digest) return digest->error();
    if (**digest != expected) return base::Error(std::string(kUpdateDigestMismatchText)).known_as("updateDigestMismatch", {});
    return {};
}

base::Status replace_running(const fs::path& staging, const fs::path& executable) {
    auto replaced =
        on_pool([staging, executable] { return platform::replace_running_executable(staging, executable); });
    if (!replaced) {
        return base::Error(format_replace_error(replaced.error()))
            .known_as("updateReplaceFailed", {{"error", replaced.error().notice()}});
    }
    return {};
}

// A refused or broken download goes at once instead of waiting beside the
// program for the next start. Nothing to say when it was never made.
void discard_staging(const fs::path& staging) {
    std::error_code ec;
    if (fs::symlink_status(staging, ec).type() == fs::file_type::not_found) return;
    remove_downloaded_update(staging);
}

// What the next start reads (clean_update_staging) so that it does not take
// the same offer again; it takes the download's place.
void leave_installed_digest(const fs::path& staging, const std::string& sha256) {
    if (platform::replace_file_durably(staging, sha256 + "\n")) return;
    remove_downloaded_update(staging);
}

base::Status install_update(const settings::UpdaterVersionInfo& offer, const SelfUpdateSeams& seams) {
    const auto executable = running_executable(seams);
    if (!executable) {
        return base::Error("Не удалось определить путь к исполняемому файлу лаунчера").known_as("updateNoExecutablePath", {});
    }
    const fs::path staging = staging_path_for(*executable);

    std::error_code ignored;
    fs::remove(staging, ignored);
    base::Status installed = write_staging(offer, staging, seams);
    if (installed) installed = check_staging_digest(staging, offer.sha256);
    if (installed) installed = replace_running(staging, *executable);
    if (!installed) {
        discard_staging(staging);
        return installed;
    }
    leave_installed_digest(staging, offer.sha256);

    // The path found before the replacement: asked again, Linux names the
    // replaced image "{path} (deleted)" instead of the file now at the path.
    auto started = platform::spawn_detached(*executable, {}, {});
    if (!started) return started.error();

    if (seams.exit_process) {
        seams.exit_process(0);
    } else {
        base::end_process_now(0);
    }
    return {};
}

}  // namespace

base::Result<LauncherUpdateOutcome> check_launcher_update(const settings::Config& config, const RunningLauncher& running,
                                                  const std::optional<std::string>& source,
                                                  const std::optional<UiEventSender>& ui_events,
                                                  const SelfUpdateSeams& seams) {
    log_info(fmt::format("Проверка обновления апдейтера: текущая версия {}", running.version));

    std::unique_ptr<core::HttpClient> client;
    try {
        client = std::make_unique<core::HttpClient>();
    } catch (const std::exception& e) {
        return base::Error(e.what());
    }

    const std::vector<std::string> sources = update_source_list(config, source);
    log_info(fmt::format("Источники для проверки обновления: {}", quoted_list(sources)));

    const std::string channel = config.server.dev_mode ? "updater/dev" : "updater";
    const std::string public_key(base::text::trim(config.server.manifest_public_key));
    OfferJudge judge(running, seams);

    for (const auto& item : sources) {
        auto parsed = settings::parse_update_source(item);
        if (!parsed) {
            log_warn(fmt::format("Проверка обновления: некорректный источник '{}': {}", item, parsed.error().chain()));
            continue;
        }
        std::optional<Descriptor> found;
        if (const auto* remote = parsed->remote()) {
            found = fetch_remote_descriptor(*client, remote->base_url, channel, public_key, running.version);
        } else {
            auto local = read_local_descriptor(parsed->local()->folder, channel, public_key, running.version);
            if (!local) return local.error();
            found = std::move(*local);
        }
        if (found) judge.consider(std::move(*found));
    }

    LauncherUpdateOutcome checked = std::move(judge).result();
    if (checked.offer) {
        log_info(fmt::format("Найдено обновление до версии {} (sha256: {})", checked.offer->version,
                             checked.offer->sha256));
        if (ui_events) send_ui_event(*ui_events, ui::LauncherUpdateOffer{*checked.offer});
    } else if (!checked.refused.empty()) {
        // Not "no update needed": a newer launcher is published, and this one refused it.
        log_warn(fmt::format("Обновление апдейтера не установлено, остаётся версия {}: {}", running.version,
                             checked.refused));
    } else {
        log_info(fmt::format("Обновление апдейтера не требуется (версия {} актуальна)", running.version));
    }
    return checked;
}

base::Status download_launcher_update(const settings::UpdaterVersionInfo& offer, const SelfUpdateSeams& seams) {
    return install_update(offer, seams);
}

void self_update_task(UiEventSender ui_events, settings::UpdaterVersionInfo offer, std::string language,
                      const SelfUpdateSeams& seams) {
    base::Status installed = download_launcher_update(offer, seams);
    if (installed) return;
    send_ui_event(ui_events, ui::Modal{settings::translate(language, "launcherUpdaterFailedTitle"),
                                       settings::localize_notice(language, installed.error().notice()),
                                       settings::translate(language, "launcherUpdaterFailedHint")});
}

void remove_downloaded_update(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        log_warn(fmt::format(
            "Не удалось сразу удалить загруженный апдейтер {}: {} (при следующем запуске будет очистка)",
            path_text(path), base::Error::from_error_code(ec).chain()));
    }
}

std::string format_replace_error(const base::Error& error) {
    return fmt::format("Ошибка замены файла: {}", error.chain());
}

namespace {

// The digest a successful install left in the staging file's place, else
// empty. A download cut short is no such note: only a small file is read.
std::string installed_digest_in(const fs::path& staging) {
    constexpr std::uintmax_t kNoteSizeLimit = 128;
    std::error_code ec;
    if (!fs::is_regular_file(staging, ec) || fs::file_size(staging, ec) > kNoteSizeLimit || ec) return {};
    auto bytes = platform::read_file_bytes(staging);
    const std::string_view digest = bytes ? base::text::trim(*bytes) : std::string_view();
    const bool is_digest = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
        return base::text::hex_digit_value(c) >= 0;
    });
    return is_digest ? std::string(digest) : std::string();
}

// The download beside the executable: its removal is logged.
void remove_staging_beside(const fs::path& executable) {
    if (!executable.has_parent_path()) return;
    const fs::path staging = executable.parent_path() / kUpdateStagingName;
    std::error_code ec;
    if (!fs::is_regular_file(staging, ec)) return;
    if (fs::remove(staging, ec); !ec) {
        log_info(fmt::format("Удалён стейджинг обновления {}", path_text(staging)));
    } else {
        core::log::debug(kSelfUpdaterLog, fmt::format("Стейджинг обновления не удалён {}: {}", path_text(staging),
                                                base::Error::from_error_code(ec).chain()));
    }
}

// The download in the temporary folder, removed silently.
void remove_temp_staging() {
    const fs::path staging = platform::temp_dir() / kUpdateStagingTempName;
    std::error_code ec;
    if (fs::is_regular_file(staging, ec)) fs::remove(staging, ec);
}

}  // namespace

std::string clean_update_staging(const SelfUpdateSeams& seams) {
    const auto executable = running_executable(seams);
    const std::string installed = executable ? installed_digest_in(staging_path_for(*executable)) : std::string();
    if (executable) remove_staging_beside(*executable);
    // Needs no executable path: this leftover goes even when that path is unknown.
    remove_temp_staging();
    if (executable) platform::remove_replaced_executable(*executable);
    if (!installed.empty()) {
        log_info(fmt::format("Предыдущий запуск установил обновление лаунчера (sha256 {})", installed));
    }
    return installed;
}

}  // namespace vesnor::controller
