// SPDX-License-Identifier: GPL-3.0-or-later
// The settings and band dialogs in the whole program against the simulated detector: the real
// engine with its queue and reader threads over the fake driver, the worker at a twentieth of its
// intervals, the windows offscreen. Pictures of both dialogs land in PictureFolder().
#include "../SimProgramOptions.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Pictures.h"
#include "Program.h"
#include "SimDetector.h"
#include "dialogs/frmSetBands_.h"
#include "dialogs/frmSetup_.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kWriteInfo = 5;
constexpr std::uint8_t kWriteSetup = 6;

class DialogsProgramThreaded : public ::testing::Test {
protected:
    DialogsProgramThreaded() {
        // Qt's raster engine fills large paints in the global thread pool, whose queue and
        // hand-over locks ThreadSanitizer cannot see inside the uninstrumented Qt; one pool thread
        // keeps those hand-overs out of its reports.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        sim.SetChannelCount(5);
        SimDetector::Setup setup{};
        for (int i = 0; i < 16; ++i)
            setup[i] = static_cast<std::uint8_t>(100 + i);
        setup[16] = 12; // volume
        setup[17] = 2;  // delays
        setup[18] = 4;
        setup[19] = 0x41; // alarm sound, and a bit no box stands for
        sim.SetSetup(setup);
        sim.SetBattery(0x95, 1);
        sim.SetFlag(SimDetector::kFlagPowered | SimDetector::kFlagNewData, true);
        driver.AddDevice(TWorker::kTarget);
        driver.AttachDetector(TWorker::kTarget, &sim);
        Make();
    }

    void Make() {
        program = std::make_unique<Program>(SimProgramOptions(driver, folder, boxes));
        program->MainWindow().Hooks.Quit = [] {};
        ArmProgramBound(bound, *program, 60s);
    }

    int Graphs() const { return GraphCount(*program); }

    std::size_t Received(std::uint8_t Cmd) const {
        std::size_t n = 0;
        for (const auto& c : sim.ReceivedCommands())
            n += c.Cmd == Cmd;
        return n;
    }

    bool Polling() {
        return PumpUntil([&] { return program->Worker().ioState == iosRun && Graphs() == 5; }, 20s);
    }

    /// Stops the worker right after a good poll. Under a heavy load (sanitizers, a busy machine) an
    /// answer can come late and fail a poll at any time; such a failure resets the view and the
    /// channel count, so the band dialog would show no channel checked: a test that means to
    /// change the channels first holds the worker still in its polling state.
    bool HoldAfterAGoodPoll() {
        return PumpUntil(
            [&] {
                TWorker& W = program->Worker();
                if (W.ioState != iosRun || Graphs() != 5 || W.InStep()) return false;
                W.Stop();
                return true;
            },
            20s);
    }

    SimDetector sim;
    FakeFtdiDriver driver;
    QTemporaryDir folder;
    QTimer bound;
    std::vector<QString> boxes;
    std::unique_ptr<Program> program;
};

