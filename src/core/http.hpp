#pragma once
// The blocking HTTP client over libcurl, safe to use from several jobs at once.
//
// Settings: connect time-out, read (idle) time-out (the longest wait for the
// next data, never a limit on a whole transfer), an optional proxy of the
// schemes "http", "https", "socks4a", "socks5" and "socks5h" that replaces
// the proxy variables of the environment, TCP keep-alive and no-delay, HTTP/2
// where the server offers it, redirects, no User-Agent header.
//
// Failure texts are built here, not taken from libcurl, so that callers can
// classify failures by their words: every failure before a response has the
// outer text "error sending request for url ({url})" and a cause naming the
// kind ("dns error", "tcp connect error: connection refused", "connection
// timed out", "operation timed out", "tls handshake failed", "invalid peer
// certificate", "connection reset", "broken pipe", "unexpected EOF");
// failures while reading a body have the outer text "error reading response
// body for url ({url})" with the same causes.
//
// Every transfer observes the abort token of the current job: an abort ends
// the transfer at once and throws rt::AbortedError.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace vesnor::core {

// The text of a transfer stopped through the request's cancel flag.
inline constexpr std::string_view kHttpCancelledText = "Операция отменена";

struct HttpSettings {
    // Proxy address; blank: the environment's proxy variables apply
    // ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY" and their lower-case
    // forms). A text without a scheme is taken as "http://" followed by it; a
    // text that is not a proxy address is dropped and no proxy is used at all
    // (`HttpClient::proxy_rejected` then tells so).
    std::string proxy;
    std::chrono::seconds connect_timeout{0};  // 0: no limit of our own
    std::chrono::seconds read_timeout{0};     // longest wait for the next data once the request is sent; 0: none

    // Name lookup of our own: when set, a request's host (unless it is an IP
    // literal) is resolved through it and libcurl connects to the addresses
    // it gives (IP texts, in order) instead of asking the system. A failure or
    // an empty list fails the request with a "dns error" cause. A redirect to
    // another host is resolved by the system.
    std::function<base::Result<std::vector<std::string>>(const std::string& host)> resolver{};

    // Above 0: at most this many idle connections are kept per host (each
    // pooled handle then keeps only the connection it used last); 0: the
    // client keeps up to 16 idle handles whatever their hosts.
    std::size_t max_idle_per_host = 0;

    // When set, the certificates in this PEM file are the trusted authorities
    // in place of the default bundle file (the system's certificate folder may
    // still apply). Meant for tests with an authority of their own.
    std::string ca_file{};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url{};
    bool head = false;                      // HEAD instead of GET
    HttpHeaders headers{};                  // extra request headers, in order
    std::uint64_t range_from = 0;           // above 0: "Range: bytes={range_from}-"
    std::chrono::milliseconds timeout{0};   // limit on the whole request; 0: none
    std::optional<base::rt::CancelFlag> cancel{}; // when set, stops the transfer with kHttpCancelledText
    // The body's length when the caller knows it (0: unknown). Only a hint: a small body is taken
    // through a receive buffer of about its size, which libcurl makes and frees at every transfer.
    std::uint64_t expected_body = 0;
};

// The status line and headers of the final response (after redirects).
struct HttpHead {
    int status = 0;
    std::string reason;   // as the server sent it
    std::string version;  // "HTTP/1.1", "HTTP/2", ...
    HttpHeaders headers;  // in the order received
    std::string url;      // the address that answered

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::uint64_t> content_length() const;
    bool is_success() const { return status >= 200 && status <= 299; }
};

// What one transfer came to. `head` is set as soon as the response's status
// line and headers arrived; `error` is set when the transfer failed, before the
// head (no response) or after it (the body broke off).
struct HttpTransfer {
    std::optional<HttpHead> head;
    std::optional<base::Error> error;
    bool ok() const { return !error.has_value(); }
};

struct HttpResponse {
    HttpHead head;
    std::string body;
};

// Sees the head before any body byte; false stops the transfer there (the
// transfer still counts as successful, the body is not read).
using HeadHandler = std::function<bool(const HttpHead&)>;
// Gets the body piece by piece; an error stops the transfer and becomes the
// transfer's error as it is.
using ChunkHandler = std::function<base::Status(std::string_view chunk)>;

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpSettings& settings() const;
    // True when the settings' proxy text was not a usable proxy address.
    bool proxy_rejected() const;
    // The proxy that a request to `url` goes through ("" when none), with the
    // scheme written out, e.g. "socks5h://127.0.0.1:1080".
    std::string proxy_for(std::string_view url) const;

    // One request, the body streamed to `on_chunk`. Throws rt::AbortedError
    // when the current job is aborted, and passes on what the handlers throw.
    HttpTransfer send(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) const;

    // One request with the whole body, whatever the status.
    base::Result<HttpResponse> fetch(const HttpRequest& request) const;
    base::Result<HttpResponse> get(std::string url) const {
        HttpRequest request;
        request.url = std::move(url);
        return fetch(request);
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The system's lookup of a host name: its addresses as IP texts ("127.0.0.1",
// "::1"), without repeats, in the order the system gives them; an IP literal
// gives itself. Blocking.
base::Result<std::vector<std::string>> lookup_host(const std::string& host);

// A proxy text read as an address: trimmed, "http://" put in front when it has
// no scheme, the scheme one of the five the client knows (lower-cased).
// nullopt when it cannot serve as a proxy address.
std::optional<std::string> parse_proxy_address(std::string_view text);

// "Not Found" for 404; "" for a code without a standard reason phrase.
std::string_view http_reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(int status);
// "HTTP status 404 Not Found for url ({url})", for callers that treat a
// status outside 200-299 as a failure.
base::Error http_status_error(int status, std::string_view url);

// What is known about a failed transfer, for building its text.
struct TransferFailure {
    int curl_code = 0;
    int os_errno = 0;               // the system error of the failed socket call, 0 when none
    bool connected = false;         // the connection (with its TLS handshake) was set up
    bool head_received = false;     // the response head had arrived
    std::uint64_t body_bytes = 0;   // body bytes received
    std::optional<std::uint64_t> content_length;
    std::string url;
    std::string detail;             // libcurl's own detail, kept only as the last cause of TLS failures
};
// The error of a failed transfer, in the words described at the top of this file.
base::Error describe_transfer_failure(const TransferFailure& failure);

}  // namespace vesnor::core
