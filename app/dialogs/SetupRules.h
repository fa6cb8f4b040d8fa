// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevRecords.h"
#include "Setups.h"

#include <QString>

#include <cstdint>
#include <optional>

/// The sound mode of the settings dialog's three radios; None when no radio is checked.
enum class SoundMode { None, Noise, Alarm, Off };

/// @brief The detector values the settings dialog shows.
struct DeviceControls {
    int Vol = 0;
    int TDelay1 = 0;
    int TDelay2 = 0;
    SoundMode Sound = SoundMode::None;
    bool PowerDev = false;
};

/// @brief The program options the settings dialog shows, besides graphs per row.
struct AppOptions {
    bool PowerApp = false;
    bool StartWin = false;
    bool StartHide = false;
    bool LogEnabled = false;
    bool NewLogFile = false;
    QString LogFileName;
    QString LogFileDir;
};

namespace setup_rules {

inline constexpr int kVolMax = 31;
inline constexpr int kDelayMax = 60;
inline constexpr int kGraphInRowMin = 1;
inline constexpr int kGraphInRowMax = 11;

/// The radio a setup's decoded flags select: off before alarm, noise when neither is set.
SoundMode SoundFromFlags(const TDevSetupFlags& Flags);

/// What the dialog shows for the worker's setup.
DeviceControls ControlsFromSetup(const TDevSetup& Setup, const TDevSetupFlags& Flags);

/// The setup to write for what the controls show: a copy of Current with volume, delays and bits
/// 0..2 of the flags taken from the controls (thresholds and bits 3..7 kept); nothing when none
/// of those four bytes differs from Current.
std::optional<TDevSetup> SetupToWrite(const TDevSetup& Current, const DeviceControls& Controls);

/// The detector values of the standard settings.
DeviceControls StandardDeviceControls();

AppOptions OptionsFromSetups(const TSetups& S);

/// Copies the options into the record. A log text that already matches the stored one is not
/// stored again, so a byte the code page cannot show never changes on its way through the dialog.
void ChangeSetup(TSetups& S, const AppOptions& Options);

/// Why a text cannot be stored in a short string of the given capacity unchanged: longer than
/// the field in the settings file's code page, or holding a character that code page lacks.
/// Empty when it can.
QString LogTextRefusal(const QString& Text, int Capacity, const QString& What);

/// Why a log file name cannot be used: LogTextRefusal's reasons, or a name longer than the file
/// system takes. Empty when it can.
QString LogFileNameRefusal(const QString& Name);

inline constexpr int kLogFileNameCapacity = 128;
inline constexpr int kLogFileDirCapacity = 255;

} // namespace setup_rules
