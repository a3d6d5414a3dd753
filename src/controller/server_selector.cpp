/*
 * Picks a server address by racing probes against each other. The candidates from the
 * configuration are checked for a local folder first; if there is none, each becomes two or three
 * detached tasks that differ only in how their HTTP client looks up host names. The tasks run
 * `probe_update_server` and report through one channel, and the first report to arrive decides.
 * The selector then sets the shared stop flag and closes the receiver, so slower tasks give up at
 * their next check. The preferred-server check runs one such task before falling back to the race,
 * while `await_update_source` repeats the same probe in the caller's own thread.
 */
#include "controller/server_selector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/json.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "base/byte_text.hpp"
#include "base/url.hpp"
#include "settings/http_fetch.hpp"
#include "settings/update_source.hpp"
#include "settings/update_source_label.hpp"
#include "settings/utils.hpp"

namespace vesnor::controller {

namespace {

// Tried in this order, and only after both HEAD requests have failed, so a server that refuses
// HEAD can still be found through a file it serves.
constexpr const char* kProbePaths[] = {"/game/interlude/current.json", "/game/classic/current.json",
                                       "/game/manifest.json", "/manifest.json"};

// The resolver's JSON answer (application/dns-json): the records of "Answer";
// one of another kind (not an object, a type that is no number, data that is
// no text) is left out, as is the whole list when it is no list.
struct DohRecord {
    double type = 0;  // 1.0 is 1 too
    std::string data;
};
constexpr auto describe(base::rec::Tag<DohRecord>) {
    return base::rec::record<DohRecord>("DohRecord", base::rec::req("type", &DohRecord::type), base::rec::req("data", &DohRecord::data));
}
struct DohReply {
    base::rec::FittingList<DohRecord> answer;
};
constexpr auto describe(base::rec::Tag<DohReply>) {
    return base::rec::record<DohReply>("DohReply", base::rec::loose("Answer", &DohReply::answer));
}

constexpr double kDnsTypeA = 1;

// The runtime the probe tasks go to; one of the call's own when the caller has none.
class ProbeRuntime {
public:
    // The caller's runtime comes first, then the one running this thread; a new one is built only
    // when both are null. `runtime_` may point into `own_`, so the object must stay where it was
    // constructed.
    explicit ProbeRuntime(base::rt::Runtime* given) : runtime_(given != nullptr ? given : base::rt::Runtime::current()) {
        if (runtime_ == nullptr) runtime_ = &own_.emplace();
    }
    base::rt::Runtime& get() { return *runtime_; }

private:
    std::optional<base::rt::Runtime> own_;
    base::rt::Runtime* runtime_ = nullptr;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    // Clamped at 0 before the cast, since a negative count would turn into a huge unsigned ping.
    return static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0));
}

// An answer: a status of 200..299 while the selection still waits; only the head is read.
bool answered(const core::HttpClient& client, core::HttpRequest request, const ProbeStopFlag& stop) {
    request.timeout = kProbeRequestLimit;
    // The head callback returns false to end the transfer before the body, so a large file costs
    // no more than its headers. The stop flag is read after the request: an answer that arrives
    // once the selection is over does not count.
    core::HttpTransfer transfer = client.send(
        request, [](const core::HttpHead&) { return false; }, [](std::string_view) { return base::Status{}; });
    return transfer.ok() && transfer.head && transfer.head->is_success() && !stop.is_set();
}

void announce(const std::optional<UiEventSender>& ui, std::string label, std::uint64_t ping_ms) {
    // The result of the send is dropped, so a UI that no longer listens cannot disturb the
    // selection.
    if (ui) (void)send_ui_event(*ui, ui::UpdateSourceReady{ping_ms, std::move(label)});
}

}  // namespace

std::vector<std::string> probe_candidates(const settings::Config& config) {
    std::vector<std::string> out{config.server.update_server_url};
    for (const auto& mirror : config.server.mirrors) {
        if (std::find(out.begin(), out.end(), mirror) == out.end()) out.push_back(mirror);
    }
    return out;
}

