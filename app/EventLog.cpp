// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventLog.h"

#include "Autostart.h"
#include "MyProcs.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>

const QString EventLog::kStartText = QStringLiteral("Запуск программы.");
const QString EventLog::kExitText = QStringLiteral("Завершение программы.");
const QString EventLog::kOnText = QStringLiteral("Активация журнала.");
const QString EventLog::kOffText = QStringLiteral("Деактивация журнала.");

namespace {
// The locale's long time form names the time zone, which a log line has no use for.
QString TimeFormatWithoutZone(const QLocale& Locale) {
    const QString format = Locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}
} // namespace

EventLog::EventLog(TSetups& S, QString AppPath, Clock Now, QLocale Locale, TLogFile::WriteFn Write)
    : setups_(S), appPath_(AppPath.isEmpty() ? GetAppPath() : std::move(AppPath)),
      now_(Now ? std::move(Now) : Clock([] { return QDateTime::currentDateTime(); })),
      locale_(std::move(Locale)), write_(std::move(Write)) {
    if (!appPath_.endsWith(QLatin1Char('/'))) appPath_ += QLatin1Char('/');
}

QString EventLog::DefaultFolder() const {
    return appPath_ + QStringLiteral("Log");
}

QString EventLog::Line(const QString& S) const {
    const QDateTime at = now_();
    return locale_.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale_.toString(at.time(), TimeFormatWithoutZone(locale_)) + QStringLiteral(":  ") + S +
           QStringLiteral("\r\n");
}

QString EventLog::LogNewFileName() const {
    return NewLogFileName(now_());
}

void EventLog::BuildPath() {
    QString folder = setups_.LogFileDir.Text();
    if (folder.isEmpty()) {
        folder = DefaultFolder();
        QDir().mkdir(folder); // a failure shows as a failed line
    }
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // The stored name is a file name only: a settings file cannot send the log elsewhere.
    QString name = setups_.LogFileName.Text();
    name.remove(0, name.lastIndexOf(QLatin1Char('/')) + 1);
    nLog_ = folder + name;
    useLog_ = true;
}

bool EventLog::Log(const QString& S) {
    if (!setups_.LogEnabled) return true;
    if (!useLog_) BuildPath();
    const QByteArray line = Line(S).toUtf8();
    // A line cut short by a full disk is taken back off the file: otherwise the next line would
    // run on from its fragment.
    TLogFile file;
    if (!file.OpenToAppend(nLog_) ||
        !file.Append(reinterpret_cast<const std::uint8_t*>(line.constData()),
                     static_cast<std::size_t>(line.size()), write_)) {
        lastError_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(nLog_),
                                                  qt_error_string(file.Error()));
        return false;
    }
    return true;
}

bool EventLog::LogStartProgramm() {
    if (setups_.LogEnabled && setups_.NewLogFile) {
        setups_.LogFileName.Assign(LogNewFileName());
        LogStop(); // the start line goes to the new file
    }
    return Log(kStartText);
}

bool EventLog::LogExitProgramm() {
    const bool ok = Log(kExitText);
    LogStop();
    return ok;
}

void EventLog::LogStop() {
    useLog_ = false;
    nLog_.clear();
}

bool EventLog::SwitchOn() {
    setups_.LogEnabled = true;
    if (setups_.LogFileName.Len == 0) setups_.LogFileName.Assign(LogNewFileName());
    if (setups_.LogFileDir.Len == 0) {
        QDir().mkdir(DefaultFolder()); // a failure shows as a failed activation line
        // A folder the code page cannot hold, or too long for its field, would be stored changed
        // and every line would go astray; the empty folder stands for the default one already.
        if (decltype(setups_.LogFileDir)::Holds(DefaultFolder()))
            setups_.LogFileDir.Assign(DefaultFolder());
    }
    return Log(kOnText);
}

bool EventLog::SwitchOff() {
    bool ok = true;
    if (useLog_) {
        setups_.LogEnabled = true;
        ok = Log(kOffText);
        LogStop();
    }
    setups_.LogEnabled = false;
    return ok;
}

LogState EventLog::State() const {
    if (!setups_.LogEnabled) return LogState::Off;
    return useLog_ ? LogState::InUse : LogState::Ready;
}

QString EventLog::FileInUse() const {
    return useLog_ ? nLog_ : QString();
}

DeferredErrorReport::DeferredErrorReport(Show Shower, Hold Held, QObject* Parent)
    : DeferredBox(
          [Shower = std::move(Shower)](const QString&, const QString& Text) {
              if (Shower) {
                  Shower(Text);
                  return;
              }
              QMessageBox box(QMessageBox::Critical,
                              ApplicationTitle(QCoreApplication::applicationFilePath()), Text,
                              QMessageBox::Ok);
              box.exec();
          },
          std::move(Held), WhileBusy::Drop, Parent) {}
