// SPDX-License-Identifier: GPL-3.0-or-later
// The queue stepped by hand with a clock that moves only when told: no queue thread runs here.
#include "EngineFakes.h"
#include "ManualClock.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <string>

namespace {

class Turn : public ::testing::Test {
protected:
    // The engine and the tests share this clock, so ticks move only through Set and Advance.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeLinkEngine io{clock};
    std::vector<TIOCmd> done; // what the answer callbacks received

    TProcAnsfer Collect() {
        return [this](TIOCmd Cmd) { done.push_back(Cmd); };
    }
    void Step(int Times = 1) {
        while (Times-- > 0)
            io.ProcessTurn();
    }
    std::size_t Sent() const { return io.Writes().size(); }
    // Only the log entries whose Dir is 1 are kept, the ones a finished command leaves.
    std::vector<FakeLinkEngine::TurnRecord> Finished() const {
        std::vector<FakeLinkEngine::TurnRecord> out;
        for (const auto& r : io.TurnLog())
            if (r.Dir == 1) out.push_back(r);
        return out;
    }
    TIOCmd Timed(TIOCmd Cmd, std::uint32_t TOut, std::uint8_t MaxRepeat = 0) {
        Cmd.TOut = TOut;
        Cmd.MaxRepeat = MaxRepeat;
        return Cmd;
    }
};

TEST_F(Turn, AnsweredCommandMixesAnswerAndRequest) {
    Bytes data(10);
    for (int i = 0; i < 10; ++i)
        data[i] = static_cast<std::uint8_t>(0x10 + i);
    TIOCmd request = Timed(MakeCmd(1, 3, data), 40);
    request.AStep = 5;
    request.Block = 7;
    ASSERT_TRUE(io.SendTurn(request, Collect(), false));
    Step();
    ASSERT_EQ(Sent(), 1u);
    io.Feed(RxFrame(2, 9, {0xA0, 0xA1, 0xA2}));
    Step();

    // The answer's device, command, length and data replace the request's. AStep and the timeout
    // are kept, Block goes back to 0 and Result becomes true. The queue is empty afterwards, and
    // the answer flag is consumed.
    ASSERT_EQ(done.size(), 1u);
    TIOCmd expected = request;
    expected.NDev = 2;
    expected.Cmd = 9;
    expected.Size = 3;
    expected.Data[0] = 0xA0, expected.Data[1] = 0xA1, expected.Data[2] = 0xA2;
    expected.Result = true;
    expected.Block = 0;
    EXPECT_EQ(done[0], expected);
    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Cmd, expected);
    EXPECT_EQ(io.CmdTurn.Count, 0);
    EXPECT_FALSE(io.FNewRx);
}

// Each deadline counts from the end of its own send, and reaching it exactly is not a time-out.
TEST_F(Turn, RepeatsUpToTheSendLimit) {
    // A MaxRepeat of 0 and of 1 both give one send. Above that, the command is sent MaxRepeat
    // times in all.
    const std::pair<std::uint8_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
    for (auto [maxRepeat, sends] : cases) {
        SCOPED_TRACE(testing::Message() << "MaxRepeat " << int(maxRepeat));
        auto localClock = std::make_shared<ManualClock>();
        FakeLinkEngine fresh(localClock);
        std::vector<TIOCmd> got;
        TIOCmd cmd = Timed(MakeCmd(1, 2), 100, maxRepeat);
        fresh.SendTurn(
            cmd, [&](TIOCmd c) { got.push_back(c); }, false);
        fresh.ProcessTurn();
        // At each send the clock reaches the deadline exactly, with no time-out, then one tick
        // past it. One step times out, and another step makes the next send. The ASSERT_LE bounds
        // the loop should the callback never come.
        for (std::size_t s = 1; got.empty(); ++s) {
            ASSERT_LE(s, sends);
            ASSERT_EQ(fresh.Writes().size(), s);
            localClock->Advance(100);
            fresh.ProcessTurn();
            EXPECT_TRUE(got.empty()) << "deadline reached exactly after send " << s;
            localClock->Advance(1);
            fresh.ProcessTurn();                  // time-out
            if (got.empty()) fresh.ProcessTurn(); // the next send
        }
        EXPECT_EQ(fresh.Writes().size(), sends);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].Result);
        EXPECT_EQ(got[0].NDev, cmd.NDev);
        EXPECT_EQ(fresh.CmdTurn.Count, 0);
    }
}

