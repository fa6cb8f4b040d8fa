// SPDX-License-Identifier: GPL-3.0-or-later
// The close signals on the whole program as a process: the monitor over the simulated detector,
// copied into a folder of its own so that its settings file lands there.
#include "EventLog.h"
#include "EventPump.h"
#include "ProcessSignals.h"
#include "Setups.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// How the monitor is started.
struct Start {
    /// Ignored from the start, as nohup (SIGHUP) or a script's "&" (SIGINT) starts a program.
    int IgnoredSignal = 0;
    /// The event log on, into the folder "Log" beside the program.
    bool EventLog = false;
    /// A session of its own with a terminal, whose interrupt key TypeInterrupt presses.
    bool Terminal = false;
};

/// The monitor in a folder of its own, with its autostart entry kept there too.
class Monitor {
public:
    explicit Monitor(Start How = {}) {
        if (How.EventLog) WriteSettingsWithLog();
        program_ = bin_.filePath(QStringLiteral("kvandrel-monitor-sim"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(KV_SIM_PROGRAM), program_));
        QFile::setPermissions(program_, QFile::permissions(QStringLiteral(KV_SIM_PROGRAM)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), bin_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A session of its own: the monitor runs once per session, and these tests run side by side.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        process_.setProcessEnvironment(env);
        std::string terminal;
        if (How.Terminal) terminal = OpenTerminal();
        process_.setChildProcessModifier([Number = How.IgnoredSignal, terminal] {
            if (!terminal.empty() && ::setsid() >= 0) {
                // The session leader's first terminal becomes its controlling one, with the
                // process in its foreground.
                const int fd = ::open(terminal.c_str(), O_RDWR);
                if (fd >= 0) ::ioctl(fd, TIOCSCTTY, 0);
            }
            if (Number != 0) ::signal(Number, SIG_IGN);
        });
        process_.start(program_, {});
    }
    ~Monitor() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        if (master_ >= 0) ::close(master_);
    }

    /// The interrupt key pressed on the monitor's terminal: the kernel sends SIGINT.
    bool TypeInterrupt() { return master_ >= 0 && ::write(master_, "\x03", 1) == 1; }
    bool EndsWithin(std::chrono::milliseconds Bound) {
        return process_.waitForFinished(static_cast<int>(Bound.count()));
    }

    qint64 Pid() const { return process_.processId(); }
    /// Up to the point where the close signals are its own to handle.
    bool WatchesSignals() {
        return PumpUntil(
            [&] {
                return process_.state() == QProcess::Running &&
                       (SignalMask(Pid(), "SigCgt") & SignalBit(SIGTERM)) != 0;
            },
            20s);
    }
    /// Sends Signal, and again and again until the process has ended, so that one lands in every
    /// moment of the close and of the end that follows it.
    bool SignalUntilEnded(int Signal) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (process_.state() != QProcess::NotRunning) {
            if (std::chrono::steady_clock::now() > end) return false;
            ::kill(static_cast<pid_t>(Pid()), Signal);
            process_.waitForFinished(1);
        }
        return true;
    }
    bool EndedWithZero() const {
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    QString Describe() const {
        return process_.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("died of signal %1").arg(process_.exitCode())
                   : QStringLiteral("exit %1").arg(process_.exitCode());
    }
    qint64 SettingsSize() const { return QFileInfo(SettingsFile()).size(); }
    QString SettingsFile() const { return bin_.filePath(QStringLiteral("Setup")); }
    QString LogFolder() const { return bin_.filePath(QStringLiteral("Log")); }

    /// Up to the start line of the event log.
    bool LogStarted() {
        return PumpUntil(
            [&] {
                QFile log(LogFolder() + QStringLiteral("/events.log"));
                return log.open(QIODevice::ReadOnly) &&
                       log.readAll().contains(EventLog::kStartText.toUtf8());
            },
            20s);
    }
    /// The lines of standard error that name the event log's file.
    QStringList LogReports() {
        const QStringList lines =
            QString::fromLocal8Bit(process_.readAllStandardError()).split(QLatin1Char('\n'));
        return lines.filter(QStringLiteral("events.log"));
    }

private:
    std::string OpenTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return {};
        const char* name = ::ptsname(master_);
        return name ? std::string(name) : std::string();
    }
    void WriteSettingsWithLog() {
        SetupsEnvironment env;
        env.Folder = bin_.path();
        SetupsStore store(env);
        TSetups settings;
        store.DefaultSetups(settings);
        settings.LogEnabled = true;
        settings.LogFileDir.Assign(LogFolder());
        settings.LogFileName.Assign(QStringLiteral("events.log"));
        EXPECT_TRUE(QDir().mkdir(LogFolder()));
        EXPECT_TRUE(store.WriteSetups(settings));
    }

    QTemporaryDir bin_;
    QTemporaryDir runtime_; // made 0700, as a session's runtime folder is
    QString program_;
    QProcess process_;
    int master_ = -1;
};

