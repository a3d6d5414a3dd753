#pragma once
// The launcher's task runtime: jobs run on the threads of a growing pool, and
// every wait inside a job (sleep, channel receive, task join, signal wait, HTTP
// transfer) observes the job's abort token. An aborted job unwinds from its
// current wait with AbortedError, which the task boundary turns into a
// cancelled task, so no thread stays blocked after an abort.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vesnor::base::rt {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Thrown by a wait when the job it runs in is aborted; caught at the task boundary.
class AbortedError : public std::exception {
public:
    const char* what() const noexcept override { return "task aborted"; }
};

// The text of a task that ended by an abort instead of returning.
inline constexpr const char* kTaskCancelledText = "task was cancelled";

namespace detail {
struct AbortState;
}

// A shared abort request. A child token counts as aborted when it or any of
// its ancestors is. A default-constructed token is never aborted.
class AbortToken {
public:
    AbortToken() = default;
    static AbortToken make();

    AbortToken child() const;
    void abort() const;
    bool is_aborted() const;
    void throw_if_aborted() const {
        if (is_aborted()) throw AbortedError{};
    }
    bool valid() const { return state_ != nullptr; }

    // While alive, calls `wake` (once) when the token or an ancestor is aborted,
    // so a blocked wait can look at the token again. `wake` must not block long.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept : entries_(std::move(other.entries_)) {}
        Watch& operator=(Watch&&) = delete;
        ~Watch();

    private:
        friend class AbortToken;
        std::vector<std::pair<std::shared_ptr<detail::AbortState>, std::uint64_t>> entries_;
    };
    [[nodiscard]] Watch watch(std::function<void()> wake) const;

private:
    explicit AbortToken(std::shared_ptr<detail::AbortState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::AbortState> state_;
};

// The abort token of the job running on this thread; an empty token outside jobs.
AbortToken current_abort_token();

// Makes `token` the current one of this thread until the scope ends.
class AbortScope {
public:
    explicit AbortScope(AbortToken token);
    ~AbortScope();
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

private:
    AbortToken token_;
    const AbortToken* previous_;
};

namespace detail {
// One sleep on `cv` with the abort watch set; `lock` is held on entry and on return.
template <class Stop>
void wait_once_watched(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::optional<SteadyTime> deadline, const AbortToken& token, Stop stop) {
    std::mutex* mutex = lock.mutex();
    lock.unlock();
    {
        auto watch = token.watch([mutex, &cv] {
            std::lock_guard guard(*mutex);
            cv.notify_all();
        });
        lock.lock();
        if (deadline) {
            cv.wait_until(lock, *deadline, stop);
        } else {
            cv.wait(lock, stop);
        }
        lock.unlock();
    }
    lock.lock();
}
}  // namespace detail

// Waits on `cv` until `ready()` holds, the deadline passes or the current job
// is aborted (AbortedError, also when it was aborted before the wait). `lock`
// holds the mutex of `cv` on entry and on return; it is released while the
// abort watch is set up and dropped, so an abort (which takes the watch's lock
// first, then `cv`'s mutex) can never deadlock with the waiter. Because of that
// release another thread may take what woke this one: the wait then goes on,
// so false means only that the deadline passed with `ready()` still false.
template <class Ready>
bool wait_abortable(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<SteadyTime> deadline,
                    Ready ready) {
    AbortToken token = current_abort_token();
    for (;;) {
        if (token.is_aborted()) throw AbortedError{};
        if (ready()) return true;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
        detail::wait_once_watched(lock, cv, deadline, token, [&] { return ready() || token.is_aborted(); });
    }
}

// A cancel request shared by the controller and its job: set by the user's
// Cancel and by Exit, read by every step of the job. Copies share one flag.
class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void set() const { flag_->store(true); }
    void clear() const { flag_->store(false); }
    bool is_set() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// ---------------------------------------------------------------- clocks

// Time and sleeping, injectable so that back-off waits run in virtual time in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    virtual WallTime wall_now() const = 0;
    // Waits `duration`; throws AbortedError when the current job is aborted meanwhile.
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The system clocks; sleeping really waits.
Clock& real_clock();

// Sleeps on the real clock, observing the current job's abort.
inline void sleep_for(std::chrono::nanoseconds duration) { real_clock().sleep_for(duration); }