TEST_F(Turn, AnswerAgainstTheDeadline) {
    const struct {
        const char* name;
        std::uint64_t after;
        bool answered;
    } cases[] = {{"inside", 99, true},
                 {"exactly at the deadline", 100, true},
                 {"past it: the time-out wins", 101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto localClock = std::make_shared<ManualClock>();
        FakeLinkEngine fresh(localClock);
        std::vector<TIOCmd> got;
        TIOCmd cmd = Timed(MakeCmd(1, 2), 100);
        fresh.SendTurn(
            cmd, [&](TIOCmd x) { got.push_back(x); }, false);
        fresh.ProcessTurn();
        // The answer is already received before the clock moves. At 101 ticks the time-out is
        // checked first, so the answer is dropped and Size stays 0.
        fresh.Feed(RxFrame(1, 2, {0x01}));
        localClock->Advance(c.after);
        fresh.ProcessTurn();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Result, c.answered);
        EXPECT_EQ(got[0].Size, c.answered ? 1 : 0);
    }
}

// A deadline that lies past the wrap of a 32-bit tick count must not expire early.
TEST_F(Turn, DeadlineAcross32BitWrap) {
    // The count starts 256 ticks before the 32-bit wrap. After 401 ticks it has passed the wrap
    // but is still 99 ticks before the 500-tick deadline.
    clock->Set(0xFFFFFF00u);
    TIOCmd cmd = Timed(MakeCmd(1, 2), 500);
    io.SendTurn(cmd, Collect(), false);
    Step();
    clock->Advance(1);
    Step();
    clock->Advance(400);
    Step();
    EXPECT_TRUE(done.empty());
    io.Feed(RxFrame(1, 2));
    Step();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].Result);
}

TEST_F(Turn, FailedSendFinishesAtOnce) {
    const struct {
        const char* name;
        bool ansf, open;
        std::size_t writes;
        bool writeThrows = false;
    } cases[] = {{"closed, answer expected", true, false, 0},
                 {"closed, no answer", false, false, 0},
                 {"write refused, answer expected", true, true, 1},
                 {"write refused, no answer", false, true, 1},
                 {"write throws, answer expected", true, true, 1, true},
                 {"write throws, no answer", false, true, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkEngine fresh(clock);
        fresh.Open = c.open;
        fresh.WriteOk = false;
        fresh.WriteThrows = c.writeThrows;
        std::vector<TIOCmd> got;
        TIOCmd cmd = MakeCmd(1, 4, {0x01, 0x02}, c.ansf);
        cmd.Block = 9;
        fresh.SendTurn(
            cmd, [&](TIOCmd x) { got.push_back(x); }, false);
        fresh.ProcessTurn();
        // A closed link makes no write. A refused or throwing write is tried once. Either way the
        // callback runs in the same step with the request unchanged except Block 0, even when no
        // answer was expected. The log holds the queueing and the finish.
        EXPECT_EQ(fresh.Writes().size(), c.writes);
        TIOCmd expected = cmd;
        expected.Block = 0;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], expected);
        const auto log = fresh.TurnLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].Dir, 1);
        EXPECT_EQ(fresh.CmdTurn.Count, 0);
    }
}

// Whatever leaves a step, the next step runs: the queue must not stay busy for good.
TEST_F(Turn, StepThatThrowsLeavesTheQueueGoing) {
    io.Open = false;
    // Only the first finish-log write throws. The exception leaves the step before the callback
    // runs, and the second step finishes the command with Result false.
    io.FinishLogThrows = 1;
    TIOCmd cmd = MakeCmd(1, 2);
    io.SendTurn(cmd, Collect(), false);
    EXPECT_ANY_THROW(Step());
    EXPECT_TRUE(done.empty());
    Step();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].Result);
    EXPECT_EQ(io.CmdTurn.Count, 0);
}

TEST_F(Turn, SentCommandWithoutAnswerLeavesQuietly) {
    TIOCmd cmd = MakeCmd(1, 8, {0x01}, false);
    io.SendTurn(cmd, Collect(), false);
    Step();
    EXPECT_EQ(Sent(), 1u);
    // A command sent without an expected answer leaves the queue with no callback and no finish
    // entry, unlike the failed sends above.
    EXPECT_EQ(io.CmdTurn.Count, 0);
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(Finished().empty());
}

TEST_F(Turn, HeadWithoutCallbackIsFinishedAllTheSame) {
    // With the link closed, each step finishes one command at once. The head without a callback is
    // still finished and logged.
    io.Open = false;
    TIOCmd a = MakeCmd(1, 2), b = MakeCmd(1, 3);
    io.SendTurn(a, nullptr, false);
    io.SendTurn(b, Collect(), false);
    Step(2);
    EXPECT_EQ(Finished().size(), 2u);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Cmd, 3);
}

