// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/BandRules.h"

#include <gtest/gtest.h>

#include <vector>

using namespace band_rules;

namespace {

// Every row starts with the band table's LED number, and only the listed rows are checked.
BandSelection Select(std::initializer_list<int> Rows, const TBandInfo& Bands) {
    BandSelection Sel;
    for (int i = 0; i < kBandCount; ++i)
        Sel.Leds[i] = Bands[i].nLed;
    for (int r : Rows)
        Sel.Checked[r] = true;
    return Sel;
}

// Only the first Size entries count; the slots after them are whatever the base record held.
std::vector<std::uint16_t> Frequencies(const TDevInfo& DI) {
    return {DI.Frqs.Frq.begin(), DI.Frqs.Frq.begin() + DI.Frqs.Size};
}

struct Entry {
    int BandId, Pulse, First, Last, Led;
};

// Flattens the first Size channel records into plain entries, so a whole table compares at once in
// one EXPECT_EQ.
std::vector<Entry> Channels(const TDevInfo& DI) {
    std::vector<Entry> Out;
    for (int i = 0; i < DI.Chanels.Size; ++i) {
        const TChanelInfo1& C = DI.Chanels.Ch[i];
        Out.push_back({C.BandId, C.Pulse, C.nFrqFirst, C.nFrqLast, C.nLed});
    }
    return Out;
}

bool operator==(const Entry& A, const Entry& B) {
    return A.BandId == B.BandId && A.Pulse == B.Pulse && A.First == B.First && A.Last == B.Last &&
           A.Led == B.Led;
}

// Lets gtest print an Entry in its failure messages instead of raw bytes.
void PrintTo(const Entry& E, std::ostream* Os) {
    *Os << "{" << E.BandId << "," << E.Pulse << "," << E.First << "," << E.Last << "," << E.Led
        << "}";
}

/// A configuration whose every byte is set, so that a byte the builder should keep shows.
TDevInfo FilledBase() {
    // Frequencies are 60000 + i and channels {i, 7, 7, 7, 7}; none of the built values look like
    // these, so any slot the builder should leave alone keeps a marker that shows.
    TDevInfo DI;
    for (int i = 0; i < 16; ++i) {
        DI.Frqs.Frq[i] = static_cast<std::uint16_t>(60000 + i);
        DI.Chanels.Ch[i] = {static_cast<std::uint8_t>(i), 7, 7, 7, 7};
    }
    DI.Frqs.Size = 16;
    DI.Chanels.Size = 16;
    DI.BatInfo = {1, 2, 3, 4, 5, 6, -7, 0xF8};
    return DI;
}

} // namespace

namespace band_rules {
// Defined in band_rules so that gtest finds it for BatteryThresholds through argument-dependent
// lookup.
void PrintTo(const BatteryThresholds& T, std::ostream* Os) {
    *Os << "{" << T.vEMPTY << "," << T.vWARNING << "," << T.vRECHARGE << "," << T.vFULL << "}";
}
} // namespace band_rules

