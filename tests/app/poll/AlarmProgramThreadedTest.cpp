// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program against the simulated detector, seen from the poll handling: levels on the
// graphs, an alarm announced once in the tray and the event log, a dragged threshold written to
// the detector, the power switched from the window. The real engine with its threads, the fake
// driver, the worker at a twentieth of its intervals, the main window offscreen.
#include "../SimProgramOptions.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "MyProcs.h"
#include "Pictures.h"
#include "Program.h"
#include "SimDetector.h"
#include "graphs/ScopeGraph.h"
#include "main_window/TrayIcon.h"
#include "main_window/frmQuandrel_.h"
#include "poll/MainWindowPollView.h"
#include "poll/PollHandler.h"

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 5;
/// Where the battery calibration begins in the configuration.
constexpr std::size_t kBatInfoAt = TFrqs::kWireSize + TChanelsInfo::kWireSize;

class AlarmProgramThreaded : public ::testing::Test {
protected:
    AlarmProgramThreaded() {
        sim.SetChannelCount(kChannels);
        SimDetector::Config config = sim.GetConfig();
        config[kBatInfoAt] = 0x60;     // empty
        config[kBatInfoAt + 3] = 0xC0; // full
        sim.SetConfig(config);
        for (int i = 0; i < kChannels; ++i)
            sim.SetLevel(i, static_cast<std::uint8_t>(20 + 30 * i));
        SimDetector::Setup setup{};
        for (int i = 0; i < 16; ++i)
            setup[i] = static_cast<std::uint8_t>(100 + i);
        // Above the level scale: never written back unless dragged.
        setup[4] = 240;
        setup[16] = 7; // volume
        setup[17] = 2; // delays
        setup[18] = 3;
        setup[19] = 0xA5; // flags
        sim.SetSetup(setup);
        sim.SetBattery(0x95, 1);
        // The detector starts switched off; the program switches it on.
        sim.SetFlag(SimDetector::kFlagNewData, true);
        driver.AddDevice(TWorker::kTarget);
        driver.AttachDetector(TWorker::kTarget, &sim);

        program = std::make_unique<Program>(SimProgramOptions(driver, folder, boxes));
        TMainWindowHooks& hooks = program->MainWindow().Hooks;
        hooks.Quit = [] {};
        hooks.UpdateSetupDialog = [this] { ++setupFills; };
        hooks.SetupDialogRunEvent = [this] { ++setupPolls; };
        hooks.BandDialogRunEvent = [this] { ++bandPolls; };
        Setups.PowerApp = true;
        Setups.LogEnabled = true;
        Setups.LogFileDir.Assign(folder.path());
        Setups.LogFileName.Assign(QStringLiteral("events.log"));

        ArmProgramBound(bound, *program, 90s);
    }
    ~AlarmProgramThreaded() override {
        program->Worker().Stop();
        program->Engine().Shutdown();
    }

    TfrmQuandrel& Window() { return program->MainWindow(); }
    ScopeGraph* Graph(int i) { return dynamic_cast<ScopeGraph*>(Window().View().Graph(i)); }

