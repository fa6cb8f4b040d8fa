// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program against the simulated detector: the real engine with its queue and reader
// threads over the fake driver, the worker at a twentieth of its intervals, the main window
// offscreen. Pictures of the window land in PictureFolder().
#include "AppEventFilter.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Pictures.h"
#include "Program.h"
#include "Promptly.h"
#include "SimDetector.h"
#include "SimProgramOptions.h"
#include "graphs/ScopeGraph.h"
#include "main_window/frmQuandrel_.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Where the battery calibration begins in the configuration: after the frequency and channel
/// lists.
constexpr std::size_t kBatInfoAt = TFrqs::kWireSize + TChanelsInfo::kWireSize;

class ProgramThreaded : public ::testing::Test {
protected:
    ProgramThreaded() {
        sim.SetChannelCount(5);
        // Battery calibration: empty at 0x60, full at 0xC0.
        SimDetector::Config config = sim.GetConfig();
        config[kBatInfoAt] = 0x60;
        config[kBatInfoAt + 3] = 0xC0;
        sim.SetConfig(config);
        for (int i = 0; i < 5; ++i)
            sim.SetLevel(i, static_cast<std::uint8_t>(30 + 25 * i));
        SimDetector::Setup setup{};
        for (int i = 0; i < 16; ++i)
            setup[i] = static_cast<std::uint8_t>(100 + i);
        sim.SetSetup(setup);
        sim.SetBattery(0x95, 1);
        sim.SetFlag(SimDetector::kFlagPowered | SimDetector::kFlagNewData, true);
        driver.AddDevice(TWorker::kTarget);
        driver.AttachDetector(TWorker::kTarget, &sim);
    }

    std::unique_ptr<Program> Start(bool CloseOnSignals = false) {
        ProgramOptions options = SimProgramOptions(driver, folder, boxes);
        options.CloseOnSignals = CloseOnSignals;
        options.ShowError = [this](const QString& Text) {
            boxes.push_back(Text);
            if (current && (current->Worker().InStep() || current->Engine().InSendAndWait()))
                ++boxesInsideAStep;
        };
        auto program = std::make_unique<Program>(std::move(options));
        current = program.get();
        program->MainWindow().Hooks.Quit = [this] { ++quits; };
        // Whatever happens, the engine ends its waits in time.
        bound = std::make_unique<QTimer>();
        ArmProgramBound(*bound, *program, 60s);
        return program;
    }

    static int Graphs(Program& P) { return GraphCount(P); }

    SimDetector sim;
    FakeFtdiDriver driver;
    QTemporaryDir folder;
    std::unique_ptr<QTimer> bound;
    std::vector<QString> boxes;
    int quits = 0;
    Program* current = nullptr;
    int boxesInsideAStep = 0;
};

TEST_F(ProgramThreaded, PollsShowsTheResetViewWhileSilentRecoversAndStoresTheSettings) {
    auto program = Start();
    TfrmQuandrel& window = program->MainWindow();
    EXPECT_EQ(window.windowTitle(), TfrmQuandrel::kCaption);
    EXPECT_FALSE(window.lbPower->isVisible());
    program->Show();

    // Connected and polling: one graph per channel, the levels scrolling in from the right.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return program->Worker().ioState == iosRun && Graphs(*program) == 5 &&
                   window.View().Hs[4][kHistorySize - 30] != 0;
        },
        20s));
    EXPECT_EQ(window.windowTitle(), TfrmQuandrel::kCaption + QStringLiteral(" ВКЛЮЧЕН."));
    EXPECT_TRUE(window.lbPower->isVisible());
    EXPECT_EQ(window.lbPower->text(), TfrmQuandrel::kPowerOff);
    const auto* graph = dynamic_cast<ScopeGraph*>(window.View().Graph(0));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->Title(), QStringLiteral("GSM850"));
    EXPECT_EQ(graph->Threshold(), 100);
    EXPECT_TRUE(graph->ThresholdVisible());
    EXPECT_EQ(window.View().Hs[4][kHistorySize - 1], 130);
    EXPECT_GT(window.PBat, 0);
    EXPECT_EQ(window.lbBat->text(), QString::number(window.PBat) + QStringLiteral("%"));
    // Display order 0, 2, 4, 3, 1 in rows of two; the stored size is the outer one, so the
    // graph area is the client area below the bar.
    // No settings file yet: the design's client size.
    EXPECT_EQ(window.size(), QSize(795, 581));
    const int W = window.width();
    const int H = window.height() - TfrmQuandrel::kBarHeight;
    EXPECT_EQ(graph->geometry(), QRect(0, 18, Near(W / 2.0L), Near(H / 3.0L)));
    EXPECT_EQ(window.View().Graph(4)->Geometry(),
              QRect(0, 18 + Near(H / 3.0L), Near(W / 2.0L), Near(H / 3.0L)));
    EXPECT_EQ(window.View().Graph(1)->Geometry(),
              QRect(0, 18 + Near(H * (2 * (1 / 3.0L))), W, Near(H / 3.0L)));
    EXPECT_TRUE(SavePicture(window, QStringLiteral("main-window-polling.png")));

    // A double click shows the graph alone below the bar, a second one brings the grid back.
    auto* alone = dynamic_cast<ScopeGraph*>(window.View().Graph(2));
    ASSERT_NE(alone, nullptr);
    const QPointF at(50, 50);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, alone->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, {});
    QCoreApplication::sendEvent(alone, &dbl);
    EXPECT_EQ(alone->geometry(), QRect(0, 18, W, H));
    EXPECT_FALSE(window.View().Graph(0)->IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return window.View().Hs[2][kHistorySize - 60] != 0; }, 20s));
    EXPECT_TRUE(SavePicture(window, QStringLiteral("main-window-one-graph.png")));
    QCoreApplication::sendEvent(alone, &dbl);
    EXPECT_TRUE(window.View().Graph(0)->IsVisible());
    EXPECT_EQ(alone->width(), Near(W / 2.0L));

    // The detector goes silent: the reset view, retried until it answers again.
    sim.SetFault(SimDetector::Fault::Silence, -1);
    ASSERT_TRUE(PumpUntil([&] { return Graphs(*program) == 0; }, 20s));
    EXPECT_EQ(window.windowTitle(), TfrmQuandrel::kCaption);
    EXPECT_FALSE(window.lbPower->isVisible());
    EXPECT_EQ(window.lbBat->text(), QStringLiteral("0%"));
    EXPECT_EQ(program->Worker().DevInfo.Chanels.Size, 0);
    EXPECT_TRUE(SavePicture(window, QStringLiteral("main-window-reset.png")));

    sim.SetFault(SimDetector::Fault::None, 0);
    ASSERT_TRUE(
        PumpUntil([&] { return Graphs(*program) == 5 && window.lbPower->isVisible(); }, 20s));

    window.RequestClose();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window.isVisible());
    const QFileInfo file(folder.filePath(QStringLiteral("Setup")));
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 1172);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();

    // A second close does nothing more.
    window.RequestClose();
    EXPECT_EQ(quits, 1);
}

