// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineFakes.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The request the answers below are parsed for: its data must survive wherever an answer does not
// reach.
const Bytes kRequestData{0x11, 0x22, 0x33, 0x44};

// Each test gets a fresh engine and recording view. Tests that need several independent receivers
// build their own FakeLinkEngine instead, because io keeps its parser state and its running byte
// count from one feed to the next.
class FrameCodec : public ::testing::Test {
protected:
    FakeLinkEngine io;
    RecordingView view;

    // Attaches the view and shows the window. With AllBoxes false only the byte count reaches the
    // view, because a traffic line also needs its box checked (see
    // LinesAndCountFollowWindowAndBoxes).
    void Show(bool AllBoxes) {
        io.SetView(&view);
        io.SetVisible(true);
        if (AllBoxes) view.OutData = view.OutCmd = view.InData = view.InCmd = true;
    }
    // What the queue does before a send: the request becomes the answer record, then the frame
    // send re-arms the parser.
    bool Arm(const TIOCmd& Request) {
        io.RXCmd = Request;
        io.FNewRx = false;
        return io.SendFrame(Request);
    }
    // The default request is device 1, command 2, with the four kRequestData bytes. A nonzero
    // WaitData makes the expected answer a raw run of that many bytes instead of a frame.
    bool Arm(std::int32_t WaitData = 0) {
        TIOCmd request = MakeCmd(1, 2, kRequestData);
        request.szWaitData = WaitData;
        return Arm(request);
    }
    void Feed(const std::vector<Bytes>& Chunks) {
        for (const Bytes& c : Chunks)
            io.Feed(c);
    }
    // Copies Data[From, To) out of the answer record. Callers keep both bounds inside Data; for
    // example, Data(250, 256) reads the six slots 250..255.
    Bytes Data(std::int32_t From, std::int32_t To) const {
        return Bytes(io.RXCmd.Data.begin() + From, io.RXCmd.Data.begin() + To);
    }
};

Bytes Concat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A payload that holds every value that means something to the parser.
Bytes TrickyPayload() {
    // 255 bytes is the largest Size a frame carries, since SendFrame refuses sizes above 255.
    // Cycling the seven marks puts each of them at every offset modulo 7, so the parser must count
    // data bytes by Size rather than react to their values.
    Bytes d(255);
    const std::uint8_t marks[] = {0xC0, 0x03, 0x55, 0xC0, 0xC0, 0x03, 0x00};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = marks[i % std::size(marks)];
    return d;
}

// FromEnd counts from 1. WithByte(F, 1, B) replaces the closing 0x55, and WithByte(F, 2, B)
// replaces the checksum just before it, as the ParserTable rows use it.
Bytes WithByte(Bytes F, std::size_t FromEnd, std::uint8_t B) {
    F[F.size() - FromEnd] = B;
    return F;
}

// One row of ParserTable: the chunks fed after a re-arm and the record they must leave. The record
// is checked even when accepted is false, because a rejected frame still leaves the device,
// command and data it carried (wrong checksum: 9, 7, abc).
struct ParseCase {
    const char* name;
    std::vector<Bytes> chunks;
    bool accepted;
    std::uint8_t ndev, cmd;
    Bytes data;                // the answer's bytes; Size is their count
    bool tailIsRequest = true; // Data past Size still holds the request's bytes
};