// The first signal closes as the close box does; every one after it, during the close and until
// the process has ended, does nothing: the exit status stays 0.
TEST(CloseSignalsThreaded, SignalsAfterTheFirstChangeNothing) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        Monitor monitor;
        ASSERT_TRUE(monitor.WatchesSignals());
        ASSERT_TRUE(monitor.SignalUntilEnded(signal));
        EXPECT_TRUE(monitor.EndedWithZero()) << monitor.Describe().toStdString();
        EXPECT_EQ(monitor.SettingsSize(), 1172);
    }
}

// Started under nohup, the monitor leaves the hang-up ignored and still closes on SIGTERM.
TEST(CloseSignalsThreaded, AHangUpIgnoredFromTheStartStaysIgnored) {
    Monitor monitor({SIGHUP});
    ASSERT_TRUE(monitor.WatchesSignals());
    EXPECT_NE(SignalMask(monitor.Pid(), "SigIgn") & SignalBit(SIGHUP), 0u);
    EXPECT_EQ(SignalMask(monitor.Pid(), "SigCgt") & SignalBit(SIGHUP), 0u);
    ::kill(static_cast<pid_t>(monitor.Pid()), SIGHUP);
    ASSERT_TRUE(monitor.SignalUntilEnded(SIGTERM));
    EXPECT_TRUE(monitor.EndedWithZero()) << monitor.Describe().toStdString();
    EXPECT_EQ(monitor.SettingsSize(), 1172);
}

// A script's "&" starts its programs with the interrupt ignored, to keep the terminal's interrupt
// key from them. The monitor keeps the key from closing it then, yet an interrupt sent to it
// closes it, its settings written.
TEST(CloseSignalsThreaded, AnInterruptIgnoredFromTheStartClosesWhenSentNotFromTheKey) {
    struct Case {
        const char* name;
        int ignored;
        bool keyCloses;
    };
    const Case cases[] = {{"interrupt taken", 0, true},
                          {"interrupt ignored from the start", SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Monitor monitor({c.ignored, false, true});
        ASSERT_TRUE(monitor.WatchesSignals());
        EXPECT_NE(SignalMask(monitor.Pid(), "SigCgt") & SignalBit(SIGINT), 0u);
        ASSERT_TRUE(monitor.TypeInterrupt());
        if (c.keyCloses) {
            ASSERT_TRUE(monitor.EndsWithin(20s));
        } else {
            // A close takes a few tens of milliseconds; one that came would have ended it by then.
            EXPECT_FALSE(monitor.EndsWithin(1500ms));
            ASSERT_TRUE(monitor.SignalUntilEnded(SIGINT));
        }
        EXPECT_TRUE(monitor.EndedWithZero()) << monitor.Describe().toStdString();
        EXPECT_EQ(monitor.SettingsSize(), 1172);
    }
}

// The exit line of the event log cannot be written (its folder was removed): a close signal, and
// every one after it during the close, writes the settings file, puts the report on standard
// error as one line and ends with status 0 without waiting for a click.
TEST(CloseSignalsThreaded, APendingReportGoesToStandardErrorAndTheCloseEnds) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        Monitor monitor({0, true});
        ASSERT_TRUE(monitor.WatchesSignals());
        ASSERT_TRUE(monitor.LogStarted());
        // What is there now is the close's to write.
        ASSERT_TRUE(QFile::remove(monitor.SettingsFile()));
        ASSERT_TRUE(QDir(monitor.LogFolder()).removeRecursively());
        QElapsedTimer took;
        took.start();
        ASSERT_TRUE(monitor.SignalUntilEnded(signal));
        EXPECT_LT(took.elapsed(), 10000);
        EXPECT_TRUE(monitor.EndedWithZero()) << monitor.Describe().toStdString();
        EXPECT_EQ(monitor.SettingsSize(), 1172);
        EXPECT_EQ(monitor.LogReports().size(), 1);
    }
}

} // namespace