// The program's first exchange with a detector just attached is answered: polling starts within
// half a second of the open, at the start and at a reconnect after an unplug, with no failure from
// the connect.
TEST_F(ProgramThreaded, ConnectsWithoutAFailureAndPollsWithinHalfASecond) {
    // Made before the program, so they outlive the handlers that the program may call as it ends.
    int errors = 0;
    int runs = 0;
    Clock::time_point lastRun;
    auto program = Start();
    TWorker& worker = program->Worker();
    worker.OnError = [&, inner = worker.OnError] {
        ++errors;
        if (inner) inner();
    };
    worker.OnRun = [&, inner = worker.OnRun] {
        ++runs;
        lastRun = Clock::now();
        return !inner || inner();
    };

    program->Show();
    ASSERT_TRUE(PumpUntil([&] { return runs > 0; }, 20s));
    EXPECT_LT(lastRun - driver.LastOpen(), Promptly(500ms)) << "first poll after the open";
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(Graphs(*program), 5);

    driver.Unplug(TWorker::kTarget);
    ASSERT_TRUE(PumpUntil([&] { return worker.ioState == iosUnconnect; }, 20s));
    EXPECT_EQ(errors, 1) << "the lost link";
    const int runsBefore = runs;
    driver.Replug(TWorker::kTarget);
    ASSERT_TRUE(PumpUntil([&] { return runs > runsBefore; }, 20s));
    // Here the worker's second between two steps after a failure is a twentieth of it, so it has
    // also recovered from the reset that the detector reports after its power-up.
    EXPECT_LT(lastRun - driver.LastOpen(), Promptly(500ms)) << "first good poll after the open";
    EXPECT_EQ(errors, 2) << "the lost link and the detector's reset; the connect adds none";
    EXPECT_EQ(Graphs(*program), 5);
    EXPECT_TRUE(boxes.empty());
}

// A monitor left minimised (started at login, say) watches the detector from the start, on a
// desktop that draws no icon, and stays an icon meanwhile.
TEST_F(ProgramThreaded, StartedMinimisedItPollsWithoutBeingDrawn) {
    auto program = Start();
    TfrmQuandrel& window = program->MainWindow();
    struct Restore {
        ~Restore() { Setups = TSetups{}; }
    } restore;
    Setups.FormState = 1;
    AppEventFilter noPaint([&](QObject* Receiver, QEvent* E) {
        auto* widget = qobject_cast<QWidget*>(Receiver);
        return E->type() == QEvent::Paint && widget &&
               (widget == &window || window.isAncestorOf(widget));
    });
    program->Show();
    ASSERT_TRUE(window.isMinimized());
    ASSERT_TRUE(PumpUntil(
        [&] {
            return program->Worker().ioState == iosRun && Graphs(*program) == 5 &&
                   window.View().Hs[4][kHistorySize - 1] == 130;
        },
        20s));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    window.RequestClose();
    EXPECT_EQ(Setups.FormState, 1);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// SIGTERM runs the close box's sequence, so the settings are kept; a second one changes nothing.
TEST_F(ProgramThreaded, TerminationSignalClosesAndStoresTheSettings) {
    driver.Unplug(TWorker::kTarget);
    auto program = Start(true);
    program->Show();
    ASSERT_TRUE(PumpUntil([&] { return !program->MainWindow().Lifecycle().FStartProgram; }));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(PumpUntil([&] { return quits == 1; }));
    EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("Setup"))).size(), 1172);
    ASSERT_EQ(::raise(SIGTERM), 0);
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(program->Worker().tmrIO->Enabled());
}

// A failure reported while a step waits for the detector is shown only once the step is over.
TEST_F(ProgramThreaded, AnErrorBoxNeverOpensInsideAStep) {
    auto program = Start();
    program->Show();
    ASSERT_TRUE(PumpUntil([&] { return program->Worker().ioState == iosRun; }, 20s));
    bool reported = false;
    QTimer insideStep;
    QObject::connect(&insideStep, &QTimer::timeout, [&] {
        if (!reported && program->Worker().InStep()) {
            reported = true;
            program->Errors().Report(QStringLiteral("lost"));
        }
    });
    insideStep.start(1);
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }, 10s));
    EXPECT_TRUE(reported);
    EXPECT_EQ(boxesInsideAStep, 0);
}

} // namespace