core::HttpSettings probe_client_settings(const settings::Config& config) {
    core::HttpSettings settings;
    // Configured values outside the range are pulled to its nearest end: a connect time-out of 1
    // becomes 2 and 10 becomes 5. Long time-outs meant for downloads thus do not hold up a probe.
    settings.connect_timeout = std::chrono::seconds(std::clamp<std::uint64_t>(config.network.connect_timeout_sec, 2, 5));
    settings.read_timeout = std::chrono::seconds(std::clamp<std::uint64_t>(config.network.read_timeout_sec, 3, 6));
    settings.max_idle_per_host = 1;
    return settings;  // the configured proxy is left out on purpose
}

// ---------------------------------------------------------------- DNS over HTTPS

DohResolver::DohResolver(std::string resolver_url, std::shared_ptr<const core::HttpClient> client)
    : resolver_url_(std::move(resolver_url)), client_(std::move(client)) {}

std::shared_ptr<const DohResolver> DohResolver::create(std::string resolver_url, const std::string& ca_file) {
    core::HttpSettings settings;
    settings.ca_file = ca_file;
    // No `resolver` hook is set on this client, so reaching the DNS service itself never leads
    // back into a `DohResolver`.
    return std::make_shared<const DohResolver>(std::move(resolver_url), settings::build_http_client(std::move(settings)));
}

base::Result<std::vector<std::string>> DohResolver::resolve_host(const std::string& host) const {
    return doh_resolve(resolver_url_, host, *client_);
}

base::Result<std::vector<std::string>> doh_resolve(const std::string& resolver_url, const std::string& host,
                                             const core::HttpClient& client) {
    core::HttpRequest request;
    // The name goes into a query string: anything but a plain host name is escaped.
    request.url = fmt::format("{}?name={}&type=A", resolver_url, base::url::percent_encode_segment(host));
    request.headers = {{"Accept", "application/dns-json"}};
    request.timeout = kDohRequestLimit;
    auto response = client.fetch(request);
    // A failed request ends the lookup with its error; the system's lookup below is reached only
    // after a JSON reply without a usable address.
    if (!response) return response.error();

    // A body that is JSON of another shape holds no address; one that is no JSON is the error.
    base::Result<std::optional<DohReply>> reply = base::json::read_fitting<DohReply>(response->body);
    if (!reply) return reply.error();

    std::vector<std::string> addresses;
    if (*reply) {
        for (const DohRecord& record : (*reply)->answer) {
            // Both checks are needed: an answer may list a CNAME (type 5, a host name as data)
            // before its A records, and only dotted IPv4 text may be passed on as an address.
            if (record.type == kDnsTypeA && base::url::is_dotted_ipv4(record.data)) addresses.push_back(record.data);
        }
    }
    if (!addresses.empty()) return addresses;
    return core::lookup_host(host);
}

// ---------------------------------------------------------------- probes

void spawn_probe_task(base::rt::Runtime& runtime, std::string url, std::shared_ptr<const core::HttpClient> client,
                      ProbeReportSender reports, ProbeStopFlag stop) {
    // Detached: nobody waits for it; it ends at its next look at the stop flag.
    (void)runtime.spawn(
        [url = std::move(url), client = std::move(client), reports = std::move(reports), stop]() mutable {
            // The task owns its address, client and sender, so it can outlive the call that
            // started it. The lambda is `mutable` because these captures are moved out, which is
            // fine as it runs once.
            probe_update_server(std::move(url), std::move(client), std::move(reports), stop);
        });
}

