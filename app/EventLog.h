// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeferredBox.h"
#include "LogFile.h"
#include "Setups.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>

/// off: nothing is written; ready: the next line builds the path; in use: lines go to FileInUse.
enum class LogState { Off, Ready, InUse };

/// @brief The event log: time-stamped lines appended to the text file the settings name.
///
/// A line that cannot be written is reported through the result and LastError only: the log never
/// shows anything itself, so a line written inside the worker's tick cannot open a modal box there.
class EventLog {
public:
    using Clock = std::function<QDateTime()>;

    /// AppPath: the program folder ending with "/" (GetAppPath when empty); Now: the local date
    /// and time (the system clock when empty); Locale: the date and time form of the lines;
    /// Write: writes a line's bytes (::write when empty).
    explicit EventLog(TSetups& S, QString AppPath = QString(), Clock Now = Clock(),
                      QLocale Locale = QLocale(), TLogFile::WriteFn Write = {});

    static const QString kStartText;
    static const QString kExitText;
    static const QString kOnText;
    static const QString kOffText;

    /// Appends one line when the log is on; false when the line was lost (see LastError).
    bool Log(const QString& S);
    /// A new file name when the log is on and asks for one, then the start line.
    bool LogStartProgramm();
    /// The exit line, then LogStop.
    bool LogExitProgramm();
    /// Forgets the file in use; the next line builds the path again.
    void LogStop();
    /// DDMMYYYY_HHMMSS.log from the current date and time.
    QString LogNewFileName() const;

    /// The log switched on: a missing name is made, a missing folder becomes the default folder
    /// (created when missing), then the activation line.
    bool SwitchOn();
    /// The log switched off: the deactivation line when a file is in use; the log ends off even
    /// when that line fails.
    bool SwitchOff();

    LogState State() const;
    /// The full path of the file in use; empty unless in use.
    QString FileInUse() const;
    /// The folder "Log" in the program folder.
    QString DefaultFolder() const;
    /// Why the last failed line was lost.
    const QString& LastError() const { return lastError_; }
    /// One line as written: date, blank, time, ":  ", the text, CR LF.
    QString Line(const QString& S) const;

private:
    void BuildPath();

    TSetups& setups_;
    QString appPath_;
    Clock now_;
    QLocale locale_;
    TLogFile::WriteFn write_;
    bool useLog_ = false; // FUseLog
    QString nLog_;        // FNLog
    QString lastError_;
};

/// @brief Shows failures met inside handlers later, from the event loop, one message box at a time.
///
/// The owner holds reports for as long as a worker step or an exchange runs; the box opens once
/// nothing holds it. Failures that come while a report waits or its box is open are dropped, so a
/// disk that keeps failing does not stack boxes.
class DeferredErrorReport : public DeferredBox {
public:
    using Show = std::function<void(const QString& Text)>;
    /// Show: a modal message box with the error icon; the standard one when empty. Held: true
    /// while no box may open; never held when empty.
    explicit DeferredErrorReport(Show Shower = Show(), Hold Held = Hold(),
                                 QObject* Parent = nullptr);

    void Report(const QString& Text) { Post(QString(), Text); }
};
