// SPDX-License-Identifier: GPL-3.0-or-later
// The libftdi driver over a scripted stand-in for libftdi and libusb: what the pump thread makes
// of the converter's packets, and how writes count what the converter took.
#include "LibFtdiDriver.h"

#include "UsbStandIn.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <thread>

using namespace ftdi_status;
using Bytes = usb_standin::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSerial = "PUMP58";
// Status bytes as the converter puts them ahead of each packet; never seen among the data.
const Bytes kStatus = {0x31, 0x60};
constexpr std::uint32_t kTransfer = 2048;
constexpr std::size_t kCap = 1 << 20;

Bytes Pattern(std::size_t n, std::size_t from = 0) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) // a period of 251 is no multiple of any packet size
        v[i] = static_cast<std::uint8_t>((from + i) % 251);
    return v;
}

// Sends Data as the converter does: packets of PacketSize with the status bytes ahead of each,
// ended by a short packet (a status-only one when the data fill the last packet).
void SendAsPackets(const Bytes& Data, unsigned PacketSize) {
    const std::size_t room = PacketSize - kStatus.size();
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(room, Data.size() - at);
        Bytes packet = kStatus;
        packet.insert(packet.end(), Data.begin() + at, Data.begin() + at + n);
        usb_standin::SendPacket(packet);
        at += n;
        if (n < room) break;
    }
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = Clock::now() + bound;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Pump : public ::testing::Test {
protected:
    void Open(unsigned PacketSize) {
        usb_standin::Reset();
        usb_standin::AddDevice(kSerial, PacketSize);
        driver.emplace();
        ASSERT_EQ(driver->OpenBySerialNumber(kSerial, handle), kOk);
        ASSERT_EQ(driver->SetUSBParameters(handle, kTransfer, kTransfer), kOk);
        ASSERT_EQ(driver->SetTimeouts(handle, 2, 2), kOk);
    }
    void TearDown() override { driver.reset(); }

    // Takes Count bytes as the reader does: a wait, then a read of what waits.
    Bytes Receive(std::size_t Count) {
        Bytes got;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (got.size() < Count && Clock::now() < end) {
            std::uint32_t waiting = 0;
            if (driver->WaitRx(handle, 1000, waiting) != kOk) break;
            std::array<std::uint8_t, kTransfer> buffer{};
            std::uint32_t n = 0;
            const auto want = std::min<std::uint32_t>(waiting, kTransfer);
            if (driver->Read(handle, buffer.data(), want, n) != kOk) break;
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        return got;
    }
    std::uint32_t Waiting() {
        std::uint32_t n = 0;
        EXPECT_EQ(driver->GetQueueStatus(handle, n), kOk);
        return n;
    }

    std::optional<LibFtdiDriver> driver;
    FtdiHandle handle = 0;
};

using LibFtdiPumpThreaded = Pump;

struct StripCase {
    unsigned packetSize;
    std::size_t bytes;
};

TEST_F(LibFtdiPumpThreaded, StatusBytesAreStrippedAtEveryPacketBoundary) {
    const std::vector<StripCase> cases = {
        {64, 10},         // one short packet
        {64, 62},         // one full packet, then a status-only one
        {64, 3 * 62 + 5}, // several packets in one transfer
        {64, 5000},       // packets over several transfers
        {512, 100},       {512, 510 * 2 + 7}, {512, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.packetSize << "-byte packets, " << c.bytes << " bytes");
        Open(c.packetSize);
        // Idle status packets first: they carry no data.
        for (int i = 0; i < 3; ++i)
            usb_standin::SendPacket(kStatus);
        const Bytes data = Pattern(c.bytes);
        SendAsPackets(data, c.packetSize);
        EXPECT_EQ(Receive(data.size()), data);
        EXPECT_TRUE(WaitUntil([] { return usb_standin::ScriptLeft() == 0; }));
        EXPECT_EQ(Waiting(), 0u) << "bytes beyond the data";
        for (int length : usb_standin::ReadLengths())
            EXPECT_EQ(length % c.packetSize, 0u) << "a read of part of a packet";
    }
}

TEST_F(LibFtdiPumpThreaded, DataOfATransferThatTimedOutIsKept) {
    Open(64);
    const Bytes data = Pattern(2 * 62);
    // Two full packets, then nothing more before the time-out.
    usb_standin::SendPacket([&] {
        Bytes p = kStatus;
        p.insert(p.end(), data.begin(), data.begin() + 62);
        return p;
    }());
    usb_standin::SendPacket([&] {
        Bytes p = kStatus;
        p.insert(p.end(), data.begin() + 62, data.end());
        return p;
    }());
    usb_standin::EndRead(LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(Receive(data.size()), data);
    // A time-out is no failure: later data still come.
    SendAsPackets({7, 8, 9}, 64);
    EXPECT_EQ(Receive(3), (Bytes{7, 8, 9}));
}

struct EndCase {
    const char* label;
    int rc;
    bool fails;
};

TEST_F(LibFtdiPumpThreaded, ABusErrorIsReportedOnlyAfterTheLastQueuedByte) {
    const std::vector<EndCase> cases = {
        {"unplug", LIBUSB_ERROR_NO_DEVICE, true},
        {"I/O error", LIBUSB_ERROR_IO, true},
        {"interrupted", LIBUSB_ERROR_INTERRUPTED, false},
        {"time-out", LIBUSB_ERROR_TIMEOUT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Open(64);
        const Bytes data = Pattern(100);
        SendAsPackets(data, 64);
        usb_standin::EndRead(c.rc);
        ASSERT_TRUE(WaitUntil([] { return usb_standin::ScriptLeft() == 0; }));
        // What came before the error is delivered whole, in two reads.
        std::uint32_t waiting = 0;
        ASSERT_EQ(driver->WaitRx(handle, 1000, waiting), kOk);
        EXPECT_EQ(waiting, data.size());
        std::array<std::uint8_t, 100> buffer{};
        std::uint32_t n = 0;
        ASSERT_EQ(driver->Read(handle, buffer.data(), 60, n), kOk);
        ASSERT_EQ(n, 60u);
        EXPECT_EQ(Waiting(), 40u);
        ASSERT_EQ(driver->Read(handle, buffer.data() + 60, 40, n), kOk);
        ASSERT_EQ(n, 40u);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), data);

        const FtdiStatus after = c.fails ? kIoError : kOk;
        EXPECT_EQ(driver->GetQueueStatus(handle, waiting), after);
        EXPECT_EQ(driver->Read(handle, buffer.data(), 1, n), after);
        const auto before = Clock::now();
        EXPECT_EQ(driver->WaitRx(handle, c.fails ? 5000 : 20, waiting), after);
        if (c.fails) {
            EXPECT_LT(Clock::now() - before, std::chrono::seconds(1)) << "a failure ends the wait";
        }
    }
}

TEST_F(LibFtdiPumpThreaded, FullQueueStopsReadingAndResumesWithNoByteLostOrRepeated) {
    Open(512);
    const std::size_t total = kCap + kCap / 2;
    const Bytes data = Pattern(total);
    SendAsPackets(data, 512);

    // The pump stops once a mebibyte waits, with the rest still on the converter.
    ASSERT_TRUE(WaitUntil([&] { return Waiting() >= kCap; }));
    const std::size_t reads = usb_standin::ReadLengths().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(usb_standin::ReadLengths().size(), reads) << "reads went on with a full queue";
    EXPECT_GT(usb_standin::ScriptLeft(), 0u);
    EXPECT_LT(Waiting(), kCap + kTransfer);

    // Taking bytes lets it go on; everything arrives once, in order.
    EXPECT_EQ(Receive(total), data);
    EXPECT_EQ(usb_standin::ScriptLeft(), 0u);
    EXPECT_EQ(Waiting(), 0u);
}

struct WriteCase {
    const char* label;
    std::uint32_t outTransfer;
    std::vector<usb_standin::WriteStep> steps;
    FtdiStatus status;
    std::uint32_t written;
    std::vector<std::size_t> offered; // sizes of the bulk writes made
};

TEST_F(LibFtdiPumpThreaded, PartialWritesAreCountedRight) {
    const std::vector<WriteCase> cases = {
        {"whole, in pieces", 128, {}, kOk, 300, {128, 128, 44}},
        {"time-out after some bytes", 128, {{100, LIBUSB_ERROR_TIMEOUT}}, kOk, 100, {128}},
        {"time-out in a later piece",
         128,
         {{128, 0}, {0, LIBUSB_ERROR_TIMEOUT}},
         kOk,
         128,
         {128, 128}},
        {"time-out with nothing taken", 128, {{0, LIBUSB_ERROR_TIMEOUT}}, kIoError, 0, {128}},
        {"error after some bytes",
         128,
         {{128, 0}, {50, LIBUSB_ERROR_IO}},
         kIoError,
         178,
         {128, 128}},
        {"one piece", 2048, {}, kOk, 300, {300}},
    };
    const Bytes data = Pattern(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Open(64);
        ASSERT_EQ(driver->SetUSBParameters(handle, kTransfer, c.outTransfer), kOk);
        usb_standin::ScriptWrites(c.steps);
        std::uint32_t written = 12345;
        EXPECT_EQ(driver->Write(handle, data.data(), 300, written), c.status);
        EXPECT_EQ(written, c.written);
        // Each piece starts where the converter stopped taking.
        EXPECT_EQ(usb_standin::Taken(), Bytes(data.begin(), data.begin() + c.written));
        std::vector<std::size_t> sizes;
        std::size_t at = 0;
        for (const auto& w : usb_standin::WritesOffered()) {
            sizes.push_back(w.size());
            EXPECT_EQ(w, Bytes(data.begin() + at, data.begin() + at + w.size()));
            at += w.size();
        }
        EXPECT_EQ(sizes, c.offered);
    }
}

TEST_F(LibFtdiPumpThreaded, CloseEndsAWaitAndClosesTheConverterBeforeItReturns) {
    Open(64);
    std::atomic<FtdiStatus> waitStatus{kOk};
    std::atomic<bool> waited{false};
    std::thread reader([&] {
        std::uint32_t n = 0;
        waitStatus = driver->WaitRx(handle, 20000, n);
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = Clock::now();
    EXPECT_EQ(driver->Close(handle), kOk);
    EXPECT_EQ(usb_standin::Closes(), 1) << "closed only when the waiting reader let go";
    reader.join();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(waitStatus.load(), kInvalidHandle);
    std::uint32_t n = 0;
    EXPECT_EQ(driver->WaitRx(handle, 10, n), kInvalidHandle);
}

TEST_F(LibFtdiPumpThreaded, CancelEndsTheWaitUnderWayOrTheNextOne) {
    Open(64);
    std::uint32_t n = 0;
    driver->CancelWaitRx(handle);
    auto before = Clock::now();
    EXPECT_EQ(driver->WaitRx(handle, 20000, n), kOk);
    EXPECT_EQ(n, 0u);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        driver->CancelWaitRx(handle);
    });
    before = Clock::now();
    EXPECT_EQ(driver->WaitRx(handle, 20000, n), kOk);
    canceller.join();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
}

} // namespace
