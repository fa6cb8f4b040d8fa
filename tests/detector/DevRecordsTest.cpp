// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevRecords.h"
#include "DevWorker.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Bytes 0..31 hold sixteen little-endian 16-bit frequencies, byte 32 the frequency count, bytes
// 33..112 sixteen five-byte channel entries, byte 113 the channel count and bytes 114..121 the
// battery record, 122 bytes in all; Ch[15] starts at 33 + 15 * 5 = 108.
TEST(DevInfoWire, DecodesHandMadeImageLittleEndian) {
    TDevInfo::TWire Image{};
    Image[0] = 0x42; // Frq[0] = 0x0342 = 834
    Image[1] = 0x03;
    Image[30] = 0xC2; // Frq[15] = 0x09C2 = 2498
    Image[31] = 0x09;
    Image[32] = 3;     // Frqs.Size
    Image[33] = 10;    // Ch[0].BandId
    Image[34] = 1;     // Ch[0].Pulse
    Image[35] = 4;     // Ch[0].nFrqFirst
    Image[36] = 5;     // Ch[0].nFrqLast
    Image[37] = 2;     // Ch[0].nLed
    Image[108] = 0xEE; // Ch[15].BandId, past the count: kept as sent
    Image[112] = 0x77; // Ch[15].nLed
    Image[113] = 1;    // Chanels.Size
    Image[114] = 0x81; // vEMPTY
    Image[115] = 0x9C; // vRECHARGE
    Image[116] = 0x8A; // vWARNING
    Image[117] = 0xA3; // vFULL
    Image[118] = 0x05; // vCorPulse
    Image[119] = 0x06; // vCorAvg
    // As a signed byte 0xFB is 251 - 256 = -5, so vFRQ_CORR decodes signed while the other battery
    // bytes stay unsigned.
    Image[120] = 0xFB; // vFRQ_CORR = -5
    Image[121] = 0xFA; // Mode: bit 1 and the unused bits 3..7

    // Decode keeps what lies past both counts, frequency 15 and channel 15, though Size says only
    // 3 and 1 are in use.
    const TDevInfo D = TDevInfo::Decode(Image);
    EXPECT_EQ(D.Frqs.Frq[0], 834);
    EXPECT_EQ(D.Frqs.Frq[15], 2498);
    EXPECT_EQ(D.Frqs.Size, 3);
    EXPECT_EQ(D.Chanels.Ch[0], (TChanelInfo1{10, 1, 4, 5, 2}));
    EXPECT_EQ(D.Chanels.Ch[15].BandId, 0xEE);
    EXPECT_EQ(D.Chanels.Ch[15].nLed, 0x77);
    EXPECT_EQ(D.Chanels.Size, 1);
    EXPECT_EQ(D.BatInfo, (TBatInfo{0x81, 0x9C, 0x8A, 0xA3, 5, 6, -5, 0xFA}));
    // Encode must give back every byte, including the unused Mode bits and the entries past the
    // counts, so a decode followed by an encode never alters a record.
    EXPECT_EQ(D.Encode(), Image);
}

// Only the fields set here are nonzero, so the expected image is all zero except at their offsets:
// Frq[1] at bytes 2..3 and Ch[1] at 33 + 5 = 38..42.
TEST(DevInfoWire, EncodesFieldsAtTheirOffsets) {
    TDevInfo D;
    D.Frqs.Frq[1] = 1765;
    D.Frqs.Size = 2;
    D.Chanels.Ch[1] = {4, 1, 0, 1, 1};
    D.Chanels.Size = 2;
    // -128 is the lowest signed byte and must encode as 0x80.
    D.BatInfo.vFRQ_CORR = -128;
    D.BatInfo.Mode = 0x85;

    TDevInfo::TWire Expected{};
    Expected[2] = 0xE5; // 1765 = 0x06E5
    Expected[3] = 0x06;
    Expected[32] = 2;
    Expected[38] = 4;
    Expected[39] = 1;
    Expected[40] = 0;
    Expected[41] = 1;
    Expected[42] = 1;
    Expected[113] = 2;
    Expected[120] = 0x80;
    Expected[121] = 0x85;
    EXPECT_EQ(D.Encode(), Expected);
}

