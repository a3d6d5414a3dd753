/*
 * Checks the threading pieces of the runtime: channels, wake-up signals, tasks with abort tokens,
 * abortable waits, a manual clock and a shared cancel flag. Most concurrent tests bring a thread
 * or job to a blocking call, then send, drop or abort something and look at how the call ended.
 * Waits that should end are mostly bounded by `kHang`, so a lost wake-up shows as a failed check.
 * Short waits of about 20ms are used where nothing should arrive. Aborts travel from a token to
 * its descendants, and jobs spawned inside a job count as such.
 */
#include "base/runtime.hpp"
#include "support/test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vesnor;
using namespace std::chrono_literals;

namespace {

using vesnor::testing::kHang;

// Polls `pred` every millisecond until it holds or `kHang` has passed. The condition is looked at
// before the clock, so one that holds already succeeds at once and one that turns true during the
// last sleep still counts.
template <class Pred>
bool eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- channels

TEST(RuntimeChannel, SendAfterReceiverGoneIsRefusedAndDropped) {
    auto [tx, rx] = base::rt::channel<std::string>();
    EXPECT_TRUE(tx.send("kept"));
    // Closing makes later sends fail while the sender itself lives on, which is how a producer
    // learns that nobody listens.
    rx.close();
    EXPECT_FALSE(tx.send("dropped"));
    EXPECT_TRUE(tx.is_closed());

    auto [tx2, rx2] = base::rt::channel<int>();
    { auto gone = std::move(rx2); }
    // Destroying the receiver has the same effect as closing it: the block above moved it into a
    // local that died at the brace.
    EXPECT_FALSE(tx2.send(1));
    EXPECT_FALSE(base::rt::Sender<int>().send(1));  // an empty sender
}

TEST(RuntimeChannel, ManyProducersEachKeepTheirOrder) {
    constexpr int kProducers = 8;
    constexpr int kEach = 2000;
    auto [tx, rx] = base::rt::channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread gets its own copy of the sender, which is destroyed with the thread's
        // function. The last one to go closes the channel and ends the receive loop below.
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send({p, i}));
        });
    }
    { auto drop = std::move(tx); }  // only the producers' copies keep the channel open
    // Holds the next number expected from each producer. Values of different producers may
    // interleave freely, but a gap, a repeat or a swap within one producer breaks the match.
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto v = rx.receive()) {
        EXPECT_EQ(v->second, next[v->first]) << "producer " << v->first;
        next[v->first] = v->second + 1;
        ++total;
    }
    // The loop above has drained the channel before the join, and all 8 * 2000 = 16000 values must
    // have come through.
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(RuntimeChannel, ReceiveVariantsTellEmptyFromClosed) {
    auto [tx, rx] = base::rt::channel<int>();
    // With a live sender, an empty queue is reported as Empty both at once and after a wait that
    // ran out. Closed is kept for a channel that can bring nothing more.
    EXPECT_EQ(rx.try_receive().status, base::rt::RecvStatus::Empty);
    EXPECT_EQ(rx.receive_for(20ms).status, base::rt::RecvStatus::Empty);

    tx.send(7);
    auto got = rx.receive_for(kHang);
    ASSERT_EQ(got.status, base::rt::RecvStatus::Received);
    EXPECT_EQ(*got.value, 7);

    // Values queued before the last sender left are still delivered, then Closed.
    tx.send(8);
    { auto last = std::move(tx); }
    EXPECT_EQ(rx.try_receive().value, 8);
    EXPECT_EQ(rx.try_receive().status, base::rt::RecvStatus::Closed);
    // `receive` has no status to return, so a closed and drained channel shows as an empty
    // optional.
    EXPECT_EQ(rx.receive(), std::nullopt);
    EXPECT_EQ(rx.receive_for(kHang).status, base::rt::RecvStatus::Closed);
}

TEST(RuntimeChannel, BlockedReceiverWakesWhenTheLastSenderLeaves) {
    auto [tx, rx] = base::rt::channel<int>();
    // The sender is moved, not copied, into the thread. A copy left in the test would keep the
    // channel open, and the receiver would have nothing to wake for.
    std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    // The result must be Closed. A receiver that missed the departure would sit out the full time
    // and report Empty.
    EXPECT_EQ(rx.receive_for(kHang).status, base::rt::RecvStatus::Closed);
    t.join();
}

