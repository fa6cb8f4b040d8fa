// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiSynchronizer.h"

#include "AppEventFilter.h"
#include "EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// What a worker thread shares with the test. Held by the worker too, so that a worker left stuck
// in a wait keeps it alive after the test has ended.
struct Shared {
    UiSynchronizer sync;
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
};

struct WorkerRun {
    bool returned = false;      ///< the worker came back within the bound
    bool eventLoopThrew = false; ///< an exception came out of the UI thread's event processing
};

// Runs Body in a worker thread while the UI thread serves events, until the worker returns or the
// bound runs out. A worker that is still waiting then is left behind: the test fails instead of
// hanging on the join.
template <class Body> WorkerRun RunWorker(const std::shared_ptr<Shared>& S, Body body) {
    std::thread worker([S, body] {
        body(*S);
        S->returned = true;
    });
    WorkerRun run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!S->returned && std::chrono::steady_clock::now() < end) {
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        } catch (...) {
            run.eventLoopThrew = true;
        }
        std::this_thread::yield();
    }
    run.returned = S->returned;
    if (run.returned)
        worker.join();
    else
        worker.detach();
    return run;
}

TEST(UiSynchronizerThreaded, RunsCallInUiThreadAndWaits) {
    UiSynchronizer sync;
    std::atomic<bool> ranInUi{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    QThread* ui = QThread::currentThread();
    std::thread worker([&] {
        result = sync.Synchronize([&] { ranInUi = QThread::currentThread() == ui; });
        returned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ranInUi);
}

TEST(UiSynchronizerThreaded, ServedInsideNestedEventLoop) {
    UiSynchronizer sync;
    std::atomic<int> served{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) sync.Synchronize([&] { ++served; });
    });
    // A modal-style nested loop must serve the calls as the main loop would.
    QEventLoop nested;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (served == 3) nested.quit();
    });
    poll.start(1);
    QTimer::singleShot(5000, &nested, &QEventLoop::quit);
    nested.exec();
    worker.join();
    EXPECT_EQ(served, 3);
}

// A send-and-wait started by a queued call runs its loop inside the delivery of a posted event;
// the calls must be served there too, by the wake-up alone, call after call.
TEST(UiSynchronizerThreaded, ServedInsideLoopsStartedByQueuedCalls) {
    UiSynchronizer sync;
    constexpr int kCalls = 200;
    std::atomic<int> served{0};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) sync.Synchronize([&] { ++served; });
        workerDone = true;
    });
    bool finished = false;
    // A call still queued when the test ends goes with this scope.
    QObject context;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            // Each pass is a fresh nested loop inside this queued call.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!workerDone && std::chrono::steady_clock::now() < end) {
                QEventLoop nested;
                QTimer::singleShot(1, &nested, &QEventLoop::quit);
                nested.exec();
            }
            finished = true;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(PumpUntil([&] { return finished; }, std::chrono::seconds(15)));
    worker.join();
    EXPECT_EQ(served, kCalls);
}

// A waiting loop in the UI thread serves the calls itself, with no event processed at all.
TEST(UiSynchronizerThreaded, ServeRunsWaitingCallsWithoutTheEventLoop) {
    UiSynchronizer sync;
    std::atomic<int> served{0};
    std::atomic<bool> workerDone{false};
    QThread* ui = QThread::currentThread();
    std::atomic<bool> allInUi{true};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            sync.Synchronize([&] {
                if (QThread::currentThread() != ui) allInUi = false;
                ++served;
            });
        workerDone = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!workerDone && std::chrono::steady_clock::now() < end) {
        sync.Serve();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(served, 50);
    EXPECT_TRUE(allInUi);
    QCoreApplication::processEvents(); // the stale wake-ups find nothing to do
    EXPECT_EQ(served, 50);
}

