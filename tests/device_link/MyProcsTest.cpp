// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyProcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct PutBitCase {
    std::uint8_t before;
    std::uint8_t bit;
    bool value;
    std::uint8_t after;
};

TEST(BitRoutines, PutBitSetsAndClearsOnlyBitsOfTheByte) {
    // Bit numbers 8 and above leave the byte exactly as it was, whatever the value, including 32
    // and 255, where a plain shift would overflow; putting a bit that is already set (0x08, bit 3)
    // keeps the byte unchanged.
    const PutBitCase cases[] = {
        {0x00, 3, true, 0x08},  {0xFF, 3, false, 0xF7},  {0x00, 0, true, 0x01},
        {0x80, 7, false, 0x00}, {0x00, 7, true, 0x80},   {0x08, 3, true, 0x08},
        {0x5A, 8, true, 0x5A},  {0x5A, 9, false, 0x5A},  {0x5A, 31, true, 0x5A},
        {0x5A, 32, true, 0x5A}, {0xFF, 40, false, 0xFF}, {0x5A, 255, true, 0x5A},
    };
    for (const auto& c : cases) {
        std::uint8_t flags = c.before;
        PutBit(flags, c.bit, c.value);
        EXPECT_EQ(flags, c.after) << "before " << int(c.before) << " bit " << int(c.bit);
    }
}

TEST(BitRoutines, TestBitReadsTheThirtyTwoBitsAndNothingBeyond) {
    struct Case {
        std::int32_t value;
        std::uint8_t bit;
        bool set;
    };
    // -1 has all 32 bits set, yet bits 32, 33 and 255 still read false; 0x7FFFFFFF is the largest
    // positive value, so its bit 31 is clear.
    const Case cases[] = {
        {-1, 31, true},  {4, 2, true},    {4, 1, false},    {1, 0, true},
        {-1, 32, false}, {-1, 33, false}, {-1, 255, false}, {0x7FFFFFFF, 31, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestBit(c.value, c.bit), c.set) << c.value << " bit " << int(c.bit);
}

TEST(HexText, ByteToHexIsTwoUpperCaseDigits) {
    EXPECT_EQ(ByteToHex(0), "00");
    // A value below 16 keeps its leading zero, so 10 gives "0A" and not "A".
    EXPECT_EQ(ByteToHex(10), "0A");
    EXPECT_EQ(ByteToHex(0xC3), "C3");
    EXPECT_EQ(ByteToHex(255), "FF");
}

TEST(HexText, HexToIntReadsExactlyEightDigitPlaces) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Any character that is not a hex digit counts as a zero digit rather than being skipped:
    // "1.5" reads as 1, 0, 5 = 0x105, "0x1F" as 0, 0, 1, F = 31 and "G1" as 0, 1 = 1. Blanks
    // around the text are trimmed first, but an inner blank counts as a digit. Only the first
    // eight places are read, so "123456789" gives 0x12345678, and eight digits wrap into the
    // signed range ("FFFFFFFF" gives -1).
    const Case cases[] = {
        {"ff", 255},
        {"1A", 26},
        {" 1a ", 26},
        {"\t1a\r\n", 26},
        {"", 0},
        {"   ", 0},
        {"G1", 1},
        {"1 2", 0x102},
        {"123456789", 0x12345678},
        {"FFFFFFFF", -1},
        {"80000000", std::numeric_limits<std::int32_t>::min()},
        {"7fffffff", std::numeric_limits<std::int32_t>::max()},
        {"0x1F", 31},
        {"1.5", 0x105},
        {"z", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(HexText, HexToIntCutsLongTextBeforeTrimming) {
    // 255 blanks push the digits past the cut, so nothing is left to read.
    EXPECT_EQ(HexToInt(QString(255, QLatin1Char(' ')) + QStringLiteral("FF")), 0);
    // 253 blanks plus "FF" is 255 characters and both digits are read. Two more blanks push both
    // digits out, so the cut keeps 255 characters.
    EXPECT_EQ(HexToInt(QString(253, QLatin1Char(' ')) + QStringLiteral("FF")), 0xFF);
    // Non-Latin letters are not upper-cased into digits.
    EXPECT_EQ(HexToInt(QStringLiteral("ф1")), 1);
}

TEST(DateTimeTexts, CutterPadsPartsAndKeepsTheRest) {
    struct Case {
        const char* date;
        const char* time;
        const char* sdate;
        const char* stime;
    };
    // Each date part before a '.' and each time part before a ':' that is shorter than two
    // characters gets one leading '0'. An empty part therefore becomes "0" ("" gives "0.0."), and
    // "7" becomes "07". The time's last part is padded the same way ("9:5:7" gives "09.05.07",
    // "9:05:" gives "09.05.0"). The date's last part is kept as it is. When a separator is
    // missing, the leading parts are empty and the whole text lands in the rest ("3/7/2021" gives
    // "0.0.3/7/2021").
    const Case cases[] = {
        {"7.3.2021", "9:05:07", "07.03.2021", "09.05.07"},
        {"07.03.21", "19:05:07", "07.03.21", "19.05.07"},
        {"17.12.2021", "23:59:59", "17.12.2021", "23.59.59"},
        {"2021-03-07", "9:05:07", "0.0.2021-03-07", "09.05.07"},
        {"7.3.2021", "9:05:07 PM", "07.03.2021", "09.05.07 PM"},
        {"7.3.2021", "9:5:7", "07.03.2021", "09.05.07"},
        {"7.3.", "9:05:", "07.03.", "09.05.0"},
        {"", "", "0.0.", "0.0.0"},
        {"..", "::", "0.0.", "0.0.0"},
        {"3/7/2021", "9.05.07", "0.0.3/7/2021", "0.0.9.05.07"},
    };
    for (const auto& c : cases) {
        QString sdate;
        QString stime;
        CutDateTimeTexts(QString::fromUtf8(c.date), QString::fromUtf8(c.time), sdate, stime);
        EXPECT_EQ(sdate, QString::fromUtf8(c.sdate)) << c.date;
        EXPECT_EQ(stime, QString::fromUtf8(c.stime)) << c.time;
    }
}

TEST(DateTimeTexts, FileNameTextsIgnoreTheLocale) {
    // The default locale is saved here and restored at the end, so the locales set in the loop do
    // not leak into later tests.
    const QLocale saved;
    const QDateTime moments[] = {
        QDateTime(QDate(2021, 3, 7), QTime(9, 5, 7)),
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),
        QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0)),
    };
    const char* expectedDates[] = {"07.03.2021", "31.12.1999", "29.02.2024"};
    const char* expectedTimes[] = {"09.05.07", "23.59.59", "00.00.00"};
    // Only digits and dots are allowed, so the texts can be put into a file name.
    const QRegularExpression safe(QStringLiteral("^[0-9.]+$"));
    // The Arabic locale would write its own digits, and the English one its own date order. The
    // expected texts stay the same for every locale.
    for (const auto& locale : {QLocale(QLocale::Russian, QLocale::Russia),
                               QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale::c()}) {
        QLocale::setDefault(locale);
        for (std::size_t i = 0; i < std::size(moments); ++i) {
            QString sdate;
            QString stime;
            DateTimeToStrs(moments[i], sdate, stime);
            EXPECT_EQ(sdate, QString::fromLatin1(expectedDates[i])) << locale.name().toStdString();
            EXPECT_EQ(stime, QString::fromLatin1(expectedTimes[i])) << locale.name().toStdString();
            EXPECT_TRUE(safe.match(sdate + stime).hasMatch());
        }
    }
    QLocale::setDefault(saved);
}