TEST(DevInfoWire, EveryByteRoundTrips) {
    // Every byte differs from its neighbours, so a field at the wrong offset shows.
    TDevInfo::TWire Image{};
    // Consecutive bytes differ by 7 modulo 256, never 0; for i = 121 the value 850 wraps to 82 in
    // the cast.
    for (std::size_t i = 0; i < Image.size(); ++i)
        Image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(TDevInfo::Decode(Image).Encode(), Image);
}

// The setup image is 20 bytes: sixteen L bytes, then Vol, TDelay1, TDelay2 and Flags; L runs from
// 0xF0 down to 0xE1, so each slot holds its own value.
TEST(DevSetupWire, DecodesAndEncodesByteForByte) {
    TDevSetup::TWire Image{};
    for (int i = 0; i < 16; ++i)
        Image[i] = static_cast<std::uint8_t>(0xF0 - i);
    Image[16] = 31;   // Vol
    Image[17] = 60;   // TDelay1
    Image[18] = 7;    // TDelay2
    Image[19] = 0xFD; // Flags: bits 0, 2 and the unused bits 3..7

    const TDevSetup S = TDevSetup::Decode(Image);
    EXPECT_EQ(S.L[0], 0xF0);
    EXPECT_EQ(S.L[15], 0xE1);
    EXPECT_EQ(S.Vol, 31);
    EXPECT_EQ(S.TDelay1, 60);
    EXPECT_EQ(S.TDelay2, 7);
    EXPECT_EQ(S.Flags, 0xFD);
    EXPECT_EQ(S.Encode(), Image);
}

// Setup flags live in bits 0..2, and ToByte rewrites only those: 0xFA has bit 1 set, giving
// {false, true, false}; writing {true, false, true} sets bits 0 and 2, clears bit 1 and keeps
// 0xF8, giving 0xFD.
TEST(DevFlags, DecodeLowBitsAndKeepTheRestOnWriteBack) {
    EXPECT_EQ(TDevSetupFlags::FromByte(0xFA), (TDevSetupFlags{false, true, false}));
    std::uint8_t Flags = 0xFA;
    TDevSetupFlags{true, false, true}.ToByte(Flags);
    EXPECT_EQ(Flags, 0xFD);

    // 0x0D has bits 0, 2 and 3 set; the low three give {true, false, true}, and writing {false,
    // true, false} keeps bit 3, so 0x08 | 0x02 = 0x0A.
    EXPECT_EQ(TModeFlags::FromByte(0x0D), (TModeFlags{true, false, true}));
    std::uint8_t Mode = 0x0D;
    TModeFlags{false, true, false}.ToByte(Mode);
    EXPECT_EQ(Mode, 0x0A);
}

// FitsDataModel accepts at most 16 channels and band ids up to 10, checking bands only in entries
// below the channel count; a 17 or 255 count fails whatever the entries hold.
TEST(DevInfoLimits, ChannelCountAndBandsMustFitTheRecord) {
    struct Case {
        const char* Name;
        std::uint8_t Count;
        int ChIndex;
        std::uint8_t Band;
        bool Fits;
    };
    const Case Cases[] = {
        {"16 channels", 16, 15, 10, true},          {"17 channels", 17, 0, 0, false},
        {"255 channels", 255, 0, 0, false},         {"band 10 in use", 3, 2, 10, true},
        {"band 11 in use", 3, 2, 11, false},        {"band 255 in use", 1, 0, 255, false},
        {"band 11 past the count", 3, 3, 11, true},
    };
    for (const Case& C : Cases) {
        TDevInfo D;
        D.Chanels.Size = C.Count;
        // Only one entry is set per case; the others stay at band 0, which always fits.
        D.Chanels.Ch[C.ChIndex].BandId = C.Band;
        EXPECT_EQ(D.FitsDataModel(), C.Fits) << C.Name;
    }
}