// Neighbouring bands that share a frequency share its entry instead of repeating it. With all
// rows, band 3's channel {3,0,2,2,3} points at band 2's frequency index 2, and band 5 reuses band
// 4's indices 3..4, so 11 bands need only 13 frequencies.
TEST(BandConfigurationBuilder, BuildsFrequenciesAndChannelsFromTheCheckedRows) {
    const TBandInfo Bands = DefaultBandInfo();
    struct Case {
        const char* Name;
        BandSelection Sel;
        TModeFlags Modes;
        std::vector<std::uint16_t> Frqs;
        std::vector<Entry> Chanels;
    };
    BandSelection TwoRows = Select({4, 7}, Bands);
    TwoRows.Leds[4] = 1;
    TwoRows.Leds[7] = 4;
    const std::vector<std::uint16_t> AllFrqs = {837,  847,  898,  1730, 1765, 1870, 1890,
                                                1940, 1960, 2420, 2465, 2520, 2550};
    BandSelection All = Select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Bands);
    // LED numbers 0..4 by row (i % 5) show that each channel takes its own row's number.
    for (int i = 0; i < kBandCount; ++i)
        All.Leds[i] = static_cast<std::uint8_t>(i % 5);
    const std::vector<Entry> AllChanels = {{0, 1, 0, 0, 0},  {1, 0, 1, 1, 1},   {2, 1, 2, 2, 2},
                                           {3, 0, 2, 2, 3},  {4, 1, 3, 4, 4},   {5, 0, 3, 4, 0},
                                           {6, 1, 5, 6, 1},  {7, 1, 6, 6, 2},   {8, 0, 7, 8, 3},
                                           {9, 1, 9, 10, 4}, {10, 0, 11, 12, 0}};
    std::vector<Entry> Casket = AllChanels;
    for (Entry& E : Casket)
        E.Led = 4;
    const Case Cases[] = {
        {"two rows", TwoRows, {}, {1730, 1765, 1890}, {{4, 1, 0, 1, 1}, {7, 1, 2, 2, 4}}},
        {"all rows", All, {}, AllFrqs, AllChanels},
        {"casket mode", All, {true, false, false}, AllFrqs, Casket},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // An empty base shows only what the builder writes.
        const TDevInfo DI = BuildDevInfo(TDevInfo{}, Bands, C.Sel, C.Modes, TBatInfo{});
        EXPECT_EQ(Frequencies(DI), C.Frqs);
        EXPECT_EQ(Channels(DI), C.Chanels);
    }
}

// Two rows fill three frequency slots and two channel slots; everything after them keeps the
// base's marker.
TEST(BandConfigurationBuilder, KeepsTheBytesItDoesNotSet) {
    const TBandInfo Bands = DefaultBandInfo();
    const TDevInfo Base = FilledBase();
    const TBatInfo Cal{10, 20, 30, 40, 50, 60, -70, 0x00};
    const TDevInfo DI = BuildDevInfo(Base, Bands, Select({4, 7}, Bands), {false, true, true}, Cal);
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(DI.Frqs.Frq[i], Base.Frqs.Frq[i]) << i;
    for (int i = 2; i < 16; ++i)
        EXPECT_EQ(DI.Chanels.Ch[i], Base.Chanels.Ch[i]) << i;
    // The calibration comes from the dialog; the mode byte keeps bits 3..7 and takes bits 0..2.
    EXPECT_EQ(DI.BatInfo.vEMPTY, 10);
    EXPECT_EQ(DI.BatInfo.vFRQ_CORR, -70);
    // The flags {false, true, true} give bits 1 and 2 (0x06), combined with the base's 0xF8.
    EXPECT_EQ(DI.BatInfo.Mode, 0xF8 | 0x06);
}

// The text fields map to record fields by name, not by position: recharge is the second field and
// warning the third. Going back needs a base with mode 0xA5, because the texts carry no mode byte.
TEST(BandCalibration, MapsEachTextToTheFieldOfItsName) {
    const TBatInfo Bat{11, 22, 33, 44, 55, 66, -10, 0xA5};
    const CalibrationTexts T = CalibrationToTexts(Bat);
    EXPECT_EQ(T.vEMPTY, "11");
    EXPECT_EQ(T.vRECHARGE, "22");
    EXPECT_EQ(T.vWARNING, "33");
    EXPECT_EQ(T.vFULL, "44");
    EXPECT_EQ(T.vCorPulse, "55");
    EXPECT_EQ(T.vCorAvg, "66");
    EXPECT_EQ(T.vFRQ_CORR, "-10"); // a stored byte of 246
    const auto Back = CalibrationFromTexts(T, TBatInfo{0, 0, 0, 0, 0, 0, 0, 0xA5});
    ASSERT_TRUE(Back.Value);
    EXPECT_EQ(*Back.Value, Bat);
}