void probe_update_server(std::string url, std::shared_ptr<const core::HttpClient> client, ProbeReportSender reports,
                         ProbeStopFlag stop) {
    // Reports `url` as it was given, trailing slashes included, so the selector returns the
    // configured spelling. A send after the receiver has closed is simply ignored.
    const auto report = [&](std::uint64_t ping_ms) { (void)reports.send(ProbeReport{url, ping_ms}); };
    if (stop.is_set()) return;
    const std::string_view base = base::text::strip_trailing_slashes(url);

    core::HttpRequest head;
    head.head = true;
    head.url = fmt::format("{}/health", base);
    auto started = std::chrono::steady_clock::now();
    if (answered(*client, head, stop)) return report(elapsed_ms(started));

    if (stop.is_set()) return;
    head.url = std::string(base);
    // The clock restarts here, so time lost on "/health" is not part of the ping. It still counts
    // against the selector's deadline: if "/health" hangs for its full 3 s, this request has about
    // 1 s left of the default 4 s.
    started = std::chrono::steady_clock::now();
    if (answered(*client, head, stop)) return report(elapsed_ms(started));

    if (stop.is_set()) return;
    // Started once for all the paths, unlike above: if the first GET fails after 40 ms and the
    // second answers in 50 ms, the reported ping is 90 ms.
    started = std::chrono::steady_clock::now();
    for (const char* path : kProbePaths) {
        if (stop.is_set()) return;
        core::HttpRequest get;
        get.url = fmt::format("{}{}", base, path);
        get.headers = {{"Range", "bytes=0-0"}};
        if (answered(*client, get, stop)) return report(elapsed_ms(started));
    }
}

AwaitedSource await_update_source(const settings::Config& config, const std::string& source, base::rt::Clock& clock) {
    auto parsed = settings::parse_update_source(source);
    // A local folder returns the defaults, ping 0 and `probes` 1, although no request was sent. A
    // source that does not parse is probed like a remote one.
    if (parsed && parsed->local() != nullptr) return {};
    const auto client = settings::build_http_client(probe_client_settings(config));
    std::chrono::seconds delay = kAwaitFirstDelay;
    for (std::uint32_t probes = 1;; ++probes) {
        // Each round has a new channel. The probe runs synchronously, so its report, if there is
        // one, is already queued when it returns and `try_receive` need not wait.
        auto [reports, answers] = base::rt::channel<ProbeReport>();
        probe_update_server(source, client, reports, ProbeStopFlag{});
        if (auto answer = answers.try_receive()) return {answer.value->ping_ms, probes};
        clock.sleep_for(delay);
        // The pauses run 2, 4, 8, 16, then 30 s, as 32 is cut to the limit. An answer to the third
        // probe therefore comes after 6 s of sleeping.
        delay = std::min(delay * 2, kAwaitLongestDelay);
    }
}

// ---------------------------------------------------------------- selection

