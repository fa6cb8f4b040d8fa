// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevRecords.h"
#include "Setups.h"

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class TWorker;

namespace band_rules {

extern const QString kErrorCaption;
extern const QString kNoBandText;
extern const QString kWriteFailedText;

/// @brief What one row of the band list shows.
struct BandRow {
    bool Checked = false;
    QString Name;
    int Led = 0;
};
using BandRows = std::array<BandRow, kBandCount>;

/// The rows for a configuration: the stored names, the configuration's channels checked with
/// their indicator numbers, the other rows with the band table's numbers (4 for all of them in
/// the casket mode). Channels past the record's room or naming no band are left out.
BandRows FillRows(const TDevInfo& Info, const TBandInfo& Bands, const TModeFlags& Modes,
                  const TSetups& S);

/// @brief The seven calibration texts, each named after the configuration field it stands for.
struct CalibrationTexts {
    QString vEMPTY, vWARNING, vRECHARGE, vFULL, vCorPulse, vCorAvg, vFRQ_CORR;
};

CalibrationTexts CalibrationToTexts(const TBatInfo& Bat);

/// @brief A value or the reason it was refused.
template <class T> struct Checked {
    std::optional<T> Value;
    QString Error;
};

/// The calibration the texts give, with Base's mode byte; refused when a text is no whole number
/// or does not fit its byte (0..255, the frequency corrector -128..127).
Checked<TBatInfo> CalibrationFromTexts(const CalibrationTexts& Texts, const TBatInfo& Base);

/// @brief The four battery thresholds computed from one reading, in the order the dialog shows
/// them.
struct BatteryThresholds {
    std::int64_t vEMPTY = 0, vWARNING = 0, vRECHARGE = 0, vFULL = 0;
    bool operator==(const BatteryThresholds&) const = default;
};

/// The thresholds for a raw reading taken at a voltage (a comma counts as a point): the reading
/// per volt times 3.3, 3.5, 4.0 and 4.19, in extended precision, rounded half to even. Refused
/// for a reading that is no whole number, a voltage of 0 or no number, and a result that is not
/// finite or does not fit 64 bits.
Checked<BatteryThresholds> CalcBatThresholds(const QString& VBatText, const QString& UText);

/// @brief The rows of the list as they stand when OK is pressed.
struct BandSelection {
    std::array<bool, kBandCount> Checked{};
    std::array<std::uint8_t, kBandCount> Leds{};
};

/// The configuration to write: Base with a new frequency list (each frequency of the checked
/// bands once, ascending), a new channel list and the three mode bits; what these leave out keeps
/// Base's bytes.
TDevInfo BuildDevInfo(const TDevInfo& Base, const TBandInfo& Bands, const BandSelection& Sel,
                      const TModeFlags& Modes, const TBatInfo& Calibration);

/// The "+" key on the list: the selected row's band number in the band table steps 0..4 and
/// round again. False (the key passes on) for any other key, no selected row, or the casket mode.
bool LedKey(QChar Key, int SelectedRow, const TModeFlags& Modes, TBandInfo& Bands);

/// @brief Watches the characters typed on the OK button for the sequence that opens the advanced
/// panel; case does not matter for Latin letters, anything else breaks the run.
class HiddenSequence {
public:
    static const QString kSequence;
    /// True when this character completes the sequence; the collected characters start afresh.
    bool Feed(QChar Key);

private:
    QString keys_;
};

/// @brief Everything the OK button reads from the dialog.
struct OkInput {
    std::array<QString, kBandCount> Names;
    BandSelection Selection;
    TModeFlags Modes;
    CalibrationTexts Calibration;
};

enum class OkOutcome { Written, NotRead, Refused, NoBand, WriteFailed, Busy };

struct OkResult {
    OkOutcome Outcome;
    QString Message; ///< the error box's text; empty when written or busy
};

/// @brief Carries out the OK button: stores the band names, then writes the configuration built
/// from the dialog unless it is refused. One write at a time.
class BandOk {
public:
    OkResult Run(TWorker& Worker, TSetups& S, const OkInput& In);
    bool Writing() const { return writing_; }

private:
    bool writing_ = false;
};

} // namespace band_rules
