// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program's close with its own end of the event loop: the real engine over the fake
// driver with no detector attached, the main window offscreen.
#include "../SimProgramOptions.h"
#include "EventLog.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Program.h"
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
    // The settings record is the program's global one: the next test finds it as it was.
    struct Restore {
        ~Restore() { Setups = TSetups{}; }
    } restore;
    QTimer bound;
    ArmProgramBound(bound, program, 30s);

    const QString logDir = folder.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkdir(logDir));
    Setups.LogEnabled = true;
    Setups.NewLogFile = false;
    Setups.LogFileDir.Assign(logDir);
    Setups.LogFileName.Assign(QStringLiteral("events.log"));
    program.Show();
    ASSERT_TRUE(PumpUntil([&] { return !program.MainWindow().Lifecycle().FStartProgram; }));
    QFile log(logDir + QStringLiteral("/events.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(EventLog::kStartText.toLocal8Bit() + "\r\n"));
    log.close();
    ASSERT_TRUE(QDir(logDir).removeRecursively());

    // The loop the program's close ends; should it never end, the test does all the same.
    bool stuck = false;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [&] {
        stuck = true;
        QCoreApplication::quit();
    });
    end.start(20s);
    // The user reads the box and closes it.
    const QString setupFile = folder.filePath(QStringLiteral("Setup"));
    bool settingsWrittenFirst = false;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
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

} // namespace
