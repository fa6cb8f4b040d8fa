// SPDX-License-Identifier: GPL-3.0-or-later
// The queue with its real thread. Every test is bounded: a UI timer shuts the engine down after a
// few seconds, which makes a lost send-and-wait return False instead of hanging, and fails the test.
#include "AppEventFilter.h"
#include "EngineFakes.h"
#include "EventPump.h"
#include "ManualClock.h"
#include "Watchdog.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers every frame with its command byte as data, behind device and command of the request.
Bytes Echo(const Bytes& Frame) {
    return RxFrame(Frame[2], Frame[4], {0xA5, Frame[4]});
}

class TurnThreaded : public ::testing::Test {
protected:
    FakeLinkEngine io;
    RecordingView view;
    QTimer bound;
    bool boundReached = false;

    void SetUp() override {
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [this] {
            boundReached = true;
            io.Shutdown();
        });
        bound.start(10000);
    }
    void TearDown() override {
        EXPECT_FALSE(boundReached) << "a call was lost: only the shutdown at the bound ended it";
    }
    void Show() {
        io.SetView(&view);
        io.SetVisible(true);
    }
};

TEST_F(TurnThreaded, AnsweredCommandReturnsItsAnswer) {
    io.SetResponder(Echo);
    io.Start();
    Show();
    for (std::uint8_t cmd : {2, 3, 4}) {
        TIOCmd c = MakeCmd(1, cmd, {0x01, 0x02, 0x03, 0x04});
        ASSERT_TRUE(io.SendAndWait(c));
        EXPECT_EQ(c.Size, 2);
        EXPECT_EQ(c.Data[0], 0xA5);
        EXPECT_EQ(c.Data[1], cmd);
        EXPECT_EQ(c.Data[2], 0x03); // the request's, past the answer
        EXPECT_EQ(c.TOut, 500u);
    }
    EXPECT_EQ(io.NThread, 0);
    EXPECT_EQ(view.NThreads, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(TurnThreaded, SilentDetectorTimesOut) {
    io.Start();
    TIOCmd c = MakeCmd(1, 2, {0x07});
    c.TOut = 20;
    c.MaxRepeat = 2;
    const auto start = Clock::now();
    EXPECT_FALSE(io.SendAndWait(c));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_EQ(io.Writes().size(), 2u);
    EXPECT_EQ(c.Data[0], 0x07);
    EXPECT_FALSE(c.Result);
}

TEST_F(TurnThreaded, ClosedLinkReturnsAtOnce) {
    io.Open = false;
    io.Start();
    TIOCmd c = MakeCmd(1, 2);
    c.TOut = 60000;
    const auto start = Clock::now();
    EXPECT_FALSE(io.SendAndWait(c));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(io.Writes().empty());
}

TEST_F(TurnThreaded, FullQueueRefusesAtOnce) {
    Show();
    for (int i = 0; i < kTurnSize; ++i) {
        TIOCmd q = MakeCmd(1, static_cast<std::uint8_t>(i));
        q.TOut = 60000;
        ASSERT_TRUE(io.SendTurn(q, nullptr, false));
    }
    io.Start();
    TIOCmd c = MakeCmd(1, 99);
    c.TOut = 60000;
    const TIOCmd before = c;
    const auto start = Clock::now();
    EXPECT_FALSE(io.SendAndWait(c));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(io.NThread, 0);
    EXPECT_EQ(view.NThreads, (std::vector<int>{1, 0}));
    EXPECT_EQ(c, before);

    TIOCmd defaulted = MakeCmd(1, 98);
    EXPECT_FALSE(io.SendAndWait(defaulted));
    EXPECT_EQ(defaulted.TOut, 500u) << "the default goes in even for a refused command";
    EXPECT_LT(Clock::now() - start, 1s);
}

// B is asked for inside A's wait, before A can be answered: the commands finish in queue order,
// the calls return innermost first.
TEST_F(TurnThreaded, NestedCallsFinishInOrderAndReturnInReverse) {
    Show();
    io.HoldAnswers(true);
    io.SetResponder(Echo);
    io.Start();
    std::vector<std::string> returns;
    TIOCmd b = MakeCmd(1, 0x0B);
    bool bResult = false;
    // Should A return before B is asked for, the call goes with the test.
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        io.HoldAnswers(false);
        bResult = io.SendAndWait(b);
        returns.push_back("B");
    });
    TIOCmd a = MakeCmd(1, 0x0A);
    const bool aResult = io.SendAndWait(a);
    returns.push_back("A");

    EXPECT_TRUE(aResult);
    EXPECT_TRUE(bResult);
    EXPECT_EQ(a.Data[1], 0x0A);
    EXPECT_EQ(b.Data[1], 0x0B);
    EXPECT_EQ(returns, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(view.NThreads, (std::vector<int>{1, 2, 1, 0}));
    std::vector<std::uint8_t> finished;
    for (const auto& r : io.TurnLog())
        if (r.Dir == 1) finished.push_back(r.Cmd.Cmd);
    EXPECT_EQ(finished, (std::vector<std::uint8_t>{0x0A, 0x0B}));
}

// A transport that throws is a failed send, in the queue thread (window hidden) as in the UI thread
// (shown); the queue goes on with the next command.
TEST_F(TurnThreaded, ThrowingWriteIsAFailedSend) {
    io.SetView(&view);
    io.SetResponder(Echo);
    io.Start();
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "window shown" : "window hidden");
        io.SetVisible(shown);
        io.WriteThrows = true;
        TIOCmd c = MakeCmd(1, 2);
        c.TOut = 60000;
        const auto start = Clock::now();
        EXPECT_FALSE(io.SendAndWait(c));
        EXPECT_LT(Clock::now() - start, 1s);
        io.WriteThrows = false;
        TIOCmd next = MakeCmd(1, 3);
        EXPECT_TRUE(io.SendAndWait(next));
        EXPECT_EQ(next.Data[1], 3);
    }
}

