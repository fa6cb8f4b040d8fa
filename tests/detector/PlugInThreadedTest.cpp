// SPDX-License-Identifier: GPL-3.0-or-later
// A converter plugged in while the worker looks for it, through the whole device link, with and
// without the gate that spares a look its listing while the USB devices stay as they were: the
// converter is opened at the first look after the plug and polled after the same steps either way,
// with no failure from the connect. The worker's intervals run at a twentieth; the reader's look
// interval does not.
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "PollTimer.h"
#include "Promptly.h"
#include "SimDetector.h"
#include "UsbDeviceWatch.h"
#include "frmIO_.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

const std::string kSerial = TWorker::kTarget;

/// The fake driver, with a plug that the system's device nodes would show, and optionally the
/// gate in front of its open as the libusb driver has it.
class PluggableDriver final : public FakeFtdiDriver {
public:
    explicit PluggableDriver(bool Gated) {
        if (Gated) gate_.emplace(std::make_unique<NodeWatch>(changed_));
    }

    void PlugIn(const std::string& Serial) {
        Replug(Serial);
        changed_ = true;
    }

    FtdiStatus OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) override {
        ++looks;
        if (gate_ && !gate_->MustList()) return ftdi_status::kDeviceNotFound;
        const FtdiStatus status = FakeFtdiDriver::OpenBySerialNumber(SerialNumber, Handle);
        if (gate_) gate_->Listed(status == ftdi_status::kDeviceNotFound);
        if (status == ftdi_status::kOk && opensAtLook == 0) opensAtLook = looks;
        return status;
    }

    int looks = 0;
    int opensAtLook = 0;

private:
    class NodeWatch final : public IUsbDeviceWatch {
    public:
        explicit NodeWatch(bool& Changed) : changed_(Changed) {}
        bool MayHaveChanged() override { return std::exchange(changed_, false); }

    private:
        bool& changed_;
    };

    bool changed_ = false;
    std::optional<ConverterLookGate> gate_;
};

class PlugInThreaded : public ::testing::TestWithParam<bool> {
protected:
    PlugInThreaded() {
        sim.SetChannelCount(3);
        sim.SetBattery(0x95, 1);
        driver.AddDevice(kSerial);
        driver.Unplug(kSerial);
        W.OnError = [this] { ++errors; };
        W.OnRun = [this] {
            if (runs++ == 0) firstPoll = std::chrono::steady_clock::now();
            return true;
        };
        W.OnNewSetup = [this] {
            ++setups;
            return true;
        };
        io.Start();
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [this] {
            W.Stop();
            io.Shutdown();
        });
        bound.start(60s);
    }
    ~PlugInThreaded() override {
        W.Stop();
        io.Shutdown();
    }

    SimDetector sim;
    PluggableDriver driver{GetParam()};
    TfrmIO io{driver, TLinkSetup{}};
    TWorker W{io, std::make_unique<QtPollTimer>(0.05)};
    QTimer bound;
    int errors = 0;
    int runs = 0;
    int setups = 0;
    std::chrono::steady_clock::time_point firstPoll;
};

TEST_P(PlugInThreaded, TheConverterIsOpenedAtTheFirstLookAfterThePlugAndPolled) {
    W.Start();
    ASSERT_TRUE(PumpUntil([&] { return driver.looks >= 4; }, 15s));
    const std::size_t listed = driver.CountOf(FakeFtdiDriver::Fn::OpenBySerialNumber);
    if (GetParam())
        EXPECT_EQ(listed, 1u) << "only the first look lists while nothing changes";
    else
        EXPECT_EQ(listed, static_cast<std::size_t>(driver.looks));
    EXPECT_EQ(errors, 1) << "one failure event for the run of failed looks";

    // Between two looks, as the worker runs in this thread.
    driver.PlugIn(kSerial);
    driver.AttachDetector(kSerial, &sim);
    const int looksBefore = driver.looks;
    ASSERT_TRUE(PumpUntil([&] { return W.ioState == iosRun && runs >= 2; }, 15s));
    EXPECT_EQ(driver.opensAtLook, looksBefore + 1);
    EXPECT_EQ(errors, 1) << "the connect adds no failure";
    EXPECT_EQ(setups, 1);
    EXPECT_LT(firstPoll - driver.LastOpen(), Promptly(500ms)) << "first poll after the open";
}

INSTANTIATE_TEST_SUITE_P(Gate, PlugInThreaded, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Gated" : "Ungated"; });

} // namespace
