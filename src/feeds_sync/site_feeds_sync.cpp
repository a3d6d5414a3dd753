/*
 * Keeps copies of the site's feeds on a CDN: it reads the age stamp published there, and when that
 * is old or missing it fetches the feeds over HTTP and uploads them by SFTP to the configured
 * targets. sync_site_feeds runs the steps in order and stops early when there is no usable target,
 * the copy is fresh or a feed fails. For a target, one SshConnection goes through connecting, the
 * host key check, login and folder creation before files are written. Errors rise as base::Error
 * and end in the log. Refused logins are remembered process-wide, across runs.
 */
#include "feeds_sync/site_feeds_sync.hpp"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base64.hpp"
#include "base/hash.hpp"
#include "core/http.hpp"
#include "base/json.hpp"
#include "core/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/tcp_connect.hpp"
#include "settings/http_fetch.hpp"
#include "settings/utils.hpp"

namespace vesnor::feeds_sync {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHttpTimeout = 20s;
constexpr std::chrono::milliseconds kTcpConnectTimeout = 12s;
// A server that stops answering mid-session must not hold a pool thread for ever.
constexpr long kSshTimeoutMs = 60'000;
constexpr std::string_view kUserAgent = "VesnorLauncher/1.0 (site-feeds-sync)";
// A stamp up to and including this value (2001-09-09 01:46:39 UTC) is not taken for a real time,
// which rules out a zero or a small placeholder number.
constexpr std::uint64_t kMinSyncedAtUnix = 999'999'999;
// Octal modes: the owner may write, others may only read (and enter folders). The server may
// narrow them by its own umask.
constexpr long kRemoteDirMode = 0755;
constexpr long kRemoteFileMode = 0644;

// The user name is not asked for here. This only decides whether a sync is worth starting: once
// one target passes, another with a blank password still reaches open_session, which reports it as
// a failure.
bool has_credentials(const settings::FeedPublishTarget& t) {
    return !base::text::is_blank(t.ssh_host) && !base::text::is_blank(t.remote_updater_dir) && !base::text::is_blank(t.ssh_password);
}

// The moment is seconds plus nanos / 1e9, with nanos kept in 0 to 999'999'999 even before 1970.
struct WallTime {
    std::int64_t seconds = 0;  // floor
    std::uint32_t nanos = 0;
};

WallTime wall_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // Division rounds toward zero, so a time before 1970 needs moving down to the floor:
    // -500'000'000 ns first gives 0 s and -500'000'000, then -1 s and 500'000'000.
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return {seconds, static_cast<std::uint32_t>(rest)};
}

// Empty for a clock set before 1970. judge_freshness then gives no age, and feed_documents writes
// 0 as the stamp.
std::optional<std::int64_t> unix_now() {
    WallTime t = wall_now();
    if (t.seconds < 0) return std::nullopt;
    return t.seconds;
}

// Gives a parsed document only for a success status with a valid JSON body. Each error starts with
// the URL, since the caller fetches several and logs just the message.
base::Result<base::json::Value> fetch_feed(const core::HttpClient& client, const std::string& url) {
    core::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
    request.timeout = kHttpTimeout;
    auto response = client.fetch(request);
    if (!response) return base::Error(fmt::format("{}: {}", url, settings::format_error_chain(response.error())));
    if (!response->head.is_success()) {
        return base::Error(fmt::format("{}: HTTP {}", url, core::http_status_text(response->head.status)));
    }
    // A success status can still carry an HTML page, and parsing here keeps such a body from being
    // published as a feed.
    auto value = base::json::parse(response->body);
    if (!value) return base::Error::wrap(fmt::format("{}: JSON {}", url, value.error().message()), value.error());
    return std::move(value).value();
}

// ---- SFTP upload ----

const char* sftp_status_name(unsigned long status) {
    // A code outside this list is not lost, because ssh_error prints the number beside the name.
    switch (status) {
        case LIBSSH2_FX_EOF: return "end of file";
        case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
        case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
        case LIBSSH2_FX_FAILURE: return "failure";
        case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
        case LIBSSH2_FX_NO_CONNECTION: return "no connection";
        case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
        case LIBSSH2_FX_OP_UNSUPPORTED: return "operation unsupported";
        case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
        case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
        case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space on file system";
        case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
        case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a directory";
        default: return "unknown status";
    }
}

