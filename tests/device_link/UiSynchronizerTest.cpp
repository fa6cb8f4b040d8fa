// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiSynchronizer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Processes UI events until pred holds or the bound runs out; returns pred's last value.
template <class Pred> bool PumpUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::yield();
    }
    return true;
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

TEST(UiSynchronizerThreaded, CancelReleasesWaiterWithoutRunning) {
    UiSynchronizer sync;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> result{true};
    std::thread worker([&] {
        result = sync.Synchronize([&] { ran = true; });
        returned = true;
    });
    // The UI thread never processes events here: it cancels as a shutdown would, then joins.
    while (!returned) {
        sync.Cancel();
        std::this_thread::yield();
    }
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(sync.Synchronize([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(UiSynchronizerThreaded, CallFromUiThreadRunsInline) {
    UiSynchronizer sync;
    int n = 0;
    EXPECT_TRUE(sync.Synchronize([&] { ++n; }));
    EXPECT_EQ(n, 1);
}

TEST(UiSynchronizerThreaded, DestroyedSynchronizerDropsQueuedWakeUp) {
    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    std::thread worker;
    {
        UiSynchronizer sync;
        worker = std::thread([&] {
            sync.Synchronize([&] { ran = true; });
            returned = true;
        });
        while (!returned) {
            sync.Cancel();
            std::this_thread::yield();
        }
        worker.join();
    }
    // The wake-up event posted for the dropped call must find nothing to do.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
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

} // namespace
