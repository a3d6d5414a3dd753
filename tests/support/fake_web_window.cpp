/*
 * Stands in for the event loop and the web window with plain state and a virtual clock. Work
 * posted through a proxy queues in shared_ and runs on the thread that drives the loop, while
 * timers fire as the clock is moved on, each followed by a drain of that queue. The window logs
 * the host's commands, stores the new geometry or flags and then runs the host's callbacks at
 * once, so a callback reads the new values. A callback that is not set is skipped, so
 * set_callbacks comes before the events a test wants seen.
 */
#include "support/fake_web_window.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/event_loop_queue.hpp"
#include "desktop/open_uri.hpp"

namespace vesnor::test {

using desktop::MonitorInfo;
using desktop::Point;
using desktop::Size;

// ---------------------------------------------------------------- loop

FakeEventLoop::FakeEventLoop() : shared_(std::make_shared<desktop::EventLoopProxy::Shared>()) {
    // Proxies may outlive the loop, so the wake-up holds the flag, not the loop.
    shared_->wake = [posted = posted_] {
        {
            std::lock_guard lock(posted->mutex);
            posted->any = true;
        }
        posted->changed.notify_all();
    };
}

FakeEventLoop::~FakeEventLoop() { shared_->close(); }

// Alternates between draining the queue and jumping the clock to the earliest timer, so no real
// time is waited for: at 100 ms with timers due at 150 and 400, it advances by 50. A periodic
// timer keeps it going until something quits or cancels.
int FakeEventLoop::run() {
    while (!exit_code_) {
        if (run_pending() > 0) continue;
        if (timers_.empty()) return -1;
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const auto& a, const auto& b) { return a.second.due_ms < b.second.due_ms; });
        advance(static_cast<std::uint32_t>(next->second.due_ms - now_ms_));
    }
    return *exit_code_;
}

void FakeEventLoop::quit(int exit_code) {
    if (exit_code_) return;
    exit_code_ = exit_code;
    shared_->close();
    timers_.clear();
}

desktop::EventLoopProxy FakeEventLoop::proxy() { return desktop::EventLoopProxy(shared_); }

desktop::TimerId FakeEventLoop::call_after(std::uint32_t delay_ms, std::function<void()> work) {
    desktop::TimerId id = next_timer_++;
    if (!exit_code_) timers_[id] = Timer{now_ms_ + delay_ms, 0, std::move(work)};
    return id;
}

desktop::TimerId FakeEventLoop::call_every(std::uint32_t period_ms, std::function<void()> work) {
    desktop::TimerId id = next_timer_++;
    // Timer reads a period of 0 as once, and a repeat of 0 ms would never move the clock on.
    period_ms = std::max<std::uint32_t>(period_ms, 1);
    if (!exit_code_) timers_[id] = Timer{now_ms_ + period_ms, period_ms, std::move(work)};
    return id;
}

void FakeEventLoop::cancel_timer(desktop::TimerId id) { timers_.erase(id); }

std::size_t FakeEventLoop::run_pending() {
    std::size_t count = 0;
    while (auto work = shared_->take()) {
        (*work)();
        ++count;
        ++posted_runs_;
    }
    return count;
}

bool FakeEventLoop::run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    run_pending();
    while (!done()) {
        std::unique_lock lock(posted_->mutex);
        if (!posted_->changed.wait_until(lock, until, [this] { return posted_->any; })) return done();
        // Cleared before the drain: the other way round, a post arriving just after the drain
        // would lose its mark and its work would wait.
        posted_->any = false;
        // A post locks the same mutex in its wake-up, so work that posts from this thread would
        // deadlock if it were still held.
        lock.unlock();
        run_pending();
    }
    return true;
}

// Picks the earliest timer due by until_ms, inclusive; on equal times the strict comparison keeps
// the lower id, the one set first.
bool FakeEventLoop::fire_next_timer(std::uint64_t until_ms) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due_ms <= until_ms && (next == timers_.end() || it->second.due_ms < next->second.due_ms))
            next = it;
    if (next == timers_.end()) return false;
    now_ms_ = next->second.due_ms;
    // A copy, because the work may cancel its own timer or quit the loop, which destroys the
    // stored function while it runs.
    std::function<void()> work = next->second.work;
    // Erased or rescheduled before the work runs, so a cancel from inside the work ends a periodic
    // timer for good.
    if (next->second.period_ms == 0)
        timers_.erase(next);
    else
        next->second.due_ms += next->second.period_ms;
    work();
    run_pending();
    return true;
}

// Timers set by the work fire in the same call if they fall due in time. A 20 ms period set at 0
// fires at 20 and 40 in advance(50), and the clock then reads 50 with the next firing at 60.
void FakeEventLoop::advance(std::uint32_t ms) {
    std::uint64_t until = now_ms_ + ms;
    while (!exit_code_ && fire_next_timer(until)) {
    }
    now_ms_ = until;
    run_pending();
}

// ---------------------------------------------------------------- window

