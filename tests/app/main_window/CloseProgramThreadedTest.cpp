// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program's close with its own end of the event loop: the real engine over the fake
// driver with no detector attached, the main window offscreen.
#include "../SimProgramOptions.h"
#include "EventLog.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Program.h"
#include "Setups.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// The settings record is the program's global one: the next test finds it as it was.
struct RestoreSetups {
    ~RestoreSetups() { Setups = TSetups{}; }
};

/// Shows the program with its event log (on or off) into the folder "logs" of Folder and waits
/// for the first paint, which writes the start line; the log's folder.
QString ShowWithEventLog(Program& P, const QTemporaryDir& Folder, bool On) {
    const QString logDir = Folder.filePath(QStringLiteral("logs"));
    EXPECT_TRUE(QDir().mkdir(logDir));
    Setups.LogEnabled = On;
    Setups.NewLogFile = false;
    Setups.LogFileDir.Assign(logDir);
    Setups.LogFileName.Assign(QStringLiteral("events.log"));
    P.Show();
    EXPECT_TRUE(PumpUntil([&] { return !P.MainWindow().Lifecycle().FStartProgram; }));
    return logDir;
}

// The exit line of the event log cannot be written: its report shows before the program's event
// loop ends, and the close's remaining steps (the settings file among them) have run by then.
TEST(CloseProgramThreaded, ALostExitLineIsShownBeforeTheProgramEnds) {
    FakeFtdiDriver driver;
    QTemporaryDir folder;
    std::vector<QString> boxes;
    ProgramOptions options = SimProgramOptions(driver, folder, boxes);
    // The program's own message box: once the program's loop has been told to end, a box's loop
    // ends at once and shows nothing, which a stand-in that only records the text would miss.
    options.ShowError = nullptr;
    Program program(std::move(options));
    RestoreSetups restore;
    QTimer bound;
    ArmProgramBound(bound, program, 30s);

    const QString logDir = ShowWithEventLog(program, folder, true);
    ASSERT_FALSE(program.MainWindow().Lifecycle().FStartProgram);
    QFile log(logDir + QStringLiteral("/events.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(EventLog::kStartText.toLocal8Bit() + "\r\n"));
    log.close();
    ASSERT_TRUE(QDir(logDir).removeRecursively());

    // The loop the program's close ends; should it never end, the test does all the same.
    bool stuck = false;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &end, [&] {
        stuck = true;
        QCoreApplication::quit();
    });
    end.start(20s);
    // The user reads the box and closes it.
    const QString setupFile = folder.filePath(QStringLiteral("Setup"));
    bool settingsWrittenFirst = false;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &reader, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxes.push_back(box->text());
        settingsWrittenFirst = QFileInfo(setupFile).size() == 1172;
        box->accept();
    });
    reader.start(10);
    QTimer::singleShot(0, &program.MainWindow(), [&] { program.MainWindow().RequestClose(); });
    QApplication::exec();

    EXPECT_FALSE(stuck);
    EXPECT_TRUE(program.MainWindow().Lifecycle().Closed());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("events.log"))) << boxes[0].toStdString();
    EXPECT_TRUE(settingsWrittenFirst);
}

// A close nobody watches (a close signal, the session's end) never waits for a click: its report
// goes out as one line and the program's event loop ends, the settings file written. The boxes are
// the program's own, so one that opened would hold the loop until the test's bound.
TEST(CloseProgramThreaded, AnUnwatchedCloseReportsOnTheConsoleAndEndsWithoutAClick) {
    enum class Fault { ExitLineLost, SettingsNotWritable };
    struct Case {
        const char* name;
        Fault fault;
        /// The user's close has run and its box waits for a click when the unwatched close comes.
        bool userBoxOpen;
        QString report;
    };
    const QString lostLine = QStringLiteral("events.log");
    const Case cases[] = {
        {"exit line lost", Fault::ExitLineLost, false, lostLine},
        {"settings file not writable", Fault::SettingsNotWritable, false,
         SetupsStore::kWriteFailed.simplified()},
        {"exit line lost, the user's box open", Fault::ExitLineLost, true, lostLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtdiDriver driver;
        QTemporaryDir folder;
        std::vector<QString> boxes;
        std::vector<QString> lines;
        ProgramOptions options = SimProgramOptions(driver, folder, boxes);
        options.ShowError = nullptr;
        options.ShowSetupsError = nullptr;
        options.ReportUnwatched = [&](const QString& Text) { lines.push_back(Text); };
        Program program(std::move(options));
        RestoreSetups restore;
        QTimer bound;
        ArmProgramBound(bound, program, 30s);

        const QString logDir = ShowWithEventLog(program, folder, c.fault == Fault::ExitLineLost);
        ASSERT_FALSE(program.MainWindow().Lifecycle().FStartProgram);
        const QString setupFile = folder.filePath(QStringLiteral("Setup"));
        if (c.fault == Fault::ExitLineLost) {
            ASSERT_TRUE(QDir(logDir).removeRecursively());
        } else {
            // The settings file's place is taken by a folder: the write fails whoever runs it.
            ASSERT_TRUE(QDir().mkdir(setupFile));
        }

        bool stuck = false;
        QTimer end;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &end, [&] {
            stuck = true;
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            QCoreApplication::exit(1);
        });
        end.start(20s);
        QTimer session;
        if (c.userBoxOpen) {
            // The user closes, then leaves; the session ends while the box waits for a click.
            QObject::connect(&session, &QTimer::timeout, &session, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                session.stop();
                program.CloseUnwatched();
            });
            session.start(10);
            QTimer::singleShot(0, &program.MainWindow(),
                               [&] { program.MainWindow().RequestClose(); });
        } else {
            QTimer::singleShot(0, &program.MainWindow(), [&] { program.CloseUnwatched(); });
        }
        QApplication::exec();

        EXPECT_FALSE(stuck);
        EXPECT_TRUE(program.MainWindow().Lifecycle().Closed());
        EXPECT_EQ(lines.size(), 1u);
        for (const QString& line : lines) {
            EXPECT_TRUE(line.contains(c.report)) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
        }
        if (c.fault == Fault::ExitLineLost) {
            EXPECT_EQ(QFileInfo(setupFile).size(), 1172);
        }
        // A second request, as a second signal makes it, changes nothing.
        program.CloseUnwatched();
        EXPECT_EQ(lines.size(), 1u);
    }
}

} // namespace
