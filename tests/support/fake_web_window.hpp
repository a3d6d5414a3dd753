#pragma once
// A web window and event loop without a window system, for host tests: it
// records every call, keeps the geometry as plain numbers, answers with
// scripted monitors, and lets the test play the page and the system
// (messages, page loads, close requests).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/web_window.hpp"

namespace vesnor::test {

// Runs posted work and timers on the test's own thread, in virtual time.
class FakeEventLoop : public desktop::EventLoop {
public:
    FakeEventLoop();
    ~FakeEventLoop() override;

    // Drains posted work and fires due timers until quit(); a loop with
    // nothing left to do and no timers ends with -1 instead of hanging.
    int run() override;
    void quit(int exit_code) override;
    desktop::EventLoopProxy proxy() override;
    desktop::TimerId call_after(std::uint32_t delay_ms, std::function<void()> work) override;
    desktop::TimerId call_every(std::uint32_t period_ms, std::function<void()> work) override;
    void cancel_timer(desktop::TimerId id) override;

    // Runs the work posted so far (and what it posts); returns how many ran.
    std::size_t run_pending();
    // Runs the work other threads post, waiting for it in real time, until
    // `done` holds or the deadline passes; answers `done()`.
    bool run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
    // Moves virtual time on, firing due timers in time order (and the work
    // they post).
    void advance(std::uint32_t ms);

    bool has_quit() const { return exit_code_.has_value(); }
    // How many pieces of posted work have run so far.
    std::size_t posted_runs() const { return posted_runs_; }
    std::optional<int> exit_code() const { return exit_code_; }
    std::uint64_t now_ms() const { return now_ms_; }
    std::size_t timer_count() const { return timers_.size(); }

private:
    struct Timer {
        std::uint64_t due_ms;
        std::uint32_t period_ms;  // 0: once
        std::function<void()> work;
    };
    // Set when a post from any thread made the queue non-empty.
    struct Posted {
        std::mutex mutex;
        std::condition_variable changed;
        bool any = false;
    };
    bool fire_next_timer(std::uint64_t until_ms);

    std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
    std::shared_ptr<desktop::EventLoopProxy::Shared> shared_;
    std::map<desktop::TimerId, Timer> timers_;
    desktop::TimerId next_timer_ = 1;
    std::uint64_t now_ms_ = 0;
    std::optional<int> exit_code_;
    std::size_t posted_runs_ = 0;
};

class FakeWebWindow : public desktop::WebWindow {
public:
    // The window starts at the attributes' size times `scale`, at their
    // position or centred on the first monitor, like the system window.
    explicit FakeWebWindow(desktop::WebWindowAttributes attributes = {},
                           std::vector<desktop::MonitorInfo> monitors = {default_monitor()}, double scale = 1.0);

    static desktop::MonitorInfo default_monitor();  // 1920x1080 at 0,0, scale 1, work area without 40 px at the bottom

    // --- the interface
    void set_callbacks(desktop::WebWindowCallbacks callbacks) override;
    void load_html(const std::string& html) override;
    void evaluate_script(const std::string& script) override;
    void show() override;
    void hide() override;
    bool is_visible() const override { return visible_; }
    void set_view_visible(bool visible) override;
    void set_covered(bool covered) override;
    void minimise() override;
    bool is_minimised() const override { return state_.minimised; }
    void set_maximised(bool maximised) override;
    bool is_maximised() const override { return state_.maximised; }
    void begin_move_drag() override;
    void begin_resize_drag(desktop::ResizeEdge edge) override;
    desktop::Point outer_position() const override { return position_; }
    void set_outer_position(desktop::Point position) override;
    desktop::Size outer_size() const override;
    desktop::Size inner_size() const override;
    void set_inner_size(desktop::Size size) override;
    double scale_factor() const override { return scale_; }
    std::vector<desktop::MonitorInfo> monitors() const override { return monitors_; }
    std::optional<desktop::MonitorInfo> current_monitor() const override;
    bool is_composited() const override { return composited_; }

    // --- what the test reads
    const desktop::WebWindowAttributes& attributes() const { return attributes_; }
    // Every call in order, e.g. "show", "minimise", "set_maximised true",
    // "begin_resize_drag 5", "set_outer_position 10,20", "set_inner_size 900x560",
    // "set_view_visible false", "load_html", "evaluate_script".
    const std::vector<std::string>& calls() const { return calls_; }
    const std::vector<std::string>& scripts() const { return scripts_; }
    const std::vector<std::string>& loaded_pages() const { return pages_; }
    bool is_view_visible() const { return view_visible_; }
    // Whether the window shows its cover in place of its page.
    bool is_covered() const { return covered_; }
    void clear_calls() { calls_.clear(); }

    // --- what the test scripts
    void set_monitors(std::vector<desktop::MonitorInfo> monitors) { monitors_ = std::move(monitors); }
    // Forces current_monitor() to one entry of monitors(); nullopt: nearest by overlap.
    void set_current_monitor_index(std::optional<std::size_t> index) { current_index_ = index; }
    void set_scale_factor(double scale) { scale_ = scale; }
    void set_composited(bool composited) { composited_ = composited; }
    // Frame around the inner area (outer size = inner + 2 * border), 0 by default.
    void set_frame_border(std::uint32_t border) { border_ = border; }
    // Leaves the minimised state as the system's restore would.
    void restore();

    // --- the page and the system acting on the host (callbacks run at once)
    void page_posts(const std::string& text);
    void page_load(desktop::PageLoad kind);
    void request_close();
    // Like the system window, passes only absolute http(s) addresses on.
    void request_new_window(const std::string& url);
    // The page's process ended; the view keeps nothing of the page.
    void end_page_process(const std::string& reason = "crashed");

private:
    void record(std::string call) { calls_.push_back(std::move(call)); }
    void report_state();
    void report_size();

    desktop::WebWindowAttributes attributes_;
    desktop::WebWindowCallbacks callbacks_;
    std::vector<desktop::MonitorInfo> monitors_;
    std::optional<std::size_t> current_index_;
    double scale_;
    bool composited_ = true;
    std::uint32_t border_ = 0;
    bool visible_ = false;
    bool view_visible_ = true;
    bool covered_ = false;
    desktop::WindowState state_;
    desktop::Point position_;
    desktop::Size inner_;
    desktop::Point normal_position_;
    desktop::Size normal_inner_;
    std::vector<std::string> calls_, scripts_, pages_;
};

}  // namespace vesnor::test