TEST(DecimalText, StrToRealTakesCommaOrPointAndRejectsAnyRest) {
    struct Case {
        const char* text;
        long double value;
    };
    // A comma or a point may be the decimal sign, blanks around the number are trimmed and an
    // exponent is accepted. A number that overflows ("1e99999"), any text left over, "inf", "nan",
    // hex and non-Latin digits all give 0.
    const Case cases[] = {
        {"3,7", 3.7L},
        {"-2e3", -2000.0L},
        {".5", 0.5L},
        {"5.", 5.0L},
        {"+3", 3.0L},
        {" 4.2 ", 4.2L},
        {"\t4,2\n", 4.2L},
        {"1E+2", 100.0L},
        {"2.5e-1", 0.25L},
        {"-0,125", -0.125L},
        {"007", 7.0L},
        // rejects: the whole text must be one number
        {"", 0},
        {"abc", 0},
        {"1.5x", 0},
        {"1,2,3", 0},
        {"1.2.3", 0},
        {".", 0},
        {"-", 0},
        {"+-1", 0},
        {"1e", 0},
        {"1e+", 0},
        {"e5", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x1A", 0},
        {"1 2", 0},
        {"1e99999", 0},
        {"١٢", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToReal(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(DecimalText, StrToRealKeepsExtendedPrecision) {
    // 0.1 has no exact binary form: the long double result differs from the double one.
    EXPECT_EQ(StrToReal(QStringLiteral("0,1")), 0.1L);
    EXPECT_NE(StrToReal(QStringLiteral("0,1")), static_cast<long double>(0.1));
    // 1e-5000 is below even the long double range and reads as 0.
    EXPECT_EQ(StrToReal(QStringLiteral("1e-5000")), 0);
    EXPECT_GT(StrToReal(QStringLiteral("1e-4000")), 0); // beyond double, within long double
}

TEST(FileSize, FileSizeByNameCoversFilesFoldersAndMissingNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("Setup")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(1172, '\x5A')), 1172);
    file.close();
    QFile hidden(dir.filePath(QStringLiteral(".hidden")));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.write("abc");
    hidden.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    // A 1172-byte file gives 1172, a name starting with a dot is counted like any other, a folder
    // gives 0, and a missing or empty name gives -1. A wildcard name ("Set*") gives the size of
    // the file it matches.
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("Setup"))), 1172);
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral(".hidden"))), 3);
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("folder"))), 0);
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("Set*"))), 1172);
    EXPECT_EQ(FileSizeByName(dir.filePath(QStringLiteral("nothing*"))), -1);
    EXPECT_EQ(FileSizeByName(QString()), -1);
}

TEST(FileSize, FileSizeByNameGivesTheFullSizeBeyondFourGiB) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("big")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 5 GiB + 7 = 5368709127 bytes, which does not fit in 32 bits. A wrong result would show any
    // cut to the low 32 bits.
    const qint64 size = (qint64{5} << 30) + 7; // sparse: no disk space is taken
    if (!file.resize(size)) GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
    file.close();
    EXPECT_EQ(FileSizeByName(file.fileName()), size);
}

// The settings and logs live beside the program, so the folder must not follow the working folder
// the program was started from.
TEST(AppPath, GetAppPathIsTheProgramFolderWhereverItWasStartedFrom) {
    const QString programFolder =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    ASSERT_FALSE(programFolder.isEmpty());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString startedFrom = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString path = GetAppPath();
    // The working folder is put back before any check, so a failed expectation cannot leave later
    // tests running in the temporary folder.
    QDir::setCurrent(startedFrom);

    EXPECT_TRUE(path.endsWith(QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), programFolder);
}

} // namespace