// The band dialog writes these frequencies and indicator numbers to the detector as they stand, so
// every field of every row is checked, in the table itself and in a new worker's copy.
TEST(BandTable, EveryFieldOfEveryRowAsTheDetectorKnowsIt) {
    struct Row {
        const char* Caption;
        bool Pulse;
        std::vector<std::uint16_t> Frq;
        std::uint8_t nLed;
    };
    // Rows follow band id order, so row i must carry BandId i; Frq lists only the used
    // frequencies, and their count must equal FrqSize.
    const Row Expected[kBandCount] = {
        {"GSM850", true, {837}, 1},
        {"LTE800-B20", false, {847}, 3},
        {"EGSM900", true, {898}, 1},
        {"WCDMA900-B8 / LTE900-B8", false, {898}, 2},
        {"DCS1800", true, {1730, 1765}, 1},
        {"WCDMA1800-B3 / LTE1800-B3", false, {1730, 1765}, 2},
        {"PCS1900", true, {1870, 1890}, 1},
        {"DECT", true, {1890}, 4},
        {"WCDMA2100-B1 / LTE2100-B1", false, {1940, 1960}, 2},
        {"WiFi / Bluetooth", true, {2420, 2465}, 4},
        {"LTE2600-B7", false, {2520, 2550}, 3},
    };
    FakeDevLink Link;
    const TWorker W(Link, std::make_unique<ManualPollTimer>());
    // The default table and the copy a new worker holds are both checked against the same rows, so
    // the two cannot drift apart.
    const std::pair<const char*, TBandInfo> Tables[] = {{"table", DefaultBandInfo()},
                                                        {"worker", W.BandInfo}};
    for (const auto& [Name, T] : Tables) {
        for (int i = 0; i < kBandCount; ++i) {
            SCOPED_TRACE(testing::Message() << Name << " row " << i);
            const Row& E = Expected[i];
            EXPECT_EQ(T[i].BandId, i);
            EXPECT_EQ(T[i].Caption, QString::fromLatin1(E.Caption));
            EXPECT_EQ(T[i].Pulse, E.Pulse);
            EXPECT_EQ(T[i].FrqSize, E.Frq.size());
            // Slots past FrqSize must be zero: the expected list is padded to all 16 slots before
            // comparing.
            std::vector<std::uint16_t> Frq(16, 0);
            std::copy(E.Frq.begin(), E.Frq.end(), Frq.begin());
            EXPECT_EQ(std::vector<std::uint16_t>(T[i].Frq.begin(), T[i].Frq.end()), Frq);
            EXPECT_EQ(T[i].nLed, E.nLed);
        }
    }
}

// For n channels DecodeStateAnswer takes either the full form of 2n + 3 bytes (a level and an
// alarm byte per channel, then VBat, BatState and the flag byte) or the short form of the last
// three bytes only; two channels give 7 or 3 bytes.
TEST(StateAnswer, ParsesFullAndShortFormsAndRefusesOtherLengths) {
    TDevState Before;
    Before.Band[0] = {0x11, false};
    Before.Band[1] = {0x22, true};
    Before.Band[2] = {0x33, true};
    Before.VBat = 0x44;
    Before.BatState = BAT_FULL;
    Before.F_RESET = true;
    Before.PBat = 77;

    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Answer;
        int nChanels;
        bool Accepted;
    };
    // With no channels both forms are 3 bytes long, so the short answer fits; 17 channels are
    // refused even at their full length of 17 * 2 + 3 = 37 bytes.
    const Case Cases[] = {
        {"two channels, full form", {0x20, 0x01, 0x31, 0x00, 0x95, 0x01, 0x84}, 2, true},
        {"two channels, short form", {0x95, 0x01, 0x84}, 2, true},
        {"two channels, 5 bytes", {0x20, 0x01, 0x95, 0x01, 0x84}, 2, false},
        {"two channels, empty", {}, 2, false},
        {"no channels", {0x95, 0x01, 0x84}, 0, true},
        {"17 channels, full length", std::vector<std::uint8_t>(37, 0x01), 17, false},
        {"17 channels, short form", {0x95, 0x01, 0x84}, 17, false},
    };
    for (const Case& C : Cases) {
        // Every case starts from the same filled state, so a refused answer can be shown to leave
        // every field as it was.
        TDevState S = Before;
        EXPECT_EQ(DecodeStateAnswer(C.Answer, C.nChanels, S), C.Accepted) << C.Name;
        if (!C.Accepted) {
            EXPECT_EQ(S, Before) << C.Name;
            continue;
        }
        // The flag byte 0x84 sets bits 2 and 7, new data and powered; PBat is never written by the
        // decoder, and bands past the channel count keep their old values.
        EXPECT_EQ(S.VBat, 0x95) << C.Name;
        EXPECT_EQ(S.BatState, BAT_DISCHARGE) << C.Name;
        EXPECT_TRUE(S.F_NEW_DATA && S.F_POWERED) << C.Name;
        EXPECT_FALSE(S.F_EEPROM || S.F_NEW_LEVELS || S.F_RESET) << C.Name;
        EXPECT_EQ(S.PBat, 77) << C.Name;
        EXPECT_EQ(S.Band[2], Before.Band[2]) << C.Name;
        if (C.Answer.size() == 7) {
            EXPECT_EQ(S.Band[0], (TBandLevel1{0x20, true}));
            EXPECT_EQ(S.Band[1], (TBandLevel1{0x31, false}));
        } else {
            EXPECT_EQ(S.Band[0], Before.Band[0]) << C.Name;
            EXPECT_EQ(S.Band[1], Before.Band[1]) << C.Name;
        }
    }
}

