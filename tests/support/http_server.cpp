#include "support/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "support/silent_listener.hpp"

namespace vesnor::testsupport {

namespace {

constexpr std::size_t kGeneratedPiece = 64 * 1024;  // a generated body goes out in pieces of this size

// "bytes=a-" or "bytes=a-b" within `size`; nullopt for anything else.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(std::string_view value, std::size_t size) {
    // With a size of 1000, "bytes=100-" gives 100 to 999 and "bytes=0-4999" is cut to 0 to 999. A
    // suffix form such as "bytes=-500" has no first number and gives nullopt.
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return std::nullopt;
    std::size_t first = 0;
    std::size_t last = size == 0 ? 0 : size - 1;
    auto a = value.substr(0, dash);
    auto b = value.substr(dash + 1);
    if (std::from_chars(a.data(), a.data() + a.size(), first).ec != std::errc()) return std::nullopt;
    if (!b.empty() && std::from_chars(b.data(), b.data() + b.size(), last).ec != std::errc()) return std::nullopt;
    last = std::min(last, size == 0 ? 0 : size - 1);
    return std::make_pair(first, last);
}

// The server's workers: one more whenever a connection would otherwise wait for one. A stalled
// or held answer keeps its worker until the server stops (httplib shows an answer nothing of its
// connection, so it cannot tell that the client went away): with httplib's fixed pool of eight,
// the ninth connection after eight stalled ones was accepted and never read.
class GrowingWorkers final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        // jobs_ already holds the new job, and a worker that was notified but has not woken still
        // counts as idle with its job queued. With one idle worker, a first job compares 1 with 1
        // and wakes it; a second job before it wakes compares 2 with 1 and starts a thread.
        if (jobs_.size() > idle_) {
            threads_.emplace_back([this] { work(); });
        } else {
            wake_.notify_one();
        }
    }

    // Lets the connections already taken in finish, then ends every worker.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // The lock is released first, since each worker needs it to wake and leave before it can
        // be joined.
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Tests the queue and not stopping_, so jobs left at shutdown are still run.
            if (jobs_.empty()) return;
            std::function<void()> fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;  // only the enqueuing thread adds, only shutdown() joins
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers) {
        if (base::text::equals_ignore_ascii_case(k, name)) return v;
    }
    return std::nullopt;
}

std::string set_reply_headers(const HeaderList& headers, httplib::Response& res) {
    std::string content_type = "application/octet-stream";
    for (const auto& [k, v] : headers) {
        if (base::text::equals_ignore_ascii_case(k, "Content-Type")) {
            content_type = v;
        } else {
            res.set_header(k, v);
        }
    }
    return content_type;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return header_value(headers, name); }

HttpTestServer::HttpTestServer(int port) : server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new GrowingWorkers(); };
    server_->set_keep_alive_timeout(1);
    // Ranges are answered here, so that a route can also ignore them.
    server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // httplib has parsed the Range header into ranges and would cut the body itself; the
        // header stays and handle() reads it.
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    if (port == 0) {
        // Bound before the thread starts, so port_ is known when the constructor returns and a
        // failure throws with no thread to join.
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("test HTTP server: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

HttpTestServer::~HttpTestServer() { stop(); }

// The flag comes before server_->stop(): the listening thread ends only after the workers are
// joined, and a stalled or held worker would otherwise keep that join waiting. A second call finds
// no joinable thread and stops nothing again.
void HttpTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string HttpTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpTestServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpTestServer::serve(std::string path, HttpReply reply) { serve_sequence(std::move(path), {std::move(reply)}); }

void HttpTestServer::serve_sequence(std::string path, std::vector<HttpReply> replies) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier route for the path and starts again at its first reply; the list needs
    // at least one.
    routes_[std::move(path)] = Route{std::move(replies), 0};
}

std::size_t HttpTestServer::request_count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return count_requests(path);
}

bool HttpTestServer::wait_for_requests(std::string_view path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return request_cv_.wait_for(lock, timeout, [&] { return count_requests(path) >= count; });
}

// The caller holds mutex_; locking it here again would deadlock.
std::size_t HttpTestServer::count_requests(std::string_view path) const {
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

std::vector<RecordedRequest> HttpTestServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

int HttpTestServer::unused_port() { return SilentListener::unused_port(); }

std::string HttpTestServer::refused_base() { return "http://127.0.0.1:" + std::to_string(unused_port()); }

bool HttpTestServer::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // False means the server is stopping. A let_go also notifies stop_cv_, but the predicate sends
    // the wait back to sleep.
    return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

std::uint64_t HttpTestServer::generated_bytes_sent(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto found = generated_sent_.find(path);
    return found == generated_sent_.end() ? 0 : found->second;
}

bool HttpTestServer::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // held_total_ does not go down on release, so answers already let go count too.
    return request_cv_.wait_for(lock, timeout, [&] { return held_total_ >= count; });
}