// The library's own message and code; for an SFTP status, the status too.
std::string ssh_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp = nullptr) {
    char* message = nullptr;
    int length = 0;
    // The last argument 0 leaves the message owned by the session: it must not be freed here, and
    // it is copied below before another library call can replace it.
    int code = libssh2_session_last_error(session, &message, &length, 0);
    std::string text = message != nullptr && length > 0 ? std::string(message, static_cast<std::size_t>(length))
                                                        : std::string("unknown error");
    // The SFTP status belongs to this failure only when the session reports an SFTP protocol
    // error. With other codes it could be left over from an earlier call.
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp != nullptr) {
        unsigned long status = libssh2_sftp_last_error(sftp);
        return fmt::format("{} (libssh2 error {}, SFTP status {}: {})", text, code, status, sftp_status_name(status));
    }
    return fmt::format("{} (libssh2 error {})", text, code);
}

// libssh2_init is not thread-safe, so call_once lets one thread run it while others wait for the
// outcome. A failure is kept for the life of the process and not tried again.
bool ssh_library_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = libssh2_init(0) == 0; });
    return ready;
}

// One login to a target: every file of the target goes over it. Closed in
// reverse order, the socket last.
struct SshConnection {
    platform::TcpSocket socket;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
    // Set only by log_in. publish_to reads it to tell a refused password, which is remembered,
    // from a network failure, which a later run may try again.
    bool login_refused = false;  // the server turned the user name and password down

    SshConnection() = default;
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;
    // The body runs before the members are destroyed, so the socket is still open while libssh2
    // sends its closing messages. A null handle means the set-up stopped before that stage.
    ~SshConnection() {
        if (sftp != nullptr) libssh2_sftp_shutdown(sftp);
        if (session != nullptr) libssh2_session_free(session);
    }
};

// The host key kinds the library knows, Ed25519 first: the key
// `ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub` shows, where the server
// has one. Left to itself the library asks for an ECDSA key first, which is
// not the key an operator is told to look up. Only known names: the library
// mishandles a list that holds others.
std::string host_key_preference(LIBSSH2_SESSION* session) {
    const char** known = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &known);
    // An empty result tells connect_to_server to leave the library's order alone.
    if (count <= 0 || known == nullptr) return {};
    std::vector<std::string> names(known, known + count);
    // The library allocated the array but not the names in it, so one free is enough. The names
    // were copied first.
    libssh2_free(session, static_cast<void*>(known));
    // Only the Ed25519 name moves; the rest keep the library's order. For example
    // ecdsa-sha2-nistp256, ssh-ed25519, ssh-rsa becomes ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa.
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return name == "ssh-ed25519"; });
    return fmt::format("{}", fmt::join(names, ","));
}

// Needs a finished handshake and must pass before log_in, which sends the password. The comparison
// is on the exact fingerprint text, so the configured value needs the "SHA256:" prefix and no "="
// at its end.
base::Status check_host_key(LIBSSH2_SESSION* session, const settings::FeedPublishTarget& target, const std::string& address) {
    std::size_t length = 0;
    int type = 0;
    // The key belongs to the session and is not freed here.
    const char* key = libssh2_session_hostkey(session, &length, &type);
    if (key == nullptr || length == 0) {
        return base::Error(fmt::format("ssh host key {}: {}", address, ssh_error(session)));
    }
    std::string presented = site_feeds::host_key_fingerprint(std::string_view(key, length));
    std::string_view expected = base::text::trim(target.ssh_host_key);
    // A target without a configured key is refused, not accepted on first use. The message carries
    // the presented fingerprint so that an operator can compare it with the server's and fill it
    // in.
    if (expected.empty()) {
        return base::Error(fmt::format(
            "ssh host key {}: no key is set for this target (ssh_host_key); the server presents {}", address,
            presented));
    }
    if (expected != presented) {
        return base::Error(fmt::format("ssh host key {}: the server presents {}, expected {}", address, presented, expected));
    }
    return {};
}