// A rule over letters: the same letter replaces, lower-case letters pass one
// another, an upper-case one is passed by nothing.
base::rt::Supersedes letter_supersedes(const char& queued, const char& sent) {
    // Equality is tested first, so an upper-case letter is still replaced by its own kind although
    // no other letter may pass it.
    if (queued == sent) return base::rt::Supersedes::Replaces;
    // The cast is needed because `std::islower` is undefined for negative values, which a plain
    // `char` may have.
    const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    return lower(queued) && lower(sent) ? base::rt::Supersedes::Passes : base::rt::Supersedes::No;
}

// A new value looks back from the end of the queue over at most four entries. In "abcdeb" the
// second b passes e, d and c and replaces the b at the fourth look, in place, giving "abcde" and
// not "acdeb". In "abcdefb" the b would be the fifth, so the new one is queued as usual. In
// "abAab" the A stops the search at once for a, and for b after passing the new a.
TEST(RuntimeChannel, KeepLatestReplacesWithinReachAndWhatItMayPass) {
    struct Case {
        std::string sent;
        std::string received;  // whatever was sent before the receiver chose, as sent
        bool keep_latest = true;
    } cases[] = {
        {"aaaa", "a"},
        {"abab", "ab"},       // each replaces the one of its letter, passing the other
        {"abAab", "abAab"},    // nothing passes an upper-case letter
        {"abcdeb", "abcde"},     // the b queued is the fourth looked back over
        {"abcdefb", "abcdefb"},  // and here the fifth, beyond them
        {"AA", "A"},
        {"abab", "abab", false},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = base::rt::channel<char>();
        // The rule is set before the first send, so it applies to the whole text. Without it the
        // queue keeps every value, as the last case shows.
        if (c.keep_latest) rx.keep_latest(letter_supersedes);
        // Nothing is received until the whole text is sent, so values meet their predecessors
        // while these are still queued.
        for (char letter : c.sent) ASSERT_TRUE(tx.send(letter));
        std::string received;
        while (auto got = rx.try_receive()) received += *got.value;
        EXPECT_EQ(received, c.received) << c.sent;
    }
}

TEST(RuntimeChannel, OneshotDeliversOneValueOrClosed) {
    auto [tx, rx] = base::rt::oneshot<std::string>();
    EXPECT_TRUE(tx.send("server-2"));
    // The second send is refused while the first value is still waiting to be taken, so taking it
    // does not make room for another.
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(rx.receive(), "server-2");
    EXPECT_EQ(rx.receive(), std::nullopt);

    auto [tx2, rx2] = base::rt::oneshot<int>();
    { auto dropped = std::move(tx2); }
    EXPECT_EQ(rx2.receive_for(kHang).status, base::rt::RecvStatus::Closed);
}

// ---------------------------------------------------------------- wake-up signal

TEST(RuntimeWakeSignal, NotifyOneWithoutWaiterKeepsExactlyOnePermit) {
    // A notification with nobody waiting is remembered, but as a yes or no and not as a count: two
    // in a row satisfy a single wait.
    base::rt::WakeSignal signal;
    signal.notify_one();
    signal.notify_one();
    EXPECT_TRUE(signal.wait_for(0ms));    // the pending wake-up is consumed at once
    EXPECT_FALSE(signal.wait_for(20ms));  // and there was only one
}

TEST(RuntimeWakeSignal, NotifyWaitersWithoutWaiterKeepsNothing) {
    base::rt::WakeSignal signal;
    signal.notify_waiters();
    EXPECT_FALSE(signal.wait_for(20ms));
}

TEST(RuntimeWakeSignal, NotifyWaitersWakesEveryCurrentWaiter) {
    base::rt::WakeSignal signal;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (signal.wait_for(kHang)) ++woken;
        });
    }
    // `notify_waiters` stores nothing, so a thread that had not yet begun to wait would miss it.
    // The count must reach 3 before the signal is given.
    ASSERT_TRUE(eventually([&] { return signal.waiting() == 3; }));
    signal.notify_waiters();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_FALSE(signal.wait_for(0ms));  // nothing stored for a later waiter
}