// Virtual time: a sleep returns at once, advancing both clocks by its length,
// and is recorded. Still observes the current job's abort.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));

    SteadyTime now() const override;
    WallTime wall_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;

    void advance(std::chrono::nanoseconds duration);
    void set_wall(WallTime wall);
    std::vector<std::chrono::nanoseconds> sleeps() const;
    // Called after each sleep has advanced the clocks, with the sleep's index (0-based).
    void on_sleep(std::function<void(std::size_t index)> hook);

private:
    mutable std::mutex mutex_;
    SteadyTime steady_;
    WallTime wall_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(std::size_t)> hook_;
};

// ---------------------------------------------------------------- channels

enum class RecvStatus { Received, Empty, Closed };

// The outcome of a non-blocking or timed receive: a value, nothing yet
// (Empty: nothing queued, or the wait timed out), or Closed (every sender gone
// and nothing queued).
template <class T>
struct RecvResult {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;
    explicit operator bool() const { return status == RecvStatus::Received; }
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// How a value sent relates to one still queued, for a receiver that only
// keeps the latest of some kinds: it takes the queued one's place, it may pass
// it (each stands for something else), or neither, which ends the search.
enum class Supersedes { Replaces, Passes, No };
template <class T>
using SupersedeRule = Supersedes (*)(const T& queued, const T& sent);

namespace detail {
template <class T>
struct ChannelState {
    // Queued values a send looks back over for one it replaces.
    static constexpr std::size_t kSupersedeReach = 4;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    SupersedeRule<T> supersedes = nullptr;