// TCP, the SSH handshake and the server's host key, before any credential goes out.
base::Status connect_to_server(SshConnection& c, const settings::FeedPublishTarget& target) {
    std::string address = fmt::format("{}:{}", base::text::trim(target.ssh_host), target.ssh_port);
    auto resolved = platform::resolve_host_port(address);
    if (!resolved) return base::Error::wrap(fmt::format("DNS {}: {}", address, resolved.error().message()), resolved.error());
    if (resolved->empty()) return base::Error(fmt::format("DNS empty for {}", address));

    // Only the first resolved address is tried.
    auto connected = platform::connect_tcp(resolved->front(), kTcpConnectTimeout);
    if (!connected) {
        return base::Error::wrap(fmt::format("TCP {}: {}", address, connected.error().message()), connected.error());
    }
    // `c` owns the socket from here on, and the session below only borrows its native handle. Both
    // must live equally long, which is why they share one struct.
    c.socket = std::move(connected).value();

    if (!ssh_library_ready()) return base::Error("ssh2 session: the SSH library could not be initialised");
    c.session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (c.session == nullptr) return base::Error("ssh2 session: the SSH library could not create a session");
    // In blocking mode the later calls return finished or failed, so none of them has to handle
    // LIBSSH2_ERROR_EAGAIN. The timeout limits how long such a call may block.
    libssh2_session_set_blocking(c.session, 1);
    libssh2_session_set_timeout(c.session, kSshTimeoutMs);
    // Without the preference the library's own order holds; the key check below still decides.
    if (const std::string preference = host_key_preference(c.session); !preference.empty()) {
        (void)libssh2_session_method_pref(c.session, LIBSSH2_METHOD_HOSTKEY, preference.c_str());
    }
    if (libssh2_session_handshake(c.session, static_cast<libssh2_socket_t>(c.socket.native())) != 0) {
        return base::Error(fmt::format("ssh handshake {}: {}", address, ssh_error(c.session)));
    }
    return check_host_key(c.session, target, address);
}

// Call only after connect_to_server succeeded. The user name is trimmed, while the password goes
// out exactly as configured, since blanks may be part of it.
base::Status log_in(SshConnection& c, const settings::FeedPublishTarget& target) {
    std::string user(base::text::trim(target.ssh_user));
    const std::string& password = target.ssh_password;
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
        return base::Error(fmt::format("ssh auth {}: the user name or password holds a NUL character", user));
    }
    const int code = libssh2_userauth_password_ex(c.session, user.data(), static_cast<unsigned>(user.size()),
                                                  password.data(), static_cast<unsigned>(password.size()), nullptr);
    if (code != 0) {
        // Only these two codes count as the server's refusal. A timeout or a dropped connection
        // leaves the flag false, so the target is tried again in a later run.
        c.login_refused = code == LIBSSH2_ERROR_AUTHENTICATION_FAILED || code == LIBSSH2_ERROR_PASSWORD_EXPIRED;
        return base::Error(fmt::format("ssh auth {}: {}", user, ssh_error(c.session)));
    }
    // A zero code alone is not enough: the session itself must also say that it is authenticated.
    if (libssh2_userauth_authenticated(c.session) == 0) {
        c.login_refused = true;
        return base::Error(fmt::format("ssh auth failed for {}", user));
    }
    return {};
}

// The whole way to an SFTP session in the target's folder, which is made
// where missing (a folder that cannot be made shows when a file is opened).
base::Status open_session(SshConnection& c, const settings::FeedPublishTarget& target, const std::string& dir) {
    // Turned down before any network traffic, and with login_refused still false, so the target is
    // not remembered as refused.
    if (base::text::is_blank(target.ssh_password)) {
        return base::Error(
            fmt::format("{}: ssh_password пуст — пропуск SFTP (игровой билд без ключей админки)", target.name));
    }
    if (base::Status connected = connect_to_server(c, target); !connected) return connected;
    if (base::Status logged_in = log_in(c, target); !logged_in) return logged_in;

    c.sftp = libssh2_sftp_init(c.session);
    if (c.sftp == nullptr) return base::Error(fmt::format("sftp: {}", ssh_error(c.session)));
    // The prefixes run from parent to child because mkdir makes a single level at a time. Each is
    // looked up first, so a folder that exists is left as it is.
    for (const std::string& prefix : site_feeds::remote_dir_prefixes(dir)) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        auto length = static_cast<unsigned>(prefix.size());
        if (libssh2_sftp_stat_ex(c.sftp, prefix.data(), length, LIBSSH2_SFTP_STAT, &attrs) != 0) {
            libssh2_sftp_mkdir_ex(c.sftp, prefix.data(), length, kRemoteDirMode);
        }
    }
    return {};
}