std::optional<ServerProbeResult> select_fastest_server(const settings::Config& config, const settings::UpdateMirrorList& mirrors,
                                                       const std::string& language,
                                                       const std::optional<UiEventSender>& ui,
                                                       const ServerSelectorSettings& settings) {
    const std::vector<std::string> candidates = probe_candidates(config);
    // The first local folder in list order wins, even behind remote addresses. Candidates that do
    // not parse are passed over here but still probed below.
    for (const auto& candidate : candidates) {
        auto source = settings::parse_update_source(candidate);
        if (!source || source->local() == nullptr) continue;
        announce(ui, settings::update_source_label(language, candidate, mirrors), 0);
        return ServerProbeResult{candidate, 0};
    }

    const auto with_resolver = [&](const std::string& resolver_url) {
        auto resolver = DohResolver::create(resolver_url, settings.doh_ca_file);
        core::HttpSettings s = probe_client_settings(config);
        // The hook captures the shared pointer by value, which keeps the resolver alive for as
        // long as the client holds the hook.
        s.resolver = [resolver](const std::string& host) { return resolver->resolve_host(host); };
        return settings::build_http_client(std::move(s));
    };
    const auto system_client = settings::build_http_client(probe_client_settings(config));
    const auto primary_client = with_resolver(settings.doh_primary_url);
    const auto secondary_client = with_resolver(settings.doh_secondary_url);

    ProbeRuntime runtime(settings.runtime);
    ProbeStopFlag stop;
    auto [reports, receiver] = base::rt::channel<ProbeReport>();
    // Only whether `dns_override` is blank matters here, not its value. One server without mirrors
    // and without an override gets 2 tasks; one server with one mirror gets 2 × 3 = 6.
    const bool third = !base::text::is_blank(config.network.dns_override) || candidates.size() > 1;
    for (const auto& candidate : candidates) {
        spawn_probe_task(runtime.get(), candidate, system_client, reports, stop);
        spawn_probe_task(runtime.get(), candidate, primary_client, reports, stop);
        if (third) spawn_probe_task(runtime.get(), candidate, secondary_client, reports, stop);
    }

    // Our own sender keeps the channel open, so only a report or the deadline ends the wait.
    auto first = receiver.receive_until(std::chrono::steady_clock::now() + settings.selection_deadline);
    // Set before `runtime` is destroyed, so that tasks on a runtime of this call's own find the
    // flag and skip their remaining requests.
    stop.set();
    receiver.close();
    if (!first) {
        core::log::warn(kServerSelectorTarget, "Ни один сервер не ответил на probe");
        return std::nullopt;
    }
    // The earliest report wins, not the lowest ping. A server that fails "/health" after 200 ms
    // and then answers on its base in 20 ms reports at 220 ms, and loses to one that answered
    // "/health" in 150 ms.
    ServerProbeResult chosen = std::move(*first.value);
    std::string label = settings::update_source_label(language, chosen.url, mirrors);
    announce(ui, label, chosen.ping_ms);
    core::log::info(kServerSelectorTarget,
              fmt::format("Выбран сервер: {} ({}, пинг {} ms)", label, chosen.url, chosen.ping_ms));
    return chosen;
}

std::optional<ServerProbeResult> check_preferred_server(const std::string& preferred,
                                                        const std::vector<std::string>& known_servers,
                                                        const settings::Config& config, const settings::UpdateMirrorList& mirrors,
                                                        const std::string& language,
                                                        const std::optional<UiEventSender>& ui,
                                                        const ServerSelectorSettings& settings) {
    // Both sides of the comparison are trimmed, so a trailing slash in either list does not
    // matter. The result carries this trimmed form, not the spelling from `known_servers`.
    const std::string wanted = settings::trim_trailing_slash(preferred);
    const bool known = std::any_of(known_servers.begin(), known_servers.end(),
                                   [&](const std::string& server) { return settings::trim_trailing_slash(server) == wanted; });
    if (wanted.empty() || !known) return select_fastest_server(config, mirrors, language, ui, settings);

    auto source = settings::parse_update_source(wanted);
    bool accepted = source && source->local() != nullptr;
    if (!accepted) {
        ProbeRuntime runtime(settings.runtime);
        ProbeStopFlag stop;
        auto [reports, receiver] = base::rt::channel<ProbeReport>();
        // Taken before the client is built and the task starts, so that work counts against the
        // limit too.
        const auto deadline = std::chrono::steady_clock::now() + settings.preferred_deadline;
        // The task gets the only sender, so the channel closes as soon as the probe gives up.
        spawn_probe_task(runtime.get(), wanted, settings::build_http_client(probe_client_settings(config)),
                         std::move(reports), stop);
        // False both when the deadline passes and when the channel closes without a report, so a
        // server that quickly refuses every request leads to the fallback early.
        accepted = static_cast<bool>(receiver.receive_until(deadline));
        stop.set();
        receiver.close();
        if (!accepted) {
            core::log::warn(kServerSelectorTarget,
                      fmt::format("Preferred сервер недоступен ({}), переходим к автовыбору", wanted));
            // The two waits add up: with the default limits, a silent preferred server followed by
            // silent candidates takes about 3.5 + 4 = 7.5 s.
            return select_fastest_server(config, mirrors, language, ui, settings);
        }
    }
    announce(ui, settings::update_source_label(language, wanted, mirrors), 0);
    return ServerProbeResult{wanted, 0};
}

}  // namespace vesnor::controller