// One channel gives a full form of 1 * 2 + 3 = 5 bytes; only bit 0 of the alarm byte counts, so
// 0x02 reads as quiet and 0xFF as an alarm.
TEST(StateAnswer, OnlyBitZeroIsTheAlarmAndEachFlagHasItsBit) {
    TDevState S;
    ASSERT_TRUE(DecodeStateAnswer(std::vector<std::uint8_t>{0x05, 0x02, 0x10, 0x09, 0x00}, 1, S));
    EXPECT_FALSE(S.Band[0].Alarm);
    ASSERT_TRUE(DecodeStateAnswer(std::vector<std::uint8_t>{0x05, 0xFF, 0x10, 0x09, 0x00}, 1, S));
    EXPECT_TRUE(S.Band[0].Alarm);
    EXPECT_EQ(S.BatState, 9) << "a state byte past the known ones is kept as it came";

    struct FlagCase {
        std::uint8_t Byte;
        bool EEPROM, NewLevels, NewData, Reset, Powered;
    };
    // Flag bits: 0 EEPROM, 1 new levels, 2 new data, 3 reset, 7 powered; bits 4..6 (0x70) set none
    // of them, and every flag is rewritten on each answer.
    const FlagCase Flags[] = {
        {0x01, true, false, false, false, false}, {0x02, false, true, false, false, false},
        {0x04, false, false, true, false, false}, {0x08, false, false, false, true, false},
        {0x80, false, false, false, false, true}, {0x70, false, false, false, false, false},
    };
    for (const FlagCase& F : Flags) {
        ASSERT_TRUE(DecodeStateAnswer(std::vector<std::uint8_t>{0, 0, F.Byte}, 0, S));
        EXPECT_EQ(S.F_EEPROM, F.EEPROM) << int(F.Byte);
        EXPECT_EQ(S.F_NEW_LEVELS, F.NewLevels) << int(F.Byte);
        EXPECT_EQ(S.F_NEW_DATA, F.NewData) << int(F.Byte);
        EXPECT_EQ(S.F_RESET, F.Reset) << int(F.Byte);
        EXPECT_EQ(S.F_POWERED, F.Powered) << int(F.Byte);
    }
}

// Sixteen channels make the longest accepted answer, 16 * 2 + 3 = 35 bytes; the last level is 100
// + 15 = 115 with alarm byte 15 & 1 = 1.
TEST(StateAnswer, SixteenChannelsFillTheWholeRecord) {
    std::vector<std::uint8_t> Answer;
    for (int i = 0; i < 16; ++i) {
        Answer.push_back(static_cast<std::uint8_t>(100 + i));
        Answer.push_back(static_cast<std::uint8_t>(i & 1));
    }
    Answer.insert(Answer.end(), {0x10, 0x04, 0x00});
    TDevState S;
    ASSERT_TRUE(DecodeStateAnswer(Answer, 16, S));
    EXPECT_EQ(S.Band[15], (TBandLevel1{115, true}));
    EXPECT_EQ(S.VBat, 0x10);
    EXPECT_EQ(S.BatState, BAT_FULL);
}

} // namespace
