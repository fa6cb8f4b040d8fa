// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The application title: the program file's name without its folder, cut before its first
/// point, every character after the first in lower case ("/opt/ABC.Test.exe" gives "Abc").
QString ApplicationTitle(const QString& ProgramFile);

/// A path as one quoted argument of a desktop entry's Exec key, escaped for the key's value.
QString DesktopExecValue(const QString& Path);

/// @brief The entry that starts the program when a user logs on.
class IAutostart {
public:
    virtual ~IAutostart() = default;
    /// Adds the entry when StartWin is set and none exists (an existing one is never rewritten),
    /// removes it when StartWin is clear. A place that cannot be used is skipped in silence;
    /// false only when adding or removing failed in a usable place.
    virtual bool UpdateAutostart(bool StartWin) = 0;
};

/// @brief The per-user autostart entry of the desktop: "<title>.desktop" in the autostart folder.
class XdgAutostart final : public IAutostart {
public:
    /// Folder: the autostart folder ($XDG_CONFIG_HOME/autostart or ~/.config/autostart when
    /// empty); ProgramFile: the running program's full path when empty.
    explicit XdgAutostart(QString Folder = QString(), QString ProgramFile = QString());

    static QString DefaultFolder();
    /// The entry's full path; empty when the program has no title.
    QString EntryFileName() const;
    /// The entry's text as it is written.
    QString EntryText() const;

    bool UpdateAutostart(bool StartWin) override;

private:
    QString folder_;
    QString programFile_;
};