// A step that throws costs that step only; the loop steps on and still stops when told.
TEST(TurnThreadThreaded, ThrowingStepDoesNotEndTheLoop) {
    std::mutex mutex;
    std::condition_variable stepped;
    int steps = 0;
    TTurnThread thread([&]() -> TTurnThread::Delay {
        {
            std::lock_guard lock(mutex);
            ++steps;
        }
        stepped.notify_all();
        throw std::runtime_error("step failed");
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(stepped.wait_for(lock, 5s, [&] { return steps >= 3; }));
    lock.unlock();
    thread.Stop();
}

int ThreadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Counted from the running engine: a sanitizer's runtime may start a thread of its own with the
// first thread the process creates.
TEST_F(TurnThreaded, ShutdownReleasesAWaitingCall) {
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "window shown" : "window hidden");
        int threadsRunning = 0;
        {
            FakeLinkEngine engine;
            RecordingView seen;
            engine.SetView(&seen);
            engine.SetVisible(shown);
            engine.Start();
            threadsRunning = ThreadsOfThisProcess();
            // Goes with the engine should the call return before it is due.
            QObject context;
            QTimer::singleShot(20, &context, [&] { engine.Shutdown(); });
            TIOCmd c = MakeCmd(1, 2);
            c.TOut = 60000;
            const auto start = Clock::now();
            EXPECT_FALSE(engine.SendAndWait(c));
            EXPECT_LT(Clock::now() - start, 5s);
            EXPECT_EQ(engine.NThread, 0);
            EXPECT_EQ(ThreadsOfThisProcess(), threadsRunning - 1);

            const auto writes = engine.Writes().size();
            TIOCmd later = MakeCmd(1, 3);
            EXPECT_FALSE(engine.SendAndWait(later));
            TIOCmd noAnswer = MakeCmd(1, 3, {}, false);
            EXPECT_FALSE(engine.SendAndWait(noAnswer));
            EXPECT_EQ(engine.Writes().size(), writes);
        }
        EXPECT_EQ(ThreadsOfThisProcess(), threadsRunning - 1);
    }
}

