#pragma once
// The jobs' HTTP client built from the [network] settings, and the fetch with
// retries that the manifest retrieval shares: `http_get_bytes`, the back-off
// `retry_delay` that every retry of the jobs waits, and `format_error_chain`
// for the texts of client errors.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "settings/config.hpp"

namespace vesnor::settings {

// Bounds the attempts of `http_get_bytes` and the passes and signature attempts of the older manifest retrieval.
inline constexpr std::uint32_t kManifestMaxAttempts = 5;

// Sizes no real document of an update source reaches. Each is read whole
// into memory, so a body past its limit is refused while it arrives.
inline constexpr std::uint64_t kReleasePointerBodyLimit = 64ull << 10;     // current.json
inline constexpr std::uint64_t kReleaseManifestBodyLimit = 128ull << 20;   // a release's manifest, either format
inline constexpr std::uint64_t kManifestSignatureBodyLimit = 4ull << 10;   // manifest.sig
inline constexpr std::uint64_t kUpdateDescriptorBodyLimit = 64ull << 10;   // the launcher's version.json
inline constexpr std::uint64_t kServersDocumentBodyLimit = 4ull << 20;     // the game-servers document

// Sent by the controller when the configured proxy is not a proxy address.
inline constexpr std::string_view kInvalidProxyLog = "Некорректный прокси в config.toml, работаем без него";

// The client settings of the [network] section: its proxy and its connect and read time-outs.
core::HttpSettings http_settings_from(const NetworkConfig& network);

// The jobs' shared client. Should the configured client fail to build, a client
// with default settings (environment proxies, no time-outs) takes its place;
// should that fail too, the exception goes on and ends the process.
// `proxy_rejected()` of the result tells the caller to send kInvalidProxyLog.
std::shared_ptr<core::HttpClient> build_http_client(const NetworkConfig& network);
// The same with settings of the caller's own.
std::shared_ptr<core::HttpClient> build_http_client(core::HttpSettings settings);

// The wait after the n-th failed attempt (n from 1): 2^(n-1) seconds, at most
// 30, times a factor from 0.75 up to 1.25 taken from the nanoseconds of the
// wall clock (modulo 1000; a clock before 1970 gives 0.75), at least 0.25
// seconds, in whole milliseconds.
std::chrono::milliseconds retry_delay(std::uint32_t failed_attempts, base::rt::WallTime wall_now);

// The error's message and then each cause's, joined by " → ", leaving out a
// cause whose message the text so far already ends with.
std::string format_error_chain(const base::Error& error);

// Ok for an http or https address. Anything else (a local update folder, a
// relative folder name that libcurl would take for a host name) gives
// "builder error for url ({address})" with the reason as its cause, so the
// caller fails before any request is sent.
base::Status require_web_address(std::string_view address);

// A body read whole into memory, bounded while it arrives: past `limit`
// bytes it fails with body_over_limit, naming `file`.
struct BodyLimit {
    std::uint64_t limit = 0;
    std::string_view file;
};
// "{file}: ответ сервера больше {limit} байт, загрузка прервана".
base::Error body_over_limit(const BodyLimit& bound);
// Whether the head announces a body past the limit.
bool announces_over(const core::HttpHead& head, std::uint64_t limit);
// Appends the chunk, or refuses it when the body would pass the limit.
base::Status append_within(std::string& body, std::string_view chunk, const BodyLimit& bound);

// One request whose body is appended to `body` only for a status of 200-299
// (any other status is not read); the transfer tells the head and the error.
// A body that announces or brings more than `limit` bytes fails with
// body_over_limit naming the request's address.
core::HttpTransfer send_reading_success(const core::HttpClient& client, const core::HttpRequest& request, std::string& body,
                                  std::uint64_t limit);

// One GET of `url`, retried up to five attempts while no response arrives.
// The body for a status of 200-299; nullopt for any other status (no retry);
// an error text when the body breaks off or passes `limit` bytes (no retry)
// or every attempt failed ("сеть недоступна: {}"). Waits through `clock`, so
// an abort of the job ends them.
base::Result<std::optional<std::string>> http_get_bytes(const core::HttpClient& client, std::string_view url, std::uint64_t limit,
                                                  base::rt::Clock& clock = base::rt::real_clock());

// What `http_get_bytes` saw, with the status kept: the body only for 200-299.
struct HttpGetAnswer {
    int status = 0;
    std::optional<std::string> body;
};
// `http_get_bytes` for callers that treat some statuses apart; same retries and texts.
base::Result<HttpGetAnswer> http_get_answer(const core::HttpClient& client, std::string_view url, std::uint64_t limit,
                                      base::rt::Clock& clock = base::rt::real_clock());

}  // namespace vesnor::settings