void HttpTestServer::let_go(std::size_t count, std::optional<int> status) {
    {
        std::lock_guard lock(mutex_);
        // Oldest first; a count beyond the held answers is dropped, so let_go(3) with two held
        // does not release a later third.
        for (; count > 0 && !held_.empty(); --count) {
            held_.front()->go = true;
            held_.front()->status = status;
            held_.pop_front();
        }
    }
    stop_cv_.notify_all();
}

bool HttpTestServer::hold(HttpReply& reply) {
    auto answer = std::make_shared<HeldAnswer>();
    {
        std::unique_lock lock(mutex_);
        // Queued and counted before the notification, so a test woken by wait_for_held finds the
        // answer for let_go. The pointer is shared because let_go drops its own from the queue
        // while this worker still reads go and status.
        held_.push_back(answer);
        ++held_total_;
        request_cv_.notify_all();
        stop_cv_.wait(lock, [&] { return stopping_ || answer->go; });
        if (!answer->go) return false;
    }
    // generated_bytes is zeroed too, or handle() would still send the generated body under the new
    // status.
    if (answer->status) {
        reply.status = *answer->status;
        reply.body.clear();
        reply.generated_bytes = 0;
    }
    return true;
}

void HttpTestServer::provide_generated(const std::string& path, const HttpReply& reply,
                                       const std::string& content_type, httplib::Response& res) {
    const std::uint64_t size = reply.generated_bytes;
    auto write = [this, path, size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) return false;
        static const std::string piece(kGeneratedPiece, 'x');
        // The last piece is shorter: a size of 100000 goes out as 65536 and 34464.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kGeneratedPiece, size - offset));
        {
            std::lock_guard lock(mutex_);
            generated_sent_[path] += n;
        }
        return sink.write(piece.data(), n);
    };
    if (reply.chunked) {
        res.set_chunked_content_provider(content_type, [write, size](std::size_t offset, httplib::DataSink& sink) {
            // A chunked body announces no length, so its end has to be told through done().
            if (offset < size) return write(offset, sink);
            sink.done();
            return true;
        });
    } else {
        res.set_content_provider(static_cast<std::size_t>(size), content_type,
                                 [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return write(offset, sink);
                                 });
    }
}

void HttpTestServer::handle(const httplib::Request& req, httplib::Response& res) {
    HttpReply reply;
    {
        // One lock covers recording and picking, so parallel requests for a path get successive
        // replies.
        std::lock_guard lock(mutex_);
        RecordedRequest rec{req.method, req.path, {}, req.remote_port};
        for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
        requests_.push_back(std::move(rec));
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
            reply.status = 404;
            reply.body = "not found";
        } else {
            Route& route = it->second;
            // The last reply repeats: with three replies, the sixth request has served at 5 and
            // gets min(5, 2) = 2.
            reply = route.replies.at(std::min(route.served, route.replies.size() - 1));
            ++route.served;
        }
    }
    // Before the delay and the hold, so a test can see a request that is still unanswered.
    request_cv_.notify_all();
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.hold && !hold(reply)) return;

    const std::string content_type = set_reply_headers(reply.headers, res);
    res.status = reply.status;
    if (reply.generated_bytes > 0) return provide_generated(req.path, reply, content_type, res);
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (reply.honour_range && reply.status == 200 && req.has_header("Range")) {
        auto range = parse_range(req.get_header_value("Range"), body->size());
        // For a body of 10 bytes, "bytes=4-" gives 4 to 9, the header "bytes 4-9/10" and a slice
        // of 6 bytes; a first of 10 or more gets 416.
        if (!range || range->first >= body->size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            body->clear();
        } else {
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->second) + "/" + std::to_string(body->size()));
            *body = body->substr(range->first, range->second - range->first + 1);
        }
    }

    // Taken first, so a chunked reply ignores stall_after, cut_after and the chunk settings.
    if (reply.chunked) {
        res.set_chunked_content_provider(content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
            sink.done();
            return true;
        });
        return;
    }
    const bool plain = !reply.stall_after && !reply.cut_after && reply.chunk_interval.count() == 0;
    if (plain) {
        res.set_content(*body, content_type);
        return;
    }
    // stall_after wins over cut_after. The full size is still announced, so with 1000 bytes and a
    // limit of 300 the client is left short of 700.
    const std::size_t limit = std::min(body->size(), reply.stall_after.value_or(reply.cut_after.value_or(body->size())));
    const std::size_t piece = reply.chunk_size > 0 ? reply.chunk_size : body->size();
    res.set_content_provider(
        body->size(), content_type,
        [this, body, limit, piece, reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < limit) {
                if (reply.chunk_interval.count() > 0 && !pause(reply.chunk_interval)) return false;
                // With a limit of 300 and pieces of 128 the writes are 128, 128 and 44.
                std::size_t n = std::min(piece, limit - offset);
                return sink.write(body->data() + offset, n);
            }
            if (reply.stall_after) pause(std::chrono::hours(1));  // until the server stops
            return false;  // closes the connection with the body incomplete
        });
}

}  // namespace vesnor::testsupport
