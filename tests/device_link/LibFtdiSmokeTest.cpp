// SPDX-License-Identifier: GPL-3.0-or-later
// The libftdi1 driver where no detector is attached: listing and opening fail cleanly.
#include "LibFtdiDriver.h"

#include <gtest/gtest.h>

namespace {

using namespace ftdi_status;

TEST(LibFtdiSmoke, ListsNothingAndFailsToOpenAnUnknownSerialNumber) {
    LibFtdiDriver driver;
    std::uint32_t count = 0;
    // A DeviceCount failure means libusb cannot start, so the test skips instead of failing.
    if (driver.DeviceCount(count) != kOk)
        GTEST_SKIP() << "libusb cannot start here (no USB access in this environment)";

    // Index 0 is certain to be out of range only when no converter is attached; a failed lookup
    // must leave the string untouched.
    if (count == 0) {
        std::string text = "unchanged";
        EXPECT_NE(driver.SerialNumberByIndex(0, text), kOk);
        EXPECT_NE(driver.DescriptionByIndex(0, text), kOk);
        EXPECT_EQ(text, "unchanged");
    }
    FtdiHandle handle = 0;
    EXPECT_NE(driver.OpenBySerialNumber("kv-no-such-converter", handle), kOk);
    // A failed open must leave the handle at zero.
    EXPECT_EQ(handle, 0u);

    std::uint32_t waiting = 0;
    std::uint8_t byte = 0;
    // Handle 0 and a handle that was never opened must both give kInvalidHandle without reaching
    // the USB layer.
    EXPECT_EQ(driver.GetQueueStatus(0, waiting), kInvalidHandle);
    EXPECT_EQ(driver.Write(42, &byte, 1, waiting), kInvalidHandle);
    EXPECT_EQ(driver.Close(42), kInvalidHandle);
}

} // namespace
