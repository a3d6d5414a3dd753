/*
 * Sends HTTP requests through libcurl, each one blocking its caller until the transfer ends, and
 * puts failures into readable error chains. HttpClient::send looks the host up if a resolver is
 * set, borrows a handle from the pool, configures it, drives the transfer and gives the handle
 * back before it works out the result. The libcurl callbacks gather the head, hand body chunks on
 * and record in a Transfer on send's stack why a transfer was stopped. Threads share the idle
 * handles under one mutex, and the DNS cache and TLS sessions through a libcurl share with its own
 * locks. What libcurl knows of a failure has to be read before the handle is released. fetch is
 * send with the body collected in memory.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "base/curl_url.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/env.hpp"
#include "platform/socket_error.hpp"
#include "platform/tcp_connect.hpp"

namespace vesnor::core {

namespace {

constexpr std::size_t kMaxIdleHandles = 16;  // idle connections kept for reuse
constexpr long kPoolIdleSeconds = 90;        // an idle connection older than this is not reused
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxRedirects = 10;
// Bytes taken from the socket at once, as the curl tool does: libcurl's 16 KiB default cost a
// receive and a poll per 16 KiB of a large body.
constexpr long kReceiveBufferSize = 100 * 1024;
// The receive buffer of a body known to be small: room for it and its head, never below libcurl's default.
constexpr long kSmallReceiveBufferSize = 16 * 1024;
constexpr long kHeadRoom = 2 * 1024;
constexpr std::size_t kUsualHeaderCount = 12;

// libcurl needs its global set-up before other use. Both the client's constructor and
// parse_proxy_address come through here, and the once flag lets a single call do the work while
// concurrent ones wait.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Negative durations become 0, and values beyond a long are cut to LONG_MAX. That matters where
// long has 32 bits, as on Windows: the cap there is 2147483647 ms, not quite 25 days.
long clamp_ms(std::chrono::milliseconds ms) {
    constexpr long long kMax = LONG_MAX;
    long long v = ms.count();
    return static_cast<long>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

long clamp_seconds(std::chrono::seconds s) {
    // Callers multiply the result by 1000, so the cap is divided beforehand to keep that product
    // within a long: 2147483 seconds where long has 32 bits.
    constexpr long long kMax = LONG_MAX / 1000;  // also used as milliseconds
    long long v = s.count();
    return static_cast<long>(v < 0 ? 0 : (v > kMax ? kMax : v));
}

// A small body known in advance needs no 100 KiB buffer: libcurl makes the buffer at every transfer
// and frees it after, and a block that large costs the allocator a consolidation of its free lists.
long receive_buffer_size(std::uint64_t expected_body) {
    // 0 stands for a size not known in advance and gets the full buffer.
    if (expected_body == 0 || expected_body >= static_cast<std::uint64_t>(kReceiveBufferSize)) {
        return kReceiveBufferSize;
    }
    // The check above keeps the cast in range. An expected body of 5000 wants 7048 and is raised
    // to 16384; 50000 gets 52048; 101000 wants 103048 and is cut to 102400.
    const long wanted = static_cast<long>(expected_body) + kHeadRoom;
    return std::clamp(wanted, kSmallReceiveBufferSize, kReceiveBufferSize);
}

// A host as libcurl's URL parser writes it: "[...]" for IPv6, dotted decimal for IPv4.
bool is_ip_literal(std::string_view host) { return host.starts_with('[') || base::url::is_dotted_ipv4(host); }

// "host:port:addr1,addr2" for CURLOPT_RESOLVE; IPv6 addresses in brackets.
std::string resolve_entry(const std::string& host, const std::string& port, const std::vector<std::string>& addresses) {
    std::string entry = host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ',';
        const std::string& a = addresses[i];
        // A colon in the text marks an IPv6 address. It needs brackets because colons also
        // separate the fields of the entry; an address already bracketed is left alone.
        const bool bracket = a.find(':') != std::string::npos && !a.starts_with('[');
        entry += bracket ? "[" + a + "]" : a;
    }
    return entry;
}

// Scheme, host and port of an address: the key of the per-host idle limit.
std::string host_key(const std::string& url) {
    auto parts = base::url::curl_url_parts(url);
    if (!parts) return url;
    return base::text::to_lower_ascii(parts->scheme) + "://" + base::text::to_lower_ascii(parts->host) + ":" + parts->port;
}

bool is_error(int e, platform::SocketCondition condition) { return platform::is_socket_condition(e, condition); }

// An errno of 0 means that no system error was recorded, so the message gets no suffix.
std::string os_suffix(int e) { return e != 0 ? fmt::format(" (os error {})", e) : std::string(); }

// libcurl's own text goes in as the cause, which keeps the first message the same for every TLS
// failure of a kind.
base::Error tls_error(std::string message, const std::string& detail) {
    if (detail.empty()) return base::Error(std::move(message));
    return base::Error(std::move(message), base::Error(detail));
}

// Picks the inner error of a failed transfer; describe_transfer_failure wraps it in a message with
// the address. The libcurl code chooses the case, and the system's errno refines it where one code
// covers several socket failures.
base::Error failure_cause(const TransferFailure& f) {
    const int e = f.os_errno;
    switch (f.curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST: {
        auto parts = base::url::curl_url_parts(f.url);
        return base::Error(fmt::format("dns error: could not resolve host `{}`", parts ? parts->host : f.url));
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
        return base::Error("dns error: could not resolve the proxy host");
    case CURLE_COULDNT_CONNECT:
        if (is_error(e, platform::SocketCondition::ConnectionRefused)) return base::Error("tcp connect error: connection refused" + os_suffix(e));
        if (is_error(e, platform::SocketCondition::TimedOut)) return base::Error("tcp connect error: connection timed out" + os_suffix(e));
        if (e != 0) return base::Error("tcp connect error: failed to connect: " + base::Error::from_os(e).message());
        return base::Error("tcp connect error: failed to connect");
    case CURLE_OPERATION_TIMEDOUT:
        // `connected` is true once request bytes went out, so a time-out before that point is told
        // as a failure to connect.
        return base::Error(f.connected ? "operation timed out" : "tcp connect error: connection timed out");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
        return tls_error("tls handshake failed", f.detail);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return tls_error("tls handshake failed: invalid peer certificate", f.detail);
    case CURLE_SEND_ERROR:
        if (is_error(e, platform::SocketCondition::BrokenPipe)) return base::Error("connection error: broken pipe" + os_suffix(e));
        if (is_error(e, platform::SocketCondition::ConnectionReset)) return base::Error("connection reset by peer" + os_suffix(e));
        return base::Error("connection error: failed to send data" + os_suffix(e));
    case CURLE_RECV_ERROR:
        if (is_error(e, platform::SocketCondition::ConnectionReset)) return base::Error("connection reset by peer" + os_suffix(e));
        if (is_error(e, platform::SocketCondition::TimedOut)) return base::Error("connection error: connection timed out" + os_suffix(e));
        return base::Error("connection error: failed to receive data" + os_suffix(e));
    case CURLE_GOT_NOTHING:
        return base::Error("connection closed before message completed: unexpected EOF");
    case CURLE_PARTIAL_FILE:
        // The counts can be given only when the head had a usable Content-Length.
        if (f.content_length) {
            return base::Error(fmt::format("unexpected EOF: the connection closed after {} of {} bytes", f.body_bytes,
                                     *f.content_length));
        }
        return base::Error("unexpected EOF: the connection closed before the body was complete");
    case CURLE_WEIRD_SERVER_REPLY:
        return base::Error("invalid HTTP response");
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return base::Error("http2 error: the stream failed");
    case CURLE_TOO_MANY_REDIRECTS:
        return base::Error("too many redirects");
    case CURLE_PROXY:
        return base::Error("proxy error: the proxy did not open the connection");
    case CURLE_BAD_CONTENT_ENCODING:
        return base::Error("error decoding the response content");
    case CURLE_OUT_OF_MEMORY:
        return base::Error("out of memory");
    default:
        return base::Error(fmt::format("transfer error (code {})", f.curl_code));
    }
}

bool is_followed_redirect(const HttpHead& head) {
    // on_header_line drops a head for which this holds, because another one follows from the
    // target. A 302 without a Location, or a 304, is therefore a final answer and reaches the
    // caller.
    return head.status >= 300 && head.status <= 399 && head.status != 304 && head.header("Location").has_value();
}

std::string_view strip_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Strips spaces and tabs, the optional white space HTTP allows around a field value. The result is
// a view into the input, so it has to be copied before libcurl's buffer goes away.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One transfer in flight: what the callbacks need and what they found.
struct Transfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    base::rt::AbortToken token;

    // The head being collected. It moves to `head` only when it proves final; an interim answer or
    // a followed redirect is overwritten at the next status line.
    HttpHead pending;
    bool in_head = false;
    std::optional<HttpHead> head;
    // Set when on_head returned false. libcurl then reports a write error, which outcome_of counts
    // as a success with a head.
    bool stopped_by_caller = false;
    std::optional<base::Error> handler_error;
    // An exception must not unwind through libcurl's C code, so the callbacks park it here and
    // send rethrows it once the handle is back in the pool.
    std::exception_ptr exception;
    std::uint64_t body_bytes = 0;
    bool cancelled = false;

    // Read time-out: the longest wait for the next data once the request went out.
    std::chrono::milliseconds read_timeout{0};
    bool request_sent = false;
    // Has a meaning only while request_sent is true.
    std::chrono::steady_clock::time_point last_data;
    bool timed_out = false;

    // Called for header and body data alike, so the read time-out measures the gap between
    // arrivals and not the length of the transfer. Data that arrives also proves that the request
    // was sent.
    void note_data() {
        request_sent = true;
        last_data = std::chrono::steady_clock::now();
    }

    // Milliseconds until the read time-out ends the transfer (0: it has), or nullopt when it does not apply yet.
    std::optional<long> idle_left() {
        if (read_timeout.count() <= 0) return std::nullopt;
        // The clock starts at the first look that finds request bytes sent, so name lookup and
        // connecting do not use up the read time-out.
        if (!request_sent) {
            long sent = 0;
            curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
            if (sent <= 0) return std::nullopt;
            note_data();
        }
        auto left = read_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - last_data);
        // An overdue wait would be negative; it is raised to 0, the value drive_transfer takes as
        // timed out.
        return static_cast<long>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    bool should_stop() {
        // An abort returns without setting `cancelled`, since the two end differently: send throws
        // for an abort, while a cancel becomes an error in the result. `cancelled` stays set even
        // if the flag is cleared later.
        if (token.is_aborted()) return true;
        if (request->cancel && request->cancel->is_set()) cancelled = true;
        return cancelled;
    }
};

// libcurl calls this once per header line, line end included, for every answer of the transfer:
// interim ones, redirects and the final one. Returning `len` lets the transfer go on;
// CURL_WRITEFUNC_ERROR ends it with CURLE_WRITE_ERROR.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    t.note_data();
    std::string_view line = strip_line_end(std::string_view(data, len));
    if (line.starts_with("HTTP/")) {
        // A status line starts a new head, so the fields of an earlier answer do not leak into
        // this one.
        t.pending = HttpHead{};
        // A server's usual head fits without the vector growing header by header.
        t.pending.headers.reserve(kUsualHeaderCount);
        // "HTTP/1.1 404 Not Found" gives version "HTTP/1.1", status 404 and reason "Not Found".
        // HTTP/2 has no reason text, so that field stays as it was.
        auto sp = line.find(' ');
        t.pending.version = std::string(line.substr(0, sp));
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            auto sp2 = rest.find(' ');
            std::string_view code = rest.substr(0, sp2);
            // A code that is not a number leaves the status at its HttpHead default.
            std::from_chars(code.data(), code.data() + code.size(), t.pending.status);
            if (sp2 != std::string_view::npos) t.pending.reason = std::string(trim_ows(rest.substr(sp2 + 1)));
        }
        t.in_head = true;
        return len;
    }
    // Lines outside a head, such as the trailers after a chunked body, are accepted and ignored.
    if (!t.in_head) return len;
    if (line.empty()) {
        t.in_head = false;
        if (t.pending.status >= 100 && t.pending.status <= 199) return len;  // an interim answer
        if (is_followed_redirect(t.pending)) return len;                    // libcurl goes on to the target
        // After redirects this is the address that answered, not the one asked for.
        char* effective = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
        t.pending.url = effective != nullptr ? effective : t.request->url;
        // Stored before the handler runs, so the result carries the head even when the handler
        // stops the transfer.
        t.head = std::move(t.pending);
        try {
            if (!(*t.on_head)(*t.head)) {
                t.stopped_by_caller = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } catch (...) {
            t.exception = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }
    // The empty line was dealt with above, so front() has a character to read. A value "a"
    // continued by a line "  b" becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !t.pending.headers.empty()) {
        auto& value = t.pending.headers.back().second;  // an obsolete folded continuation
        value += ' ';
        value += trim_ows(line);
        return len;
    }
    auto colon = line.find(':');
    // A line without a colon is skipped. Repeated fields are kept as separate entries in the order
    // they came; header() finds the first. Splitting at the first colon leaves later ones in the
    // value.
    if (colon != std::string_view::npos) {
        t.pending.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                       std::string(trim_ows(line.substr(colon + 1))));
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    t.note_data();
    // The bytes still count as taken, since a shorter return value would end the transfer as a
    // write error.
    if (!t.head) return len;  // nothing is handed on before the head
    t.body_bytes += len;
    try {
        // The handler's error is kept whole, and outcome_of returns it as it is instead of a
        // transfer error.
        base::Status s = (*t.on_chunk)(std::string_view(data, len));
        if (!s.ok()) {
            t.handler_error = s.error();
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        t.exception = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

// libcurl calls this while a transfer runs, also between the checks in drive_transfer. A non-zero
// answer ends the transfer as a finished one with an error code, so outcome_of has to look at
// `cancelled` before the code.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->should_stop() ? 1 : 0;
}

// What libcurl reads during one transfer; it must outlive the transfer.
struct RequestOptions {
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    std::string proxy;
    std::string range;
    // Both lists are owned here and freed by the destructor. Copying is deleted because two owners
    // would free them twice.
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;

    RequestOptions() = default;
    RequestOptions(const RequestOptions&) = delete;
    RequestOptions& operator=(const RequestOptions&) = delete;
    ~RequestOptions() {
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
    }
};

// How the transfer loop ended: `finished` when libcurl finished it (with `code`),
// otherwise it was stopped early (abort, cancel or read time-out).
struct TransferEnd {
    CURLcode code = CURLE_OK;
    bool finished = false;
};

// Runs the transfer to its end, or until an abort, a cancel or the read time-out stops it.
TransferEnd drive_transfer(CURLM* multi, Transfer& t) {
    TransferEnd end;
    // Reported as a finished transfer, so it takes the ordinary failure path. The handle was not
    // added, so there is nothing to remove.
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) return {CURLE_OUT_OF_MEMORY, true};
    // An abort wakes the poll at once; a cancel flag is looked at between polls.
    auto watch = t.token.watch([multi] { curl_multi_wakeup(multi); });
    // Setting a cancel flag does not wake the poll, so a wait of at most 100 ms bounds how late it
    // is noticed. Without such a flag a second is enough.
    const int poll_ms = t.request->cancel ? 100 : 1000;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            end = {CURLE_OUT_OF_MEMORY, true};
            break;
        }
        if (running == 0) {
            int left = 0;
            // Drains the message queue. The multi handle runs one transfer, so the DONE message
            // found here is the result of this one.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) end.code = msg->data.result;
            }
            end.finished = true;
            break;
        }
        if (t.should_stop()) break;
        int wait_ms = poll_ms;
        if (auto left = t.idle_left()) {
            if (*left == 0) {
                t.timed_out = true;
                break;
            }
            // Wakes in time for the read time-out: with 300 ms left and a poll of 1000 ms the wait
            // is 300 ms.
            wait_ms = static_cast<int>(std::min<long>(wait_ms, *left));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        if (t.should_stop()) break;
    }
    // Needed on every way out of the loop: the easy handle must be detached before it can be added
    // for its next transfer, and this also ends one that is still running.
    curl_multi_remove_handle(multi, t.easy);
    return end;
}

// What libcurl knows of a failed transfer, read before its handle is reused.
TransferFailure failure_after(CURL* easy, const Transfer& t, const TransferEnd& end, const char* errbuf) {
    TransferFailure failure;
    // Our own read time-out is given libcurl's time-out code. Its clock runs only after the
    // request was sent, hence `connected` is true.
    if (t.timed_out) {
        failure.curl_code = CURLE_OPERATION_TIMEDOUT;
        failure.connected = true;
    } else if (end.finished && end.code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        long request_size = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
        failure.curl_code = end.code;
        failure.os_errno = static_cast<int>(os_errno);
        // The size counts request bytes sent, so 0 means that the failure came before the request.
        failure.connected = request_size > 0;
        failure.detail = errbuf;
    }
    return failure;
}

// The head that arrived and the error, if any, in the words of this client.
HttpTransfer outcome_of(Transfer& t, const TransferEnd& end, TransferFailure failure) {
    // The order of the branches matters. A cancel comes first, as libcurl may show it as a failure
    // of its own. Next come success and a stop asked for by on_head, then the chunk handler's
    // error, and what remains is described as a transfer failure.
    const CURLcode code = end.code;
    HttpTransfer out;
    out.head = std::move(t.head);
    if (t.cancelled || (!end.finished && !t.timed_out)) {
        // Only a cancel (or an abort, thrown before) stops early.
        out.error = base::Error::cancelled(std::string(kHttpCancelledText));
    } else if (!t.timed_out && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped_by_caller))) {
        // The transfer ended without an error, yet no final head was seen, so it cannot count as
        // success. fetch relies on this when it reads the head without a check.
        if (!out.head) {
            out.error =
                base::Error(fmt::format("error sending request for url ({})", t.request->url), base::Error("no response"));
        }
    } else if (!t.timed_out && code == CURLE_WRITE_ERROR && t.handler_error) {
        out.error = std::move(t.handler_error);
    } else {
        failure.head_received = out.head.has_value();
        failure.body_bytes = t.body_bytes;
        failure.content_length = out.head ? out.head->content_length() : std::nullopt;
        failure.url = t.request->url;
        out.error = describe_transfer_failure(failure);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- head

std::optional<std::string> HttpHead::header(std::string_view name) const {
    // Names match in any letter case, and the first of several equal fields wins.
    for (const auto& [k, v] : headers) {
        if (base::text::equals_ignore_ascii_case(k, name)) return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpHead::content_length() const {
    auto v = header("Content-Length");
    if (!v) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be one number that fits 64 bits. "12, 12", a minus sign, an empty value
    // or an overflow gives nullopt, the same as a missing field.
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

// ---------------------------------------------------------------- proxies

std::optional<std::string> parse_proxy_address(std::string_view text) {
    // Brings a proxy setting into one form, with scheme and port always written out. A bare
    // `proxy` is read as http and gets port 80, a socks5 one without a port gets 1080. Blank text,
    // an address that cannot be parsed and a scheme not listed below give nullopt.
    std::string t(base::text::trim(text));
    if (t.empty()) return std::nullopt;
    if (t.find("://") == std::string::npos) t = "http://" + t;
    // This function can be called before a client exists, so the set-up is not left to the
    // constructor.
    global_init();
    auto parts = base::url::curl_url_parts(t);
    if (!parts || parts->host.empty()) return std::nullopt;
    std::string scheme = base::text::to_lower_ascii(parts->scheme);
    std::string default_port;
    if (scheme == "http") {
        default_port = "80";
    } else if (scheme == "https") {
        default_port = "443";
    } else if (scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
        default_port = "1080";
    } else {
        return std::nullopt;
    }
    std::string out = scheme + "://";
    if (!parts->user.empty() || !parts->password.empty()) {
        out += parts->user;
        if (!parts->password.empty()) out += ":" + parts->password;
        out += "@";
    }
    // libcurl would take 1080 for every proxy kind; an address without a port means the scheme's own.
    out += parts->host + ":" + (parts->port.empty() ? default_port : parts->port);
    return out;
}

// ---------------------------------------------------------------- client

struct HttpClient::Impl {
    // A pair used by one transfer at a time: the borrower has it until release, otherwise it sits
    // in `idle`. Copying a Handle copies the bare pointers, and destroy() is what frees them.
    struct Handle {
        CURLM* multi = nullptr;  // holds the handle's connection cache
        CURL* easy = nullptr;
        std::string host;        // scheme, host and port of its last transfer
        // The proxy and receive buffer size the handle holds, set again only when a request needs
        // others: libcurl copies a text option at every setting.
        std::optional<std::string> proxy;
        // The starting values match no request: an unset proxy differs even from an empty text,
        // and 0 is below the smallest buffer size. The first configure therefore sets both
        // options.
        long buffer_size = 0;
    };

    // None means a proxy was configured but could not be understood. Connections then go out
    // directly, and the environment is not asked either.
    enum class ProxyMode { Environment, Fixed, None };

    HttpSettings settings;
    ProxyMode mode = ProxyMode::Environment;
    bool proxy_rejected = false;
    std::string fixed_proxy;
    // Read once in the constructor and left unchanged, so transfers on several threads use them
    // without a lock. A later change of the environment has no effect on this client.
    std::string env_http, env_https, env_all, env_no_proxy;

    CURLSH* share = nullptr;  // DNS cache and TLS sessions of every handle
    // One mutex per kind of shared data, indexed by libcurl's own number for it, so a DNS lookup
    // does not wait for the TLS session cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_mutex;
    std::vector<Handle> idle;

    // libcurl says whether it wants shared or exclusive access. That is ignored and each lock is
    // exclusive, because the unlock callback is not told which one it was.
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
    }

    static std::string env_proxy(const char* upper, const char* lower) {
        for (const char* name : {upper, lower}) {
            auto value = platform::get_env(name);
            // The first name with a non-blank value decides. If that value cannot be parsed the
            // answer is empty, and the second name is not tried.
            if (value && !base::text::is_blank(*value)) return parse_proxy_address(*value).value_or("");
        }
        return "";
    }

    Handle borrow() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                // The handle given back last is taken first, whatever its host; its connection has
                // been idle for the shortest time. For another host libcurl opens a new connection
                // on the same handle.
                Handle h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        // Made outside the lock, so other threads can use the pool meanwhile.
        Handle h{curl_multi_init(), curl_easy_init(), {}, {}, 0};
        if (h.multi == nullptr || h.easy == nullptr) {
            // Either pointer may be null here; destroy() skips the null one and frees the other.
            destroy(h);
            throw std::bad_alloc();
        }
        // With a per-host limit a handle keeps just its last connection, so idle handles count connections.
        if (settings.max_idle_per_host > 0) curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, 1L);
        configure_handle(h.easy);
        return h;
    }

    void give_back(Handle h) {
        {
            std::lock_guard lock(pool_mutex);
            // Two limits apply: the pool as a whole, and the idle handles whose last transfer went
            // to the same host. With a per-host limit of 2 and two such handles idle, a third is
            // destroyed.
            bool keep = idle.size() < kMaxIdleHandles;
            if (keep && settings.max_idle_per_host > 0) {
                auto same = std::count_if(idle.begin(), idle.end(), [&](const Handle& o) { return o.host == h.host; });
                keep = static_cast<std::size_t>(same) < settings.max_idle_per_host;
            }
            if (keep) {
                idle.push_back(std::move(h));
                return;
            }
        }
        // Outside the lock, because closing connections can take time.
        destroy(h);
    }

    static void destroy(const Handle& h) {
        // The easy handle goes before the multi handle, the order libcurl documents for cleaning
        // up.
        if (h.easy != nullptr) curl_easy_cleanup(h.easy);
        if (h.multi != nullptr) curl_multi_cleanup(h.multi);
    }

    // With a resolver of our own: its addresses for the request's host go to
    // `options.resolve`; a failed lookup is the transfer's outcome at once.
    std::optional<HttpTransfer> look_up_host(const HttpRequest& request, const base::rt::AbortToken& token,
                                             RequestOptions& options) const {
        // nullopt means go on with the transfer. Without a resolver libcurl looks the name up
        // itself, and an IP literal needs no lookup.
        if (!settings.resolver) return std::nullopt;
        auto parts = base::url::curl_url_parts(request.url);
        if (!parts || parts->host.empty() || is_ip_literal(parts->host)) return std::nullopt;
        auto addresses = settings.resolver(parts->host);
        // The lookup may have taken long, so an abort is looked for at once. No handle has been
        // borrowed yet, so throwing here leaves nothing behind.
        token.throw_if_aborted();
        if (!addresses || addresses->empty()) {
            base::Error dns(fmt::format("dns error: could not resolve host `{}`", parts->host));
            // The resolver's own error becomes the innermost cause; an empty address list has none
            // to add.
            if (!addresses) dns = base::Error(dns.message(), addresses.error());
            HttpTransfer out;
            out.error = base::Error(fmt::format("error sending request for url ({})", request.url), std::move(dns));
            return out;
        }
        // A CURLOPT_RESOLVE entry applies to one host and port, so a port the address leaves out
        // is filled in from the scheme.
        std::string port = parts->port;
        if (port.empty()) port = base::text::to_lower_ascii(parts->scheme) == "https" ? "443" : "80";
        options.resolve = curl_slist_append(nullptr, resolve_entry(parts->host, port, *addresses).c_str());
        return std::nullopt;
    }

    // The options every transfer of a handle shares, set once when the handle is made: resetting and
    // setting them all again cost more than a small file's whole transfer.
    void configure_handle(CURL* easy) const {
        // Keeps libcurl from using signals for its time-outs, which it requires of programs with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Both lists are needed: the second applies to redirects, so a server cannot send the
        // client to a file address or another protocol.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        // HTTP/2 is offered over TLS only; plain http connections use HTTP/1.1.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kPoolIdleSeconds);
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        // With no limit given, libcurl's default of 300 seconds stays in force.
        if (settings.connect_timeout.count() > 0) {
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_seconds(settings.connect_timeout) * 1000L);
        }
        if (!settings.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
        // Without this the proxy's own answer to CONNECT would reach on_header_line and be taken
        // for the final head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // An empty text is not the same as leaving the option out: it stops libcurl from reading
        // no_proxy from the environment by itself.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, mode == ProxyMode::Environment ? env_no_proxy.c_str() : "");
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        // libcurl leaves on_progress uncalled unless progress reports are switched on.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    }

    // The options of one transfer. Each one a request may set is set at every request, to its
    // value or back to libcurl's default, so nothing of the handle's last request carries over.
    void configure(Handle& h, const HttpRequest& request, Transfer& t, RequestOptions& options,
                   std::chrono::steady_clock::time_point started) const {
        CURL* const easy = h.easy;
        for (const auto& [k, v] : request.headers) {
            // The list copies each line, so the temporary text may go. `options` owns the list,
            // and libcurl only keeps a pointer to it, which release() clears.
            options.headers = curl_slist_append(options.headers, (k + ": " + v).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, options.errbuf.data());
        // HTTPGET also undoes an earlier request's NOBODY.
        if (request.head) {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        configure_time_limit(easy, request, t, started);
        curl_easy_setopt(easy, CURLOPT_RESOLVE, options.resolve);
        // An empty proxy text switches off libcurl's own reading of the environment.
        if (h.proxy != options.proxy) {
            curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy.c_str());
            h.proxy = options.proxy;
        }
        if (const long size = receive_buffer_size(request.expected_body); size != h.buffer_size) {
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, size);
            h.buffer_size = size;
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, options.headers);
        // 0 asks for the whole resource; 500 sends "500-", everything from byte 500 on. Clearing
        // the option in the other branch keeps a resumed download from turning the handle's next
        // request into a partial one.
        if (request.range_from > 0) {
            options.range = fmt::format("{}-", request.range_from);
            curl_easy_setopt(easy, CURLOPT_RANGE, options.range.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
        }
        // These point at the Transfer on send's stack and hold for this transfer; the next
        // configure replaces them before the handle runs again.
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }

    void configure_time_limit(CURL* easy, const HttpRequest& request, Transfer& t,
                              std::chrono::steady_clock::time_point started) const {
        // libcurl's low-speed limit averages over several seconds, so the read time-out is kept here.
        t.read_timeout = std::chrono::milliseconds(clamp_seconds(settings.read_timeout) * 1000L);
        long whole_ms = 0;  // no limit
        if (request.timeout.count() > 0) {
            // Time already spent on our own name lookup is taken off: a limit of 10 s after a
            // lookup of 4 s leaves 6000 ms for libcurl.
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // At least 1 ms, because libcurl reads 0 as no limit, and a request whose time is used
            // up would then run without one.
            whole_ms = std::max(1L, clamp_ms(request.timeout - spent));
        }
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, whole_ms);
    }

    // Drops the handle's pointers into the transfer's options and puts it back in the pool.
    void release(Handle h, const HttpRequest& request) {
        // The buffer and the lists belong to send's RequestOptions, which are freed when it
        // returns, while the handle lives on in the pool.
        curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h.easy, CURLOPT_RESOLVE, nullptr);
        // The key matters only to the per-host limit. It is made from the address reached after
        // redirects, as that is where the last connection went.
        if (settings.max_idle_per_host > 0) {
            char* effective = nullptr;
            curl_easy_getinfo(h.easy, CURLINFO_EFFECTIVE_URL, &effective);
            h.host = host_key(effective != nullptr ? effective : request.url);
        }
        give_back(std::move(h));
    }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
    global_init();
    Impl& d = *impl_;
    d.settings = std::move(settings);
    if (!base::text::is_blank(d.settings.proxy)) {
        if (auto proxy = parse_proxy_address(d.settings.proxy)) {
            d.mode = Impl::ProxyMode::Fixed;
            d.fixed_proxy = *proxy;
        } else {
            // A proxy that was asked for but cannot be used does not fail the constructor;
            // proxy_rejected() lets the caller find out.
            d.mode = Impl::ProxyMode::None;
            d.proxy_rejected = true;
        }
    } else {
        // libcurl reads only some of these (never upper-case HTTP_PROXY), so they are read here.
        d.env_http = Impl::env_proxy("HTTP_PROXY", "http_proxy");
        d.env_https = Impl::env_proxy("HTTPS_PROXY", "https_proxy");
        d.env_all = Impl::env_proxy("ALL_PROXY", "all_proxy");
        for (const char* name : {"NO_PROXY", "no_proxy"}) {
            auto value = platform::get_env(name);
            if (value && !base::text::is_blank(*value)) {
                d.env_no_proxy = std::string(base::text::trim(*value));
                break;
            }
        }
    }
    d.share = curl_share_init();
    if (d.share == nullptr) throw std::runtime_error("could not set up the HTTP client");
    // The lock callbacks and the pointer they get are in place before any handle uses the share;
    // handles are first made in borrow().
    curl_share_setopt(d.share, CURLSHOPT_LOCKFUNC, &Impl::lock_share);
    curl_share_setopt(d.share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_share);
    curl_share_setopt(d.share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(d.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(d.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
    // Handles go before the share, since libcurl refuses to clean up a share still in use. A
    // handle out on loan is not in `idle`, so no send may be running when the client is destroyed.
    for (auto& h : impl_->idle) Impl::destroy(h);
    impl_->idle.clear();
    if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

bool HttpClient::proxy_rejected() const { return impl_->proxy_rejected; }

std::string HttpClient::proxy_for(std::string_view url) const {
    const Impl& d = *impl_;
    switch (d.mode) {
    case Impl::ProxyMode::Fixed:
        return d.fixed_proxy;
    case Impl::ProxyMode::None:
        return "";
    case Impl::ProxyMode::Environment:
        break;
    }
    std::string lower = base::text::to_lower_ascii(url.substr(0, 8));
    const std::string& by_scheme = lower.starts_with("https://") ? d.env_https
                                   : lower.starts_with("http://") ? d.env_http
                                                                  : d.env_all;
    // A proxy for the scheme wins over the general one: an https address with only ALL_PROXY set
    // goes through ALL_PROXY. An empty result means a direct connection.
    return by_scheme.empty() ? d.env_all : by_scheme;
}

HttpTransfer HttpClient::send(const HttpRequest& request, const HeadHandler& on_head,
                              const ChunkHandler& on_chunk) const {
    Impl& d = *impl_;
    Transfer t;
    t.request = &request;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    // The token belongs to the calling task, so aborting that task stops the transfer. A task
    // already aborted throws before any work is done.
    t.token = base::rt::current_abort_token();
    t.token.throw_if_aborted();

    // Our own name lookup goes first; its time counts against the request's limit.
    const auto started = std::chrono::steady_clock::now();
    // Declared before the handle is borrowed and alive until return, as libcurl reads from it
    // throughout the transfer.
    RequestOptions options;
    if (auto failed = d.look_up_host(request, t.token, options)) return std::move(*failed);

    Impl::Handle h = d.borrow();
    t.easy = h.easy;
    options.proxy = proxy_for(request.url);
    d.configure(h, request, t, options, started);

    const TransferEnd end = drive_transfer(h.multi, t);
    TransferFailure failure = failure_after(h.easy, t, end, options.errbuf.data());
    d.release(std::move(h), request);

    // Both throws wait until the handle is released, so it is not lost from the pool. A handler's
    // exception comes before an abort.
    if (t.exception) std::rethrow_exception(t.exception);
    if (t.token.is_aborted()) throw base::rt::AbortedError{};
    return outcome_of(t, end, std::move(failure));
}

base::Result<HttpResponse> HttpClient::fetch(const HttpRequest& request) const {
    std::string body;
    // Accepts every head, so an answer such as 404 is a normal response here; judging the status
    // is left to the caller. The body grows in memory without a limit.
    HttpTransfer t = send(
        request, [](const HttpHead&) { return true; },
        [&body](std::string_view chunk) {
            body.append(chunk);
            return base::Status{};
        });
    if (t.error) return *t.error;
    // Without an error the head is present, as outcome_of reports a missing one as an error.
    return HttpResponse{std::move(*t.head), std::move(body)};
}

// ---------------------------------------------------------------- name lookup

base::Result<std::vector<std::string>> lookup_host(const std::string& host) {
    // Only the addresses are wanted, so the port is given as 0.
    auto found = platform::resolve_host(host, 0);
    if (!found) return found.error();
    std::vector<std::string> out;
    for (const platform::SocketAddress& address : *found) {
        std::string text = address.host_text();
        if (text.empty()) continue;
        // Repeated addresses are dropped and the order of first appearance is kept. Addresses
        // without a text form were skipped above.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    // A successful result therefore holds at least one address.
    if (out.empty()) return base::Error("failed to lookup address information: no address");
    return out;
}

// ---------------------------------------------------------------- texts

std::string_view http_reason_phrase(int status) {
    // A status not listed gives an empty text, which http_status_text replaces by a placeholder.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

std::string http_status_text(int status) {
    std::string_view phrase = http_reason_phrase(status);
    // 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

base::Error http_status_error(int status, std::string_view url) {
    return base::Error(fmt::format("HTTP status {} for url ({})", http_status_text(status), url));
}

base::Error describe_transfer_failure(const TransferFailure& f) {
    // The address itself was refused, so no request was made and the message blames the address
    // rather than the connection.
    if (f.curl_code == CURLE_URL_MALFORMAT || f.curl_code == CURLE_UNSUPPORTED_PROTOCOL) {
        return base::Error(fmt::format("builder error for url ({})", f.url), base::Error("invalid URL"));
    }
    // Whether a final head had arrived decides if the failure is told as one of sending the
    // request or of reading the body.
    std::string outer = f.head_received ? fmt::format("error reading response body for url ({})", f.url)
                                        : fmt::format("error sending request for url ({})", f.url);
    return base::Error(std::move(outer), failure_cause(f));
}

}  // namespace vesnor::core
