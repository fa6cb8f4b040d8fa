// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange log file: its folder and name, one file per logged connect, and its 48-byte
// records. No converter is attached, so no thread starts and the queue is stepped by hand.
#include "EngineFakes.h"
#include "FakeFtdiDriver.h"
#include "LoopbackListener.h"
#include "ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

using Fn = FakeFtdiDriver::Fn;

std::vector<std::uint8_t> ReadAll(const QString& Path) {
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
}

template <class T> T LE(const std::vector<std::uint8_t>& B, std::size_t At) {
    T v;
    std::memcpy(&v, B.data() + At, sizeof v); // the test host is little-endian
    return v;
}

// The fields of one record as the file should hold them.
struct RecordFields {
    std::uint8_t Dir, NDev, Cmd;
    std::int32_t Size;
    std::uint8_t Result, Ansf;
    std::int32_t AStep;
    std::uint32_t TOut;
    std::uint8_t Block;
    Bytes Data; ///< the first bytes of the 16; the rest must be zero
};

void ExpectRecord(const std::vector<std::uint8_t>& File, std::size_t Index, const RecordFields& E) {
    SCOPED_TRACE(testing::Message() << "record " << Index);
    const std::size_t at = Index * TIOLogRec::kSize;
    ASSERT_LE(at + TIOLogRec::kSize, File.size());
    const std::vector<std::uint8_t> r(File.begin() + at, File.begin() + at + TIOLogRec::kSize);
    EXPECT_EQ(r[8], E.Dir);
    EXPECT_EQ(r[9], E.NDev);
    EXPECT_EQ(r[10], E.Cmd);
    EXPECT_EQ(LE<std::int32_t>(r, 12), E.Size);
    EXPECT_EQ(r[16], E.Result);
    EXPECT_EQ(r[17], E.Ansf);
    EXPECT_EQ(LE<std::int32_t>(r, 20), E.AStep);
    EXPECT_EQ(LE<std::uint32_t>(r, 24), E.TOut);
    EXPECT_EQ(r[28], E.Block);
    Bytes data = E.Data;
    data.resize(16, 0);
    EXPECT_EQ(Bytes(r.begin() + 29, r.begin() + 45), data);
}

