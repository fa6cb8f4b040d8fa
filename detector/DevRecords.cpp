// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevRecords.h"

#include "MyProcs.h"

#include <QtEndian>

#include <cmath>
#include <limits>

// The rounding in BatteryCharge depends on a 64-bit significand; where long double is no wider
// than double, the build stops here rather than giving other percentages.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the battery percentage needs 80-bit extended precision");

namespace {

// A band table row, with fields in the order of TBandInfo1's. FrqSize tells how many of Frq0 and
// Frq1 are in use, and rows with FrqSize 1 leave Frq1 at 0.
struct TBandRow {
    const char* Caption;
    bool Pulse;
    std::uint8_t FrqSize;
    std::uint16_t Frq0;
    std::uint16_t Frq1;
    std::uint8_t nLed;
};

// A row's position becomes its BandId in DefaultBandInfo, and TChanelInfo1::BandId refers to it,
// so rows must not be reordered. The bound kBandCount makes a twelfth row a compile error.
constexpr TBandRow kBands[kBandCount] = {
    {"GSM850", true, 1, 837, 0, 1},
    {"LTE800-B20", false, 1, 847, 0, 3},
    {"EGSM900", true, 1, 898, 0, 1},
    {"WCDMA900-B8 / LTE900-B8", false, 1, 898, 0, 2},
    {"DCS1800", true, 2, 1730, 1765, 1},
    {"WCDMA1800-B3 / LTE1800-B3", false, 2, 1730, 1765, 2},
    {"PCS1900", true, 2, 1870, 1890, 1},
    {"DECT", true, 1, 1890, 0, 4},
    {"WCDMA2100-B1 / LTE2100-B1", false, 2, 1940, 1960, 2},
    {"WiFi / Bluetooth", true, 2, 2420, 2465, 4},
    {"LTE2600-B7", false, 2, 2520, 2550, 3},
};

/// Walks a byte image front to back; the sizes are fixed, so running past the end is a bug here.
class TWireWriter {
public:
    explicit TWireWriter(std::span<std::uint8_t> Out) : out_(Out) {}
    void U8(std::uint8_t V) { out_[pos_++] = V; }
    // Writes the low byte first: 1730 (0x06C2) goes out as C2 then 06.
    void U16(std::uint16_t V) {
        qToLittleEndian<quint16>(V, out_.data() + pos_);
        pos_ += 2;
    }
    std::size_t Pos() const { return pos_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

class TWireReader {
public:
    // Mirrors TWireWriter, and likewise never checks the span's end.
    explicit TWireReader(std::span<const std::uint8_t> In) : in_(In) {}
    std::uint8_t U8() { return in_[pos_++]; }
    std::uint16_t U16() {
        const auto V = qFromLittleEndian<quint16>(in_.data() + pos_);
        pos_ += 2;
        return V;
    }
    std::size_t Pos() const { return pos_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

} // namespace

// Copies the constant table into QString-based rows. Frq entries past index 1 stay zero from value
// initialization.
TBandInfo DefaultBandInfo() {
    TBandInfo Info;
    for (int i = 0; i < kBandCount; ++i) {
        const TBandRow& Row = kBands[i];
        TBandInfo1& B = Info[i];
        B.BandId = static_cast<std::uint8_t>(i);
        B.Caption = QString::fromLatin1(Row.Caption);
        B.Pulse = Row.Pulse;
        B.FrqSize = Row.FrqSize;
        B.Frq[0] = Row.Frq0;
        B.Frq[1] = Row.Frq1;
        B.nLed = Row.nLed;
    }
    return Info;
}

// All 16 frequencies and all 16 channel entries go out whatever Size says, so unused slots cross
// the wire as stored. 32 + 1 + 80 + 1 + 8 bytes make the 122.
TDevInfo::TWire TDevInfo::Encode() const {
    TWire Out{};
    TWireWriter W(Out);
    for (std::uint16_t F : Frqs.Frq)
        W.U16(F);
    W.U8(Frqs.Size);
    for (const TChanelInfo1& C : Chanels.Ch) {
        W.U8(C.BandId);
        W.U8(C.Pulse);
        W.U8(C.nFrqFirst);
        W.U8(C.nFrqLast);
        W.U8(C.nLed);
    }
    W.U8(Chanels.Size);
    W.U8(BatInfo.vEMPTY);
    W.U8(BatInfo.vRECHARGE);
    W.U8(BatInfo.vWARNING);
    W.U8(BatInfo.vFULL);
    W.U8(BatInfo.vCorPulse);
    W.U8(BatInfo.vCorAvg);
    // The signed correction crosses as its two's-complement byte: -3 goes out as 0xFD, and Decode
    // turns it back into -3.
    W.U8(static_cast<std::uint8_t>(BatInfo.vFRQ_CORR));
    W.U8(BatInfo.Mode);
    // Nothing bounds-checks the writes, so this assert is where a changed field list that no
    // longer adds up to kWireSize shows.
    Q_ASSERT(W.Pos() == kWireSize);
    return Out;
}

// Reads the fields in exactly Encode's order, so decoding an encoded record gives it back
// unchanged. Changing one side alone shifts every later byte.
TDevInfo TDevInfo::Decode(const TWire& Bytes) {
    TDevInfo D;
    TWireReader R(Bytes);
    for (std::uint16_t& F : D.Frqs.Frq)
        F = R.U16();
    D.Frqs.Size = R.U8();
    for (TChanelInfo1& C : D.Chanels.Ch) {
        C.BandId = R.U8();
        C.Pulse = R.U8();
        C.nFrqFirst = R.U8();
        C.nFrqLast = R.U8();
        C.nLed = R.U8();
    }
    D.Chanels.Size = R.U8();
    D.BatInfo.vEMPTY = R.U8();
    D.BatInfo.vRECHARGE = R.U8();
    D.BatInfo.vWARNING = R.U8();
    D.BatInfo.vFULL = R.U8();
    D.BatInfo.vCorPulse = R.U8();
    D.BatInfo.vCorAvg = R.U8();
    D.BatInfo.vFRQ_CORR = static_cast<std::int8_t>(R.U8());
    D.BatInfo.Mode = R.U8();
    Q_ASSERT(R.Pos() == kWireSize);
    return D;
}

// Only the first Size entries are checked; entries past Size and the frequency list are not looked
// at. Example: Size 3 with Ch[1].BandId 11 fails, since valid ids are 0 to 10.
bool TDevInfo::FitsDataModel() const {
    if (Chanels.Size > kMaxChanels) return false;
    for (int i = 0; i < Chanels.Size; ++i)
        if (Chanels.Ch[i].BandId >= kBandCount) return false;
    return true;
}

TDevSetup::TWire TDevSetup::Encode() const {
    TWire Out{};
    TWireWriter W(Out);
    for (std::uint8_t V : L)
        W.U8(V);
    W.U8(Vol);
    W.U8(TDelay1);
    W.U8(TDelay2);
    W.U8(Flags);
    Q_ASSERT(W.Pos() == kWireSize);
    return Out;
}

TDevSetup TDevSetup::Decode(const TWire& Bytes) {
    TDevSetup S;
    TWireReader R(Bytes);
    for (std::uint8_t& V : S.L)
        V = R.U8();
    S.Vol = R.U8();
    S.TDelay1 = R.U8();
    S.TDelay2 = R.U8();
    S.Flags = R.U8();
    Q_ASSERT(R.Pos() == kWireSize);
    return S;
}

// Bit 0 is F_ALARM, bit 1 F_SNDOFF, bit 2 F_RUN_EXT_POW; higher bits are ignored.
TDevSetupFlags TDevSetupFlags::FromByte(std::uint8_t Flags) {
    return {TestBit(Flags, 0), TestBit(Flags, 1), TestBit(Flags, 2)};
}

void TDevSetupFlags::ToByte(std::uint8_t& Flags) const {
    PutBit(Flags, 0, F_ALARM);
    PutBit(Flags, 1, F_SNDOFF);
    PutBit(Flags, 2, F_RUN_EXT_POW);
}

// Bit 0 is F_SKAT_MODE, bit 1 F_SKAT_SOUND_FIRST, bit 2 F_SUPERMODE; higher bits are ignored.
TModeFlags TModeFlags::FromByte(std::uint8_t Mode) {
    return {TestBit(Mode, 0), TestBit(Mode, 1), TestBit(Mode, 2)};
}

void TModeFlags::ToByte(std::uint8_t& Mode) const {
    PutBit(Mode, 0, F_SKAT_MODE);
    PutBit(Mode, 1, F_SKAT_SOUND_FIRST);
    PutBit(Mode, 2, F_SUPERMODE);
}

// The full form holds n pairs of a level byte and a byte whose bit 0 is the alarm, then the
// battery reading, battery state and flag byte. Example n = 4: 11 bytes, levels at 0, 2, 4 and 6,
// the tail at 8. With n = 0 the full form is 3 bytes and takes the first branch with an empty
// loop.
bool DecodeStateAnswer(std::span<const std::uint8_t> Answer, int nChanels, TDevState& State) {
    if (nChanels < 0 || nChanels > kMaxChanels) return false;
    const std::size_t FullSize = 2 * static_cast<std::size_t>(nChanels) + 3;
    std::size_t p = 0;
    if (Answer.size() == FullSize) {
        for (int i = 0; i < nChanels; ++i) {
            State.Band[i].Level = Answer[2 * i];
            State.Band[i].Alarm = TestBit(Answer[2 * i + 1], 0);
        }
        p = FullSize - 3;
    } else if (Answer.size() != 3) {
        return false;
    }
    // p is 0 for the short form. Bits 4 to 6 of the flag byte are not read.
    State.VBat = Answer[p];
    // The state byte is cast as it comes, so values above BAT_UNCNOW reach NextBatteryPercent
    // unchanged.
    State.BatState = static_cast<TBatState>(Answer[p + 1]);
    const std::uint8_t F = Answer[p + 2];
    State.F_EEPROM = TestBit(F, 0);
    State.F_NEW_LEVELS = TestBit(F, 1);
    State.F_NEW_DATA = TestBit(F, 2);
    State.F_RESET = TestBit(F, 3);
    State.F_POWERED = TestBit(F, 7);
    return true;
}

// Maps VBat linearly between the two calibration readings. Example with vEMPTY 0 and vFULL 8: VBat
// 3 gives 37.5, rounded to 38, and VBat 5 gives 62.5, rounded to 62.
std::int32_t BatteryCharge(std::uint8_t vEMPTY, std::uint8_t vFULL, std::uint8_t VBat) {
    const int d = int{vFULL} - int{vEMPTY};
    const int a = int{VBat} - int{vEMPTY};
    // Equal calibration readings would divide by zero; they give 0 instead.
    if (d == 0) return 0;
    // Quotient and product are each rounded to extended precision on their own: computed another
    // way, readings like 59 of 200 (just below 29.5) would land on the other side of the half.
    const long double Quotient = static_cast<long double>(a) / static_cast<long double>(d);
    const long double Product = Quotient * 100.0L;
    const auto q = static_cast<std::int32_t>(RoundHalfEven(Product));
    // Readings past either calibration value land outside 0..100 and are clamped here.
    if (q > 100) return 100;
    if (q < 0) return 0;
    return q;
}

std::int32_t NextBatteryPercent(TBatState BatState, std::int32_t PBat, std::int32_t q) {
    switch (BatState) {
    case BAT_EMPTY:
        return 0;
    case BAT_DISCHARGE:
        return q;
    // While charging, the shown value never falls and stays below 100. PBat 80 with q 75 gives 80,
    // and q 100 gives 99; 100 shows only in BAT_RECHARGE and BAT_FULL.
    case BAT_CHARGE: {
        const std::int32_t P = PBat > q ? PBat : q;
        return P == 100 ? 99 : P;
    }
    case BAT_RECHARGE:
    case BAT_FULL:
        return 100;
    case BAT_BAD:
    case BAT_UNCNOW:
        return 0;
    }
    // A state byte above BAT_UNCNOW matches no case and keeps the shown value.
    return PBat;
}
