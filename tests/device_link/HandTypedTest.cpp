// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-typed command: its tokens, and the engine's send of it outside the queue.
#include "HandTyped.h"
#include "EngineFakes.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Each case parses one text with HandTypedCmd and, when it succeeds, compares the whole record
// with one built from the expected command, device and data bytes. For example, "02  01" splits
// into 02, an empty token and 01, so Cmd is 0x02, NDev is 0x00 and Data holds {0x01} with Size 1.
TEST(HandTyped, TokensTable) {
    struct Case {
        const char* what;
        QString text;
        HandTypedResult result;
        std::uint8_t cmd = 0, ndev = 0;
        Bytes data = {};
    } cases[] = {
        {"the default text", QStringLiteral("00 00 00"), HandTypedResult::Ok, 0x00, 0x00, {0x00}},
        {"command first, device second", QStringLiteral("02 01"), HandTypedResult::Ok, 0x02, 0x01},
        {"two blanks give a 00", QStringLiteral("02  01"), HandTypedResult::Ok, 0x02, 0x00, {0x01}},
        {"odd digits", QStringLiteral("1 2 3"), HandTypedResult::Ok, 0x01, 0x02, {0x03}},
        {"lower case", QStringLiteral("0a ff c"), HandTypedResult::Ok, 0x0A, 0xFF, {0x0C}},
        {"longer token keeps its low byte", QStringLiteral("1FF 123"), HandTypedResult::Ok, 0xFF,
         0x23},
        {"blanks and controls at the ends",
         QStringLiteral(" \t01 02 03\r\n "),
         HandTypedResult::Ok,
         0x01,
         0x02,
         {0x03}},
        {"one byte", QStringLiteral("01"), HandTypedResult::TooShort},
        {"empty", QString(), HandTypedResult::TooShort},
        {"blanks only", QStringLiteral("   "), HandTypedResult::TooShort},
    };
    for (const Case& c : cases) {
        TIOCmd cmd;
        // This field is set before the parse so that the comparison with a freshly built record
        // covers what cmd held beforehand.
        cmd.TOut = 77; // whatever the record held before
        ASSERT_EQ(HandTypedCmd(c.text, cmd), c.result) << c.what;
        // A failed parse is checked only for its result, not for what it leaves in cmd.
        if (c.result != HandTypedResult::Ok) continue;
        TIOCmd expected;
        expected.Cmd = c.cmd;
        expected.NDev = c.ndev;
        expected.Size = static_cast<std::int32_t>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), expected.Data.begin());
        EXPECT_EQ(cmd, expected) << c.what;
    }
}

// Builds N hexadecimal tokens that count up from 0 and wrap at ff, joined by single spaces: N=3
// gives "0 1 2", and token 256 is "0" again.
QString Tokens(int N) {
    QStringList tokens;
    for (int i = 0; i < N; ++i)
        tokens << QString::number(i & 0xFF, 16);
    return tokens.join(QLatin1Char(' '));
}

// With 256 tokens, the first two become Cmd and NDev and the other 254 become data, so the last
// data byte is token 255, ff. A 257th token makes the parse fail as TooLong.
TEST(HandTyped, AsManyBytesAsACommandHoldsAndNotOneMore) {
    TIOCmd cmd;
    ASSERT_EQ(HandTypedCmd(Tokens(256), cmd), HandTypedResult::Ok);
    EXPECT_EQ(cmd.Size, 254);
    EXPECT_EQ(cmd.Data[253], 0xFF);

    // The record is reset so the equality below shows that a TooLong parse writes nothing into it.
    cmd = TIOCmd{};
    EXPECT_EQ(HandTypedCmd(Tokens(257), cmd), HandTypedResult::TooLong);
    EXPECT_EQ(HandTypedCmd(Tokens(5000), cmd), HandTypedResult::TooLong);
    EXPECT_EQ(cmd, TIOCmd{});
    THandBytes buf{};
    // Starting at -1 shows that StrToBytes sets count to 0 when it fails.
    int count = -1;
    EXPECT_FALSE(StrToBytes(Tokens(257), buf, count));
    EXPECT_EQ(count, 0);
    // A trailing blank is trimmed, not a 257th token.
    EXPECT_TRUE(StrToBytes(Tokens(256) + QStringLiteral(" "), buf, count));
    EXPECT_EQ(count, 256);
}

// The view is visible and has OutData set, so each send is echoed as a text line in view.TxData.
class HandTypedSend : public ::testing::Test {
protected:
    FakeLinkEngine io;
    RecordingView view;
    void SetUp() override {
        io.SetView(&view);
        io.SetVisible(true);
        view.OutData = true;
    }
};

// SendHandTyped writes during the call itself, so exactly one write is already recorded when it
// returns.
TEST_F(HandTypedSend, WritesTheFrameAtOnceOutsideTheQueue) {
    TIOCmd cmd;
    ASSERT_EQ(HandTypedCmd(QStringLiteral("00 00 00"), cmd), HandTypedResult::Ok);
    EXPECT_TRUE(io.SendHandTyped(cmd));
    ASSERT_EQ(io.Writes().size(), 1u);
    EXPECT_EQ(io.Writes()[0].Frame, (Bytes{0xF0, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x55}));
    // Its lines like any send; no exchange log record, no queue entry, no waiter.
    EXPECT_EQ(view.TxData, std::vector<QString>{QStringLiteral("-->:F0 0F 00 01 00 00 01 55 ")});
    EXPECT_EQ(view.TxCmd.size(), 1u);
    EXPECT_TRUE(io.TurnLog().empty());
    EXPECT_EQ(io.CmdTurn.Count, 0);
    EXPECT_TRUE(view.NThreads.empty());
}

// With the link closed, the send returns false and leaves no write and no echoed line.
TEST_F(HandTypedSend, NothingIsWrittenWhileTheLinkIsClosed) {
    io.Open = false;
    EXPECT_FALSE(io.SendHandTyped(MakeCmd(1, 1, {}, false)));
    EXPECT_TRUE(view.TxData.empty());
    EXPECT_TRUE(io.Writes().empty());
}

using HandTypedSendThreaded = HandTypedSend;

TEST_F(HandTypedSendThreaded, NothingIsWrittenFromAnotherThread) {
    // Starting at true shows that the call on the other thread really returned false.
    bool sent = true;
    std::thread([&] { sent = io.SendHandTyped(MakeCmd(1, 1, {}, false)); }).join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(io.Writes().empty());
}

// RxBytes records the running count after each feed: 3 after the first, then 1 rather than 4 once
// the count has been cleared.
TEST_F(HandTypedSend, ClearingTheCountStartsItAgainFromZero) {
    io.Feed({0x01, 0x02, 0x03});
    io.ClearRxBytes();
    io.Feed({0x04});
    EXPECT_EQ(view.RxBytes, (std::vector<std::int64_t>{3, 1}));
}

} // namespace