// Opening creates the file or empties the one already there, so a body shorter than the old one
// leaves no old tail. An empty body skips the loop and leaves an empty file.
base::Status write_remote_file(SshConnection& c, const std::string& remote, const std::string& body) {
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open_ex(c.sftp, remote.data(), static_cast<unsigned>(remote.size()),
                                                     LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                                     kRemoteFileMode, LIBSSH2_SFTP_OPENFILE);
    if (file == nullptr) return base::Error(fmt::format("sftp create {}: {}", remote, ssh_error(c.session, c.sftp)));
    std::size_t done = 0;
    while (done < body.size()) {
        // One call may take only part of the data. If the first takes 30'000 of 100'000 bytes, the
        // next starts at byte 30'000 with 70'000 left.
        auto n = libssh2_sftp_write(file, body.data() + done, body.size() - done);
        // Zero is treated as a failure too, because `done` would not move and the loop would never
        // end.
        if (n <= 0) {
            // The text is fetched before the handle is closed, since the close may replace the
            // session's last error.
            const std::string why = n < 0 ? ssh_error(c.session, c.sftp) : "the server accepted no bytes";
            libssh2_sftp_close_handle(file);
            return base::Error(fmt::format("sftp write {}: {}", remote, why));
        }
        done += static_cast<std::size_t>(n);
    }
    // The close is where the server may still refuse what it was sent.
    if (libssh2_sftp_close_handle(file) != 0) {
        return base::Error(fmt::format("sftp close {}: {}", remote, ssh_error(c.session, c.sftp)));
    }
    return {};
}

// Targets whose server refused the login in this process are not tried again
// until the next start: a wrong password costs one failed login per start,
// not one per file, which a server's intrusion guard would count against us.
class RefusedLogins {
public:
    // The password and the folder are not part of the key. Two targets with the same user, host
    // and port share one refusal, and a password corrected while the process runs is not tried
    // until the next start.
    static std::string key(const settings::FeedPublishTarget& t) {
        return fmt::format("{}@{}:{}", base::text::trim(t.ssh_user), base::text::trim(t.ssh_host), t.ssh_port);
    }
    bool contains(const settings::FeedPublishTarget& t) const {
        std::lock_guard lock(mutex_);
        return keys_.contains(key(t));
    }
    void add(const settings::FeedPublishTarget& t) {
        std::lock_guard lock(mutex_);
        keys_.insert(key(t));
    }

private:
    // Mutable so that the const lookup can lock it too. Syncs on different threads share the one
    // instance.
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
};

RefusedLogins& refused_logins() {
    // Built on first use, which the language makes thread-safe, and kept until the process ends.
    static RefusedLogins logins;
    return logins;
}

}  // namespace

namespace site_feeds {

// Callers append paths such as "/api/launcher-streams", so configured addresses are stripped of a
// trailing slash. The hero address comes first, cut down to scheme, host and port: its path is
// dropped, and port 8443 stays as ":8443". If it is empty, does not parse or has no host, site_url
// is used, path included, and the project's own address is the last resort.
std::string site_base(const settings::LauncherBundle& bundle) {
    std::string hero = settings::trim_trailing_slash(bundle.home_hero_servers_url);
    if (!hero.empty()) {
        auto parsed = base::url::parse(hero);
        if (parsed && !parsed->host.empty()) {
            // The port stays: a site on a non-default port is another site.
            if (parsed->port) return fmt::format("{}://{}:{}", parsed->scheme, parsed->host, *parsed->port);
            return fmt::format("{}://{}", parsed->scheme, parsed->host);
        }
    }
    std::string site = settings::trim_trailing_slash(bundle.site_url);
    if (!site.empty()) return site;
    return std::string(settings::kProjectSiteUrl);
}

// Writes the date, the time and the fixed offset +00:00, with a fraction only when nanos is not
// zero. `nanos` counts forward from `unix_seconds` and must be below 1'000'000'000, as WallTime
// keeps it.
std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t secs = unix_seconds % 86400;
    // Keeps the time of day in 0 to 86399 for moments before 1970: -1 gives day -1 and second
    // 86399, which is 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    std::int64_t z = days + 719468;
    // Days are now counted from 0000-03-01, which lies 719468 days before 1970-01-01, and 146097
    // days make an era of 400 years. Starting years in March puts the leap day last. Example:
    // 951'782'400 s is day 11016, so z = 730484, era = 4 and doe = 146096. The - 146096 makes the
    // division round down for negative z.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // Year of the era, 0 to 399, with the leap days taken out before dividing by 365. In the
    // example (146096 - 100 + 4 - 1) / 365 = 399, and the next line leaves doy = 365, the leap
    // day.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March = 0 to February = 11; the factor 153 covers the 153 days in each
    // run of five months from March. In the example mp = 11, which gives day 29 and month 2.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 399 + 1600 + 1
    // = 2000, and the example comes out as 2000-02-29.
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, secs / 3600,
                                  secs / 60 % 60, secs % 60);
    if (nanos != 0) {
        // The shortest of 3, 6 or 9 digits that loses nothing: 250'000'000 gives .250, 1'500'000
        // gives .001500 and 250'500 gives .000250500.
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += "+00:00";
    return out;
}