TEST_F(FrameCodec, ParserTable) {
    // C0 03 header, then device 1, size 3, command 2, the three data bytes, the checksum and the
    // closing 55. The checksum is the XOR of device, size, command and data: 01^03^02^A0^01^80 =
    // 21, and the size-0 row gives 01^00^05 = 04.
    const Bytes answer{0xC0, 0x03, 0x01, 0x03, 0x02, 0xA0, 0x01, 0x80, 0x21, 0x55};
    const Bytes abc{0xA0, 0x01, 0x80};
    const ParseCase cases[] = {
        {"three-byte answer", {answer}, true, 1, 2, abc},
        {"noise before the header", {Concat({0x00, 0x7E}, answer)}, true, 1, 2, abc},
        {"C0 C0 03 loses the frame", {Concat({0xC0}, answer)}, false, 1, 2, {}},
        {"two frames in one chunk",
         {Concat(answer, RxFrame(3, 4, {0x05}))},
         true,
         3,
         4,
         {0x05},
         false},
        {"wrong checksum", {WithByte(RxFrame(9, 7, abc), 2, 0x00)}, false, 9, 7, abc},
        {"no closing 55", {WithByte(RxFrame(9, 7, abc), 1, 0x54)}, false, 9, 7, abc},
        {"a good frame after a damaged one",
         {Concat(WithByte(RxFrame(9, 7, abc), 2, 0x00), RxFrame(5, 6, {0x42}))},
         true,
         5,
         6,
         {0x42},
         false},
        {"size 0 keeps the request's data",
         {{0xC0, 0x03, 0x01, 0x00, 0x05, 0x04, 0x55}},
         true,
         1,
         5,
         {}},
        {"255 bytes holding C0, 03 and 55",
         {RxFrame(1, 3, TrickyPayload())},
         true,
         1,
         3,
         TrickyPayload()},
        {"other device and command accepted", {RxFrame(7, 9, {0x01})}, true, 7, 9, {0x01}},
        {"spread over three chunks",
         {{0xC0, 0x03, 0x01}, {0x03, 0x02, 0xA0}, {0x01, 0x80, 0x21, 0x55}},
         true,
         1,
         2,
         abc},
    };
    // Each row uses its own engine, armed with the request as its record the way the fixture's Arm
    // does it, so parser state and record never leak between rows.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkEngine fresh;
        fresh.RXCmd = MakeCmd(1, 2, kRequestData);
        fresh.SendFrame(fresh.RXCmd);
        for (const Bytes& chunk : c.chunks)
            fresh.Feed(chunk);
        const TIOCmd& rx = fresh.RXCmd;
        EXPECT_EQ(fresh.FNewRx, c.accepted);
        EXPECT_EQ(rx.NDev, c.ndev);
        EXPECT_EQ(rx.Cmd, c.cmd);
        // This is an ASSERT so that the slice below never reads with a Size that differs from the
        // expected count.
        ASSERT_EQ(rx.Size, static_cast<std::int32_t>(c.data.size()));
        EXPECT_EQ(Bytes(rx.Data.begin(), rx.Data.begin() + rx.Size), c.data);
        // For a single answer, Data past Size must still hold kRequestData. The two-frame rows
        // switch this off because the first answer's bytes sit there.
        for (std::size_t i = c.data.size(); c.tailIsRequest && i < kRequestData.size(); ++i)
            EXPECT_EQ(rx.Data[i], kRequestData[i]) << "request byte " << i;
    }
}

TEST_F(FrameCodec, EveryFrameSplitAnywhereParsesAlike) {
    // The third frame puts 0x55 and 0xC0 into the device and command fields, and the tricky
    // payload into the data.
    const Bytes frames[] = {RxFrame(1, 2, {0xA0, 0x01, 0x80}), RxFrame(1, 5),
                            RxFrame(0x55, 0xC0, TrickyPayload())};
    for (const Bytes& frame : frames) {
        FakeLinkEngine whole;
        whole.Feed(frame);
        ASSERT_TRUE(whole.FNewRx);
        // Split points run from 1 to size-1, so head and tail are never empty. The head alone must
        // never complete a frame, and the record after both halves must equal the one from a
        // single feed. No send arms these engines, so parsing starts from the engine's initial
        // state.
        for (std::size_t k = 1; k < frame.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "size " << frame.size() << " split at " << k);
            FakeLinkEngine split;
            split.Feed(Bytes(frame.begin(), frame.begin() + k));
            EXPECT_FALSE(split.FNewRx);
            split.Feed(Bytes(frame.begin() + k, frame.end()));
            EXPECT_TRUE(split.FNewRx);
            EXPECT_EQ(split.RXCmd, whole.RXCmd);
        }
    }
}

TEST_F(FrameCodec, EncodesFrames) {
    // 262 bytes = the F0 0F header, device, size FF, command, 255 data bytes, checksum and 55. The
    // checksum is 01^FF^03 = FD, XORed with 255 copies of 01; an odd count of them leaves 01,
    // giving FC.
    Bytes full(262);
    full[0] = 0xF0, full[1] = 0x0F, full[2] = 0x01, full[3] = 0xFF, full[4] = 0x03;
    std::fill(full.begin() + 5, full.begin() + 260, 0x01);
    full[260] = 0xFC, full[261] = 0x55;
    const struct {
        TIOCmd cmd;
        Bytes frame;
    } cases[] = {
        {MakeCmd(1, 2), {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}},
        {MakeCmd(1, 8, {0x01}), {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x01, 0x09, 0x55}},
        {MakeCmd(1, 3, Bytes(255, 0x01)), full},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(io.SendFrame(c.cmd));
    // Writes() records each frame written and whether it went over USB. The fixture's engine uses
    // USB unless FConnectFromUSB is cleared (next test).
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), std::size(cases));
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].Frame, cases[i].frame) << "case " << i;
        EXPECT_TRUE(writes[i].Usb);
    }
}

