#pragma once
// First-run provisioning of the web-view runtime: a worker thread downloads
// Microsoft's installer into a fresh temporary folder, checks it (the pinned
// offline package by size and SHA-256, the evergreen bootstrapper by its
// Microsoft signature), runs it silently, waits until the runtime answers and
// removes the download again. The progress dialog watches the shared state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/code_signature.hpp"
#include "platform/new_file.hpp"
#include "platform/watched_process.hpp"

namespace vesnor::webview {

inline constexpr std::string_view kWebViewLogTarget = "Launcher::webview_runtime";

inline constexpr std::string_view kInstallFolderPrefix = "Vesnor-WebView2-";
inline constexpr std::string_view kInstallerFileName = "WebView2Setup.exe";
inline constexpr std::string_view kRequiredSigner = "Microsoft Corporation";
inline constexpr std::string_view kLegacyProductArgument =
    "appguid={F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}&needsadmin=false";

inline constexpr std::string_view kDownloadCancelledText = "Загрузка отменена.";
inline constexpr std::string_view kPinnedSizeText = "Неверный размер WebView2.";
inline constexpr std::string_view kPinnedDigestText = "Пакет WebView2 повреждён: проверка SHA256 не пройдена.";
inline constexpr std::string_view kBootstrapperAnnouncedSizeText = "Неверный размер установщика WebView2.";
inline constexpr std::string_view kBootstrapperTooLargeText = "Превышен размер установщика WebView2.";
inline constexpr std::string_view kBootstrapperIncompleteText = "Установщик WebView2 загружен не полностью.";
inline constexpr std::string_view kInstallerTimeoutText =
    "Превышено время ожидания установки WebView2. Повторите запуск лаунчера.";
inline constexpr std::string_view kRuntimeStillMissingText =
    "Установка завершена, но WebView2 ещё недоступен. Перезагрузите Windows и запустите лаунчер повторно.";

enum class WebView2Phase : int { Downloading = 0, Installing = 1 };

// Shared by start-up, the provisioning thread and the progress dialog. Only
// the result is under the lock; the other fields are atomic.
class WebView2InstallState {
public:
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> total_bytes{0};  // 0: unknown
    std::atomic<WebView2Phase> phase{WebView2Phase::Downloading};
    base::rt::CancelFlag cancel;

    bool has_result() const;
    // Stored once, at the very end of the provisioning thread.
    void store_result(base::Status result);
    // Takes the result out, leaving none behind.
    std::optional<base::Status> take_result();
    // Waits until a result is stored or `timeout` passes; whether one is there.
    bool wait_for_result(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable stored_;
    std::optional<base::Status> result_;
};

// Build settings of the download sources (CMake: VESNOR_WEBVIEW2_PINNED_URL,
// VESNOR_WEBVIEW2_PINNED_SHA256, VESNOR_WEBVIEW2_BOOTSTRAPPER_URL).
extern const std::string_view kPinnedPackageUrl;
extern const std::string_view kPinnedPackageSha256;
extern const std::string_view kBootstrapperUrl;

struct WebView2InstallSettings {
    // Legacy systems: Microsoft's x64 standalone installer of runtime 109.
    std::string pinned_package_url{kPinnedPackageUrl};
    std::uint64_t pinned_package_size = 150'552'536;
    std::string pinned_package_sha256{kPinnedPackageSha256};  // 64 lower-case hex characters
    // Everything else: the evergreen bootstrapper.
    std::string bootstrapper_url{kBootstrapperUrl};
    std::uint64_t bootstrapper_size_limit = 33'554'432;

    std::chrono::seconds connect_timeout{20};
    std::chrono::seconds read_timeout{30};
    std::chrono::seconds total_timeout{1800};

    std::chrono::seconds installer_time_limit{300};
    std::chrono::milliseconds installer_poll{200};
    int runtime_polls = 20;
    std::chrono::milliseconds runtime_poll_pause{500};
};

// Whether the build names a package for the kind: its address and, for the
// pinned package, its digest (without one every download would be refused).
bool has_webview2_package(bool legacy, const WebView2InstallSettings& settings);

// A started installer.
class InstallerProcess {
public:
    virtual ~InstallerProcess() = default;
    // The exit code once it has ended, nullopt while it runs.
    virtual base::Result<std::optional<std::uint32_t>> try_wait() = 0;
    virtual void kill_and_reap() = 0;
};

// What provisioning takes from the system; tests put their own backends in.
struct WebView2Platform {
    std::function<base::Result<std::string>()> query_version;
    std::function<platform::SignerCheck(const std::filesystem::path&)> check_signer;
    std::function<base::Result<std::unique_ptr<InstallerProcess>>(const platform::ProcessCommand&)> start_installer;
    base::rt::Clock* clock = nullptr;

    // The real runtime query, Authenticode, process creation and clock.
    static WebView2Platform system();
};

struct WebView2InstallOptions {
    WebView2InstallSettings settings{};
    WebView2Platform platform = WebView2Platform::system();
};

// Body of the provisioning thread; its outcome is the state's result. When
// no random bytes can be had for the folder name it ends without a result.
void install_webview2_runtime(const std::shared_ptr<WebView2InstallState>& state, bool legacy);
void install_webview2_runtime(const std::shared_ptr<WebView2InstallState>& state, bool legacy,
                              const WebView2InstallOptions& options);

// Streams the installer for the kind into `file`, updating the progress
// fields and stopping within 100 ms of a cancel.
base::Status download_webview2_installer(platform::NewFile& file, WebView2InstallState& state, bool legacy,
                                   const WebView2InstallSettings& settings);

// The bootstrapper passes only with a valid signature by "Microsoft Corporation".
base::Status verify_microsoft_signature(const std::filesystem::path& installer, const WebView2Platform& platform);
base::Status microsoft_signature_verdict(const platform::SignerCheck& check);

platform::ProcessCommand build_webview2_installer_command(const std::filesystem::path& installer, bool legacy);

// The piece before the first "." of the trimmed text as an unsigned 32-bit
// decimal number (one leading "+" allowed); nullopt when it is not one.
std::optional<std::uint32_t> parse_major_version(std::string_view version);
// Legacy: major 109 only; otherwise any major but 0.
bool is_webview2_version_usable(bool legacy, std::string_view version);

// Deletes the installer file, then the folder; failures are ignored.
void cleanup_webview2_installer(const std::filesystem::path& folder);

// The runtime version the windows would use, or the failure with its text.
base::Result<std::string> query_webview2_version();

// A random version 4 UUID, lower-case and hyphenated; nullopt without random bytes.
std::optional<std::string> new_uuid_v4();

// "0x" followed by eight upper-case hexadecimal digits.
std::string webview_error_code(std::uint32_t code);

}  // namespace vesnor::webview
