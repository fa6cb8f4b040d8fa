// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange log file: its folder and name, one file per logged connect, and its 48-byte
// records. No converter is attached, so no thread starts and the queue is stepped by hand.
#include "EngineFakes.h"
#include "FakeFtdiDriver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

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

class ExchangeLog : public ::testing::Test {
protected:
    ExchangeLog() {
        TLinkSetup s;
        s.AppPath = dir.path() + QLatin1Char('/');
        s.Now = [this] { return now; };
        io.emplace(driver, s);
    }
    QString LogPath(const QString& Name) const {
        return dir.path() + QStringLiteral("/~Log/") + Name;
    }
    // Offers a command and lets the queue finish it: the link is closed, so it fails at once.
    void OfferAndFinish(TIOCmd Cmd) {
        ASSERT_TRUE(io->SendTurn(Cmd, nullptr, false));
        io->ProcessTurn();
        ASSERT_EQ(io->CmdTurn.Count, 0);
    }

    QTemporaryDir dir;
    QDateTime now{QDate(2021, 3, 7), QTime(9, 41, 5, 250)};
    FakeFtdiDriver driver;
    std::optional<LinkEngine> io;
};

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
    // The program folder is a plain file, so "~Log" cannot be made inside it.
    QFile blocker(dir.path() + QStringLiteral("/app"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TLinkSetup s;
    s.AppPath = blocker.fileName() + QLatin1Char('/');
    io.emplace(driver, s);

    EXPECT_FALSE(io->Connect("QUAN26", true, 19200, true));
    EXPECT_EQ(driver.CountOf(Fn::OpenBySerialNumber), 0u) << "nothing is opened";
    EXPECT_TRUE(io->FWrLog.load());
    OfferAndFinish(MakeCmd(1, 2)); // no file: the records are skipped

    io->Connect("QUAN26", true, 19200, false);
    EXPECT_EQ(driver.CountOf(Fn::OpenBySerialNumber), 1u) << "an unlogged connect goes on";
}

} // namespace