TEST(RuntimeWakeSignal, NotifyOneWakesOneOfTwoWaiters) {
    base::rt::WakeSignal signal;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (signal.wait_for(kHang)) ++woken;
        });
    }
    ASSERT_TRUE(eventually([&] { return signal.waiting() == 2; }));
    signal.notify_one();
    ASSERT_TRUE(eventually([&] { return woken.load() == 1; }));
    // One waiter has returned and the other must still be blocked. The second `notify_one` below
    // is what releases it, so the join can finish.
    EXPECT_EQ(signal.waiting(), 1u);
    signal.notify_one();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 2);
}

// ---------------------------------------------------------------- tasks and abort

TEST(RuntimeTask, JoinGivesTheResultAndFinishedIsVisible) {
    base::rt::Runtime runtime;
    auto task = runtime.spawn([] { return std::string("done"); });
    // Waiting does not take the result, which stays for the `join` below.
    ASSERT_TRUE(task.wait_for(kHang));
    EXPECT_TRUE(task.is_finished());
    auto result = task.join();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, "done");

    auto plain = runtime.spawn([] {});
    EXPECT_TRUE(plain.join().ok());
}

TEST(RuntimeTask, WaitWithDeadlineReturnsWhileTheJobRuns) {
    base::rt::Runtime runtime;
    auto [tx, rx] = base::rt::channel<int>();
    // The job owns the receiver and blocks in it until the test sends. The -1 stands for a closed
    // channel, so a 5 proves that the value arrived.
    auto task = runtime.spawn([rx = std::move(rx)]() mutable { return rx.receive().value_or(-1); });
    // False means that the time ran out, not that the job failed. It goes on running and can still
    // be joined.
    EXPECT_FALSE(task.wait_for(20ms));
    EXPECT_FALSE(task.is_finished());
    tx.send(5);
    EXPECT_EQ(*task.join(), 5);
}

TEST(RuntimeTask, AbortEndsEveryKindOfBlockedWait) {
    base::rt::Runtime runtime;
    // `keep_open` holds the sender for the whole test. Without it the receiving job would end with
    // Closed and never be blocked when the abort comes.
    auto [keep_open, rx] = base::rt::channel<int>();
    auto signal = std::make_shared<base::rt::WakeSignal>();
    // Kept out of `jobs`, so that it is not aborted in the loop. It is the task another job waits
    // on.
    auto never = runtime.spawn([signal] { signal->wait(); });

    std::vector<base::rt::Task<void>> jobs;
    jobs.push_back(runtime.spawn([rx = std::move(rx)]() mutable { rx.receive(); }));
    jobs.push_back(runtime.spawn([] { base::rt::sleep_for(std::chrono::hours(1)); }));
    jobs.push_back(runtime.spawn([signal] { signal->wait(); }));
    jobs.push_back(runtime.spawn([never]() mutable { never.wait(); }));  // waits on another task
    jobs.push_back(runtime.spawn([] {
        base::rt::ManualClock clock;
        // A manual sleep does not really wait, so an abort from outside could come too late. The
        // job therefore aborts itself before sleeping.
        base::rt::current_abort_token().abort();  // a virtual sleep observes the abort too
        clock.sleep_for(1s);
    }));

    // A job aborted before its wait would be stopped at that wait too. The pause is there so that
    // the aborts meet waits already in progress.
    std::this_thread::sleep_for(20ms);  // let the jobs reach their waits
    for (auto& job : jobs) job.abort();
    for (auto& job : jobs) {
        ASSERT_TRUE(job.wait_for(kHang));
        auto result = job.join();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), base::rt::kTaskCancelledText);
        EXPECT_TRUE(result.error().is_cancelled());
    }
    EXPECT_FALSE(never.is_finished());  // the task it waited on was not aborted with it
    never.abort();
    EXPECT_TRUE(never.wait_for(kHang));
}

TEST(RuntimeTask, AbortingAJobAbortsTheJobsItSpawned) {
    base::rt::Runtime runtime;
    std::promise<base::rt::Task<void>> child_handle;
    auto parent = runtime.spawn([&runtime, &child_handle] {
        auto child = runtime.spawn([] { base::rt::sleep_for(std::chrono::hours(1)); });
        // The handle is copied out through the promise, so the test and the parent hold the same
        // child task.
        child_handle.set_value(child);
        child.wait();
    });
    // Blocks until the parent has spawned its child, so the abort below cannot come before there
    // is a child to reach.
    auto child = child_handle.get_future().get();
    parent.abort();
    ASSERT_TRUE(parent.wait_for(kHang));
    ASSERT_TRUE(child.wait_for(kHang));
    EXPECT_FALSE(child.join().ok());
}