    // Under the lock: true when `value` took the place of a queued one.
    bool replace_locked(T& value) {
        if (supersedes == nullptr) return false;
        const std::size_t reach = std::min(queue.size(), kSupersedeReach);
        for (std::size_t back = 1; back <= reach; ++back) {
            T& queued = queue[queue.size() - back];
            const Supersedes relation = supersedes(queued, value);
            if (relation == Supersedes::Replaces) {
                queued = std::move(value);
                return true;
            }
            if (relation == Supersedes::No) return false;
        }
        return false;
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;  // sends nothing: every send fails
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value`; false (and the value is dropped) when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            // A replaced value's receiver has been woken for it already.
            if (state_->replace_locked(value)) return true;
            state_->queue.push_back(std::move(value));
        }
        state_->cv.notify_all();
        return true;
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks for the next value; nullopt when every sender is gone and nothing
    // is queued. Throws AbortedError when the current job is aborted.
    std::optional<T> receive() { return take(std::nullopt).value; }

    RecvResult<T> try_receive() {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

    RecvResult<T> receive_until(SteadyTime deadline) { return take(deadline); }

    // From now on a value sent replaces a queued one the rule says it
    // supersedes, within the last few queued and those it may pass.
    void keep_latest(SupersedeRule<T> rule) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->supersedes = rule;
    }

    template <class Rep, class Period>
    RecvResult<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        return take(std::chrono::steady_clock::now() + timeout);
    }

    // Refuses further sends and drops whatever is queued.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    RecvResult<T> pop_locked() {
        if (!state_->queue.empty()) {
            RecvResult<T> r{RecvStatus::Received, std::move(state_->queue.front())};
            state_->queue.pop_front();
            return r;
        }
        return {state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    }

    RecvResult<T> take(std::optional<SteadyTime> deadline) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        wait_abortable(lock, s.cv, deadline, [&] { return !s.queue.empty() || s.senders == 0; });
        return pop_locked();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded multi-producer, single-consumer channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel for exactly one value.
template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
    // Sends the value and closes the channel; false when the receiver is gone or a value was sent already.
    bool send(T value) {
        Sender<T> once = std::move(inner_);
        inner_ = Sender<T>();
        return once.send(std::move(value));
    }

private:
    Sender<T> inner_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
    // The value, or nullopt when the sender was dropped without sending.
    std::optional<T> receive() { return inner_.receive(); }
    RecvResult<T> try_receive() { return inner_.try_receive(); }
    template <class Rep, class Period>
    RecvResult<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        return inner_.receive_for(timeout);
    }

private:
    Receiver<T> inner_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [tx, rx] = channel<T>();
    return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

// ---------------------------------------------------------------- wake-up signal

// A wake-up signal between tasks. `notify_waiters` wakes every task waiting
// at that moment and keeps nothing for later waiters; `notify_one` wakes one
// waiting task or, when none waits, leaves one pending wake-up (never more
// than one) that the next wait consumes at once.
class WakeSignal {
public:
    void notify_waiters();
    void notify_one();

    // Throws AbortedError when the current job is aborted.
    void wait();
    // False when the time ran out before a wake-up.
    bool wait_until(SteadyTime deadline);
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        return wait_until(std::chrono::steady_clock::now() + timeout);
    }

    // Tasks waiting right now (for tests that must know a waiter is in place).
    std::size_t waiting() const;

private:
    struct Waiter {
        bool woken = false;
    };
    bool wait_impl(std::optional<SteadyTime> deadline);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Waiter*> waiters_;
    bool permit_ = false;
};

// ---------------------------------------------------------------- tasks

namespace detail {

struct TaskCore {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
    AbortToken token;
};

template <class T>
struct TaskState : TaskCore {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
};

template <class T, class F>
void run_task(TaskState<T>& state, F& fn) {
    AbortScope scope(state.token);
    bool cancelled = state.token.is_aborted();
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    if (!cancelled) {
        // Anything but an abort escapes on purpose: it is a fault that ends the process.
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                value.emplace();
            } else {
                value.emplace(fn());
            }
        } catch (const AbortedError&) {
            cancelled = true;
        }
    }
    {
        std::lock_guard lock(state.mutex);
        state.value = std::move(value);
        state.cancelled = cancelled;
        state.done = true;
    }
    state.cv.notify_all();
}

}  // namespace detail

// The handle of a spawned job: it can be awaited (with a deadline), tested
// for completion and aborted. Dropping the handle leaves the job running.
template <class T>
class Task {
public:
    Task() = default;

    bool valid() const { return state_ != nullptr; }

    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Waits for the end of the job; the waits observe the caller's own abort.
    void wait() const { wait_impl(std::nullopt); }
    bool wait_until(SteadyTime deadline) const { return wait_impl(deadline); }
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return wait_impl(std::chrono::steady_clock::now() + timeout);
    }

    // Asks the job to stop: its current or next wait throws AbortedError.
    void abort() const { state_->token.abort(); }

    // Waits for the end and hands over the job's result (once), or the error
    // kTaskCancelledText when the job was aborted before it returned.
    Result<T> join() {
        wait();
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || !state_->value) return Error::cancelled(kTaskCancelledText);
        if constexpr (std::is_void_v<T>) {
            state_->value.reset();
            return {};
        } else {
            // The result is built in the returned object itself (a moved
            // temporary made gcc 12 see an uninitialised error in it), and
            // the emptied value is dropped when the scope ends.
            struct DropValue {
                std::optional<T>& value;
                ~DropValue() { value.reset(); }
            } drop{state_->value};
            return Result<T>(std::in_place, std::move(*state_->value));
        }
    }

    AbortToken token() const { return state_->token; }

private:
    friend class Runtime;
    explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

    bool wait_impl(std::optional<SteadyTime> deadline) const {
        std::unique_lock lock(state_->mutex);
        return wait_abortable(lock, state_->cv, deadline, [&] { return state_->done; });
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// A pool of threads that runs jobs. A job is given a new thread when no pool
// thread is idle (up to `max_threads`, then it queues), so a job that blocks
// never holds up another. A job spawned inside another job is aborted with it.
// Destroying the runtime aborts every job it still has and joins its threads.
class Runtime {
public:
    explicit Runtime(std::size_t max_threads = 512);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <class F>
    auto spawn(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        auto state = std::make_shared<detail::TaskState<T>>();
        AbortToken parent = current_abort_token();
        state->token = (parent.valid() ? parent : root_).child();
        // Held by pointer so that move-only jobs fit into the queue's std::function.
        auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
        submit([state, job] { detail::run_task<T>(*state, *job); });
        return Task<T>(std::move(state));
    }

    // For work that blocks a thread (hashing, unpacking, file work); the same
    // pool serves both, so this is a name for the reader.
    template <class F>
    auto spawn_blocking(F&& fn) {
        return spawn(std::forward<F>(fn));
    }

    // The runtime whose pool runs the current thread, or nullptr.
    static Runtime* current();

private:
    void submit(std::function<void()> job);
    void worker();

    AbortToken root_ = AbortToken::make();
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace vesnor::base::rt
