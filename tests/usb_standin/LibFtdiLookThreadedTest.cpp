// SPDX-License-Identifier: GPL-3.0-or-later
// The once-a-second look for the converter over the libusb stand-in: a look lists the converters
// (a libusb context, a device listing) only when the USB devices may have changed since the last
// look that cleanly found nothing.
#include "LibFtdiDriver.h"

#include "UsbStandIn.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace ftdi_status;

namespace {

const std::string kSerial = "LOOK58";

/// What the watch tells the driver; a change is told once.
struct WatchScript {
    bool changed = false;
    int asks = 0;
    int listingsAtFirstAsk = -1;
};

class ScriptedWatch final : public IUsbDeviceWatch {
public:
    explicit ScriptedWatch(WatchScript& Script) : script_(Script) {}
    bool MayHaveChanged() override {
        if (script_.asks++ == 0) script_.listingsAtFirstAsk = usb_standin::Listings();
        const bool changed = script_.changed;
        script_.changed = false;
        return changed;
    }

private:
    WatchScript& script_;
};

class LibFtdiLookThreaded : public ::testing::Test {
protected:
    LibFtdiLookThreaded() {
        usb_standin::Reset();
        driver.emplace(std::make_unique<ScriptedWatch>(watch));
    }

    FtdiStatus Look() {
        FtdiHandle handle = 0;
        const FtdiStatus status = driver->OpenBySerialNumber(kSerial, handle);
        if (status == kOk) opened = handle;
        return status;
    }

    WatchScript watch;
    std::optional<LibFtdiDriver> driver;
    FtdiHandle opened = 0;
};

TEST_F(LibFtdiLookThreaded, AnUnchangedDeviceSetMakesNoLibusbCallAfterTheFirstLook) {
    EXPECT_EQ(Look(), kDeviceNotFound);
    EXPECT_EQ(usb_standin::Contexts(), 1) << "the first look after start lists";
    EXPECT_EQ(usb_standin::Listings(), 1);
    EXPECT_EQ(watch.listingsAtFirstAsk, 0) << "the watch is asked before the listing";

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Look(), kDeviceNotFound);
    EXPECT_EQ(usb_standin::Contexts(), 1);
    EXPECT_EQ(usb_standin::Listings(), 1);
    EXPECT_EQ(watch.asks, 6) << "every look asks the watch";

    watch.changed = true;
    EXPECT_EQ(Look(), kDeviceNotFound);
    EXPECT_EQ(usb_standin::Listings(), 2) << "a change makes the next look list";
    EXPECT_EQ(Look(), kDeviceNotFound);
    EXPECT_EQ(usb_standin::Listings(), 2);
}

TEST_F(LibFtdiLookThreaded, AConverterPluggedInIsFoundAtTheNextLook) {
    ASSERT_EQ(Look(), kDeviceNotFound);
    usb_standin::AddDevice(kSerial, 64);
    watch.changed = true;
    EXPECT_EQ(Look(), kOk);
    EXPECT_NE(opened, 0u);
    EXPECT_EQ(driver->Close(opened), kOk);
}

struct AfterCase {
    const char* label;
    std::function<void()> setUp;
    FtdiStatus first; // what the look before answers
};

// Whatever the look before ended in, unless it was a clean "not there", the next one lists even
// though the watch saw no change.
TEST_F(LibFtdiLookThreaded, EveryLookAfterOneThatDidNotCleanlyMissLists) {
    const std::vector<AfterCase> cases = {
        {"a failed open",
         [] {
             usb_standin::AddDevice(kSerial, 64);
             usb_standin::FailOpens(1);
         },
         kDeviceNotOpened},
        {"a converter whose serial number could not be read",
         [] { usb_standin::AddDevice("OTHER1", 64, true); }, kDeviceNotFound},
        {"an open (then closed)", [] { usb_standin::AddDevice(kSerial, 64); }, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        usb_standin::Reset();
        watch = {};
        driver.emplace(std::make_unique<ScriptedWatch>(watch));
        c.setUp();
        opened = 0;
        ASSERT_EQ(Look(), c.first);
        if (opened != 0) {
            ASSERT_EQ(driver->Close(opened), kOk);
        }
        ASSERT_EQ(usb_standin::Listings(), 1);

        Look();
        EXPECT_EQ(usb_standin::Listings(), 2);
        if (opened != 0) driver->Close(opened);
    }
}

} // namespace