TEST_F(FrameCodec, WritesOverTcpUnlessUsbWasChosen) {
    io.FConnectFromUSB = false;
    EXPECT_TRUE(io.SendFrame(MakeCmd(1, 2)));
    ASSERT_EQ(io.Writes().size(), 1u);
    EXPECT_FALSE(io.Writes()[0].Usb);
}

TEST_F(FrameCodec, MaxRepeatIsTheSendLimit) {
    // A MaxRepeat of 0 is raised to a send limit of 1; every other value is taken as it is. io is
    // reused, so each send overwrites the previous limit.
    const std::pair<std::uint8_t, std::int32_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {255, 255}};
    for (auto [maxRepeat, limit] : cases) {
        TIOCmd cmd = MakeCmd(1, 2);
        cmd.MaxRepeat = maxRepeat;
        io.SendFrame(cmd);
        EXPECT_EQ(io.MAX_REPEAT, limit) << int(maxRepeat);
    }
}

// Refused sends: nothing written, no line, and the receiver and the send limit untouched, so a
// frame already half received still completes.
TEST_F(FrameCodec, RefusedSendChangesNothing) {
    const Bytes frame = RxFrame(1, 2, {0xA0, 0x01, 0x80});
    const struct {
        const char* name;
        std::int32_t size, waitData;
        bool open;
    } cases[] = {
        {"link closed", 0, 0, false},           {"size below 0", -1, 0, true},
        {"size above 255", 256, 0, true},       {"raw answer below 0", 0, -1, true},
        {"raw answer above 256", 0, 257, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkEngine fresh;
        RecordingView seen;
        seen.OutData = seen.OutCmd = true;
        fresh.SetView(&seen);
        fresh.SetVisible(true);
        fresh.Open = c.open;
        // The limit is preset to 7 and the first six bytes of a frame are fed, so the test can
        // tell that a refusal touches neither the limit nor the half-received frame.
        fresh.MAX_REPEAT = 7;
        fresh.Feed(Bytes(frame.begin(), frame.begin() + 6));
        TIOCmd cmd = MakeCmd(1, 2);
        cmd.Size = c.size;
        cmd.szWaitData = c.waitData;
        cmd.MaxRepeat = 3;
        EXPECT_FALSE(fresh.SendFrame(cmd));
        EXPECT_TRUE(fresh.Writes().empty());
        EXPECT_TRUE(seen.TxData.empty());
        EXPECT_TRUE(seen.TxCmd.empty());
        EXPECT_EQ(fresh.MAX_REPEAT, 7);
        fresh.Feed(Bytes(frame.begin() + 6, frame.end()));
        EXPECT_TRUE(fresh.FNewRx);
    }
}

// Both upper bounds at once: 255 data bytes with a 256-byte raw wait are sent, and the wait is
// copied into the answer record.
TEST_F(FrameCodec, LimitsOfTheDataModelAreAccepted) {
    TIOCmd cmd = MakeCmd(1, 2, Bytes(255, 0x00));
    cmd.szWaitData = 256;
    EXPECT_TRUE(io.SendFrame(cmd));
    EXPECT_EQ(io.RXCmd.szWaitData, 256);
}

// This is the contrast to RefusedSendChangesNothing. Once a send passes its checks, the limit is
// updated, both traffic lines are logged and the receiver restarts, whatever the write returns.
TEST_F(FrameCodec, SendDropsAHalfReceivedFrameEvenWhenTheWriteFails) {
    const Bytes frame = RxFrame(1, 2, {0xA0});
    for (bool writeOk : {true, false}) {
        SCOPED_TRACE(writeOk ? "write ok" : "write failed");
        FakeLinkEngine fresh;
        RecordingView seen;
        seen.OutData = true;
        fresh.SetView(&seen);
        fresh.SetVisible(true);
        fresh.WriteOk = writeOk;
        // Five bytes reach past the header into the size and command, so the remaining bytes alone
        // are no frame once the send has restarted the parser.
        fresh.Feed(Bytes(frame.begin(), frame.begin() + 5));
        TIOCmd cmd = MakeCmd(1, 2);
        cmd.MaxRepeat = 2;
        EXPECT_EQ(fresh.SendFrame(cmd), writeOk);
        EXPECT_EQ(fresh.MAX_REPEAT, 2);
        EXPECT_EQ(seen.TxData.size(), 1u);
        EXPECT_EQ(seen.TxCmd.size(), 1u);
        fresh.Feed(Bytes(frame.begin() + 5, frame.end()));
        EXPECT_FALSE(fresh.FNewRx);
    }
}

TEST_F(FrameCodec, TrafficLineTexts) {
    Show(true);
    const TIOCmd cmd = MakeCmd(1, 2);
    io.SendFrame(cmd);
    io.Feed(RxFrame(1, 2, {0xA0, 0x01, 0x80}));
    // An empty chunk still logs a line, the bare "<--:" prefix, and reports the count again. The
    // count is a running total, so RxBytes holds 10 twice rather than 10 then 0.
    io.Feed({});
    ASSERT_EQ(view.TxData.size(), 1u);
    // Each byte appears as two hex digits and a space after a four-character direction prefix.
    EXPECT_EQ(view.TxData[0], "-->:F0 0F 01 00 02 03 55 ");
    ASSERT_EQ(view.TxCmd.size(), 1u);
    EXPECT_EQ(view.TxCmd[0], cmd);
    ASSERT_EQ(view.RxData.size(), 2u);
    EXPECT_EQ(view.RxData[0], "<--:C0 03 01 03 02 A0 01 80 21 55 ");
    EXPECT_EQ(view.RxData[1], "<--:");
    ASSERT_EQ(view.RxCmd.size(), 1u);
    EXPECT_EQ(view.RxCmd[0], io.RXCmd);
    EXPECT_EQ(view.RxBytes, (std::vector<std::int64_t>{10, 10}));
}

// Lines need the window shown and their box checked; bytes are counted whenever it is shown.
TEST_F(FrameCodec, LinesAndCountFollowWindowAndBoxes) {
    const struct {
        bool shown, boxes;
        std::size_t lines;
        std::vector<std::int64_t> counts;
    } cases[] = {{true, true, 1, {10}}, {true, false, 0, {10}}, {false, true, 0, {}}};
    for (const auto& c : cases) {
        FakeLinkEngine fresh;
        RecordingView seen;
        seen.OutData = seen.OutCmd = seen.InData = seen.InCmd = c.boxes;
        fresh.SetView(&seen);
        fresh.SetVisible(c.shown);
        fresh.SendFrame(MakeCmd(1, 2));
        fresh.Feed(RxFrame(1, 2, {0xA0, 0x01, 0x80}));
        for (const auto* lines : {&seen.TxData, &seen.RxData})
            EXPECT_EQ(lines->size(), c.lines) << c.shown << c.boxes;
        EXPECT_EQ(seen.TxCmd.size(), c.lines);
        EXPECT_EQ(seen.RxCmd.size(), c.lines);
        EXPECT_EQ(seen.RxBytes, c.counts);
        // The engine's own total grows only while the window is shown; hidden, the 10 bytes go
        // uncounted.
        EXPECT_EQ(fresh.RxBytes, c.shown ? 10 : 0);
        EXPECT_TRUE(fresh.FNewRx);
    }
}

TEST_F(FrameCodec, ByteCountGoesPast32Bits) {
    Show(false);
    // INT_MAX + 10 fits only in 64 bits, so a total that wrapped at 32 bits would fail this
    // comparison.
    io.RxBytes = INT_MAX;
    io.Feed(Bytes(10, 0x00));
    EXPECT_EQ(view.RxBytes.back(), std::int64_t{INT_MAX} + 10);
}

// OnFTDIData clamps the given count to 0..2048 before counting and logging: 5000 counts as 2048
// and -5 as 0. The data line then holds the 4-character prefix plus 3 characters per byte, for
// example 4 + 3 * 2048 = 6148.
TEST_F(FrameCodec, ChunkCountIsClamped) {
    Show(true);
    const std::pair<std::int32_t, std::int64_t> cases[] = {
        {5000, 2048}, {2048, 2048}, {10, 10}, {0, 0}, {-5, 0}};
    for (auto [given, counted] : cases) {
        TBuff_Read buff{};
        std::int32_t size = given;
        const std::int64_t before = io.RxBytes;
        io.OnFTDIData(buff, size);
        EXPECT_EQ(io.RxBytes - before, counted) << given;
        EXPECT_EQ(view.RxData.back().size(), 4 + 3 * counted) << given;
    }
}

// A raw wait of 4 with eight EE request bytes: the first four bytes after the send become the
// answer whatever their values, Size becomes 4 and szWaitData 0. The rest of that chunk (5, 6) is
// dropped, so Data[4] and Data[5] still hold EE. Each chunking completes on the chunk carrying the
// fourth byte.
TEST_F(FrameCodec, RawAnswerKeepsItsBytesAndDropsTheChunksTail) {
    const std::vector<std::vector<Bytes>> chunkings = {
        {{1, 2, 3, 4, 5, 6}},
        {{1}, {2, 3}, {4, 5, 6}},
        {{1, 2, 3}, {4}},
    };
    for (const auto& chunks : chunkings) {
        FakeLinkEngine fresh;
        TIOCmd request = MakeCmd(1, 2, Bytes(8, 0xEE));
        request.szWaitData = 4;
        fresh.RXCmd = request;
        ASSERT_TRUE(fresh.SendFrame(request));
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_FALSE(fresh.FNewRx) << "before chunk " << i;
            fresh.Feed(chunks[i]);
        }
        const TIOCmd& rx = fresh.RXCmd;
        EXPECT_TRUE(fresh.FNewRx);
        EXPECT_EQ(rx.Size, 4);
        EXPECT_EQ(rx.szWaitData, 0);
        EXPECT_EQ(Bytes(rx.Data.begin(), rx.Data.begin() + 6), (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
        // Back to frames.
        fresh.FNewRx = false;
        // After a raw answer, bytes are parsed as frames again without another send.
        fresh.Feed(RxFrame(1, 2, {0x09}));
        EXPECT_TRUE(fresh.FNewRx);
        EXPECT_EQ(rx.Size, 1);
    }
}

// What follows a raw answer in its chunk is dropped, a frame header included: neither a whole frame
// nor the start of one that the next chunk would complete becomes an answer.
TEST_F(FrameCodec, FrameBytesAfterARawAnswerInItsChunkAreDropped) {
    const Bytes raw{1, 2, 3, 4};
    const Bytes frame = RxFrame(7, 9, {0x42});
    // frame.size() puts the whole frame in the raw answer's chunk; 2 puts only its C0 03 header
    // there, leaving the rest for the next chunk.
    const std::size_t splits[] = {frame.size(), 2};
    for (std::size_t split : splits) {
        SCOPED_TRACE(testing::Message() << split << " frame bytes in the raw answer's chunk");
        FakeLinkEngine fresh;
        TIOCmd request = MakeCmd(1, 2, Bytes(8, 0xEE));
        request.szWaitData = 4;
        fresh.RXCmd = request;
        ASSERT_TRUE(fresh.SendFrame(request));
        fresh.Feed(Concat(raw, Bytes(frame.begin(), frame.begin() + split)));
        ASSERT_TRUE(fresh.FNewRx);
        fresh.FNewRx = false;
        fresh.Feed(Bytes(frame.begin() + split, frame.end()));

        const TIOCmd& rx = fresh.RXCmd;
        // The record still shows the raw answer: device 1, command 2, four bytes, EE beyond.
        EXPECT_FALSE(fresh.FNewRx);
        EXPECT_EQ(rx.NDev, 1);
        EXPECT_EQ(rx.Cmd, 2);
        EXPECT_EQ(rx.Size, 4);
        EXPECT_EQ(Bytes(rx.Data.begin(), rx.Data.begin() + 6), (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
    }
}

// A record whose count was overwritten after the re-arm must not steer device bytes past Data.
TEST_F(FrameCodec, OverwrittenRecordNeverWritesPastData) {
    Arm();
    // This header announces size 5 and command 2, followed by the first data byte 10. The record's
    // Size is then overwritten to 250 while the frame is still being received.
    io.Feed({0xC0, 0x03, 0x01, 0x05, 0x02, 0x10});
    io.RXCmd.Size = 250;
    io.RXCmd.Data[250] = 0x77;
    // These are the remaining four data bytes, a checksum slot, and 16 where the closing 55
    // belongs, so the frame is rejected. Slots 250..255 still hold the marker and zeros
    // afterwards.
    io.Feed({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
    EXPECT_FALSE(io.FNewRx);
    EXPECT_EQ(Data(250, 256), (Bytes{0x77, 0, 0, 0, 0, 0}));
    // The parser still accepts the next whole frame.
    io.Feed(RxFrame(1, 2, {0x42}));
    EXPECT_TRUE(io.FNewRx);

    TIOCmd raw = MakeCmd(1, 2);
    // A raw wait of 256, the largest allowed. After 200 bytes, Size is overwritten to 300; the
    // next 100 bytes end the wait (szWaitData 0) with no answer flagged, and Size is left at 300.
    raw.szWaitData = 256;
    Arm(raw);
    io.Feed(Bytes(200, 0x01));
    io.RXCmd.Size = 300;
    io.Feed(Bytes(100, 0x02));
    EXPECT_FALSE(io.FNewRx);
    EXPECT_EQ(io.RXCmd.szWaitData, 0);
    EXPECT_EQ(io.RXCmd.Size, 300);
}

// FDisParsing skips only the parser. The timestamp, the running count, the data line and the raw
// callback all still happen. The count is 8 here: header 2, device, size, command, one data byte,
// checksum and end. No command line, no FNewRx and an unchanged record show that parsing never
// ran.
TEST_F(FrameCodec, DisabledParsingStillStampsCountsLogsAndHandsOver) {
    Show(true);
    Arm();
    const TIOCmd before = io.RXCmd;
    std::vector<Bytes> handed;
    io.FRAWData = true;
    io.FDisParsing = true;
    io.ProcRAW = [&](TBuff_Read& b, std::int32_t n) {
        handed.emplace_back(b.begin(), b.begin() + n);
    };
    const Bytes frame = RxFrame(1, 2, {0xA0});
    io.Feed(frame);
    EXPECT_TRUE(io.DTLastRX.isValid());
    EXPECT_EQ(view.RxBytes, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(view.RxData.size(), 1u);
    EXPECT_TRUE(view.RxCmd.empty());
    EXPECT_EQ(handed, std::vector<Bytes>{frame});
    EXPECT_FALSE(io.FNewRx);
    EXPECT_EQ(io.RXCmd, before);
}

// The callback runs only when FRAWData is set and ProcRAW is assigned. The frame is parsed in all
// four combinations.
TEST_F(FrameCodec, RawCallbackNeedsFlagAndCallback) {
    for (bool flag : {false, true}) {
        for (bool assigned : {false, true}) {
            FakeLinkEngine fresh;
            int calls = 0;
            fresh.FRAWData = flag;
            if (assigned) fresh.ProcRAW = [&](TBuff_Read&, std::int32_t) { ++calls; };
            fresh.Feed(RxFrame(1, 2));
            EXPECT_EQ(calls, flag && assigned ? 1 : 0);
            EXPECT_TRUE(fresh.FNewRx);
        }
    }
}

// Reading the local time is a system call: a hidden window, the state the program runs in for
// hours, must not pay for it on every chunk.
TEST_F(FrameCodec, LocalTimeIsReadOnlyForTheShownWindow) {
    // Arm never shows the window, so twenty accepted frames leave DTLastRX invalid.
    Arm();
    for (int i = 0; i < 20; ++i)
        io.Feed(RxFrame(1, 2, {0xA0}));
    EXPECT_TRUE(io.FNewRx);
    EXPECT_FALSE(io.DTLastRX.isValid());

    // Once the window is shown, a chunk stamps DTLastRX with the local time read during the feed,
    // so the stamp lies between the two readings around it.
    Show(false);
    const QDateTime before = QDateTime::currentDateTime();
    io.Feed(RxFrame(1, 2, {0xA0}));
    EXPECT_GE(io.DTLastRX, before);
    EXPECT_LE(io.DTLastRX, QDateTime::currentDateTime());
}

// The callback works on the receiver's own copy: what it changes is what the parser reads.
TEST_F(FrameCodec, RawCallbackSeesTheBytesTheParserReads) {
    io.FRAWData = true;
    // Byte 9 of the ten-byte frame is its closing 55. The test zeroes it, and the callback puts it
    // back; acceptance shows the callback runs before parsing and on the buffer the parser reads.
    io.ProcRAW = [](TBuff_Read& b, std::int32_t) { b[9] = 0x55; };
    Bytes damaged = RxFrame(1, 2, {0xA0, 0x01, 0x80});
    damaged[9] = 0x00;
    io.Feed(damaged);
    EXPECT_TRUE(io.FNewRx);
}

} // namespace