// The queue thread waits for the UI thread in every synchronous call; it must hold TurnLock in
// none of them, or the UI thread could never take it there.
TEST_F(TurnThreaded, NoLockHeldWhileTheQueueWaitsOnTheUi) {
    Show();
    int probes = 0, held = 0;
    auto probe = [&] {
        ++probes;
        if (io.TurnLock.try_lock())
            io.TurnLock.unlock();
        else
            ++held;
    };
    view.Probe = probe;
    view.OutData = view.InData = true;
    io.SetResponder(Echo);
    io.Start();
    int callbacks = 0;
    for (int i = 0; i < 3; ++i) {
        TIOCmd queued = MakeCmd(1, 7);
        io.SendTurn(
            queued, [&](TIOCmd) { ++callbacks, probe(); }, false);
        TIOCmd c = MakeCmd(1, 2);
        EXPECT_TRUE(io.SendAndWait(c));
    }
    EXPECT_EQ(callbacks, 3);
    EXPECT_FALSE(view.TurnCounts.empty());
    EXPECT_EQ(view.TxData.size(), 6u);
    EXPECT_GT(probes, 20);
    EXPECT_EQ(held, 0);
}

// Traffic lines belong to the UI thread: a hidden window's sends run in the queue thread and
// make none, and the frames still go out.
TEST_F(TurnThreaded, HiddenWindowGetsNoLines) {
    io.SetView(&view);
    view.OutData = view.InData = true;
    io.SetResponder(Echo);
    io.Start();
    TIOCmd c = MakeCmd(1, 2);
    EXPECT_TRUE(io.SendAndWait(c));
    EXPECT_TRUE(view.TxData.empty());
    EXPECT_TRUE(view.TxCmd.empty());
    EXPECT_TRUE(view.RxData.empty());
    EXPECT_TRUE(view.TurnCounts.empty());
    EXPECT_EQ(io.Writes().size(), 1u);
}

// The queue stepped by a thread of the test, in the part of the queue thread, with a clock moved
// by hand; the window is shown, so the send itself runs in the UI thread. Between the step's
// counter refresh and the send, the UI thread parses a whole frame: it completed before the send,
// so it must not be taken as the answer, however the UI thread orders its events.
TEST(TurnSteppedThreaded, FrameCompletedJustBeforeTheSendIsNoAnswer) {
    auto clock = std::make_shared<ManualClock>();
    FakeLinkEngine io(clock);
    RecordingView view;
    io.SetView(&view);
    io.SetVisible(true);
    std::vector<TIOCmd> done;
    TIOCmd cmd = MakeCmd(1, 2);
    cmd.TOut = 100;
    ASSERT_TRUE(io.SendTurn(
        cmd, [&done](TIOCmd c) { done.push_back(c); }, false));

    // The first view call is the counter refresh; the next wake-up of the UI thread brings the send.
    bool armed = false, fed = false;
    view.Probe = [&] {
        if (!fed) armed = true;
    };
    AppEventFilter filter([&](QObject* Receiver, QEvent*) {
        if (armed && IsSynchronizerWakeUp(Receiver)) {
            armed = false;
            fed = true;
            io.Feed(RxFrame(1, 2, {0x01}));
        }
        return false;
    });
    std::atomic<bool> stepped{false};
    std::thread queue([&] {
        io.ProcessTurn(); // the send
        io.ProcessTurn(); // before the deadline
        clock->Advance(101);
        io.ProcessTurn(); // past it
        stepped = true;
    });
    const bool finished = PumpUntil([&] { return stepped.load(); });
    if (!finished) io.Shutdown(); // releases a step that still waits on the UI thread
    queue.join();

    ASSERT_TRUE(finished);
    EXPECT_TRUE(fed);
    EXPECT_EQ(io.Writes().size(), 1u);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].Result) << "a frame that completed before the send was taken as its answer";
    EXPECT_EQ(done[0].Cmd, 2);
}