// The unsigned fields take 0..255 and the frequency corrector takes -128..127. Empty text,
// letters, a fraction and a negative unsigned value are refused. Error is set exactly when no
// value comes back.
TEST(BandCalibration, RefusesWhatDoesNotFitItsByte) {
    struct Case {
        QString CalibrationTexts::*Field;
        const char* Text;
        bool Accepted;
    };
    const Case Cases[] = {
        {&CalibrationTexts::vEMPTY, "255", true},      {&CalibrationTexts::vEMPTY, "256", false},
        {&CalibrationTexts::vFULL, "-1", false},       {&CalibrationTexts::vCorAvg, "0", true},
        {&CalibrationTexts::vFRQ_CORR, "127", true},   {&CalibrationTexts::vFRQ_CORR, "-128", true},
        {&CalibrationTexts::vFRQ_CORR, "128", false},  {&CalibrationTexts::vFRQ_CORR, "200", false},
        {&CalibrationTexts::vFRQ_CORR, "-129", false}, {&CalibrationTexts::vWARNING, "abc", false},
        {&CalibrationTexts::vRECHARGE, "", false},     {&CalibrationTexts::vCorPulse, "1.5", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        CalibrationTexts T = CalibrationToTexts(TBatInfo{});
        // The member pointer replaces one field, leaving the other fields at values that are
        // accepted.
        T.*C.Field = QString::fromUtf8(C.Text);
        const auto R = CalibrationFromTexts(T, TBatInfo{});
        EXPECT_EQ(R.Value.has_value(), C.Accepted);
        EXPECT_EQ(R.Error.isEmpty(), C.Accepted) << R.Error.toStdString();
    }
}

// The four results are VBat/U times 3.3, 3.5, 4.0 and 4.19. For 200 and 4.2 that is 157.1, 166.7,
// 190.5 and 199.5, rounded to 157, 167, 190 and 200. For 3 and 1, 3.5 × 3 = 10.5 goes to the even
// 10.
TEST(BatteryCalculation, ComputesInExtendedPrecisionAndRoundsHalfToEven) {
    struct Case {
        const char* VBat;
        const char* U;
        BatteryThresholds Expected;
    };
    const Case Cases[] = {
        {"200", "4.2", {157, 167, 190, 200}},
        // 105 / 4.2 * 3.3 is a hair above 82.5 in extended precision, a hair below in double.
        {"105", "4.2", {83, 88, 100, 105}},
        {"3", "1", {10, 10, 12, 13}}, // 10.5 goes to the even 10
        // Full-battery factor 4.19, not 4.2: these give 420 and 252 with 4.2.
        {"420", "4.2", {330, 350, 400, 419}},
        {"240", "4", {198, 210, 240, 251}},
        {"200", "4,2", {157, 167, 190, 200}},
        {" 200 ", "4.2", {157, 167, 190, 200}},
        {"0", "4.2", {0, 0, 0, 0}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.VBat) + " / " + C.U);
        const auto R = CalcBatThresholds(QString::fromUtf8(C.VBat), QString::fromUtf8(C.U));
        ASSERT_TRUE(R.Value) << R.Error.toStdString();
        EXPECT_EQ(*R.Value, C.Expected);
    }
}

// Refused: a zero or non-numeric U, an empty field, a VBat that is not a whole number, and a ratio
// too large for 64 bits.
TEST(BatteryCalculation, RefusesWhatItCannotCompute) {
    const char* Cases[][2] = {
        {"200", "0"}, {"200", "abc"},
        {"200", ""},  {"0", "0"},
        {"x", "4.2"}, {"2.5", "4.2"},
        {"", "4.2"},  {"9223372036854775807", "0.000000001"}, // beyond 64 bits
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C[0]) + " / " + C[1]);
        const auto R = CalcBatThresholds(QString::fromUtf8(C[0]), QString::fromUtf8(C[1]));
        EXPECT_FALSE(R.Value);
        EXPECT_FALSE(R.Error.isEmpty());
    }
}

