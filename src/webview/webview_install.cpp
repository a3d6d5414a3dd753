/*
 * Installs the WebView2 runtime from start to end on the calling thread and leaves the outcome in
 * a state object shared with whoever waits for it. The steps run in a fixed order: a new temporary
 * folder, the download, a signature check for the bootstrapper, the installer process, then
 * polling until the runtime reports a usable version. The `legacy` flag chooses a pinned package,
 * checked by size and digest, over the bootstrapper. Version query, signer check, process start
 * and clock come through WebView2Platform, so they can be replaced. The folder is cleared before
 * the result is stored, whichever step failed.
 */
#include "webview/webview_install.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "base/text.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "desktop/webview_runtime_version.hpp"

#ifndef VESNOR_WEBVIEW2_PINNED_URL
// Applies only when the build has not defined the macro itself; the same goes for the two below.
#define VESNOR_WEBVIEW2_PINNED_URL ""
#endif
#ifndef VESNOR_WEBVIEW2_PINNED_SHA256
#define VESNOR_WEBVIEW2_PINNED_SHA256 ""
#endif
#ifndef VESNOR_WEBVIEW2_BOOTSTRAPPER_URL
#define VESNOR_WEBVIEW2_BOOTSTRAPPER_URL ""
#endif

namespace vesnor::webview {

const std::string_view kPinnedPackageUrl = VESNOR_WEBVIEW2_PINNED_URL;
const std::string_view kPinnedPackageSha256 = VESNOR_WEBVIEW2_PINNED_SHA256;
const std::string_view kBootstrapperUrl = VESNOR_WEBVIEW2_BOOTSTRAPPER_URL;

namespace fs = std::filesystem;

// ---------------------------------------------------------------- shared state

bool WebView2InstallState::has_result() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
}

// Replaces a result nobody has taken yet. The lock is released before the notice, so a woken
// waiter can take it at once.
void WebView2InstallState::store_result(base::Status result) {
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    stored_.notify_all();
}

std::optional<base::Status> WebView2InstallState::take_result() {
    std::lock_guard lock(mutex_);
    std::optional<base::Status> out = std::move(result_);
    // Needed because a moved-from optional still counts as holding a value; without the reset,
    // has_result would stay true.
    result_.reset();
    return out;
}

bool WebView2InstallState::wait_for_result(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a result stored earlier returns at once. The
    // result stays in place for take_result, and false means the time ran out.
    return stored_.wait_for(lock, timeout, [&] { return result_.has_value(); });
}

// ---------------------------------------------------------------- system backends

namespace {

// Puts the real process behind the InstallerProcess interface, which is all that run_installer
// knows about.
class SystemInstaller final : public InstallerProcess {
public:
    explicit SystemInstaller(platform::WatchedProcess process) : process_(std::move(process)) {}
    base::Result<std::optional<std::uint32_t>> try_wait() override { return process_.try_wait(); }
    void kill_and_reap() override { process_.kill_and_reap(); }

private:
    platform::WatchedProcess process_;
};

base::Result<std::unique_ptr<InstallerProcess>> start_system_installer(const platform::ProcessCommand& command) {
    auto process = platform::WatchedProcess::start(command);
    if (!process) return process.error();
    return std::unique_ptr<InstallerProcess>(std::make_unique<SystemInstaller>(std::move(*process)));
}

}  // namespace

WebView2Platform WebView2Platform::system() {
    WebView2Platform p;
    p.query_version = &query_webview2_version;
    p.check_signer = &platform::check_code_signer;
    p.start_installer = &start_system_installer;
    // Points to the shared real clock; the platform object does not own it.
    p.clock = &base::rt::real_clock();
    return p;
}

base::Result<std::string> query_webview2_version() { return desktop::web_view_runtime_version(); }

// ---------------------------------------------------------------- small rules