TEST_F(Turn, StaleAnswerIsClearedByTheNextSend) {
    io.Feed(RxFrame(1, 2, {0x01}));
    ASSERT_TRUE(io.FNewRx);
    TIOCmd cmd = Timed(MakeCmd(1, 2), 100);
    io.SendTurn(cmd, Collect(), false);
    // The frame fed before the send is thrown away by that send, so three steps deliver nothing.
    // Only the time-out finishes the command.
    Step(3);
    EXPECT_TRUE(done.empty());
    clock->Advance(101);
    Step();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].Result);
}

TEST_F(Turn, RepeatSendCopiesTheRequestAgain) {
    TIOCmd cmd = Timed(MakeCmd(1, 2, {0x10, 0x20, 0x30}), 100, 2);
    io.SendTurn(cmd, Collect(), false);
    Step();
    io.Feed({0xC0, 0x03, 0x05, 0x02, 0x07, 0x99}); // half an answer: it must not survive the repeat
    clock->Advance(101);
    // One step times out and the next repeats the send. RXCmd again holds the request's device 1,
    // not the 05 of the half answer, and the tail 98 00 55 fed later completes no frame.
    Step(2);
    ASSERT_EQ(Sent(), 2u);
    EXPECT_EQ(io.RXCmd.NDev, 1);
    io.Feed({0x98, 0x00, 0x55});
    EXPECT_FALSE(io.FNewRx);
}

TEST_F(Turn, EmptyQueueDoesNothing) {
    RecordingView view;
    io.SetView(&view);
    io.SetVisible(true);
    Step(3);
    EXPECT_TRUE(view.TurnCounts.empty());
    EXPECT_EQ(Sent(), 0u);
}

// While the window is shown every step refreshes the counter and the send makes its lines.
TEST_F(Turn, ShownWindowFollowsTheQueue) {
    RecordingView view;
    io.SetView(&view);
    io.SetVisible(true);
    TIOCmd a = MakeCmd(1, 2), b = MakeCmd(1, 3);
    io.SendTurn(a, Collect(), false);
    io.SendTurn(b, Collect(), false);
    Step();
    io.Feed(RxFrame(1, 2));
    Step();
    // Three counter updates over the two steps. The last shows one command left once the head was
    // answered. Only the head was sent.
    EXPECT_EQ(view.TurnCounts, (std::vector<int>{2, 2, 1}));
    ASSERT_EQ(view.TxCmd.size(), 1u);
    EXPECT_EQ(view.TxCmd[0].Cmd, 2);
    EXPECT_EQ(view.RxCmd.size(), 1u);
}

TEST_F(Turn, SendTurnDefaultsTheTimeOutAndRefusesWhenFull) {
    // kTurnSize entries fill the queue. Each one gets the default timeout of 500, written back
    // into the caller's command as well as into the queue slot.
    for (int i = 0; i < kTurnSize; ++i) {
        TIOCmd cmd = MakeCmd(1, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(io.SendTurn(cmd, nullptr, false));
        EXPECT_EQ(cmd.TOut, 500u);
        EXPECT_EQ(io.CmdTurn.Cmd[i].TOut, 500u);
    }
    TIOCmd refused = MakeCmd(1, 99);
    EXPECT_FALSE(io.SendTurn(refused, nullptr, true));
    EXPECT_EQ(refused.TOut, 500u);
    EXPECT_EQ(io.CmdTurn.Count, kTurnSize);
    const auto log = io.TurnLog();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kTurnSize + 1));
    EXPECT_EQ(log.back().Cmd.Cmd, 99);
    EXPECT_EQ(log.back().Cmd.TOut, 0u); // recorded before the default is put in
    TIOCmd own = Timed(MakeCmd(1, 100), 40);
    io.SendTurn(own, nullptr, false);
    EXPECT_EQ(own.TOut, 40u);
}

