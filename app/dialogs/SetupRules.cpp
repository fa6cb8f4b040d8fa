// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/SetupRules.h"

#include <climits>

namespace setup_rules {

// The checks run in order, so a flag byte with both the off and the alarm bits set shows as Off,
// and one with neither shows as Noise.
SoundMode SoundFromFlags(const TDevSetupFlags& Flags) {
    if (Flags.F_SNDOFF) return SoundMode::Off;
    if (Flags.F_ALARM) return SoundMode::Alarm;
    return SoundMode::Noise;
}

// Volume and both delays are widened from the setup's bytes as they are; the external-power box
// follows F_RUN_EXT_POW.
DeviceControls ControlsFromSetup(const TDevSetup& Setup, const TDevSetupFlags& Flags) {
    return {Setup.Vol, Setup.TDelay1, Setup.TDelay2, SoundFromFlags(Flags), Flags.F_RUN_EXT_POW};
}

std::optional<TDevSetup> SetupToWrite(const TDevSetup& Current, const DeviceControls& Controls) {
    // The flags start from a fresh record and only the sound and power fields are set from the
    // controls; SoundMode::None leaves both sound bits clear, the same as Noise.
    TDevSetupFlags Flags;
    Flags.F_SNDOFF = Controls.Sound == SoundMode::Off;
    Flags.F_ALARM = Controls.Sound == SoundMode::Alarm;
    Flags.F_RUN_EXT_POW = Controls.PowerDev;

    TDevSetup DS = Current;
    // The spin boxes never go above a value first read from one of these bytes, so the narrowing
    // casts keep the shown number.
    DS.Vol = static_cast<std::uint8_t>(Controls.Vol);
    DS.TDelay1 = static_cast<std::uint8_t>(Controls.TDelay1);
    DS.TDelay2 = static_cast<std::uint8_t>(Controls.TDelay2);
    Flags.ToByte(DS.Flags);
    // For example, Vol raised from 15 to 16 with nothing else touched makes the copy differ in one
    // byte, so it is returned; an unchanged form yields nothing and no write.
    if (DS.Vol == Current.Vol && DS.TDelay1 == Current.TDelay1 && DS.TDelay2 == Current.TDelay2 &&
        DS.Flags == Current.Flags)
        return std::nullopt;
    return DS;
}

DeviceControls StandardDeviceControls() {
    return {15, 3, 3, SoundMode::Noise, false};
}

AppOptions OptionsFromSetups(const TSetups& S) {
    return {S.PowerApp,   S.StartWin,           S.StartHide,        S.LogEnabled,
            S.NewLogFile, S.LogFileName.Text(), S.LogFileDir.Text()};
}

void ChangeSetup(TSetups& S, const AppOptions& Options) {
    S.StartWin = Options.StartWin;
    S.StartHide = Options.StartHide;
    S.PowerApp = Options.PowerApp;
    S.LogEnabled = Options.LogEnabled;
    S.NewLogFile = Options.NewLogFile;
    // Text() is the stored bytes decoded, so equal text means Assign is skipped and the stored
    // bytes stay as they were.
    if (Options.LogFileName != S.LogFileName.Text()) S.LogFileName.Assign(Options.LogFileName);
    if (Options.LogFileDir != S.LogFileDir.Text()) S.LogFileDir.Assign(Options.LogFileDir);
}

QString LogTextRefusal(const QString& Text, int Capacity, const QString& What) {
    // A round trip through the settings code page: any character that does not come back unchanged
    // has no form there, and that is reported before the length.
    const QByteArray Bytes = EncodeAnsi(Text);
    if (DecodeAnsi(reinterpret_cast<const std::uint8_t*>(Bytes.constData()),
                   static_cast<std::size_t>(Bytes.size())) != Text)
        return QStringLiteral("%1 содержит символы, которых нет в кодировке настроек:\n%2")
            .arg(What, Text);
    // The limit is on encoded bytes, not on QString characters.
    if (Bytes.size() > Capacity)
        return QStringLiteral("%1 не помещается в настройки (не более %2 байт):\n%3")
            .arg(What)
            .arg(Capacity)
            .arg(Text);
    return QString();
}

QString LogFileNameRefusal(const QString& Name) {
    const QString What = QStringLiteral("Имя файла журнала");
    QString Refusal = LogTextRefusal(Name, kLogFileNameCapacity, What);
    // The file-system length is checked only when the settings checks pass, so the first reason
    // found is the one reported.
    if (Refusal.isEmpty() && !FileSystemTakesName(Name))
        Refusal = QStringLiteral("%1 слишком длинное для файловой системы (не более %2 байт в "
                                 "UTF-8):\n%3")
                      .arg(What)
                      .arg(NAME_MAX)
                      .arg(Name);
    return Refusal;
}

} // namespace setup_rules
