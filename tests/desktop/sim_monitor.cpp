// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor over the simulated detector instead of a USB one, to look at the whole program on a
// desktop: levels wander, channel 1 goes into alarm after four seconds and out again after twelve.
#include "DevWorker.h"
#include "FakeFtdiDriver.h"
#include "Program.h"
#include "SimDetector.h"

#include <QApplication>
#include <QTimer>

#include <cmath>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SimDetector sim;
    constexpr int kChannels = 5;
    sim.SetChannelCount(kChannels);
    // Battery calibrated from 0x60 (empty) to 0xC0 (full), after the frequency and channel lists.
    SimDetector::Config config = sim.GetConfig();
    constexpr std::size_t kBatInfoAt = TFrqs::kWireSize + TChanelsInfo::kWireSize;
    config[kBatInfoAt] = 0x60;
    config[kBatInfoAt + 3] = 0xC0;
    sim.SetConfig(config);
    SimDetector::Setup setup{};
    for (int i = 0; i < 16; ++i)
        setup[i] = 100;
    sim.SetSetup(setup);
    sim.SetBattery(0xB0, 1);
    sim.SetFlag(SimDetector::kFlagPowered | SimDetector::kFlagNewData, true);
    FakeFtdiDriver driver;
    driver.AddDevice(TWorker::kTarget);
    driver.AttachDetector(TWorker::kTarget, &sim);

    ProgramOptions options;
    options.Driver = &driver;
    options.CloseOnSignals = true;
    Program program(std::move(options));

    int tick = 0;
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        ++tick;
        for (int i = 0; i < kChannels; ++i) {
            const double wave = std::sin(tick / (6.0 + 3 * i)) * 30 + 40 + 20 * i;
            sim.SetLevel(i, static_cast<std::uint8_t>(std::lround(wave)));
        }
        sim.SetAlarm(1, tick >= 20 && tick < 60);
    });
    levels.start(200);

    program.Show();
    return QApplication::exec();
}