// A row is checked when some channel uses its band, and it takes that channel's LED number. An
// unchecked row takes the band table's number, or 4 in casket mode. Its name comes from
// S.BandNames.
TEST(BandRows, FillFromTheConfigurationAndTheBandTable) {
    const TBandInfo Bands = DefaultBandInfo();
    TSetups S{};
    S.BandNames[5].Assign(QStringLiteral("Пятый"));
    TDevInfo DI;
    DI.Chanels.Size = 3;
    DI.Chanels.Ch[0] = {4, 1, 0, 1, 1};
    DI.Chanels.Ch[1] = {7, 1, 2, 2, 3};
    DI.Chanels.Ch[2] = {4, 1, 0, 1, 2}; // a later channel of the same band wins
    for (const bool Casket : {false, true}) {
        SCOPED_TRACE(Casket);
        const BandRows Rows = FillRows(DI, Bands, {Casket, false, false}, S);
        EXPECT_EQ(Rows[5].Name, "Пятый");
        for (int i = 0; i < kBandCount; ++i) {
            EXPECT_EQ(Rows[i].Checked, i == 4 || i == 7) << i;
            const int Expected = i == 4 ? 2 : i == 7 ? 3 : Casket ? 4 : Bands[i].nLed;
            EXPECT_EQ(Rows[i].Led, Expected) << i;
        }
    }
}

// Only the 16 slots the record holds are read, whatever Size says. The channels with band 255
// match no row, so only band 10, from slot 15, is checked, with LED 3.
TEST(BandRows, IgnoreChannelsBeyondTheTables) {
    const TBandInfo Bands = DefaultBandInfo();
    TDevInfo DI;
    DI.Chanels.Size = 200; // more than the record holds
    for (auto& C : DI.Chanels.Ch)
        C = {255, 0, 0, 0, 9}; // no such band
    DI.Chanels.Ch[15] = {10, 0, 0, 0, 3};
    const BandRows Rows = FillRows(DI, Bands, {}, TSetups{});
    for (int i = 0; i < kBandCount; ++i)
        EXPECT_EQ(Rows[i].Checked, i == 10) << i;
    EXPECT_EQ(Rows[10].Led, 3);
}

TEST(BandLedKey, StepsTheBandTableNumberOfTheSelectedRow) {
    struct Case {
        QChar Key;
        int Row;
        bool Casket;
        int Before;
        bool Consumed;
        int After;
    };
    const Case Cases[] = {
        {u'+', 2, false, 3, true, 4},   {u'+', 2, false, 4, true, 0}, {u'+', 2, false, 0, true, 1},
        {u'+', -1, false, 3, false, 3}, {u'+', 2, true, 3, false, 3}, {u'-', 2, false, 3, false, 3},
        {u'=', 2, false, 3, false, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << int(C.Key.unicode()) << " row " << C.Row);
        TBandInfo Bands = DefaultBandInfo();
        Bands[2].nLed = static_cast<std::uint8_t>(C.Before);
        EXPECT_EQ(LedKey(C.Key, C.Row, {C.Casket, false, false}, Bands), C.Consumed);
        EXPECT_EQ(Bands[2].nLed, C.After);
    }
}

// Only the last key fed decides the outcome. Any key other than Q or q, including a Cyrillic
// letter, starts the count again, while keys typed before an unbroken run of 28 do no harm.
TEST(BandHiddenSequence, OpensOnTwentyEightLettersQInAnyCase) {
    struct Case {
        const char* Name;
        QString Typed;
        bool Opens;
    };
    const Case Cases[] = {
        {"upper", QString(28, u'Q'), true},
        {"lower", QString(28, u'q'), true},
        {"mixed", QString(14, u'q') + QString(14, u'Q'), true},
        {"after other keys", QStringLiteral("ab\r") + QString(28, u'Q'), true},
        {"one short", QString(27, u'Q'), false},
        {"digit inside", QString(14, u'Q') + u'1' + QString(14, u'Q'), false},
        {"blank inside", QString(14, u'Q') + u' ' + QString(14, u'Q'), false},
        {"Cyrillic look-alike", QString(27, u'Q') + QChar(0x0419), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        HiddenSequence Seq;
        bool Opened = false;
        for (const QChar K : C.Typed)
            Opened = Seq.Feed(K);
        EXPECT_EQ(Opened, C.Opens);
    }
}

// The 28th Q opens the group and also clears the count, so the next Q reports false.
TEST(BandHiddenSequence, StartsAfreshOnceFound) {
    HiddenSequence Seq;
    for (int i = 0; i < 27; ++i)
        ASSERT_FALSE(Seq.Feed(u'Q'));
    EXPECT_TRUE(Seq.Feed(u'Q'));
    EXPECT_FALSE(Seq.Feed(u'Q'));
}
