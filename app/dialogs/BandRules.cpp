// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/BandRules.h"

#include "DevWorker.h"
#include "MyProcs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace band_rules {

const QString kErrorCaption = QStringLiteral("Ошибка");
const QString kNoBandText = QStringLiteral("Включите хотя-бы один диапазон");
const QString kWriteFailedText = QStringLiteral("Не удалось записать конфигурацию устройства");
// Feed upper-cases Latin letters before it compares, so a lower-case letter in this text could
// never be matched.
const QString HiddenSequence::kSequence = QString(28, QLatin1Char('Q'));

namespace {
// The indicator number every channel and every unchecked row takes while F_SKAT_MODE is on,
// whatever the band table or the selection holds.
constexpr std::uint8_t kCasketLed = 4;
// LedKey wraps after kLedCount - 1, so the numbers it gives run 0..4.
constexpr std::uint8_t kLedCount = 5;

// Blanks around the text are dropped and only base 10 counts. "12.0", "0x10", an empty text or a
// value past the range of long long give nullopt.
std::optional<long long> WholeNumber(const QString& Text) {
    bool ok = false;
    const long long V = Text.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return V;
}

QString NotWholeNumber(const QString& Name, const QString& Text) {
    return QStringLiteral("%1: \"%2\" - не целое число").arg(Name, Text);
}
} // namespace

BandRows FillRows(const TDevInfo& Info, const TBandInfo& Bands, const TModeFlags& Modes,
                  const TSetups& S) {
    BandRows Rows;
    // This marks the bands some channel named, so the loop below fills only the other rows from
    // the band table.
    std::array<bool, kBandCount> Shown{};
    for (int i = 0; i < kBandCount; ++i)
        Rows[i].Name = S.BandNames[i].Text();
    // The count is clamped to kMaxChanels, so a damaged Size cannot read past Ch.
    const int n = std::min<int>(Info.Chanels.Size, kMaxChanels);
    for (int c = 0; c < n; ++c) {
        const TChanelInfo1& Ch = Info.Chanels.Ch[c];
        // A channel naming a band past the table is skipped. When two channels name the same band,
        // the later one's nLed wins.
        if (Ch.BandId >= kBandCount) continue;
        Rows[Ch.BandId].Checked = true;
        Rows[Ch.BandId].Led = Ch.nLed;
        Shown[Ch.BandId] = true;
    }
    for (int i = 0; i < kBandCount; ++i)
        if (!Shown[i]) Rows[i].Led = Modes.F_SKAT_MODE ? kCasketLed : Bands[i].nLed;
    return Rows;
}

CalibrationTexts CalibrationToTexts(const TBatInfo& Bat) {
    const auto T = [](int V) { return QString::number(V); };
    return {T(Bat.vEMPTY),    T(Bat.vWARNING), T(Bat.vRECHARGE), T(Bat.vFULL),
            T(Bat.vCorPulse), T(Bat.vCorAvg),  T(Bat.vFRQ_CORR)};
}

Checked<TBatInfo> CalibrationFromTexts(const CalibrationTexts& Texts, const TBatInfo& Base) {
    TBatInfo Bat = Base;
    // Exactly one of Unsigned and Signed is set. The range check runs before the cast, so the
    // casts never wrap.
    struct Field {
        const char* Name;
        const QString& Text;
        int Min, Max;
        std::uint8_t* Unsigned;
        std::int8_t* Signed;
    };
    const Field Fields[] = {
        {"vEMPTY", Texts.vEMPTY, 0, 255, &Bat.vEMPTY, nullptr},
        {"vWARNING", Texts.vWARNING, 0, 255, &Bat.vWARNING, nullptr},
        {"vRECHARGE", Texts.vRECHARGE, 0, 255, &Bat.vRECHARGE, nullptr},
        {"vFULL", Texts.vFULL, 0, 255, &Bat.vFULL, nullptr},
        {"vCorPulse", Texts.vCorPulse, 0, 255, &Bat.vCorPulse, nullptr},
        {"vCorAvg", Texts.vCorAvg, 0, 255, &Bat.vCorAvg, nullptr},
        {"vFRQ_CORR", Texts.vFRQ_CORR, -128, 127, nullptr, &Bat.vFRQ_CORR},
    };
    // The first bad field ends the loop with its message. For example, vWARNING "300" gives
    // "vWARNING: 300 - вне допустимого диапазона 0..255", and nothing is returned in Value.
    for (const Field& F : Fields) {
        const QString Name = QString::fromLatin1(F.Name);
        const auto V = WholeNumber(F.Text);
        if (!V) return {std::nullopt, NotWholeNumber(Name, F.Text)};
        if (*V < F.Min || *V > F.Max)
            return {std::nullopt, QStringLiteral("%1: %2 - вне допустимого диапазона %3..%4")
                                      .arg(Name, F.Text.trimmed())
                                      .arg(F.Min)
                                      .arg(F.Max)};
        if (F.Unsigned) *F.Unsigned = static_cast<std::uint8_t>(*V);
        if (F.Signed) *F.Signed = static_cast<std::int8_t>(*V);
    }
    return {Bat, QString()};
}