// Runs the UI thread's event loop for Span, leaving the queue thread to itself.
void RunEventsFor(std::chrono::milliseconds Span) {
    QEventLoop loop;
    QTimer::singleShot(Span, &loop, &QEventLoop::quit);
    loop.exec();
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Nothing to do, nothing wakes: neither an empty queue nor a head that waits for a far deadline
// brings the queue thread out of its sleep.
TEST_F(TurnThreaded, IdleQueueThreadSleeps) {
    io.Start();
    RunEventsFor(500ms);
    EXPECT_LE(io.TurnWakeups(), 2u) << "the empty queue woke the thread";

    TIOCmd c = MakeCmd(1, 2);
    c.TOut = 60000;
    ASSERT_TRUE(io.SendTurn(c, nullptr, false));
    ASSERT_TRUE(SpinUntil([&] { return io.Writes().size() == 1; }));
    const auto sent = io.TurnWakeups();
    RunEventsFor(500ms);
    EXPECT_LE(io.TurnWakeups() - sent, 2u) << "the head's far deadline woke the thread before it";
}

// A command queued to the sleeping thread wakes it, once, and goes out at once instead of at some
// later tick.
TEST_F(TurnThreaded, QueuedCommandWakesTheThreadAndIsSentAtOnce) {
    io.Start();
    constexpr int kCommands = 20;
    std::vector<double> latency;
    const auto before = io.TurnWakeups();
    for (int i = 0; i < kCommands; ++i) {
        TIOCmd c = MakeCmd(1, 8, {0x01}, false);
        const auto queued = Clock::now();
        ASSERT_TRUE(io.SendTurn(c, nullptr, false));
        ASSERT_TRUE(SpinUntil([&] { return io.Writes().size() == std::size_t(i) + 1; }));
        latency.push_back(Ms(io.Writes().back().At - queued));
    }
    EXPECT_LE(io.TurnWakeups() - before, std::uint64_t(kCommands))
        << "the thread woke for more than the commands";
    // Far above the fraction of a millisecond it takes, for sanitizer builds on a busy machine.
    EXPECT_LT(Median(latency), 20.0);
}

// Send-and-wait returns as soon as the queue has handed over its finished command: nothing sleeps
// between the two. A fixed pause of a millisecond would put every exchange above the bound; the
// fastest one is taken, so a busy machine cannot make the test fail.
TEST_F(TurnThreaded, SendAndWaitReturnsAsSoonAsItsCommandIsFinished) {
    io.SetResponder(Echo);
    io.Start();
    std::vector<double> afterFinish;
    for (int i = 0; i < 20; ++i) {
        TIOCmd c = MakeCmd(1, 2);
        ASSERT_TRUE(io.SendAndWait(c));
        const auto returned = Clock::now();
        const auto log = io.TurnLog();
        ASSERT_EQ(log.back().Dir, 1);
        afterFinish.push_back(Ms(returned - log.back().At));
    }
    EXPECT_LT(*std::min_element(afterFinish.begin(), afterFinish.end()), 0.5);
}

// Neither a shutdown nor the engine's end waits for the sleeping queue thread's next deadline.
TEST(TurnSleepThreaded, ShutdownAndDestructionReleaseTheSleepingThreadAtOnce) {
    for (bool awaiting : {false, true}) {
        for (bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(awaiting ? "head awaits its answer" : "empty queue") +
                         (destroy ? ", engine destroyed" : ", shutdown"));
            Watchdog dog(20s, "releasing the sleeping queue thread");
            auto engine = std::make_unique<FakeLinkEngine>();
            engine->Start();
            const int running = ThreadsOfThisProcess();
            if (awaiting) {
                TIOCmd c = MakeCmd(1, 2);
                c.TOut = 60000;
                ASSERT_TRUE(engine->SendTurn(c, nullptr, false));
                ASSERT_TRUE(SpinUntil([&] { return engine->Writes().size() == 1; }));
            }
            const auto start = Clock::now();
            if (destroy)
                engine.reset();
            else
                engine->Shutdown();
            EXPECT_LT(Clock::now() - start, 1s);
            // A joined thread may stay listed for a moment while the kernel finishes its exit.
            EXPECT_TRUE(SpinUntil([&] { return ThreadsOfThisProcess() == running - 1; }));
        }
    }
}