TEST_F(DialogsProgramThreaded, BandChangeIsOneConfigurationWriteAndTheGraphsFollow) {
    program->Show();
    ASSERT_TRUE(HoldAfterAGoodPoll());
    TfrmQuandrel& window = program->MainWindow();
    TfrmSetup& setup = program->SetupDialog();
    TfrmSetBands& bands = program->BandDialog();

    window.lbSetupClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    EXPECT_EQ(setup.windowTitle(), "Настройка");
    EXPECT_TRUE(setup.rbSndAlarm->isChecked());
    EXPECT_EQ(setup.udVol->value(), 12);
    EXPECT_TRUE(SavePicture(setup, QStringLiteral("settings-dialog.png")));

    // Inside the band dialog's own loop: look, open the advanced group, change the bands.
    bool acted = false;
    bool workerStopped = false;
    QTimer::singleShot(0, &bands, [&] {
        acted = true;
        workerStopped = !program->Worker().tmrIO->Enabled();
        EXPECT_TRUE(SavePicture(bands, QStringLiteral("band-dialog.png")));
        for (int i = 0; i < 28; ++i)
            QTest::keyClick(bands.btnOK, 'q');
        EXPECT_TRUE(bands.gbExtra->isEnabled());
        EXPECT_TRUE(SavePicture(bands, QStringLiteral("band-dialog-advanced.png")));
        bands.lvBands->item(3, 0)->setCheckState(Qt::Unchecked);
        bands.lvBands->item(4, 0)->setCheckState(Qt::Unchecked);
        bands.lvBands->item(7, 0)->setCheckState(Qt::Checked);
        QTest::mouseClick(bands.btnOK, Qt::LeftButton);
        // A refused OK leaves the dialog open: end it, so the checks below fail instead of the
        // test hanging in the dialog's loop.
        if (bands.isVisible()) bands.reject();
    });
    QTest::mouseClick(setup.btnSetBands, Qt::LeftButton);
    ASSERT_TRUE(acted);
    EXPECT_TRUE(workerStopped);
    EXPECT_FALSE(bands.isVisible());
    EXPECT_EQ(bands.result(), QDialog::Accepted);
    EXPECT_TRUE(program->Worker().tmrIO->Enabled());

    EXPECT_EQ(Received(kWriteInfo), 1u);
    const SimDetector::Config config = sim.GetConfig();
    EXPECT_EQ(config[TFrqs::kWireSize + TChanelsInfo::kWireSize - 1], 4) << "four channels";
    ASSERT_EQ(Graphs(), 4);
    EXPECT_EQ(program->Worker().DevInfo.Chanels.Ch[3].BandId, 7);

    // Polling goes on with the new channels and writes nothing more.
    const std::size_t polls = Received(2);
    ASSERT_TRUE(PumpUntil([&] { return Received(2) >= polls + 5; }, 20s));
    EXPECT_EQ(Received(kWriteInfo), 1u);
    EXPECT_EQ(Received(kWriteSetup), 0u);
    EXPECT_EQ(Graphs(), 4);
    EXPECT_TRUE(SavePicture(window, QStringLiteral("main-window-after-band-change.png")));
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// The user's click on the band button is served by the event loop inside a poll's wait whenever it
// lands while the poll's answer is on its way: the band dialog's own loop, and its configuration
// write, then run inside that wait. A successful write goes on polling there too: no failure, no
// reset view, no fresh version read, and the one-graph view stays. Tried many times, with the
// window hidden and shown, the detector's answer slower or faster and the click earlier or later
// in the wait.
TEST_F(DialogsProgramThreaded, BandWriteFromInsideAPollKeepsPollingAndTheOneGraphView) {
    sim.SetChannelCount(2);
    program->Show();
    TWorker& W = program->Worker();
    ASSERT_TRUE(PumpUntil([&] { return W.ioState == iosRun && Graphs() == 2; }, 20s));
    int failures = 0;
    const std::function<void()> shown = W.OnError;
    W.OnError = [&failures, shown] {
        ++failures;
        shown();
    };
    // The count dies with this test; the program outlives it in the fixture.
    struct Restore {
        TWorker& W;
        std::function<void()> OnError;
        ~Restore() { W.OnError = OnError; }
    } restore{W, shown};
    TfrmQuandrel& window = program->MainWindow();
    TfrmSetup& setup = program->SetupDialog();
    TfrmSetBands& bands = program->BandDialog();
    const auto polling = [&] {
        return PumpUntil([&] { return W.ioState == iosRun && !W.InStep() && Graphs() > 0; }, 20s);
    };
    const auto oneGraphView = [&] {
        if (window.View().F_FullScreen) return;
        auto* first = dynamic_cast<QWidget*>(window.View().Graph(0));
        ASSERT_NE(first, nullptr);
        QTest::mouseDClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, 40));
        ASSERT_TRUE(window.View().F_FullScreen);
    };
    oneGraphView();
    // Both dialogs are shown once first: a first showing, slow under a sanitizer, could hold the
    // event loop past a poll's time-out, which is not what is tried here.
    window.Tray().OnSetup();
    QTimer::singleShot(0, &bands, [&] { bands.reject(); });
    QTest::mouseClick(setup.btnSetBands, Qt::LeftButton);
    QTest::keyClick(setup.udGraphInRow, Qt::Key_Escape);
    ASSERT_FALSE(setup.isVisible());

    // A try whose poll failed before the click (an answer parsed too late on a loaded machine)
    // shows nothing about the write: it is made again.
    constexpr int kTries = 24;
    int judged = 0;
    for (int attempt = 0; judged < kTries && attempt < 2 * kTries; ++attempt) {
        SCOPED_TRACE(attempt);
        const bool hidden = attempt % 2 == 0;
        const int lateMs = 5 + 17 * (attempt % 6);
        const int clickAfterMs = (attempt / 6) % 4 * lateMs / 4;
        ASSERT_TRUE(polling());
        oneGraphView();
        const bool addBand = W.DevInfo.Chanels.Size == 2;
        if (hidden) window.lbHideClick();
        window.Tray().OnSetup();
        ASSERT_TRUE(setup.isVisible());
        const std::size_t versionsBefore = Received(1);
        const std::size_t writesBefore = Received(kWriteInfo);
        const int failuresBefore = failures;

        // The next poll's answer comes lateMs after it was asked for.
        sim.SetLateMs(static_cast<std::uint64_t>(lateMs));
        sim.SetFault(SimDetector::Fault::Late, 1);
        bool accepted = false;
        bool clicked = false;
        bool voided = false;
        QElapsedTimer waited;
        QTimer clicker;
        clicker.setTimerType(Qt::PreciseTimer);
        clicker.setInterval(1);
        QObject::connect(&clicker, &QTimer::timeout, &setup, [&] {
            if (failures != failuresBefore) {
                voided = true;
                clicker.stop();
                return;
            }
            if (!W.InStep() || W.ioState != iosRun) {
                waited.invalidate();
                return;
            }
            if (!waited.isValid()) waited.start();
            if (waited.elapsed() < clickAfterMs) return;
            clicker.stop();
            clicked = true;
            QTimer::singleShot(0, &bands, [&] {
                QTableWidgetItem* row = bands.lvBands->item(2, 0);
                row->setCheckState(addBand ? Qt::Checked : Qt::Unchecked);
                QTest::mouseClick(bands.btnOK, Qt::LeftButton);
                accepted = !bands.isVisible();
                if (bands.isVisible()) bands.reject();
            });
            QTest::mouseClick(setup.btnSetBands, Qt::LeftButton);
        });
        clicker.start();
        ASSERT_TRUE(PumpUntil([&] { return voided || (clicked && !W.InStep()); }, 20s));
        if (voided) {
            QTest::keyClick(setup.udGraphInRow, Qt::Key_Escape);
            window.mnuTrayShowClick();
            continue;
        }
        ASSERT_TRUE(accepted);
        ASSERT_EQ(Received(kWriteInfo), writesBefore + 1);

        // The settings dialog rebuilds the graphs in another number of columns, and goes.
        setup.udGraphInRow->setValue(setup.udGraphInRow->value() + (addBand ? 1 : -1));
        QTest::keyClick(setup.udGraphInRow, Qt::Key_Escape);
        ASSERT_FALSE(setup.isVisible());
        window.mnuTrayShowClick();

        const std::size_t polls = Received(2);
        ASSERT_TRUE(PumpUntil([&] { return Received(2) >= polls + 3; }, 20s));
        ++judged;
        EXPECT_EQ(failures, failuresBefore) << "a failure after a successful write";
        EXPECT_EQ(Received(1), versionsBefore) << "the version read again after the write";
        EXPECT_EQ(W.ioState, iosRun);
        EXPECT_EQ(Graphs(), addBand ? 3 : 2);
        EXPECT_TRUE(window.View().F_FullScreen) << "the one-graph view lost";
        if (HasFailure()) break;
    }
    EXPECT_EQ(judged, kTries);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// A restore from minimised is no new showing: OK writes what the user left in the dialog.