TEST(RuntimeTask, AnAbortedJobStopsAtItsNextWaitEvenWhenDataIsReady) {
    base::rt::Runtime runtime;
    auto [tx, rx] = base::rt::channel<int>();
    // There are values ready for a hundred receives, so a zero count at the end can come only from
    // the abort being checked before the queue.
    for (int i = 0; i < 100; ++i) tx.send(i);
    std::atomic<int> taken{0};
    auto job = runtime.spawn([rx = std::move(rx), &taken]() mutable {
        base::rt::current_abort_token().abort();
        while (rx.receive()) ++taken;
    });
    EXPECT_FALSE(job.join().ok());
    EXPECT_EQ(taken.load(), 0);
}

TEST(RuntimeTask, DroppingTheRuntimeEndsItsJobs) {
    // Declared outside the block so that the handle outlives the runtime and can be asked
    // afterwards.
    base::rt::Task<void> job;
    {
        base::rt::Runtime runtime;
        job = runtime.spawn([] { base::rt::sleep_for(std::chrono::hours(1)); });
        std::this_thread::sleep_for(10ms);
    }
    // Asked without a wait: when the runtime's destructor returns, the job must already have
    // ended, although its sleep had about an hour to go.
    EXPECT_TRUE(job.is_finished());
    EXPECT_FALSE(job.join().ok());
}

TEST(RuntimeTask, BusyJobsGetThreadsOfTheirOwn) {
    // Eight jobs that all wait for each other can only finish if each has a thread.
    base::rt::Runtime runtime;
    constexpr int kJobs = 8;
    std::atomic<int> arrived{0};
    std::vector<base::rt::Task<void>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(runtime.spawn([&arrived] {
            // Each job counts itself in and then holds its thread until all 8 have arrived. With
            // fewer threads than jobs the first ones would occupy them for good, and the waits
            // below would run out.
            ++arrived;
            while (arrived.load() < kJobs) std::this_thread::sleep_for(1ms);
        }));
    }
    for (auto& job : jobs) EXPECT_TRUE(job.wait_for(kHang));
}

TEST(RuntimeAbort, AnAbortWakesTheWatchesOfEveryDescendantOnce) {
    auto root = base::rt::AbortToken::make();
    auto child = root.child();
    auto grandchild = child.child();
    auto other_root = base::rt::AbortToken::make();
    std::atomic<int> child_woken{0}, grandchild_woken{0}, dropped_woken{0}, other_woken{0};
    // A watch lasts as long as the object returned, so the live ones are kept in variables. The
    // one in the block below is destroyed before the abort and must stay silent.
    auto child_watch = child.watch([&] { ++child_woken; });
    auto grandchild_watch = grandchild.watch([&] { ++grandchild_woken; });
    { auto dropped = grandchild.watch([&] { ++dropped_woken; }); }
    auto other_watch = other_root.watch([&] { ++other_woken; });

    // Only the root is aborted. The call must reach the child and the grandchild, but not the
    // separate root.
    root.abort();
    root.abort();  // a second abort of the same token wakes nothing again
    EXPECT_EQ(child_woken.load(), 1);
    EXPECT_EQ(grandchild_woken.load(), 1);
    EXPECT_EQ(dropped_woken.load(), 0);
    EXPECT_EQ(other_woken.load(), 0);
    EXPECT_TRUE(grandchild.is_aborted());
    EXPECT_FALSE(other_root.is_aborted());
    // A token made after the abort counts as aborted at once.
    EXPECT_TRUE(grandchild.child().is_aborted());
}

