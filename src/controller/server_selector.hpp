#pragma once
// The choice of the update server: a local folder among the configured
// sources is taken at once; otherwise every configured address is probed at
// the same time through up to three HTTP clients (the system's name lookup
// and two DNS-over-HTTPS resolvers), and the first one to answer wins. Also
// the start-up check of the user's preferred server, probed alone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/http.hpp"
#include "base/runtime.hpp"
#include "settings/bundle.hpp"
#include "settings/config.hpp"
#include "controller/context.hpp"

namespace vesnor::controller {

inline constexpr std::string_view kServerSelectorTarget = "Launcher::server_selector";

// The chosen source: `url` exactly as configured (trailing "/" and all);
// `ping_ms` the measured answer time, 0 for a local folder.
struct ServerProbeResult {
    std::string url;
    std::uint64_t ping_ms = 0;
    bool operator==(const ServerProbeResult&) const = default;
};

// What a probe task sends when its server answered: the address it was given and the time.
using ProbeReport = ServerProbeResult;
using ProbeReportSender = base::rt::Sender<ProbeReport>;
// Set once by the selector when it has its answer or gives up; read by every probe task.
using ProbeStopFlag = base::rt::CancelFlag;

inline constexpr std::chrono::milliseconds kSelectionDeadline{4000};
inline constexpr std::chrono::milliseconds kPreferredDeadline{3500};

// Settings of the module. The resolvers are public DNS-over-HTTPS services
// that speak the JSON form and are reached by IP address.
struct ServerSelectorSettings {
    std::string doh_primary_url = "https://1.1.1.1/dns-query";
    std::string doh_secondary_url = "https://8.8.8.8/resolve";
    // Trusted authorities of the resolvers' own clients in place of the default bundle; for tests.
    std::string doh_ca_file{};
    // Where probe tasks run: this runtime, else the one running the caller,
    // else one of the call's own (whose tasks then end with the call).
    base::rt::Runtime* runtime = nullptr;
    // How long the selection and the lone probe of the preferred server wait; shorter in tests.
    std::chrono::milliseconds selection_deadline = kSelectionDeadline;
    std::chrono::milliseconds preferred_deadline = kPreferredDeadline;
};

inline constexpr std::chrono::milliseconds kProbeRequestLimit{3000};
inline constexpr std::chrono::milliseconds kDohRequestLimit{3000};

// The configured update server, then each mirror not already listed byte for byte.
std::vector<std::string> probe_candidates(const settings::Config& config);

// The probe client settings: connect time-out 2..5 s and total time-out
// 3..6 s from the network section, one idle connection per host, no
// configured proxy; `resolver` as given (empty: the system's).
core::HttpSettings probe_client_settings(const settings::Config& config);

// Looks host names up through a DNS-over-HTTPS service with a client of its own (3 s per lookup).
class DohResolver {
public:
    DohResolver(std::string resolver_url, std::shared_ptr<const core::HttpClient> client);
    // With a client of its own: default settings, `ca_file` as the trusted authorities when set.
    static std::shared_ptr<const DohResolver> create(std::string resolver_url, const std::string& ca_file = {});

    // The hook the probe clients call: the host's addresses, or the error.
    base::Result<std::vector<std::string>> resolve_host(const std::string& host) const;

    const std::string& resolver_url() const { return resolver_url_; }

private:
    std::string resolver_url_;
    std::shared_ptr<const core::HttpClient> client_;
};

// One lookup: the A records of the JSON answer in answer order; without any,
// the system's lookup of the host. Errors: the request's or the JSON
// parser's, or the system lookup's.
base::Result<std::vector<std::string>> doh_resolve(const std::string& resolver_url, const std::string& host,
                                             const core::HttpClient& client);

// Starts `probe_update_server` as a task of its own on `runtime` and returns at once.
void spawn_probe_task(base::rt::Runtime& runtime, std::string url, std::shared_ptr<const core::HttpClient> client,
                      ProbeReportSender reports, ProbeStopFlag stop);

// One candidate: HEAD "/health", HEAD on the base, then a one-byte GET of
// each manifest path; the first answer (200..299, stop flag clear) is
// reported once with its time. Sends nothing when no request was answered.
void probe_update_server(std::string url, std::shared_ptr<const core::HttpClient> client, ProbeReportSender reports,
                         ProbeStopFlag stop);

// The first candidate to answer within 4 s, or a local folder at once; sends
// UpdateSourceReady when `ui` is given. nullopt when nothing answered.
std::optional<ServerProbeResult> select_fastest_server(const settings::Config& config, const settings::UpdateMirrorList& mirrors,
                                                       const std::string& language,
                                                       const std::optional<UiEventSender>& ui,
                                                       const ServerSelectorSettings& settings = {});

// What await_update_source saw: the answer time and how many probes it took.
struct AwaitedSource {
    std::uint64_t ping_ms = 0;
    std::uint32_t probes = 1;
    bool operator==(const AwaitedSource&) const = default;
};

inline constexpr std::chrono::seconds kAwaitFirstDelay{2};
inline constexpr std::chrono::seconds kAwaitLongestDelay{30};

// Probes `source` until it answers, waiting 2 s after the first probe in
// vain, then twice as long each time up to 30 s; a local folder answers at
// once. Ends otherwise only when the task it runs in is aborted.
AwaitedSource await_update_source(const settings::Config& config, const std::string& source, base::rt::Clock& clock = base::rt::real_clock());

// The start-up choice: the preferred address (trimmed of white space and
// trailing "/") when it is one of `known_servers` and is a local folder or
// answers a lone probe within 3.5 s, with ping 0; otherwise, after a warning
// when it was probed in vain, `select_fastest_server`.
std::optional<ServerProbeResult> check_preferred_server(const std::string& preferred,
                                                        const std::vector<std::string>& known_servers,
                                                        const settings::Config& config, const settings::UpdateMirrorList& mirrors,
                                                        const std::string& language,
                                                        const std::optional<UiEventSender>& ui,
                                                        const ServerSelectorSettings& settings = {});

}  // namespace vesnor::controller