namespace {

std::uint32_t scaled(std::uint32_t logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
}

// 64 bits keep the mix of signed origins and unsigned sizes from wrapping. For a monitor spanning
// 0 to 1920 and a window at 1800 with width 400, w is 1920 - 1800 = 120.
std::int64_t overlap_area(const desktop::Rect& a, Point p, Size s) {
    std::int64_t w = std::min<std::int64_t>(a.right(), std::int64_t{p.x} + s.width) - std::max(a.x, p.x);
    std::int64_t h = std::min<std::int64_t>(a.bottom(), std::int64_t{p.y} + s.height) - std::max(a.y, p.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

MonitorInfo FakeWebWindow::default_monitor() {
    return MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
}

FakeWebWindow::FakeWebWindow(desktop::WebWindowAttributes attributes, std::vector<MonitorInfo> monitors, double scale)
    : attributes_(std::move(attributes)), monitors_(std::move(monitors)), scale_(scale) {
    covered_ = !attributes_.cover_picture.empty();
    // Set before the position, because centring reads the size through outer_size().
    inner_ = {scaled(attributes_.inner_size_logical.width, scale_),
              scaled(attributes_.inner_size_logical.height, scale_)};
    if (attributes_.position) {
        position_ = *attributes_.position;
    } else if (!monitors_.empty()) {
        const auto& m = monitors_.front().bounds;
        Size outer = outer_size();
        // Signed, so a window larger than the monitor gets a negative offset instead of a wrapped
        // one; 1000x600 on 1920x1080 lands at 460,240.
        position_ = {m.x + (static_cast<std::int32_t>(m.width) - static_cast<std::int32_t>(outer.width)) / 2,
                     m.y + (static_cast<std::int32_t>(m.height) - static_cast<std::int32_t>(outer.height)) / 2};
    }
}

void FakeWebWindow::set_callbacks(desktop::WebWindowCallbacks callbacks) { callbacks_ = std::move(callbacks); }

void FakeWebWindow::load_html(const std::string& html) {
    record("load_html");
    pages_.push_back(html);
}

void FakeWebWindow::evaluate_script(const std::string& script) {
    record("evaluate_script");
    scripts_.push_back(script);
}

void FakeWebWindow::show() {
    record("show");
    visible_ = true;
}

void FakeWebWindow::hide() {
    record("hide");
    visible_ = false;
}

void FakeWebWindow::set_view_visible(bool visible) {
    record(visible ? "set_view_visible true" : "set_view_visible false");
    view_visible_ = visible;
}

void FakeWebWindow::set_covered(bool covered) {
    record(covered ? "set_covered true" : "set_covered false");
    // Without a cover picture there is nothing to show, so the call is logged but the flag stays
    // false.
    covered_ = covered && !attributes_.cover_picture.empty();
}

void FakeWebWindow::minimise() {
    record("minimise");
    if (state_.minimised) return;
    state_.minimised = true;
    report_state();
}

// Not logged, being the system's act and not the host's; the maximised flag stays as it was.
void FakeWebWindow::restore() {
    if (!state_.minimised) return;
    state_.minimised = false;
    report_state();
}

void FakeWebWindow::set_maximised(bool maximised) {
    record(maximised ? "set_maximised true" : "set_maximised false");
    if (state_.maximised == maximised) return;
    if (maximised) {
        normal_position_ = position_;
        normal_inner_ = inner_;
        // Asked before position_ and inner_ change, since it judges by overlap with them. Without
        // monitors the geometry stays, yet the state still flips and both callbacks run.
        if (auto m = current_monitor()) {
            position_ = {m->work_area.x, m->work_area.y};
            inner_ = {m->work_area.width, m->work_area.height};
        }
    } else {
        position_ = normal_position_;
        inner_ = normal_inner_;
    }
    state_.maximised = maximised;
    report_state();
    report_size();
}

void FakeWebWindow::begin_move_drag() { record("begin_move_drag"); }

void FakeWebWindow::begin_resize_drag(desktop::ResizeEdge edge) {
    record("begin_resize_drag " + std::to_string(static_cast<int>(edge)));
}

void FakeWebWindow::set_outer_position(Point position) {
    record("set_outer_position " + std::to_string(position.x) + "," + std::to_string(position.y));
    position_ = position;
}

Size FakeWebWindow::outer_size() const { return {inner_.width + 2 * border_, inner_.height + 2 * border_}; }

Size FakeWebWindow::inner_size() const { return inner_; }

void FakeWebWindow::set_inner_size(Size size) {
    record("set_inner_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    if (size.width == inner_.width && size.height == inner_.height) return;
    inner_ = size;
    report_size();
}

std::optional<MonitorInfo> FakeWebWindow::current_monitor() const {
    if (monitors_.empty()) return std::nullopt;
    if (current_index_ && *current_index_ < monitors_.size()) return monitors_[*current_index_];
    std::size_t best = 0;
    // Starting below zero lets the first monitor win when the window overlaps none; equal areas
    // keep the earlier one.
    std::int64_t best_area = -1;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        std::int64_t area = overlap_area(monitors_[i].bounds, position_, outer_size());
        if (area > best_area) best = i, best_area = area;
    }
    return monitors_[best];
}

void FakeWebWindow::page_posts(const std::string& text) {
    if (callbacks_.on_message) callbacks_.on_message(text);
}

void FakeWebWindow::page_load(desktop::PageLoad kind) {
    if (callbacks_.on_page_load) callbacks_.on_page_load(kind);
}

void FakeWebWindow::request_close() {
    if (callbacks_.on_close_requested) callbacks_.on_close_requested();
}

void FakeWebWindow::request_new_window(const std::string& url) {
    // The same filter as the system window: only absolute http(s) addresses reach the host.
    if (callbacks_.on_new_window_request && desktop::is_web_address(url)) callbacks_.on_new_window_request(url);
}

void FakeWebWindow::end_page_process(const std::string& reason) {
    if (callbacks_.on_page_process_ended) callbacks_.on_page_process_ended(reason);
}

void FakeWebWindow::report_state() {
    if (callbacks_.on_state_changed) callbacks_.on_state_changed(state_);
}

void FakeWebWindow::report_size() {
    if (callbacks_.on_resized) callbacks_.on_resized(inner_);
}

}  // namespace vesnor::test