// Answered, timed out or not sent, shown window or hidden: every callback runs in the UI thread,
// never in the queue thread that finishes the command.
TEST_F(TurnThreaded, AnswerCallbacksRunInTheUiThread) {
    io.SetView(&view);
    io.SetResponder([](const Bytes& Frame) { return Frame[4] == 3 ? Bytes{} : Echo(Frame); });
    io.Start();
    const struct {
        const char* name;
        bool shown, open;
        std::uint8_t cmd; ///< 3 gets no answer
        bool result;
    } cases[] = {{"answered, hidden", false, true, 2, true},
                 {"answered, shown", true, true, 2, true},
                 {"timed out, hidden", false, true, 3, false},
                 {"not sent, hidden", false, false, 2, false},
                 {"not sent, shown", true, false, 2, false}};
    const auto ui = std::this_thread::get_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io.SetVisible(c.shown);
        io.Open = c.open;
        std::optional<TIOCmd> got;
        std::thread::id ranIn;
        TIOCmd cmd = MakeCmd(1, c.cmd);
        cmd.TOut = c.cmd == 3 ? 20 : 5000;
        ASSERT_TRUE(io.SendTurn(
            cmd,
            [&](TIOCmd Done) {
                ranIn = std::this_thread::get_id();
                got = Done;
            },
            false));
        ASSERT_TRUE(PumpUntil([&] { return got.has_value(); }));
        EXPECT_EQ(ranIn, ui);
        EXPECT_EQ(got->Result, c.result);
    }
}

// A shutdown asked for inside a call that the UI thread runs for the queue thread (an answer
// callback, the window's queue counter, the lines of a send) must not join the thread that waits
// for that very call: the engine stops at once and the thread is joined once the call returns.
TEST(TurnShutdownThreaded, ShutdownInsideACallServedForTheQueueThread) {
    const struct {
        const char* name;
        bool shown;
        int probe; ///< which call of the window shuts down; 0: the answer callback does
    } cases[] = {{"answer callback", false, 0},
                 {"queue counter of the shown window", true, 1},
                 {"traffic lines of a send", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog dog(20s, std::string("shutdown inside the ") + c.name);
        FakeLinkEngine io;
        RecordingView view;
        io.SetView(&view);
        io.SetVisible(c.shown);
        io.Open = c.probe != 0; // the callback case: the send fails, the callback comes at once
        io.Start();
        const int running = ThreadsOfThisProcess();
        bool shutdownReturned = false;
        auto shutdown = [&] {
            io.Shutdown();
            shutdownReturned = true;
        };
        int probes = 0;
        view.Probe = [&] {
            if (++probes == c.probe) shutdown();
        };
        TIOCmd cmd = MakeCmd(1, 2);
        ASSERT_TRUE(io.SendTurn(
            cmd,
            [&](TIOCmd) {
                if (c.probe == 0) shutdown();
            },
            false));
        EXPECT_TRUE(
            PumpUntil([&] { return shutdownReturned && ThreadsOfThisProcess() == running - 1; }));
        EXPECT_TRUE(shutdownReturned);
        TIOCmd later = MakeCmd(1, 3);
        EXPECT_FALSE(io.SendAndWait(later));
    }
}

} // namespace