TEST_F(Turn, MergeRules) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> queued; // commands of device 1, head first
        std::uint8_t cmd;
        bool removeDublicate;
        bool result;
        int count;
        // The count includes the head.
        int replaced; // -1: none
    } cases[] = {
        {"one entry: never searched", {5}, 5, true, true, 2, -1},
        {"head equal: never merged", {5, 6}, 5, true, true, 3, -1},
        {"first of two equal entries", {2, 5, 5}, 5, true, true, 3, 1},
        {"no merge asked", {2, 5}, 5, false, true, 3, -1},
        {"full queue: merged", std::vector<std::uint8_t>(32, 7), 7, true, true, 32, 1},
        {"full queue: refused", std::vector<std::uint8_t>(32, 7), 8, true, false, 32, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkEngine fresh(clock);
        std::vector<std::string> calls;
        for (std::size_t i = 0; i < c.queued.size(); ++i) {
            TIOCmd q = MakeCmd(1, c.queued[i], {static_cast<std::uint8_t>(i)});
            fresh.SendTurn(
                q, [&calls, i](TIOCmd) { calls.push_back("old " + std::to_string(i)); }, false);
        }
        TIOCmd extra = MakeCmd(1, c.cmd, {0xAA}, false);
        EXPECT_EQ(fresh.SendTurn(
                      extra, [&calls](TIOCmd) { calls.push_back("new"); }, c.removeDublicate),
                  c.result);
        EXPECT_EQ(fresh.CmdTurn.Count, c.count);
        for (int i = 0; i < fresh.CmdTurn.Count; ++i) {
            const bool isNew = fresh.CmdTurn.Cmd[i].Data[0] == 0xAA;
            // The new command is either in the replaced slot or, when none was replaced and it was
            // accepted, appended last.
            EXPECT_EQ(isNew, i == c.replaced || (c.replaced < 0 && c.result && i == c.count - 1))
                << "entry " << i;
            calls.clear();
            // Each slot's callback is called to show that it moved together with its command.
            fresh.CmdTurn.ProcAnsfer[i](TIOCmd{});
            EXPECT_EQ(calls.front(), isNew ? "new" : "old " + std::to_string(i));
        }
    }
}

// Without an answer expected the call only offers the command, merged where it can be, and
// returns the queue's verdict at once.
TEST_F(Turn, SendAndWaitWithoutAnswerOnlyQueues) {
    TIOCmd head = MakeCmd(1, 2), waiting = MakeCmd(1, 5, {0x01});
    io.SendTurn(head, nullptr, false);
    io.SendTurn(waiting, nullptr, false);
    TIOCmd same = MakeCmd(1, 5, {0xAA}, false);
    // The command merges into slot 1 and gets the default timeout. No step runs, so nothing is
    // sent.
    EXPECT_TRUE(io.SendAndWait(same));
    EXPECT_EQ(same.TOut, 500u);
    EXPECT_EQ(io.CmdTurn.Count, 2);
    EXPECT_EQ(io.CmdTurn.Cmd[1].Data[0], 0xAA);
    EXPECT_EQ(io.NThread, 0);
    for (int i = 2; i < kTurnSize; ++i) {
        TIOCmd filler = MakeCmd(1, static_cast<std::uint8_t>(100 + i));
        io.SendTurn(filler, nullptr, false);
    }
    TIOCmd other = MakeCmd(1, 6, {}, false);
    // The queue is full and nothing matches, so false comes back at once.
    EXPECT_FALSE(io.SendAndWait(other));
    EXPECT_EQ(Sent(), 0u);
}

// A merge must leave alone the entry of a send-and-wait call that still waits: replaced by a
// command without answer, that call would never return. The queue is stepped by a UI timer here.
TEST_F(Turn, MergeLeavesAWaitingCallersEntryAlone) {
    TIOCmd head = MakeCmd(1, 2);
    io.SendTurn(head, nullptr, false);
    Step(); // the head now waits for its answer: the caller's command queues behind it
    io.SetResponder([](const Bytes& frame) {
        // Only command 4 with empty data, the waited request, is answered. The merged command with
        // data BB has one data byte and gets no answer, which it does not expect.
        return frame[4] == 4 && frame[3] == 0 ? RxFrame(1, 4, {0x44}) : Bytes{};
    });
    QTimer stepper;
    QObject::connect(&stepper, &QTimer::timeout, [this] { io.ProcessTurn(); });
    stepper.start(1);
    bool merged = false;
    // Should the wait below end before the caller is asked for, the call goes with the test.
    QObject context;
    // This runs while SendAndWait(waited) below is waiting. Its command 4 must be queued beside
    // the waiting entry, not merged into it. Then the head is answered so the queue can move on.
    QTimer::singleShot(0, &context, [&] {
        TIOCmd same = MakeCmd(1, 4, {0xBB}, false);
        merged = io.SendAndWait(same);
        io.Feed(RxFrame(1, 2)); // answers the head
    });
    // A bound, should the caller be lost; it dies with the test, so it cannot fire in a later one.
    QTimer bound;
    bound.setSingleShot(true);
    // Shutdown after five seconds makes the wait below return should its answer never come.
    QObject::connect(&bound, &QTimer::timeout, [this] { io.Shutdown(); });
    bound.start(5000);
    TIOCmd waited = MakeCmd(1, 4);
    EXPECT_TRUE(io.SendAndWait(waited));
    EXPECT_TRUE(merged);
    EXPECT_EQ(waited.Size, 1);
    EXPECT_EQ(waited.Data[0], 0x44);
}

} // namespace
