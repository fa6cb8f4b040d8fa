// SPDX-License-Identifier: GPL-3.0-or-later
// The decoded traffic lines and their time bases on a clock that moves only when told.
#include "exchange/TrafficLines.h"
#include "EngineFakes.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

namespace {

TEST(TrafficLines, DecodedLineTable) {
    TIOCmd big = MakeCmd(0xAB, 0xCD, Bytes(256, 0x11));
    big.Size = 300; // more than the payload holds
    TIOCmd negative = MakeCmd(1, 2, {0x05});
    negative.Size = -3;
    const QString all256 = QString(QStringLiteral("11 ")).repeated(256).chopped(1);
    struct Case {
        std::uint32_t elapsed;
        TIOCmd cmd;
        QString line;
    } cases[] = {
        {200, MakeCmd(1, 2), QStringLiteral("00200: NDev:01 Cmd:02  []")},
        {31, MakeCmd(1, 2, {0x05, 0xA0}), QStringLiteral("00031: NDev:01 Cmd:02  [05 A0]")},
        {7, MakeCmd(0x0F, 0xFE, {0x0}), QStringLiteral("00007: NDev:0F Cmd:FE  [00]")},
        {0, MakeCmd(1, 2), QStringLiteral("00000: NDev:01 Cmd:02  []")},
        {99999, MakeCmd(1, 2), QStringLiteral("99999: NDev:01 Cmd:02  []")},
        {123456, MakeCmd(1, 2), QStringLiteral("123456: NDev:01 Cmd:02  []")},
        {4294967295u, MakeCmd(1, 2), QStringLiteral("4294967295: NDev:01 Cmd:02  []")},
        {1, big, QStringLiteral("00001: NDev:AB Cmd:CD  [") + all256 + QLatin1Char(']')},
        {1, negative, QStringLiteral("00001: NDev:01 Cmd:02  []")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrafficLines::DecodedLine(c.elapsed, c.cmd), c.line) << c.elapsed;
}

/// The elapsed field of a decoded line.
QString Elapsed(const QString& Line) {
    return Line.section(QLatin1Char(':'), 0, 0);
}

TEST(TrafficLines, TimeBases) {
    auto clock = std::make_shared<ManualClock>(1000);
    TrafficLines lines(clock);
    const TIOCmd cmd = MakeCmd(1, 2);
    enum Op { Tx, Rx, Clear };
    struct Step {
        std::uint64_t at;
        Op op;
        const char* elapsed; // for Tx and Rx
    } steps[] = {
        {1000, Rx, "01000"},                      // before any sent line: the clock itself
        {1100, Clear, ""},                        // the sent base moves, the received one does not
        {1150, Rx, "01150"}, {1300, Tx, "00200"}, // from the clearing
        {1331, Rx, "00031"},                      // from the sent line
        {1400, Clear, ""},   {1450, Rx, "00150"}, // still from the sent line
        {1500, Tx, "00100"},                      // from the clearing
        {1507, Tx, "00007"}, {1507, Rx, "00000"}, {124963, Tx, "123456"},
    };
    for (const Step& s : steps) {
        clock->Set(s.at);
        if (s.op == Clear) {
            lines.Clear();
            continue;
        }
        const QString line = s.op == Tx ? lines.TxCmdLine(cmd) : lines.RxCmdLine(cmd);
        EXPECT_EQ(Elapsed(line), QString::fromLatin1(s.elapsed)) << "at " << s.at;
    }
}

TEST(TrafficLines, TheClockWrapsAt32Bits) {
    auto clock = std::make_shared<ManualClock>((1ull << 32) - 10);
    TrafficLines lines(clock);
    lines.Clear();
    clock->Advance(15); // past the wrap of the 32-bit tick
    EXPECT_EQ(Elapsed(lines.TxCmdLine(MakeCmd(1, 2))), QStringLiteral("00015"));
    clock->Advance(20);
    EXPECT_EQ(Elapsed(lines.RxCmdLine(MakeCmd(1, 2))), QStringLiteral("00020"));
}

} // namespace