    int Received(std::uint8_t Cmd) const {
        const auto all = sim.ReceivedCommands();
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [Cmd](const auto& R) { return R.Cmd == Cmd; }));
    }
    /// Pumps until the detector has answered Count more state polls.
    bool Polls(int Count) {
        const int target = Received(2) + Count;
        return PumpUntil([&] { return Received(2) >= target; }, 20s);
    }
    QStringList LogLines() const {
        QFile f(folder.filePath(QStringLiteral("events.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    /// Drags graph i's threshold line from where it is to pixel row ToY, as the mouse does.
    void DragThreshold(ScopeGraph& G, int ToY) {
        const QPointF from(G.width() / 2.0, G.yAxis2->coordToPixel(double(G.Threshold())));
        const QPointF to(from.x(), ToY);
        QMouseEvent press(QEvent::MouseButtonPress, from, G.mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, to, G.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, G.mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&G, &press);
        QCoreApplication::sendEvent(&G, &move);
        QCoreApplication::sendEvent(&G, &release);
    }

    SimDetector sim;
    FakeFtdiDriver driver;
    QTemporaryDir folder;
    std::vector<QString> boxes;
    int setupFills = 0;
    int setupPolls = 0;
    int bandPolls = 0;
    std::unique_ptr<Program> program;
    QTimer bound;
};

TEST_F(AlarmProgramThreaded, AlarmsThresholdsAndPowerReachTheWindowAndTheDetector) {
    program->Show();
    TfrmQuandrel& window = Window();

    // The first poll switches the detector on, once; the graphs start to move.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return program->Worker().ioState == iosRun && Graph(kChannels - 1) &&
                   window.windowTitle().endsWith(QStringLiteral("ВКЛЮЧЕН."));
        },
        30s));
    EXPECT_EQ(sim.LastPowerCommand(), 1);
    EXPECT_EQ(Received(8), 1);
    // The settings dialog is filled at the first paint and by each setup read; both dialogs get
    // every poll.
    EXPECT_GE(setupFills, 2);
    const int polled = setupPolls;
    ASSERT_TRUE(Polls(3));
    EXPECT_GE(setupPolls, polled + 3);
    EXPECT_EQ(bandPolls, setupPolls);
    sim.SetLevel(3, 170);
    ASSERT_TRUE(PumpUntil([&] {
        const auto data = Graph(3)->graph(0)->data();
        return !data->isEmpty() && (data->constEnd() - 1)->value == 170;
    }));
    EXPECT_EQ(window.View().Hs[4][299], 140);
    // Some history on the graphs for the picture.
    ASSERT_TRUE(Polls(40));
    sim.SetLevel(0, 60);
    EXPECT_TRUE(Graph(0)->ThresholdVisible());

    // An alarm on channel 1: one balloon and one log line, however long it lasts.
    const int balloons = program->PollView().Balloons();
    const int lines = static_cast<int>(LogLines().size());
    sim.SetAlarm(1, true);
    ASSERT_TRUE(PumpUntil([&] { return program->PollView().Balloons() > balloons; }));
    const QColor gray(128, 128, 128);
    ASSERT_TRUE(PumpUntil([&] { return Graph(1)->Background() == gray; }));
    EXPECT_EQ(Graph(0)->Background(), QColor(Qt::black));
    EXPECT_TRUE(SavePicture(Window(), QStringLiteral("main-window-alarm.png")));
    ASSERT_TRUE(Polls(6));
    EXPECT_EQ(program->PollView().Balloons(), balloons + 1);
    const auto& tray = dynamic_cast<const QtTrayIcon&>(window.Tray());
    EXPECT_EQ(tray.LastBalloon(), QStringLiteral("Превышение уровня:\r\nLTE800-B20 "));
    const QStringList log = LogLines();
    ASSERT_EQ(log.size(), lines + 1);
    EXPECT_TRUE(log.back().endsWith(QStringLiteral(":  Превышение уровня: LTE800-B20 ")))
        << log.back().toStdString();

    // The alarm ends: nothing is announced, the graph turns black.
    sim.SetAlarm(1, false);
    ASSERT_TRUE(PumpUntil([&] { return program->Poll().AnnouncedAlarms().isEmpty(); }));
    ASSERT_TRUE(Polls(3));
    EXPECT_EQ(Graph(1)->Background(), QColor(Qt::black));
    EXPECT_EQ(program->PollView().Balloons(), balloons + 1);
    EXPECT_EQ(LogLines().size(), lines + 1);

    // A threshold dragged on graph 2 goes out as one setup write, the rest carried unchanged.
    ScopeGraph& g2 = *Graph(2);
    const int toY = qRound(g2.yAxis2->coordToPixel(60.0));
    const auto expected =
        static_cast<std::uint8_t>(static_cast<std::int64_t>(RoundHalfEven(g2.DragValue(toY))));
    ASSERT_NE(expected, 102);
    SimDetector::Setup setup = sim.GetSetup();
    DragThreshold(g2, toY);
    ASSERT_TRUE(PumpUntil([&] { return sim.GetSetup()[2] == expected; }));
    ASSERT_TRUE(Polls(3));
    EXPECT_EQ(Received(6), 1) << "the one drag; the threshold above the scale stays";
    setup[2] = expected;
    EXPECT_EQ(sim.GetSetup(), setup);
    EXPECT_EQ(program->Worker().DevSetup.L[2], expected);

    // Power off and on again from the window.
    window.lbPowerClick();
    ASSERT_TRUE(
        PumpUntil([&] { return window.windowTitle().endsWith(QStringLiteral("ВЫКЛЮЧЕН.")); }));
    EXPECT_EQ(sim.LastPowerCommand(), 0);
    EXPECT_FALSE(sim.Powered());
    EXPECT_EQ(window.lbPower->text(), TPollHandler::kSwitchOn);
    EXPECT_FALSE(Graph(0)->ThresholdVisible());
    EXPECT_EQ(window.View().Hs[3], THistory{});
    EXPECT_TRUE(SavePicture(Window(), QStringLiteral("main-window-off.png")));
    window.lbPowerClick();
    ASSERT_TRUE(PumpUntil([&] { return sim.Powered() && Graph(0)->ThresholdVisible(); }));
    EXPECT_EQ(Received(8), 3);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

} // namespace
