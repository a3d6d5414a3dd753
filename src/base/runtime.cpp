/*
 * Supplies the non-template half of the runtime: abort propagation, clocks, the wake-up signal and
 * the worker pool. A thread-local pointer to the current abort token ties them together, since
 * sleeps and signal waits look the token up themselves instead of taking it as an argument. An
 * abort sets one flag and then walks down the token tree calling wakers, while a waiter finds out
 * by walking up the parents. Wakers run under their token's mutex and then take the waiter's
 * mutex, so a waiter must not hold its own mutex while it adds or drops a watch.
 */
#include "base/runtime.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace vesnor::base::rt {

namespace detail {

// Links run both ways: a child owns its parent, while the parent only observes its children. That
// avoids an ownership cycle and keeps every ancestor's flag readable for as long as a descendant
// exists.
struct AbortState {
    std::atomic<bool> aborted{false};
    std::shared_ptr<AbortState> parent;
    std::mutex mutex;  // guards everything below
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers;
    // Descendants reached by an abort; expired ones are dropped now and then.
    std::vector<std::weak_ptr<AbortState>> children;
    std::size_t prune_at = 16;

    void add_child(const std::shared_ptr<AbortState>& child) {
        std::lock_guard lock(mutex);
        if (children.size() >= prune_at) {
            // An expired child has no live descendants, because each of them would have kept it
            // alive through `parent`, so dropping the entry loses no one.
            std::erase_if(children, [](const auto& c) { return c.expired(); });
            // Doubling the surviving count keeps the sweeps rare: if 12 of 16 entries survive, the
            // next sweep comes at 24; if 3 survive, the limit stays at 16.
            prune_at = std::max<std::size_t>(16, children.size() * 2);
        }
        children.push_back(child);
    }

    // Calls this token's wakers, then those of every descendant, one lock at a time.
    void wake_all() {
        std::vector<std::shared_ptr<AbortState>> live;
        {
            std::lock_guard lock(mutex);
            // Called with the mutex held, so ~Watch blocks until a running waker is finished and
            // the waiter's stack objects it refers to stay valid.
            for (auto& [id, wake] : wakers) wake();
            live.reserve(children.size());
            for (const auto& c : children) {
                // The strong reference keeps the child alive for the walk below, which runs after
                // this lock is released.
                if (auto child = c.lock()) live.push_back(std::move(child));
            }
        }
        for (const auto& child : live) child->wake_all();
    }
};

}  // namespace detail

namespace {
// Plain pointers: on Windows a thread_local object is destroyed after its
// thread's storage is freed, so none here has a destructor.
thread_local const AbortToken* t_current_token = nullptr;
thread_local Runtime* t_current_runtime = nullptr;
}  // namespace

// ---------------------------------------------------------------- abort

AbortToken AbortToken::make() { return AbortToken(std::make_shared<detail::AbortState>()); }

AbortToken AbortToken::child() const {
    auto s = std::make_shared<detail::AbortState>();
    s->parent = state_;
    // An empty token has nothing to register with; the child then becomes the root of its own
    // tree.
    if (state_) state_->add_child(s);
    return AbortToken(std::move(s));
}

void AbortToken::abort() const {
    // The exchange lets only the first abort of this token do the walk. Descendants' own flags
    // stay unset; they see the abort through their parent chain.
    if (!state_ || state_->aborted.exchange(true)) return;
    // The flag is set first: a wait registering after the walk passed it sees the flag.
    state_->wake_all();
}

bool AbortToken::is_aborted() const {
    for (const detail::AbortState* s = state_.get(); s != nullptr; s = s->parent.get()) {
        if (s->aborted.load()) return true;
    }
    return false;
}

// Registered with this token alone: an abort reaches the wakers of every
// descendant token itself, so a wait takes one lock, not one per ancestor.
AbortToken::Watch AbortToken::watch(std::function<void()> wake) const {
    Watch w;
    if (!state_) return w;
    std::lock_guard lock(state_->mutex);
    // std::function objects can't be compared, so the id is what ~Watch finds the entry by.
    const std::uint64_t id = state_->next_id++;
    state_->wakers.emplace_back(id, std::move(wake));
    w.entries_.emplace_back(state_, id);
    return w;
}

AbortToken::Watch::~Watch() {
    for (auto& [state, id] : entries_) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->wakers, [id = id](const auto& entry) { return entry.first == id; });
    }
}

AbortToken current_abort_token() { return t_current_token != nullptr ? *t_current_token : AbortToken{}; }

AbortScope::AbortScope(AbortToken token) : token_(std::move(token)), previous_(t_current_token) {
    // Points into this object, so scopes on a thread must end in the reverse order of their
    // creation, each restoring the one before.
    t_current_token = &token_;
}