// Whatever cannot be judged (no body, no clock, broken JSON, a missing or implausible stamp) gives
// the default Freshness, so a damaged meta file has the same effect as none. `now_unix` must not
// be negative, which unix_now sees to.
Freshness judge_freshness(const std::optional<std::string>& meta_body, std::optional<std::int64_t> now_unix) {
    if (!meta_body || !now_unix) return {};
    auto meta = base::json::parse(*meta_body);
    if (!meta || !meta->is_object()) return {};
    auto it = meta->find("synced_at_unix");
    if (it == meta->end()) return {};
    std::uint64_t synced = 0;
    // The parser may hold a whole number as unsigned or signed, so both are accepted. Negative
    // numbers, fractions and strings are not.
    if (it->is_number_unsigned()) {
        synced = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        synced = static_cast<std::uint64_t>(it->get<std::int64_t>());
    } else {
        return {};
    }
    if (synced <= kMinSyncedAtUnix) return {};
    auto now = static_cast<std::uint64_t>(*now_unix);
    // A stamp ahead of this machine's clock gives age 0; the plain unsigned subtraction would wrap
    // round to a huge age. With now = 1'700'000'000 and synced = 1'700'000'600 the age is 0, not
    // -600 wrapped.
    std::uint64_t age = now > synced ? now - synced : 0;
    // The limit itself is already stale: a copy aged exactly kSiteFeedsFreshSeconds is published
    // again.
    return {age < kSiteFeedsFreshSeconds ? Freshness::Fresh : Freshness::Stale, age};
}

// Lists each folder on the way to `dir`, parents first, in the order open_session must create
// them. "/var/www//updater/" gives "/var", "/var/www" and "/var/www/updater"; an empty text or a
// lone "/" gives nothing. Backslashes count as separators.
std::vector<std::string> remote_dir_prefixes(std::string_view dir) {
    std::string slashed(dir);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> out;
    std::string current;
    std::size_t start = 0;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        std::string_view piece = std::string_view(slashed).substr(start, end - start);
        // Doubled, leading and trailing slashes produce empty pieces, which add no folder.
        if (!piece.empty()) {
            if (out.empty()) {
                // Only the first piece decides between an absolute and a relative path, so "a/b"
                // stays relative to the login's starting folder.
                current = slashed.starts_with('/') ? "/" + std::string(piece) : std::string(piece);
            } else {
                current += "/";
                current += piece;
            }
            out.push_back(current);
        }
        // Steps past the separator. After the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return out;
}

// The form OpenSSH prints, so a fingerprint copied from ssh-keygen can be compared as text. The
// 32-byte digest encodes to 44 characters, and dropping the one "=" of padding leaves 43.
std::string host_key_fingerprint(std::string_view raw_key) {
    auto digest = base::hash::sha256(std::span(reinterpret_cast<const std::uint8_t*>(raw_key.data()), raw_key.size()));
    std::string encoded = base::base64::encode(std::span<const std::uint8_t>(digest));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

}  // namespace site_feeds