Checked<BatteryThresholds> CalcBatThresholds(const QString& VBatText, const QString& UText) {
    const long double U = StrToReal(UText);
    const auto r = WholeNumber(VBatText);
    if (!r) return {std::nullopt, NotWholeNumber(QStringLiteral("VBat"), VBatText)};
    // The reading is checked before the voltage, so when both are bad, the reading's message is
    // the one shown.
    if (U == 0 || !std::isfinite(U))
        return {std::nullopt,
                QStringLiteral("U, Вольт: \"%1\" - нужно число, отличное от нуля").arg(UText)};
    // Example: VBat "1000" and U "2" give k = 500, and the thresholds come out as 1650, 1750, 2000
    // and 2095.
    const long double k = static_cast<long double>(*r) / U;
    // The largest long double below 2^63 still converts; anything from 2^63 on does not.
    constexpr long double kLimit = 9223372036854775808.0L;
    std::int64_t Out[4];
    const long double Factors[4] = {3.3L, 3.5L, 4.0L, 4.19L};
    for (int i = 0; i < 4; ++i) {
        const long double V = RoundHalfEven(k * Factors[i]);
        // -kLimit is exactly -2^63, which int64 holds, so only values below it are refused on that
        // side.
        if (!std::isfinite(V) || V >= kLimit || V < -kLimit)
            return {std::nullopt, QStringLiteral("Результат вычисления вне допустимых пределов")};
        Out[i] = static_cast<std::int64_t>(V);
    }
    return {BatteryThresholds{Out[0], Out[1], Out[2], Out[3]}, QString()};
}

TDevInfo BuildDevInfo(const TDevInfo& Base, const TBandInfo& Bands, const BandSelection& Sel,
                      const TModeFlags& Modes, const TBatInfo& Calibration) {
    TDevInfo DI = Base;
    TFrqs& F = DI.Frqs;
    // Only Size is reset. Entries past it keep Base's values.
    F.Size = 0;
    // The search covers only the entries filled so far, so a frequency shared by several checked
    // bands is stored once.
    const auto Listed = [&F](std::uint16_t Frq) {
        return std::find(F.Frq.begin(), F.Frq.begin() + F.Size, Frq) != F.Frq.begin() + F.Size;
    };
    for (int b = 0; b < kBandCount; ++b) {
        if (!Sel.Checked[b]) continue;
        // FrqSize is clamped to the array, so a damaged count reads no further than Frq.
        const int n = std::min<int>(Bands[b].FrqSize, static_cast<int>(Bands[b].Frq.size()));
        for (int i = 0; i < n; ++i)
            if (!Listed(Bands[b].Frq[i]) && F.Size < F.Frq.size())
                F.Frq[F.Size++] = Bands[b].Frq[i];
    }
    std::sort(F.Frq.begin(), F.Frq.begin() + F.Size);
    // This gives a frequency's index in the sorted list, so it must run after the sort.
    const auto Position = [&F](std::uint16_t Frq) {
        return static_cast<std::uint8_t>(std::find(F.Frq.begin(), F.Frq.begin() + F.Size, Frq) -
                                         F.Frq.begin());
    };

    TChanelsInfo& C = DI.Chanels;
    C.Size = 0;
    for (int b = 0; b < kBandCount; ++b) {
        if (!Sel.Checked[b]) continue;
        const TBandInfo1& Band = Bands[b];
        TChanelInfo1& Ch = C.Ch[C.Size++];
        Ch.BandId = Band.BandId;
        Ch.Pulse = Band.Pulse ? 1 : 0;
        Ch.nLed = Modes.F_SKAT_MODE ? kCasketLed : Sel.Leds[b];
        // A band with FrqSize 0 or 1 uses Frq[0] for both ends. FrqSize 3 gives Last = 2.
        const int Last = std::clamp<int>(Band.FrqSize, 1, static_cast<int>(Band.Frq.size())) - 1;
        Ch.nFrqFirst = Position(Band.Frq[0]);
        Ch.nFrqLast = Position(Band.Frq[Last]);
    }

    // The old mode byte is put back over the calibration's, so bits other than the mode flags keep
    // Base's value. ToByte then writes the flags into it.
    const std::uint8_t Mode = DI.BatInfo.Mode;
    DI.BatInfo = Calibration;
    DI.BatInfo.Mode = Mode;
    Modes.ToByte(DI.BatInfo.Mode);
    return DI;
}