// A worker whose call is queued and certainly waits for it: Waiting() counts a call only while its
// caller is inside the wait. The worker holds what it shares, and Keep, should it never come back.
struct QueuedCall {
    struct Outcome {
        std::atomic<bool> returned{false};
        std::atomic<bool> result{true};
        std::atomic<bool> ran{false};
    };
    std::shared_ptr<Outcome> out = std::make_shared<Outcome>();
    std::thread worker;

    explicit QueuedCall(UiSynchronizer& Sync, std::shared_ptr<void> Keep = nullptr)
        : worker([out = out, keep = std::move(Keep), sync = &Sync] {
              out->result = sync->Synchronize([out] { out->ran = true; });
              out->returned = true;
          }) {}
    static bool Waits(const UiSynchronizer& Sync) {
        return SpinUntil([&] { return Sync.Waiting() == 1; });
    }
    /// Joins the worker once it has returned within the bound; a worker still waiting is left.
    bool Returned() {
        const bool returned = SpinUntil([&] { return out->returned.load(); });
        if (returned)
            worker.join();
        else
            worker.detach();
        return returned;
    }
};

// The UI thread never processes events here: it cancels as a shutdown would, then joins.
TEST(UiSynchronizerThreaded, CancelReleasesWaiterWithoutRunning) {
    auto sync = std::make_shared<UiSynchronizer>();
    QueuedCall call(*sync, sync);
    const bool waits = QueuedCall::Waits(*sync);
    sync->Cancel();
    ASSERT_TRUE(call.Returned()) << "the cancel left the caller inside its wait";
    ASSERT_TRUE(waits) << "the call never reached its wait";
    EXPECT_FALSE(call.out->result);
    EXPECT_EQ(sync->Waiting(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(call.out->ran);
    bool ranLater = false;
    EXPECT_FALSE(sync->Synchronize([&] { ranLater = true; }));
    EXPECT_FALSE(ranLater);
}

TEST(UiSynchronizerThreaded, CallFromUiThreadRunsInline) {
    UiSynchronizer sync;
    int n = 0;
    EXPECT_TRUE(sync.Synchronize([&] { ++n; }));
    EXPECT_EQ(n, 1);
}

// Destroyed while a caller waits and its wake-up is pending: the caller is released, and the
// wake-up finds nothing to do.
TEST(UiSynchronizerThreaded, DestroyedSynchronizerDropsQueuedWakeUp) {
    auto sync = std::make_unique<UiSynchronizer>();
    QueuedCall call(*sync);
    if (!QueuedCall::Waits(*sync)) {
        sync->Cancel(); // the worker may not have reached the synchronizer: it must outlive it
        call.Returned();
        FAIL() << "the call never reached its wait";
    }
    sync.reset();
    ASSERT_TRUE(call.Returned()) << "the destroyed synchronizer left the caller inside its wait";
    EXPECT_FALSE(call.out->result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(call.out->ran);
}

TEST(UiSynchronizerThreaded, PostReturnsAtOnceAndRunsInUiThreadUnlessCancelled) {
    UiSynchronizer sync;
    QThread* ui = QThread::currentThread();
    std::atomic<int> ran{0};
    std::atomic<bool> inUi{true};
    std::thread poster([&] {
        sync.Post([&] {
            if (QThread::currentThread() != ui) inUi = false;
            ++ran;
        });
    });
    poster.join(); // returned while the UI thread served nothing
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(PumpUntil([&] { return ran == 1; }));
    EXPECT_TRUE(inUi);

    std::thread late([&] { sync.Post([&] { ++ran; }); });
    late.join();
    sync.Cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1) << "a post still queued at cancel never runs";
}

// A call that throws must neither cross the event loop nor leave its caller waiting for a call that
// never ends; the synchronizer goes on serving later calls.
TEST(UiSynchronizerThreaded, ThrowingCallReleasesItsCaller) {
    auto s = std::make_shared<Shared>();
    s->result = true;
    std::atomic<bool> laterRan{false};
    const WorkerRun run = RunWorker(s, [&laterRan](Shared& S) {
        S.result = S.sync.Synchronize([] { throw std::runtime_error("call failed"); });
        S.sync.Synchronize([&laterRan] { laterRan = true; });
    });
    EXPECT_FALSE(run.eventLoopThrew);
    ASSERT_TRUE(run.returned);
    EXPECT_FALSE(s->result) << "a call that did not run to its end is no success";
    EXPECT_TRUE(laterRan);
}

TEST(UiSynchronizerThreaded, ThrowingPostStaysInTheUiThread) {
    UiSynchronizer sync;
    std::atomic<bool> laterRan{false};
    std::thread poster([&] {
        sync.Post([] { throw std::runtime_error("post failed"); });
        sync.Post([&] { laterRan = true; });
    });
    poster.join();
    bool threw = false;
    try {
        EXPECT_TRUE(PumpUntil([&] { return laterRan.load(); }));
    } catch (...) {
        threw = true;
    }
    EXPECT_FALSE(threw);
}

// Cancelled while the worker certainly waits: the wake-up has been posted, so the call is queued
// and its caller is inside the wait. The wake-up is swallowed, as a UI thread that is shutting
// down would never serve it.
TEST(UiSynchronizerThreaded, CancelReleasesACallerThatWaits) {
    auto s = std::make_shared<Shared>();
    s->result = true;
    std::atomic<bool> ran{false};
    bool cancelled = false;
    AppEventFilter filter([&](QObject* Receiver, QEvent*) {
        if (cancelled || !IsSynchronizerWakeUp(Receiver)) return false;
        s->sync.Cancel();
        cancelled = true;
        return true;
    });
    const WorkerRun run = RunWorker(s, [&ran](Shared& S) {
        S.result = S.sync.Synchronize([&ran] { ran = true; });
    });
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(s->result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// A cancel that comes while a call runs (here from inside the call) must not release its caller
// before the call has ended: the call may use what the caller holds on its stack.
TEST(UiSynchronizerThreaded, CancelWaitsForTheCallThatRuns) {
    auto s = std::make_shared<Shared>();
    bool finished = false; // plain: only the synchronizer's hand-back orders it for the worker
    bool sawFinished = false;
    const WorkerRun run = RunWorker(s, [&](Shared& S) {
        S.result = S.sync.Synchronize([&] {
            S.sync.Cancel();
            // Give a caller released too early every chance to get ahead of the rest of the call;
            // bounded by time, not by a count of yields that a busy machine can stretch for long.
            SpinUntil([&] { return S.returned.load(); }, std::chrono::milliseconds(200));
            finished = true;
        });
        sawFinished = finished;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(sawFinished);
    EXPECT_TRUE(s->result);
    EXPECT_TRUE(s->sync.Cancelled());
}

// Work handed over inside a served call runs only once the call has returned and its caller is
// released, so it may wait for the caller's thread; outside any call it runs at once.
TEST(UiSynchronizerThreaded, AfterCallsWaitsForTheServedCallToReturn) {
    auto s = std::make_shared<Shared>();
    bool inCall = false, afterRan = false, callerReleasedFirst = false;
    const WorkerRun run = RunWorker(s, [&](Shared& S) {
        S.sync.Synchronize([&] {
            inCall = S.sync.InCall();
            S.sync.AfterCalls([&] {
                afterRan = true;
                callerReleasedFirst = SpinUntil([&] { return S.returned.load(); });
            });
        });
    });
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(PumpUntil([&] { return afterRan; }));
    EXPECT_TRUE(inCall);
    EXPECT_TRUE(callerReleasedFirst)
        << "the handed-over work ran while the call still held its caller";
    EXPECT_FALSE(s->sync.InCall());
    bool atOnce = false;
    s->sync.AfterCalls([&] { atOnce = true; });
    EXPECT_TRUE(atOnce);
}

} // namespace
