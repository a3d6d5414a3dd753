/*
 * Builds the HTTP client from the network settings and fetches whole documents into memory with a
 * size limit and retries. A fetch runs from http_get_bytes through http_get_answer to
 * send_reading_success, whose two callbacks judge the head first and then each chunk. The limit is
 * checked at both points, since a server may announce no length or send more than it announced.
 * Only an attempt that brought no response head is repeated; once a head has arrived, the result
 * is final, be it a body, a bare status or an error.
 */
#include "settings/http_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "base/url.hpp"
#include "platform/huge_pages.hpp"

namespace vesnor::settings {

core::HttpSettings http_settings_from(const NetworkConfig& network) {
    auto seconds = [](std::uint64_t v) {
        // Far beyond any real time-out; keeps the conversion from overflowing.
        constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;
        // The cap is 3,153,600,000 seconds. Without it, a value above the signed range would turn
        // into a negative time-out.
        return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(v, kMax)));
    };
    core::HttpSettings s;
    s.proxy = network.proxy;
    s.connect_timeout = seconds(network.connect_timeout_sec);
    s.read_timeout = seconds(network.read_timeout_sec);
    return s;
}

std::shared_ptr<core::HttpClient> build_http_client(const NetworkConfig& network) {
    return build_http_client(http_settings_from(network));
}

std::shared_ptr<core::HttpClient> build_http_client(core::HttpSettings settings) {
    try {
        return std::make_shared<core::HttpClient>(std::move(settings));
    } catch (const std::exception&) {
        // `settings` has been moved from by now, so the replacement starts from fresh defaults.
        return std::make_shared<core::HttpClient>(core::HttpSettings{});
    }
}