AbortScope::~AbortScope() { t_current_token = previous_; }

// ---------------------------------------------------------------- clocks

namespace {

class RealClock final : public Clock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock lock(mutex);
        auto deadline = std::chrono::steady_clock::now() + duration;
        // Nothing notifies this local condition variable except the abort watch, and the predicate
        // is never true, so the wait ends at the deadline or by AbortedError. A zero or negative
        // duration returns at once unless the job is already aborted.
        wait_abortable(lock, cv, deadline, [] { return false; });
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

ManualClock::ManualClock(WallTime wall_start) : steady_(std::chrono::hours(1)), wall_(wall_start) {}

SteadyTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
    current_abort_token().throw_if_aborted();
    std::function<void(std::size_t)> hook;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        steady_ += duration;
        // The cast truncates when the wall clock is coarser than a nanosecond, so the two clocks
        // may advance by slightly different amounts.
        wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
        index = sleeps_.size();
        sleeps_.push_back(duration);
        hook = hook_;
    }
    // Runs on a copy and without the mutex, so the hook may itself call this clock, for example to
    // advance it or to install another hook.
    if (hook) hook(index);
}

// Moves time without recording a sleep or calling the hook.
void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void ManualClock::on_sleep(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// ---------------------------------------------------------------- wake-up signal

void WakeSignal::notify_waiters() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag and leaving the list happen together under the mutex; wait_impl relies
        // on a waiter being listed exactly while it is not woken.
        for (Waiter* w : waiters_) w->woken = true;
        waiters_.clear();
    }
    cv_.notify_all();
}

void WakeSignal::notify_one() {
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            // A pending wake-up exists only while no one is listed, since the next wait takes it
            // instead of joining the list.
            permit_ = true;
            return;
        }
        waiters_.front()->woken = true;
        waiters_.pop_front();
    }
    // All waiters share one condition variable, so notifying a single thread could reach one whose
    // flag is unset and leave the chosen waiter asleep.
    cv_.notify_all();
}

void WakeSignal::wait() { wait_impl(std::nullopt); }

bool WakeSignal::wait_until(SteadyTime deadline) { return wait_impl(deadline); }

std::size_t WakeSignal::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

bool WakeSignal::wait_impl(std::optional<SteadyTime> deadline) {
    AbortToken token = current_abort_token();
    token.throw_if_aborted();
    Waiter me;
    {
        std::lock_guard lock(mutex_);
        if (permit_) {
            permit_ = false;
            return true;
        }
        // Listed before the watch is set up, so a notify arriving between the two locked sections
        // is kept in `me.woken` and the wait below returns at once.
        waiters_.push_back(&me);
    }
    bool woken = false;
    {
        // Declared before the lock, so it is dropped after the lock is released.
        auto watch = token.watch([this] {
            std::lock_guard guard(mutex_);
            cv_.notify_all();
        });
        std::unique_lock lock(mutex_);
        auto stop = [&] { return me.woken || token.is_aborted(); };
        if (deadline) {
            cv_.wait_until(lock, *deadline, stop);
        } else {
            cv_.wait(lock, stop);
        }
        woken = me.woken;
        // `me` lives on this stack, so it must be off the list before returning after a timeout or
        // an abort.
        if (!woken) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
    }
    // A wake-up that was already delivered wins over an abort, so it is reported instead of being
    // lost; the next wait then throws.
    if (!woken && token.is_aborted()) throw AbortedError{};
    return woken;
}

// ---------------------------------------------------------------- runtime

Runtime::Runtime(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

Runtime::~Runtime() {
    root_.abort();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out so the joins run without the mutex, which the workers need in order to finish.
        // No thread is added later, because submit checks `stopping_` under the same mutex.
        threads.swap(threads_);
    }
    cv_.notify_all();
    // Queued jobs still run their task boundary: they see the abort and end as cancelled.
    for (auto& t : threads) t.join();
}

Runtime* Runtime::current() { return t_current_runtime; }

void Runtime::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            // `idle_` still counts threads that were notified but have not yet woken, so it is
            // compared with the queue length, not with zero. With one idle thread, a first queued
            // job starts no thread, but a second one queued before that thread wakes does.
            if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
            cv_.notify_one();
            return;
        }
    }
    job();  // after shutdown began: the job's token is aborted, so this only marks it cancelled
}

void Runtime::worker() {
    t_current_runtime = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        // Reached with an empty queue only when stopping, so jobs still queued are run before the
        // thread ends.
        if (queue_.empty()) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // drop captured state outside the lock
        lock.lock();
    }
}

}  // namespace vesnor::base::rt