namespace {

// Nothing to publish to, or no target that can log in: the sync is skipped.
bool has_publish_targets(const settings::LauncherBundle& bundle) {
    if (bundle.feed_publish.empty()) {
        core::log::debug(kSiteFeedsLogTarget, "site-feeds sync: feed_publish пуст — пропуск записи на CDN");
        return false;
    }
    // One complete target is enough to go on; publish deals with the incomplete ones.
    if (std::none_of(bundle.feed_publish.begin(), bundle.feed_publish.end(), has_credentials)) {
        core::log::debug(kSiteFeedsLogTarget, "site-feeds sync: нет SFTP-учёток с паролем — пропуск");
        return false;
    }
    return true;
}

// The CDN's copy of the meta file, when the update source is a web address that serves it.
std::optional<std::string> fetch_cdn_meta(const core::HttpClient& client, std::string_view update_source) {
    const std::string source = settings::trim_trailing_slash(update_source);
    // A local update folder has no copy to look at: no request (libcurl would
    // take a relative folder name for a host name), and the copies count as missing.
    if (source.empty() || !settings::require_web_address(source)) return std::nullopt;
    core::HttpRequest request;
    request.url = source + "/updater/" + std::string(kSiteFeedsMetaFile);
    request.timeout = kHttpTimeout;
    auto response = client.fetch(request);
    // A failed request and an error status look the same to the caller: no meta, which leads to a
    // new publication.
    if (!response || !response->head.is_success()) return std::nullopt;
    return std::move(response->body);
}

// Whether the CDN's copies are old or missing, so that they are published again.
bool cdn_needs_update(const std::optional<std::string>& meta_body) {
    const site_feeds::Freshness freshness = site_feeds::judge_freshness(meta_body, unix_now());
    switch (freshness.kind) {
        case site_feeds::Freshness::Fresh:
            core::log::info(kSiteFeedsLogTarget, fmt::format("site-feeds sync: CDN свежий (age {}s < {}s) — пропуск",
                                                       freshness.age, kSiteFeedsFreshSeconds));
            return false;
        case site_feeds::Freshness::Stale:
            core::log::info(kSiteFeedsLogTarget,
                      fmt::format("site-feeds sync: CDN устарел (age {}s) — обновляем", freshness.age));
            return true;
        case site_feeds::Freshness::Missing:
            core::log::info(kSiteFeedsLogTarget, "site-feeds sync: meta отсутствует — обновляем");
            return true;
    }
    // The cases above return for the three named kinds; any other value would lead to publishing.
    return true;
}

// `servers` holds one entry per language code, while `streams` is a single document shared by the
// languages.
struct SiteFeeds {
    base::json::Value servers = base::json::Value::object();  // per language
    base::json::Value streams;
};

// Every feed from the site; one failure fails them all, so a half set is never published.
base::Result<SiteFeeds> fetch_site_feeds(const core::HttpClient& client, const settings::LauncherBundle& bundle, const std::string& base) {
    SiteFeeds feeds;
    // The code serves both as a path segment on the site and as the key in the published file, so
    // adding a language here changes both.
    for (const char* code : {"ru", "en", "uk"}) {
        auto feed = fetch_feed(client, fmt::format("{}/{}/api/home-hero-servers", base, code));
        if (!feed) return feed.error();
        feeds.servers[code] = std::move(feed).value();
    }
    std::string streams_url = settings::trim_trailing_slash(bundle.launcher_streams_url);
    // A configured streams address wins over the site's default path and may point to another host
    // than `base`.
    if (streams_url.empty()) streams_url = base + "/api/launcher-streams";
    auto streams = fetch_feed(client, streams_url);
    if (!streams) return streams.error();
    feeds.streams = std::move(streams).value();
    return feeds;
}

using FeedDocument = std::pair<std::string_view, std::string>;  // remote file name, body

// The two feeds and the meta file stamped with now, as the CDN serves them.
std::vector<FeedDocument> feed_documents(const SiteFeeds& feeds) {
    base::json::Value meta = base::json::Value::object();
    // If the clock is before 1970 this writes 0, which judge_freshness rejects as a stamp, so the
    // next run publishes again.
    meta["synced_at_unix"] = static_cast<std::uint64_t>(unix_now().value_or(0));
    // The clock is read a second time, so the text may be a moment later than the number. Only the
    // number is read back by judge_freshness.
    const WallTime now = wall_now();
    meta["synced_at"] = site_feeds::rfc3339_utc(now.seconds, now.nanos);
    // publish_to uploads in this order, so the stamp goes out after the two feeds.
    return {
        {kHomeHeroServersFile, base::json::write_pretty(feeds.servers)},
        {kLauncherStreamsFile, base::json::write_pretty(feeds.streams)},
        {kSiteFeedsMetaFile, base::json::write_pretty(meta)},
    };
}

// Every document over one login; a failed login fails them all at once.
void publish_to(const settings::FeedPublishTarget& target, const std::vector<FeedDocument>& documents,
                std::vector<std::string>& failures) {
    std::vector<std::string_view> names;
    for (const auto& document : documents) names.push_back(document.first);
    const std::string all_files = fmt::format("{}", fmt::join(names, ", "));
    // Asked before any connection is opened, so a remembered refusal costs no traffic but is still
    // reported with the names of the files it holds back.
    if (refused_logins().contains(target)) {
        failures.push_back(fmt::format("{} / {}: ssh auth {}: вход уже отклонён в этом запуске — повтор при "
                                       "следующем запуске",
                                       target.name, all_files, base::text::trim(target.ssh_user)));
        return;
    }
    const std::string dir = settings::trim_trailing_slash(target.remote_updater_dir);
    // Closed by its destructor on each way out of this function, also when open_session stopped
    // halfway.
    SshConnection c;
    if (base::Status opened = open_session(c, target, dir); !opened) {
        // DNS, TCP, host key and SFTP failures are not remembered, so they are tried again in the
        // next run.
        if (c.login_refused) refused_logins().add(target);
        failures.push_back(fmt::format("{} / {}: {}", target.name, all_files, opened.error().message()));
        return;
    }
    for (const auto& [name, body] : documents) {
        if (base::Status written = write_remote_file(c, fmt::format("{}/{}", dir, name), body); !written) {
            // The loop goes on, so one refused file does not hold back the others, and each
            // failure is listed under its own name.
            failures.push_back(fmt::format("{} / {}: {}", target.name, name, written.error().message()));
        }
    }
}

// Uploads every document to every target; one target's failure does not stop the others.
void publish(const settings::LauncherBundle& bundle, const std::vector<FeedDocument>& documents, const std::string& base) {
    std::vector<std::string> failures;
    for (const settings::FeedPublishTarget& target : bundle.feed_publish) {
        // Without a host or a folder there is nowhere to upload, so the target is passed over
        // without a message.
        if (base::text::is_blank(target.ssh_host) || base::text::is_blank(target.remote_updater_dir)) continue;
        publish_to(target, documents, failures);
    }
    // A single failed file on a single target turns the summary into a warning that lists the
    // failures; the success line appears only when there were none.
    if (!failures.empty()) {
        core::log::warn(kSiteFeedsLogTarget,
                  fmt::format("site-feeds sync: публикация на CDN: {}", fmt::join(failures, "; ")));
    } else {
        core::log::info(kSiteFeedsLogTarget, fmt::format("site-feeds sync: CDN обновлён с {}", base));
    }
}

}  // namespace

// Runs to the end on the calling thread, waiting for the network, and returns nothing: the log is
// the only place where the outcome shows.
void sync_site_feeds(const settings::LauncherBundle& bundle, std::string_view update_source) {
    // First because it needs no network: builds without publishing credentials stop here before
    // any request.
    if (!has_publish_targets(bundle)) return;
    std::unique_ptr<core::HttpClient> client;
    try {
        client = std::make_unique<core::HttpClient>();
    } catch (const std::exception&) {
        // Without an HTTP client neither the age nor the feeds can be read, so the sync ends
        // quietly.
        return;
    }
    if (!cdn_needs_update(fetch_cdn_meta(*client, update_source))) return;

    const std::string base = site_feeds::site_base(bundle);
    auto feeds = fetch_site_feeds(*client, bundle, base);
    // Nothing has been uploaded at this point, so giving up leaves the CDN's earlier copies
    // untouched.
    if (!feeds) {
        core::log::warn(kSiteFeedsLogTarget, fmt::format("site-feeds sync: сайт недоступен ({}) — оставляем CDN как есть",
                                                   feeds.error().message()));
        return;
    }
    publish(bundle, feed_documents(*feeds), base);
}

}  // namespace vesnor::feeds_sync