std::string webview_error_code(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

// Gives nullopt when the random generator fails, rather than a name built from the zeroed array.
std::optional<std::string> new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to binary 10: 0xC5 becomes 0x85.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

std::optional<std::uint32_t> parse_major_version(std::string_view version) {
    std::string_view text = base::text::trim(version);
    // Without a dot, find returns npos and the whole text is kept, so "109" and "109.0.5" both
    // leave "109".
    text = text.substr(0, text.find('.'));
    // from_chars accepts no plus sign, so one is dropped here; a second one makes the parse fail.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The number must fill the whole part: "109beta" is refused, and so is 4294967296, which does
    // not fit in 32 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Tells whether the settings are complete enough to try. The bootstrapper needs only an address,
// since its signature is checked later. The pinned package also needs 64 lower-case hex digits,
// because the download compares the digest as plain text.
bool has_webview2_package(bool legacy, const WebView2InstallSettings& settings) {
    if (!legacy) return !settings.bootstrapper_url.empty();
    const std::string& digest = settings.pinned_package_sha256;
    const bool digest_ok = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    return !settings.pinned_package_url.empty() && digest_ok;
}

bool is_webview2_version_usable(bool legacy, std::string_view version) {
    auto major = parse_major_version(version);
    if (!major) return false;
    // The legacy runtime must be exactly major version 109, so 110 is refused there but accepted
    // otherwise.
    return legacy ? *major == 109 : *major != 0;
}

base::Status microsoft_signature_verdict(const platform::SignerCheck& check) {
    // Both parts must hold: a zero trust result and the exact signer name. When only the name is
    // missing or different, the message therefore shows 0x00000000.
    if (check.trust_result == 0 && check.signer && *check.signer == kRequiredSigner) return {};
    return base::Error(fmt::format("Не удалось подтвердить цифровую подпись Microsoft у установщика WebView2 ({}).",
                             webview_error_code(check.trust_result)));
}

base::Status verify_microsoft_signature(const fs::path& installer, const WebView2Platform& platform) {
    return microsoft_signature_verdict(platform.check_signer(installer));
}

platform::ProcessCommand build_webview2_installer_command(const fs::path& installer, bool legacy) {
    platform::ProcessCommand command;
    command.program = installer;
    command.args = {"/silent"};
    if (legacy) {
        // The full legacy line is /silent, /installsource windowsupdate, /install and the product
        // argument; the other kind gets just /silent /install.
        command.args.insert(command.args.end(),
                            {"/installsource", "windowsupdate", "/install", std::string(kLegacyProductArgument)});
    } else {
        command.args.emplace_back("/install");
    }
    command.creation_flags = platform::kCreateNoWindow;
    return command;
}

void cleanup_webview2_installer(const fs::path& folder) {
    std::error_code ec;
    // The file goes first, because remove deletes a folder only when it is empty. Errors are
    // ignored, so leftovers do not alter the installation's outcome.
    fs::remove(folder / platform::utf8_path(kInstallerFileName), ec);
    fs::remove(folder, ec);  // only an empty folder goes
}

// ---------------------------------------------------------------- the thread body

namespace {

base::Error cancelled() { return base::Error::cancelled(std::string(kDownloadCancelledText)); }

// One folder of our own; an existing one of that name is an error, not a reuse.
base::Status create_install_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::create_directory(folder, ec)) return {};
    if (ec) return base::Error::from_error_code(ec);
    // create_directory returns false without an error when the folder already exists, so that case
    // is turned into an error here.
    return base::Error::from_error_code(std::make_error_code(std::errc::file_exists));
}

// Starts the installer and waits for its exit code within the time limit.
base::Result<std::uint32_t> run_installer(const fs::path& installer, bool legacy, const WebView2InstallOptions& options) {
    const auto& s = options.settings;
    base::rt::Clock& clock = *options.platform.clock;
    auto process = options.platform.start_installer(build_webview2_installer_command(installer, legacy));
    if (!process) return process.error();
    // The limit counts from the moment the process has started, not from the download.
    const auto deadline = clock.now() + s.installer_time_limit;
    for (;;) {
        auto state = (*process)->try_wait();
        if (!state) return state.error();
        // The exit code is looked at before the deadline, so an installer that finishes just as
        // time runs out still counts as finished.
        if (state->has_value()) return **state;
        if (clock.now() >= deadline) {
            (*process)->kill_and_reap();
            return base::Error(std::string(kInstallerTimeoutText));
        }
        clock.sleep_for(s.installer_poll);
    }
}

// After a successful installer: polls until the runtime answers with a usable version.
base::Status wait_for_runtime(bool legacy, const WebView2InstallOptions& options) {
    const auto& s = options.settings;
    for (int poll = 0; poll < s.runtime_polls; ++poll) {
        auto version = options.platform.query_version();
        // A failed query only means the runtime is not ready yet. With 3 polls and a pause of 1
        // second, the wait gives up after about 3 seconds.
        if (version && is_webview2_version_usable(legacy, *version)) return {};
        options.platform.clock->sleep_for(s.runtime_poll_pause);
    }
    return base::Error(std::string(kRuntimeStillMissingText));
}

base::Status download_into(const fs::path& installer, WebView2InstallState& state, bool legacy,
                     const WebView2InstallSettings& settings) {
    auto file = platform::NewFile::create(installer, true);
    if (!file) return file.error();
    if (auto downloaded = download_webview2_installer(*file, state, legacy, settings); !downloaded) return downloaded;
    // Flush and close come before the installer is checked and started, and their errors are
    // returned, so a file that was not fully written does not go on.
    if (auto flushed = file->flush(); !flushed) return flushed;
    return file->close();
}

// Steps from the installer file to a usable runtime; every step ends at its first error.
base::Status provision(const fs::path& folder, WebView2InstallState& state, bool legacy,
                 const WebView2InstallOptions& options) {
    const fs::path installer = folder / platform::utf8_path(kInstallerFileName);
    if (auto downloaded = download_into(installer, state, legacy, options.settings); !downloaded) return downloaded;
    if (state.cancel.is_set()) return cancelled();
    // Downloaded code runs only after its check: the pinned package was digest-checked while it streamed.
    if (!legacy) {
        if (auto signed_ok = verify_microsoft_signature(installer, options.platform); !signed_ok) return signed_ok;
    }
    // The last look at the cancel flag: once the installer runs, only its time limit stops it.
    if (state.cancel.is_set()) return cancelled();

    state.phase.store(WebView2Phase::Installing);
    auto code = run_installer(installer, legacy, options);
    if (!code) return code.error();
    // 3010 is the Windows code for success with a restart required, so it counts as success. Any
    // other code is shown in hex: 1603 appears as 0x00000643.
    if (*code != 0 && *code != 3010) {
        return base::Error(fmt::format("Установщик WebView2 завершился с кодом {}.", webview_error_code(*code)));
    }
    return wait_for_runtime(legacy, options);
}

}  // namespace

void install_webview2_runtime(const std::shared_ptr<WebView2InstallState>& state, bool legacy) {
    install_webview2_runtime(state, legacy, WebView2InstallOptions{});
}

void install_webview2_runtime(const std::shared_ptr<WebView2InstallState>& state, bool legacy,
                              const WebView2InstallOptions& options) {
    auto uuid = new_uuid_v4();
    if (!uuid) return;  // start-up reports an interrupted installation
    const fs::path folder = platform::temp_dir() / platform::utf8_path(std::string(kInstallFolderPrefix) + *uuid);
    // On failure there is no cleanup, because a folder that already had this name belongs to
    // someone else.
    if (auto created = create_install_folder(folder); !created) {
        state->store_result(created);
        return;
    }
    base::Status outcome = provision(folder, *state, legacy, options);
    // Runs after success and failure alike, and before the result is stored, so a waiter that sees
    // the result finds the cleanup already done.
    cleanup_webview2_installer(folder);
    state->store_result(std::move(outcome));
}

}  // namespace vesnor::webview
