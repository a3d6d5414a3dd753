#pragma once
// An HTTP server on 127.0.0.1 inside the test process, with answers set per
// path: any status and headers, byte ranges (206 with Content-Range) or a
// server that ignores them, a delay before the answer, a body that stalls or
// breaks off after N bytes, a body that trickles in slowly, and a record of
// every request with its headers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vesnor::testsupport {

struct HttpReply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // Content-Type defaults to application/octet-stream
    bool honour_range = true;  // "Range: bytes=a-" / "bytes=a-b" on a 200 answer gives 206 and the slice
    std::chrono::milliseconds delay{0};       // before the status line
    std::optional<std::size_t> stall_after{};   // body bytes sent, then nothing more until the server stops
    std::optional<std::size_t> cut_after{};   // body bytes sent, then the connection is closed
    std::size_t chunk_size = 0;               // with chunk_interval: the body in pieces of this size ...
    std::chrono::milliseconds chunk_interval{0};  // ... with this pause before each piece
    bool chunked = false;  // sent with chunked transfer coding, so no Content-Length is announced
    // Above 0: in place of `body`, this many bytes made while they are sent,
    // never held whole (with `chunked`, nothing announces how many).
    std::uint64_t generated_bytes = 0;
    bool hold = false;  // the answer waits until let_go() picks it (or the server stops)
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (ASCII case-insensitive).
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

// Puts a reply's headers on `res` and gives back its Content-Type apart
// (application/octet-stream when it names none): httplib takes that one with the body.
std::string set_reply_headers(const HeaderList& headers, httplib::Response& res);

// A plain answer with `body`.
inline HttpReply body_reply(std::string body, int status = 200) { return HttpReply{status, std::move(body)}; }

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int remote_port = -1;  // the client's side of the connection
    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// What loopback sockets may still hold once a client stops reading: the
// kernel grows a receive buffer up to tcp_rmem's maximum (32 MiB on Debian)
// when the machine is loaded and the reader is slow.
inline constexpr std::uint64_t kLoopbackSocketSlack = 64ull << 20;

class HttpTestServer {
public:
    // Listens on 127.0.0.1 at `port`, or at a free port when 0.
    explicit HttpTestServer(int port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;              // "http://127.0.0.1:{port}"
    std::string url(std::string_view path) const;  // base_url() + path

    // Every request for `path` gets `reply`. Unknown paths get 404.
    void serve(std::string path, HttpReply reply);
    // The n-th request for `path` gets the n-th reply; the last one repeats.
    void serve_sequence(std::string path, std::vector<HttpReply> replies);

    std::size_t request_count(std::string_view path) const;
    // Waits until `count` requests for `path` have arrived; false when `timeout` passed first.
    bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<RecordedRequest> requests(std::string_view path) const;

    // Bytes of generated bodies handed to the connections of `path` so far:
    // what its clients read, plus what the sockets still buffer (up to
    // kLoopbackSocketSlack).
    std::uint64_t generated_bytes_sent(std::string_view path) const;

    // Waits until `count` answers have been held in all; false when `timeout` passed first.
    bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;
    // The `count` longest-held answers still waiting go on, answering with
    // `status` and no body in place of their own when it is given.
    void let_go(std::size_t count, std::optional<int> status = std::nullopt);

    // Stops listening and ends every answer in progress (stalled and held ones too).
    void stop();

    // A loopback port on which nothing listens (a connection there is refused).
    static int unused_port();
    // "http://127.0.0.1:<unused_port()>".
    static std::string refused_base();

private:
    struct Route {
        std::vector<HttpReply> replies;
        std::size_t served = 0;
    };
    struct HeldAnswer {
        bool go = false;
        std::optional<int> status;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    // Requests for `path` recorded so far; the caller holds `mutex_`.
    std::size_t count_requests(std::string_view path) const;
    // Waits `d` or until the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds d);
    // Holds an answer until let_go() picks it; false when the server stopped first.
    bool hold(HttpReply& reply);
    // Answers with the reply's generated body, counting what goes out for `path`.
    void provide_generated(const std::string& path, const HttpReply& reply, const std::string& content_type,
                           httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    mutable std::condition_variable request_cv_;
    bool stopping_ = false;
    std::map<std::string, Route, std::less<>> routes_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::uint64_t, std::less<>> generated_sent_;
    std::deque<std::shared_ptr<HeldAnswer>> held_;
    std::size_t held_total_ = 0;
};

}  // namespace vesnor::testsupport