class ExchangeLog : public ::testing::Test {
protected:
    ExchangeLog() {
        TLinkSetup s;
        s.AppPath = dir.path() + QLatin1Char('/');
        s.Now = [this] { return now; };
        // Behaves like a file size limit: a write stops where the file would pass writeCap.
        s.WriteLog = [this](int Fd, const void* Data, std::size_t Size) -> ssize_t {
            if (writeCap) {
                const off_t room = *writeCap - ::lseek(Fd, 0, SEEK_CUR);
                if (room <= 0) {
                    errno = EFBIG;
                    return -1;
                }
                Size = std::min(Size, static_cast<std::size_t>(room));
            }
            return ::write(Fd, Data, Size);
        };
        // The clock stands still: no command times out unless a test says so.
        io.emplace(driver, s, clock);
    }
    QString LogPath(const QString& Name) const {
        return dir.path() + QStringLiteral("/~Log/") + Name;
    }
    // Makes the program folder a plain file, so "~Log" cannot be made inside it.
    void BlockLogFolder() {
        QFile blocker(dir.path() + QStringLiteral("/app"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TLinkSetup s;
        s.AppPath = blocker.fileName() + QLatin1Char('/');
        io.emplace(driver, s);
    }
    // Offers a command and lets the queue finish it: the link is closed, so it fails at once.
    void OfferAndFinish(TIOCmd Cmd) {
        ASSERT_TRUE(io->SendTurn(Cmd, nullptr, false));
        io->ProcessTurn();
        ASSERT_EQ(io->CmdTurn.Count, 0);
    }

    QTemporaryDir dir;
    QDateTime now{QDate(2021, 3, 7), QTime(9, 41, 5, 250)};
    std::optional<off_t> writeCap;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeFtdiDriver driver;
    std::optional<LinkEngine> io;
};

const QString kFirstLog = QStringLiteral("07.03.2021 09.41.05.log");

TEST_F(ExchangeLog, LoggedConnectCreatesTheFolderAndADatedFile) {
    EXPECT_FALSE(io->Connect("QUAN26", true, 19200, true)) << "no converter attached";
    EXPECT_TRUE(io->FWrLog.load());
    const QString path = LogPath(QStringLiteral("07.03.2021 09.41.05.log"));
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(ExchangeLog, RecordsOfferedAndFinishedCommandsByteForByte) {
    io->Connect("QUAN26", true, 19200, true);
    TIOCmd c = MakeCmd(0x21, 0x05, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    c.AStep = -7;
    c.TOut = 0;
    OfferAndFinish(c);

    const auto bytes = ReadAll(LogPath(QStringLiteral("07.03.2021 09.41.05.log")));
    ASSERT_EQ(bytes.size(), 2 * TIOLogRec::kSize);
    const double day = 44262.0 + (9 * 3600 + 41 * 60 + 5.25) / 86400.0; // 07.03.2021 09:41:05.250
    for (std::size_t dir = 0; dir < 2; ++dir) {
        SCOPED_TRACE(dir);
        const std::size_t at = dir * TIOLogRec::kSize;
        const std::vector<std::uint8_t> r(bytes.begin() + at, bytes.begin() + at + TIOLogRec::kSize);
        EXPECT_DOUBLE_EQ(LE<double>(r, 0), day);
        EXPECT_EQ(r[8], dir);
        EXPECT_EQ(r[9], 0x21);
        EXPECT_EQ(r[10], 0x05);
        EXPECT_EQ(LE<std::int32_t>(r, 12), 18);
        EXPECT_EQ(r[16], 0) << "the closed link fails the command";
        EXPECT_EQ(r[17], 1);
        EXPECT_EQ(LE<std::int32_t>(r, 20), -7);
        // The offer is recorded before the zero time-out becomes 500.
        EXPECT_EQ(LE<std::uint32_t>(r, 24), dir == 0 ? 0u : 500u);
        EXPECT_EQ(r[28], 0);
        for (std::uint8_t i = 0; i < 16; ++i)
            EXPECT_EQ(r[29 + i], i) << "only the first 16 payload bytes";
    }
}

TEST_F(ExchangeLog, EachLoggedConnectStartsANewFile) {
    io->Connect("QUAN26", true, 19200, true);
    now = now.addSecs(1);
    io->Connect("QUAN26", true, 19200, true);
    OfferAndFinish(MakeCmd(1, 2));
    EXPECT_TRUE(ReadAll(LogPath(QStringLiteral("07.03.2021 09.41.05.log"))).empty());
    EXPECT_EQ(ReadAll(LogPath(QStringLiteral("07.03.2021 09.41.06.log"))).size(),
              2 * TIOLogRec::kSize);

    io->Connect("QUAN26", true, 19200, false);
    OfferAndFinish(MakeCmd(1, 2));
    EXPECT_EQ(ReadAll(LogPath(QStringLiteral("07.03.2021 09.41.06.log"))).size(),
              2 * TIOLogRec::kSize)
        << "a connect without a log stops the records";
}

TEST_F(ExchangeLog, FolderThatCannotBeMadeRefusesTheConnect) {
    ASSERT_NO_FATAL_FAILURE(BlockLogFolder());

    EXPECT_FALSE(io->Connect("QUAN26", true, 19200, true));
    EXPECT_EQ(driver.CountOf(Fn::OpenBySerialNumber), 0u) << "nothing is opened";
    EXPECT_TRUE(io->FWrLog.load());
    OfferAndFinish(MakeCmd(1, 2)); // no file: the records are skipped

    io->Connect("QUAN26", true, 19200, false);
    EXPECT_EQ(driver.CountOf(Fn::OpenBySerialNumber), 1u) << "an unlogged connect goes on";
}

TEST_F(ExchangeLog, RefusedLoggedConnectShowsTheLinkItClosed) {
    ASSERT_NO_FATAL_FAILURE(BlockLogFolder());
    RecordingView view;
    io->SetView(&view);
    LoopbackListener peer;
    ASSERT_TRUE(io->Connect("127.0.0.1", false, peer.Port(), false));
    EXPECT_EQ(view.DevNameColors.back(), kDevNameOpen);

    EXPECT_FALSE(io->Connect("127.0.0.1", false, peer.Port(), true));
    EXPECT_EQ(view.DevNameColors.back(), kDevNameClosed) << "the closed link must not stay green";
    EXPECT_FALSE(io->Connected());
}

TEST_F(ExchangeLog, AnsweredCommandRecordsTheAnswerAndTheTag) {
    LoopbackListener peer;
    ASSERT_TRUE(io->Connect("127.0.0.1", false, peer.Port(), true));
    ASSERT_TRUE(peer.Accept(1000));
    io->Tag = 0x1A7;
    TIOCmd c = MakeCmd(1, 1);
    c.Result = true; // left over from an earlier exchange: the offer records it as it stands
    c.Block = 0x33;
    c.AStep = 9;
    c.TOut = 3000;
    ASSERT_TRUE(io->SendTurn(c, nullptr, false));
    io->ProcessTurn();
    ASSERT_EQ(peer.Receive(7, 1000), (Bytes{0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55}));

    // Answers are not matched to requests: whatever frame completes is the answer.
    ASSERT_TRUE(peer.Send(RxFrame(2, 7, {0x58, 0x01})));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (io->CmdTurn.Count != 0 && std::chrono::steady_clock::now() < end) {
        io->tmrReadLanTimer();
        io->ProcessTurn();
    }
    ASSERT_EQ(io->CmdTurn.Count, 0) << "the answer did not arrive";

    const auto bytes = ReadAll(LogPath(kFirstLog));
    ASSERT_EQ(bytes.size(), 2 * TIOLogRec::kSize);
    ExpectRecord(bytes, 0, {0, 1, 1, 0, 1, 1, 9, 3000, 0x33, {}});
    ExpectRecord(bytes, 1, {1, 2, 7, 2, 1, 1, 9, 3000, 0xA7, {0x58, 0x01}});
}

// A record that lands only in part, or not at all, must not shift the records after it.
struct FailedWriteCase {
    const char* name;
    off_t cap; ///< the file may not grow past this while the third and fourth records are written
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeLogFailedWrite : public ExchangeLog,
                               public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(ExchangeLogFailedWrite, LeavesOnlyWholeRecords) {
    io->Connect("QUAN26", true, 19200, true);
    const auto offer = [&](std::uint8_t Cmd) {
        TIOCmd c = MakeCmd(1, Cmd, {Cmd});
        c.TOut = 100u * Cmd;
        ASSERT_TRUE(io->SendTurn(c, nullptr, false));
    };
    offer(1);
    offer(2);
    writeCap = GetParam().cap;
    offer(3);
    offer(4);
    writeCap.reset();
    offer(5);

    const auto bytes = ReadAll(LogPath(kFirstLog));
    ASSERT_EQ(bytes.size(), 3 * TIOLogRec::kSize);
    std::size_t i = 0;
    for (std::uint8_t cmd : {1, 2, 5})
        ExpectRecord(bytes, i++, {0, 1, cmd, 1, 0, 1, 0, 100u * cmd, 0, {cmd}});
}

INSTANTIATE_TEST_SUITE_P(Limits, ExchangeLogFailedWrite,
                         ::testing::Values(FailedWriteCase{"CutShort", 2 * 48 + 4},
                                           FailedWriteCase{"RefusedOutright", 2 * 48}),
                         [](const auto& info) { return info.param.name; });

} // namespace