// Example: after the third failure the base is 4 seconds; with 250 as the last three digits of the
// nanoseconds, the factor is 0.875 and the wait 3500 ms.
std::chrono::milliseconds retry_delay(std::uint32_t failed_attempts, base::rt::WallTime wall_now) {
    // Zero is treated like the first failure, because subtracting from it would wrap around to a
    // huge exponent.
    const std::uint32_t exponent = failed_attempts == 0 ? 0 : failed_attempts - 1;
    // From exponent 5 on the power is 32 or more, so the cap of 30 applies without computing it.
    const double base = exponent >= 5 ? 30.0 : std::min(30.0, std::ldexp(1.0, static_cast<int>(exponent)));

    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now.time_since_epoch());
    std::uint64_t nanos_in_second = 0;
    if (since_epoch.count() > 0) nanos_in_second = static_cast<std::uint64_t>(since_epoch.count() % 1'000'000'000);
    const double f = static_cast<double>(nanos_in_second % 1000) / 1000.0;
    const double factor = (f - 0.5) * 0.5 + 1.0;

    const double seconds = std::max(base * factor, 0.25);
    const double millis = seconds * 1000.0;
    if (!(millis > 0)) return std::chrono::milliseconds(0);
    if (millis >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max());
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

std::string format_error_chain(const base::Error& error) {
    std::string out = error.message();
    // The step to the next cause also runs after a skipped one, so deeper causes still get their
    // turn. A cause with an empty message is skipped too, as any text ends with it.
    for (const base::Error* e = &error; e->shows_cause(); e = e->cause()) {
        const std::string& m = e->cause()->message();
        if (out.ends_with(m)) continue;
        out += " → ";
        out += m;
    }
    return out;
}

namespace {

// Room for an announced body made at once: a large manifest then takes no
// copies as it grows, and its memory can come in huge pages. The header is
// believed only up to a size no answer here needs.
void make_room_for_body(const core::HttpHead& head, std::string& body) {
    // Caps only the room made ahead; a longer body may still arrive, up to the caller's own limit.
    constexpr std::uint64_t kMostRoom = std::uint64_t{64} << 20;
    const auto length = head.content_length();
    if (!length) return;
    platform::reserve_in_huge_pages(body, static_cast<std::size_t>(std::min(*length, kMostRoom)));
}

}  // namespace

base::Error body_over_limit(const BodyLimit& bound) {
    return base::Error(fmt::format("{}: ответ сервера больше {} байт, загрузка прервана", bound.file, bound.limit));
}

// A missing length gives false, leaving the check to append_within. A length equal to the limit is
// allowed.
bool announces_over(const core::HttpHead& head, std::uint64_t limit) {
    const std::optional<std::uint64_t> length = head.content_length();
    return length && *length > limit;
}

base::Status append_within(std::string& body, std::string_view chunk, const BodyLimit& bound) {
    // Comparing with the remaining room avoids an overflowing sum, and the first test keeps the
    // subtraction from wrapping. With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of
    // 3 is refused whole.
    if (body.size() > bound.limit || chunk.size() > bound.limit - body.size()) return body_over_limit(bound);
    body.append(chunk);
    return {};
}

core::HttpTransfer send_reading_success(const core::HttpClient& client, const core::HttpRequest& request, std::string& body,
                                  std::uint64_t limit) {
    // Holds a view of the request's address, so the request must outlive the transfer.
    const BodyLimit bound{limit, request.url};
    bool announced_over = false;
    core::HttpTransfer transfer = client.send(
        request,
        [&](const core::HttpHead& head) {
            if (!head.is_success()) return false;
            announced_over = announces_over(head, limit);
            if (!announced_over) make_room_for_body(head, body);
            return !announced_over;
        },
        [&](std::string_view chunk) { return append_within(body, chunk, bound); });
    // The head callback can only answer yes or no, so its refusal over size is turned into an
    // error here.
    if (announced_over) transfer.error = body_over_limit(bound);
    // Assigning a new string lets go of the partial body and its reserved memory, which clear()
    // would normally keep. Anything the caller had in `body` beforehand is lost as well.
    if (transfer.error) body = std::string();
    return transfer;
}

base::Result<HttpGetAnswer> http_get_answer(const core::HttpClient& client, std::string_view url, std::uint64_t limit,
                                      base::rt::Clock& clock) {
    core::HttpRequest request;
    request.url = std::string(url);
    std::string last_failure;
    for (std::uint32_t attempt = 1; attempt <= kManifestMaxAttempts; ++attempt) {
        // A fresh body for each attempt, so nothing carries over from a failed one.
        std::string body;
        core::HttpTransfer t = send_reading_success(client, request, body, limit);
        if (t.head) {
            if (!t.head->is_success()) return HttpGetAnswer{t.head->status, std::nullopt};
            if (t.error) return base::Error(format_error_chain(*t.error));
            return HttpGetAnswer{t.head->status, std::move(body)};
        }
        last_failure = t.error ? format_error_chain(*t.error) : std::string("no response");
        // No wait follows the last attempt. The four waits between five attempts come to 1 + 2 + 4
        // + 8 = 15 seconds before the random factor.
        if (attempt < kManifestMaxAttempts) clock.sleep_for(retry_delay(attempt, clock.wall_now()));
    }
    return base::Error(fmt::format("сеть недоступна: {}", last_failure)).known_as("networkUnavailable", {{"error", last_failure}});
}

base::Result<std::optional<std::string>> http_get_bytes(const core::HttpClient& client, std::string_view url, std::uint64_t limit,
                                                  base::rt::Clock& clock) {
    auto answer = http_get_answer(client, url, limit, clock);
    if (!answer) return answer.error();
    // A status outside 200-299 is still a success here, holding nullopt; callers must tell that
    // apart from an error.
    return std::move(answer->body);
}

base::Status require_web_address(std::string_view address) {
    base::Result<base::url::ParsedUrl> parsed = base::url::parse(address);
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) return {};
    // An address that parses but has another scheme gets the fixed text; one that doesn't parse
    // passes on the parser's reason.
    base::Error cause(parsed ? std::string("URL scheme is not allowed") : parsed.error().message());
    return base::Error(fmt::format("builder error for url ({})", address), std::move(cause));
}

}  // namespace vesnor::settings