TEST(RuntimeAbort, ChildrenThatEndedAreForgottenAndTheLiveOnesStillWake) {
    auto root = base::rt::AbortToken::make();
    std::vector<base::rt::AbortToken> kept;
    for (int i = 0; i < 5000; ++i) {
        auto child = root.child();
        // Keeps the children 0, 1000, 2000, 3000 and 4000. The other 4995 tokens are destroyed at
        // the end of their turn of the loop.
        if (i % 1000 == 0) kept.push_back(child);
    }
    // Declared before `watches`, so the counter is still alive when the callbacks that refer to it
    // are destroyed.
    std::atomic<int> woken{0};
    std::vector<base::rt::AbortToken::Watch> watches;
    for (const auto& token : kept) watches.push_back(token.watch([&] { ++woken; }));
    root.abort();
    EXPECT_EQ(woken.load(), static_cast<int>(kept.size()));
}

TEST(RuntimeTask, AbortReachesAWaitTwoSpawnsDown) {
    base::rt::Runtime runtime;
    std::promise<base::rt::Task<void>> grandchild_handle;
    auto parent = runtime.spawn([&runtime, &grandchild_handle] {
        auto child = runtime.spawn([&runtime, &grandchild_handle] {
            auto grandchild = runtime.spawn([] { base::rt::sleep_for(std::chrono::hours(1)); });
            grandchild_handle.set_value(grandchild);
            grandchild.wait();
        });
        child.wait();
    });
    // The handle becomes available only when both spawns have happened, so the whole chain exists
    // when the parent is aborted.
    auto grandchild = grandchild_handle.get_future().get();
    parent.abort();
    ASSERT_TRUE(grandchild.wait_for(kHang));
    // The grandchild was never aborted by name, yet it ends with the same cancelled text as a job
    // aborted directly.
    EXPECT_EQ(grandchild.join().error().message(), base::rt::kTaskCancelledText);
    ASSERT_TRUE(parent.wait_for(kHang));
}

// ---------------------------------------------------------------- clocks and cancel flag

TEST(RuntimeWait, AConditionTakenAgainAfterTheWakeKeepsTheWaitGoing) {
    // The wait lets go of the lock after its sleep, so another thread may take
    // what woke it. Here the condition holds at the wake (second look), is gone
    // at the look after it (third), and holds again at the fourth.
    std::mutex mutex;
    // Nothing in the test notifies this variable, so the later looks at the condition must come
    // from the wait itself.
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    int looks = 0;
    // With `nullopt` there is no deadline, so the wait may end only because the condition holds.
    const bool ready = base::rt::wait_abortable(lock, cv, std::nullopt, [&] {
        ++looks;
        return looks == 2 || looks >= 4;
    });
    EXPECT_TRUE(ready);
    EXPECT_GE(looks, 4);
    // The lock must be held again on return, since a caller goes on to use the state it guards.
    EXPECT_TRUE(lock.owns_lock());
}

TEST(RuntimeWait, FalseOnlyWhenTheDeadlinePassed) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + 20ms;
    EXPECT_FALSE(base::rt::wait_abortable(lock, cv, deadline, [] { return false; }));
    // Guards against a wait that gives up early, for instance after a wake-up for which the
    // condition did not hold.
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    EXPECT_TRUE(lock.owns_lock());
}

TEST(RuntimeClock, ManualClockRecordsSleepsAndAdvances) {
    // Starts the wall time at 100 seconds, so the expected value below can be written out exactly.
    base::rt::ManualClock clock(base::rt::WallTime(std::chrono::seconds(100)));
    auto start = clock.now();
    std::vector<std::size_t> seen;
    // The callback gets the position of the sleep in the recorded list, counted from 0, so two
    // sleeps give 0 and 1.
    clock.on_sleep([&](std::size_t index) { seen.push_back(index); });
    clock.sleep_for(1500ms);
    clock.sleep_for(250ms);
    EXPECT_EQ(clock.now() - start, 1750ms);
    // Both clocks move by the time slept: 100000ms at the start plus 1500ms and 250ms make
    // 101750ms.
    EXPECT_EQ(clock.wall_now(), base::rt::WallTime(std::chrono::milliseconds(101'750)));
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1500ms, 250ms}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

TEST(RuntimeCancelFlag, CopiesShareOneFlag) {
    base::rt::CancelFlag flag;
    // The copy is made before the flag is set, so seeing the change proves shared state and not a
    // copied value. Clearing through the copy checks the other direction.
    base::rt::CancelFlag copy = flag;
    EXPECT_FALSE(copy.is_set());
    flag.set();
    EXPECT_TRUE(copy.is_set());
    copy.clear();
    EXPECT_FALSE(flag.is_set());
}