TEST_F(DialogsProgramThreaded, BandDialogRestoredFromMinimisedKeepsTheUsersEdits) {
    program->Show();
    ASSERT_TRUE(HoldAfterAGoodPoll());
    TfrmSetup& setup = program->SetupDialog();
    TfrmSetBands& bands = program->BandDialog();
    program->MainWindow().lbSetupClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    const QString name = QStringLiteral("Wi-Fi в офисе");

    bool acted = false;
    QTimer::singleShot(0, &bands, [&] {
        acted = true;
        for (int i = 0; i < 28; ++i)
            QTest::keyClick(bands.btnOK, 'q');
        bands.lvBands->item(4, 0)->setCheckState(Qt::Unchecked);
        bands.lvBands->item(9, 0)->setCheckState(Qt::Checked);
        bands.lvBands->item(9, 0)->setText(name);
        bands.edVFull->setText(QStringLiteral("201"));

        bands.setWindowState(Qt::WindowMinimized);
        bands.setWindowState(Qt::WindowNoState);
        EXPECT_TRUE(bands.isVisible());
        EXPECT_EQ(bands.lvBands->item(4, 0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(bands.lvBands->item(9, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(bands.lvBands->item(9, 0)->text(), name);
        EXPECT_EQ(bands.edVFull->text(), QStringLiteral("201"));
        SavePicture(bands, QStringLiteral("band-dialog-restored.png"));

        QTest::mouseClick(bands.btnOK, Qt::LeftButton);
        if (bands.isVisible()) bands.reject();
    });
    QTest::mouseClick(setup.btnSetBands, Qt::LeftButton);
    ASSERT_TRUE(acted);
    EXPECT_EQ(bands.result(), QDialog::Accepted);
    EXPECT_EQ(Received(kWriteInfo), 1u);

    const TDevInfo written = TDevInfo::Decode(sim.GetConfig());
    ASSERT_EQ(written.Chanels.Size, 5);
    const std::uint8_t expectedBands[] = {0, 1, 2, 3, 9};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(written.Chanels.Ch[i].BandId, expectedBands[i]) << i;
    EXPECT_EQ(written.BatInfo.vFULL, 201);
    EXPECT_EQ(Setups.BandNames[9].Text(), name);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// Qt's own texts are Russian like the program's, whatever the system's language: an edit field's
// menu. (The file dialog's are looked at without the program: its folder-reading thread runs in
// uninstrumented Qt, which ThreadSanitizer cannot follow.)
TEST_F(DialogsProgramThreaded, QtsOwnTextsAreRussian) {
    const std::unique_ptr<QMenu> menu(program->BandDialog().edVFull->createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) items << action->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(),
              QStringLiteral("&Отменить действие|&Повторить действие|&Вырезать|&Копировать|"
                             "В&ставить|Удалить|Выделить всё")
                  .toStdString());
    menu->adjustSize();
    SavePicture(*menu, QStringLiteral("edit-field-menu.png"));
}

TEST_F(DialogsProgramThreaded, VolumeChangeIsOneSetupWrite) {
    program->Show();
    ASSERT_TRUE(Polling());
    TfrmSetup& setup = program->SetupDialog();
    program->MainWindow().Tray().OnSetup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    const std::size_t polls = Received(2);
    ASSERT_TRUE(PumpUntil([&] { return Received(2) >= polls + 3; }, 20s));
    EXPECT_EQ(Received(kWriteSetup), 0u) << "nothing written that the user did not change";

    QTest::keyClick(setup.udVol, Qt::Key_Up);
    ASSERT_TRUE(PumpUntil([&] { return sim.GetSetup()[16] == 13; }, 20s));
    const std::size_t after = Received(2);
    ASSERT_TRUE(PumpUntil([&] { return Received(2) >= after + 3; }, 20s));
    EXPECT_EQ(Received(kWriteSetup), 1u);
    SimDetector::Setup expected{};
    for (int i = 0; i < 16; ++i)
        expected[i] = static_cast<std::uint8_t>(100 + i);
    expected[16] = 13;
    expected[17] = 2;
    expected[18] = 4;
    expected[19] = 0x41;
    EXPECT_EQ(sim.GetSetup(), expected);

    // Hidden, the dialog writes nothing whatever its controls show.
    QTest::keyClick(setup.udVol, Qt::Key_Escape);
    EXPECT_FALSE(setup.isVisible());
    setup.rbSndOff->setChecked(true);
    const std::size_t hidden = Received(2);
    ASSERT_TRUE(PumpUntil([&] { return Received(2) >= hidden + 3; }, 20s));
    EXPECT_EQ(Received(kWriteSetup), 1u);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

TEST_F(DialogsProgramThreaded, ClosingWhileTheBandDialogIsOpenLeavesTheWorkerStopped) {
    program->Show();
    ASSERT_TRUE(Polling());
    TfrmSetup& setup = program->SetupDialog();
    TfrmSetBands& bands = program->BandDialog();
    program->MainWindow().lbSetupClick();
    bool acted = false;
    QTimer::singleShot(0, &bands, [&] {
        acted = true;
        program->MainWindow().RequestClose();
        // Should the close leave the dialog open, the test still ends.
        QTimer::singleShot(5s, &bands, [&] { bands.reject(); });
    });
    QTest::mouseClick(setup.btnSetBands, Qt::LeftButton);
    ASSERT_TRUE(acted);
    EXPECT_FALSE(bands.isVisible());
    EXPECT_FALSE(setup.isVisible());
    EXPECT_FALSE(program->Worker().tmrIO->Enabled());
    bands.cbAvto->setChecked(true);
    EXPECT_FALSE(program->Worker().tmrIO->Enabled());
    EXPECT_EQ(Received(kWriteInfo), 0u);
}

TEST_F(DialogsProgramThreaded, StoredOptionsAreInTheSettingsDialogBeforeTheFirstPaint) {
    Setups.StartWin = true;
    Setups.PowerApp = true;
    Setups.GraphInRow = 3;
    Setups.LogFileName.Assign(QStringLiteral("events.log"));
    ASSERT_TRUE(program->Store().WriteSetups(Setups));
    program.reset();
    Setups = TSetups{};

    Make();
    TfrmSetup& setup = program->SetupDialog();
    EXPECT_TRUE(setup.cbStartWin->isChecked());
    EXPECT_EQ(setup.udGraphInRow->value(), 3);
    // A click before the first paint copies the stored options, not blank boxes.
    setup.cbStartHide->setChecked(true);
    EXPECT_TRUE(Setups.StartWin);
    EXPECT_TRUE(Setups.PowerApp);
    EXPECT_TRUE(Setups.StartHide);
    EXPECT_EQ(Setups.GraphInRow, 3);
    EXPECT_EQ(Setups.LogFileName.Text(), "events.log");
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

} // namespace
