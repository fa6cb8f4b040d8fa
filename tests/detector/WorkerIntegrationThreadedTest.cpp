// SPDX-License-Identifier: GPL-3.0-or-later
// The worker against the simulated detector through the whole device link: the real engine with
// its queue thread, the USB device with its reader thread, and the fake driver. The worker's own
// intervals run at a twentieth; the engine's 500 ms time-out and the reader's look interval do
// not, so a reader that waited for its look before it polled a new converter would cost every
// connect a failed version read.
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "PollTimer.h"
#include "Promptly.h"
#include "SimDetector.h"
#include "VersionMessage.h"
#include "frmIO_.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Fault = SimDetector::Fault;

const std::string kSerial = TWorker::kTarget;

/// The first state poll comes this soon after the open of a clean connect.
constexpr auto kFirstPollAfterOpen = Promptly(500ms);

class WorkerIntegrationThreaded : public ::testing::Test {
protected:
    WorkerIntegrationThreaded() {
        sim.SetChannelCount(3);
        sim.SetLevel(0, 0x20);
        sim.SetLevel(1, 0x31);
        sim.SetLevel(2, 0x42);
        sim.SetAlarm(1, true);
        sim.SetBattery(0x95, 1);
        driver.AddDevice(kSerial);
        driver.AttachDetector(kSerial, &sim);

        W.OnError = [this] { ++errors; };
        W.OnRun = [this] {
            if (runs++ == runsAtOpen) firstPollAfterOpen = std::chrono::steady_clock::now() - driver.LastOpen();
            return true;
        };
        W.OnNewSetup = [this] {
            ++setups;
            return true;
        };
        W.ShowVersionMessage = [this](const QString&, const QString& Text) {
            messages.push_back(Text);
        };
        io.Start();
        // Whatever happens, the engine ends its waits in time.
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [this] {
            W.Stop();
            io.Shutdown();
        });
        bound.start(60s);
    }
    ~WorkerIntegrationThreaded() override {
        W.Stop();
        io.Shutdown();
    }

    bool Polling(int AtLeast) {
        return PumpUntil([&] { return W.ioState == iosRun && runs >= AtLeast; }, 15s);
    }

    SimDetector sim;
    FakeFtdiDriver driver;
    TfrmIO io{driver, TLinkSetup{}};
    TWorker W{io, std::make_unique<QtPollTimer>(0.05)};
    QTimer bound;
    int errors = 0;
    int runs = 0;
    int setups = 0;
    /// Polls made before the last open, and how long after that open the next one came.
    int runsAtOpen = 0;
    std::chrono::steady_clock::duration firstPollAfterOpen{};
    std::vector<QString> messages;
};

TEST_F(WorkerIntegrationThreaded, ReachesPollingAndFollowsLevelsAndAlarms) {
    W.Start();
    ASSERT_TRUE(Polling(3));
    EXPECT_EQ(errors, 0) << "a clean connect fails nothing";
    EXPECT_LT(firstPollAfterOpen, kFirstPollAfterOpen);
    EXPECT_EQ(setups, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(W.tmrIO->Interval(), TWorker::kPollIntervalMs);
    EXPECT_EQ(W.DevState.Band[0], (TBandLevel1{0x20, false}));
    EXPECT_EQ(W.DevState.Band[1], (TBandLevel1{0x31, true}));
    EXPECT_EQ(W.DevState.Band[2], (TBandLevel1{0x42, false}));
    EXPECT_EQ(W.DevState.VBat, 0x95);
    EXPECT_EQ(sim.ReceivedCommands().size(), 3u + runs) << "version, configuration, setup, polls";

    sim.SetLevel(2, 0x10);
    sim.SetAlarm(2, true);
    sim.SetAlarm(1, false);
    ASSERT_TRUE(PumpUntil([&] { return W.DevState.Band[2] == TBandLevel1{0x10, true}; }));
    EXPECT_FALSE(W.DevState.Band[1].Alarm);
    EXPECT_EQ(errors, 0);
}

struct Disturbance {
    const char* name;
    std::function<void(SimDetector&)> apply;
};

void PrintTo(const Disturbance& d, std::ostream* os) {
    *os << d.name;
}

class WorkerRecoveryThreaded : public WorkerIntegrationThreaded,
                               public ::testing::WithParamInterface<Disturbance> {};

// One failed poll, one failure event, then version, configuration and setup are read again and
// polling resumes.
TEST_P(WorkerRecoveryThreaded, RecoversAndReadsTheSetupAgain) {
    W.Start();
    ASSERT_TRUE(Polling(2));
    ASSERT_EQ(errors, 0);
    GetParam().apply(sim);
    ASSERT_TRUE(PumpUntil([&] { return setups == 2; }, 15s));
    const int runsBefore = runs;
    ASSERT_TRUE(Polling(runsBefore + 2));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(W.DevState.Band[1], (TBandLevel1{0x31, true}));
    EXPECT_FALSE(W.DevState.F_RESET);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorkerRecoveryThreaded,
    ::testing::Values(Disturbance{"Silence", [](SimDetector& s) { s.SetFault(Fault::Silence); }},
                      Disturbance{"BadChecksum",
                                  [](SimDetector& s) { s.SetFault(Fault::BadChecksum); }},
                      Disturbance{"NoClosing55",
                                  [](SimDetector& s) { s.SetFault(Fault::NoClosing55); }},
                      Disturbance{"WrongLength",
                                  [](SimDetector& s) { s.SetFault(Fault::WrongLength); }},
                      Disturbance{"Reset", [](SimDetector& s) { s.Reset(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkerIntegrationThreaded, UnplugLeadsToAReconnectThatPollsAgain) {
    W.Start();
    ASSERT_TRUE(Polling(2));
    driver.Unplug(kSerial);
    ASSERT_TRUE(PumpUntil([&] { return W.ioState == iosUnconnect; }, 15s));
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(io.Connected());

    // The detector comes back as after power-up: its first state answer reports a reset, after
    // which the worker reads its setup once more.
    runsAtOpen = runs;
    driver.Replug(kSerial);
    ASSERT_TRUE(PumpUntil([&] { return setups == 3; }, 15s));
    ASSERT_TRUE(Polling(runs + 2));
    EXPECT_EQ(errors, 2) << "the lost link and the reset, nothing from the connect";
    EXPECT_EQ(setups, 3);
    EXPECT_LT(firstPollAfterOpen, kFirstPollAfterOpen);
}

TEST_F(WorkerIntegrationThreaded, UnsupportedVersionIsShownOnceAndNotPolled) {
    sim.SetVersion(0x57, 0x02);
    W.Start();
    ASSERT_TRUE(PumpUntil([&] { return W.ioState == iosBadVersion; }, 15s));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], VersionMessageText(0x57, 0x02));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(setups, 0);
    EXPECT_EQ(runs, 0);
}

} // namespace