bool LedKey(QChar Key, int SelectedRow, const TModeFlags& Modes, TBandInfo& Bands) {
    if (Key != QLatin1Char('+') || SelectedRow < 0 || SelectedRow >= kBandCount ||
        Modes.F_SKAT_MODE)
        return false;
    std::uint8_t& Led = Bands[SelectedRow].nLed;
    // Example: 2 becomes 3, and 4 becomes 0. Any value from 4 up wraps to 0.
    Led = Led + 1 >= kLedCount ? 0 : static_cast<std::uint8_t>(Led + 1);
    return true;
}

bool HiddenSequence::Feed(QChar Key) {
    const char16_t c = Key.unicode();
    // Only a..z are upper-cased. Any other character is kept as typed and can break the run.
    keys_ += (c >= u'a' && c <= u'z') ? QChar(c - u'a' + u'A') : Key;
    // Only the last characters can complete the sequence, so nothing older is kept.
    if (keys_.size() > kSequence.size()) keys_.remove(0, keys_.size() - kSequence.size());
    if (keys_ != kSequence) return false;
    // After a match the collected characters start afresh, so the whole sequence must be typed
    // again to match once more.
    keys_.clear();
    return true;
}

OkResult BandOk::Run(TWorker& Worker, TSetups& S, const OkInput& In) {
    // The names are stored at every click, also one that comes while a write waits: the names
    // typed since the first click are kept whatever that write's outcome.
    for (int i = 0; i < kBandCount; ++i)
        S.BandNames[i].Assign(In.Names[i].left(64));
    // A click arriving while an earlier WriteDevInfo still runs gets Busy before any check, and
    // only its names are stored.
    if (writing_) return {OkOutcome::Busy, QString()};

    // Before a configuration came from the detector the copy below holds zeros, and a write
    // would wipe the detector's calibration. Once one came, a failed poll since changes nothing
    // of that: the write goes out and its own outcome decides.
    if (!Worker.DevInfoRead) return {OkOutcome::NotRead, kWriteFailedText};
    const auto Cal = CalibrationFromTexts(In.Calibration, Worker.DevInfo.BatInfo);
    if (!Cal.Value) return {OkOutcome::Refused, Cal.Error};
    const TDevInfo DI =
        BuildDevInfo(Worker.DevInfo, Worker.BandInfo, In.Selection, In.Modes, *Cal.Value);
    if (DI.Chanels.Size == 0) return {OkOutcome::NoBand, kNoBandText};

    writing_ = true;
    // The guard clears writing_ on every path out of Run after this point, including when
    // WriteDevInfo fails or throws.
    struct Release {
        bool& Flag;
        ~Release() { Flag = false; }
    } Guard{writing_};
    if (!Worker.WriteDevInfo(DI)) return {OkOutcome::WriteFailed, kWriteFailedText};
    // The cached mode flags change only after a successful write.
    Worker.ModeFlags = TModeFlags::FromByte(DI.BatInfo.Mode);
    return {OkOutcome::Written, QString()};
}

} // namespace band_rules
