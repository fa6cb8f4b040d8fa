// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor fed by the simulated detector behind the fake USB driver, for looking at it on a
// desktop: eleven channels whose levels wander, two of them in alarm, the detector switched on.
// Like the program, it runs once per session: a second start brings the running one forward.
// It tells on stderr when the first poll was answered, in milliseconds from its start, so a
// desktop test can see that it watches the detector whatever its window shows.
#include "DevRecords.h"
#include "DevWorker.h"
#include "FakeFtdiDriver.h"
#include "Program.h"
#include "SimDetector.h"
#include "instance/SingleInstance.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    LocalSingleInstance instance;
    if (instance.AlreadyRunning()) {
        QApplication::beep();
        QCoreApplication::processEvents();
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);

    SimDetector sim;
    sim.SetChannelCount(kBandCount);
    SimDetector::Config config = sim.GetConfig();
    const std::size_t batInfo = TFrqs::kWireSize + TChanelsInfo::kWireSize;
    config[batInfo] = 0x60;     // empty
    config[batInfo + 3] = 0xC0; // full
    sim.SetConfig(config);
    SimDetector::Setup setup{};
    for (int i = 0; i < kBandCount; ++i)
        setup[i] = static_cast<std::uint8_t>(90 + 5 * i);
    sim.SetSetup(setup);
    sim.SetBattery(0xB0, 1);
    sim.SetFlag(SimDetector::kFlagPowered | SimDetector::kFlagNewData, true);
    sim.SetAlarm(0, true);
    sim.SetAlarm(7, true);

    FakeFtdiDriver driver;
    driver.AddDevice(TWorker::kTarget);
    driver.AttachDetector(TWorker::kTarget, &sim);

    std::array<int, kBandCount> level{};
    for (int i = 0; i < kBandCount; ++i)
        level[i] = 20 + 12 * i;
    QTimer wander;
    QObject::connect(&wander, &QTimer::timeout, [&] {
        for (int i = 0; i < kBandCount; ++i) {
            level[i] = std::clamp(level[i] + QRandomGenerator::global()->bounded(-9, 10), 0, 170);
            sim.SetLevel(i, static_cast<std::uint8_t>(level[i]));
        }
        driver.ClearLog();
    });
    wander.start(100);

    ProgramOptions options;
    options.Driver = &driver;
    options.CloseOnSignals = true;
    Program program(std::move(options));
    QObject::connect(&instance, &LocalSingleInstance::RestoreRequested, &program.MainWindow(),
                     [&program] { BringForward(&program.MainWindow()); });
    TWorker& worker = program.Worker();
    worker.OnRun = [run = worker.OnRun, &sinceStart, told = false]() mutable {
        if (!told) {
            told = true;
            std::fprintf(stderr, "kvandrel-monitor-sim: first poll answered after %lld ms\n",
                         static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stderr);
        }
        return run ? run() : true;
    };
    program.Show();
    return QApplication::exec();
}
