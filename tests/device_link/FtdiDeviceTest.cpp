// SPDX-License-Identifier: GPL-3.0-or-later
// The device object's own operations, driven from the test thread. Opening a converter starts the
// reader, so these suites are threaded; the reader's own calls are left out of the driver's log.
#include "FTDI_IO.h"

#include "FakeFtdiDriver.h"
#include "UiSynchronizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

using Fn = FakeFtdiDriver::Fn;
using namespace ftdi_status;

namespace {

// The serial number under which the fixture registers its fake converter; every Open in this file
// opens it.
const std::string kSerial = "QUAN26";

// Each test gets a fake driver with one converter (kSerial, described as "Detector") and a device
// built on it with a do-nothing read handler. The fake leaves the reader thread's calls out of its
// log, so expectations count only calls made from the test thread.
class DeviceFixture : public ::testing::Test {
protected:
    explicit DeviceFixture(TFT_Timing timing = QuietTiming()) {
        driver.AddDevice(kSerial, "Detector");
        driver.LogReaderCalls(false);
        device = std::make_unique<TFT_Device>(
            driver, sync, [](TBuff_Read&, std::int32_t&) {}, std::move(timing));
    }

    // Stretches LookInterval to an hour and sets WritePause to zero, so tests do not wait between
    // the pieces of a write.
    static TFT_Timing QuietTiming() {
        TFT_Timing t;
        t.LookInterval = std::chrono::hours(1);
        t.WritePause = std::chrono::milliseconds(0);
        return t;
    }

    // Asserts the open, then clears the log so checks see only later calls. Because this is an
    // ASSERT inside a helper, a failed open returns only from this helper, and the calling test
    // goes on.
    void Open() {
        ASSERT_TRUE(device->OpenFTDI(kSerial));
        driver.ClearLog();
    }

    FakeFtdiDriver driver;
    UiSynchronizer sync;
    std::unique_ptr<TFT_Device> device;
};

// --- line and status operations: one table for the argument checks and the not-open rule ----

struct OperationCase {
    const char* label;
    std::function<bool(TFT_Device&)> op;
    bool valid;                        // false: refused before any driver call
    Fn fn;                             // the driver call a valid case makes
    std::vector<std::uint32_t> args{}; // its numeric arguments in order
};

// Rows marked invalid are refused by TFT_Device before any driver call: data bits other than 7 or
// 8, stop bits other than 1 or 2, parity above 4, flow mode 0x300, and latency below 2. One stop
// bit reaches the driver as 0 and two as 2 (8, 1, 0 becomes 8, 0, 0). SetBuffSize reaches the
// driver as SetUSBParameters.
std::vector<OperationCase> OperationCases() {
    return {
        {"SetBaudRate",
         [](TFT_Device& d) { return d.SetBaudRate(19200); },
         true,
         Fn::SetBaudRate,
         {19200}},
        {"SetDivisor",
         [](TFT_Device& d) { return d.SetDivisor(0x1234); },
         true,
         Fn::SetDivisor,
         {0x1234}},
        {"DataChars 8N1",
         [](TFT_Device& d) { return d.SetDataCharacteristics(8, 1, 0); },
         true,
         Fn::SetDataCharacteristics,
         {8, 0, 0}},
        {"DataChars 7-2-4",
         [](TFT_Device& d) { return d.SetDataCharacteristics(7, 2, 4); },
         true,
         Fn::SetDataCharacteristics,
         {7, 2, 4}},
        {"DataChars 6 bits", [](TFT_Device& d) { return d.SetDataCharacteristics(6, 1, 0); }, false,
         Fn::SetDataCharacteristics},
        {"DataChars 9 bits", [](TFT_Device& d) { return d.SetDataCharacteristics(9, 1, 0); }, false,
         Fn::SetDataCharacteristics},
        {"DataChars 0 stop", [](TFT_Device& d) { return d.SetDataCharacteristics(8, 0, 0); }, false,
         Fn::SetDataCharacteristics},
        {"DataChars 3 stop", [](TFT_Device& d) { return d.SetDataCharacteristics(8, 3, 0); }, false,
         Fn::SetDataCharacteristics},
        {"DataChars parity 5", [](TFT_Device& d) { return d.SetDataCharacteristics(8, 1, 5); },
         false, Fn::SetDataCharacteristics},
        {"Flow XON",
         [](TFT_Device& d) { return d.SetFlowControl(0x400, 0x11, 0x13); },
         true,
         Fn::SetFlowControl,
         {0x400, 0x11, 0x13}},
        {"Flow 0x300", [](TFT_Device& d) { return d.SetFlowControl(0x300, 0, 0); }, false,
         Fn::SetFlowControl},
        {"ResetDevice", [](TFT_Device& d) { return d.ResetDevice(); }, true, Fn::ResetDevice},
        {"SetDtr", [](TFT_Device& d) { return d.SetDtr(); }, true, Fn::SetDtr},
        {"ClrDtr", [](TFT_Device& d) { return d.ClrDtr(); }, true, Fn::ClrDtr},
        {"SetRts", [](TFT_Device& d) { return d.SetRts(); }, true, Fn::SetRts},
        {"ClrRts", [](TFT_Device& d) { return d.ClrRts(); }, true, Fn::ClrRts},
        {"Latency 2",
         [](TFT_Device& d) { return d.SetLatencyTimer(2); },
         true,
         Fn::SetLatencyTimer,
         {2}},
        {"Latency 255",
         [](TFT_Device& d) { return d.SetLatencyTimer(255); },
         true,
         Fn::SetLatencyTimer,
         {255}},
        {"Latency 0", [](TFT_Device& d) { return d.SetLatencyTimer(0); }, false,
         Fn::SetLatencyTimer},
        {"Latency 1", [](TFT_Device& d) { return d.SetLatencyTimer(1); }, false,
         Fn::SetLatencyTimer},
        {"GetLatency",
         [](TFT_Device& d) {
             std::uint8_t l = 0;
             return d.GetLatencyTimer(l);
         },
         true, Fn::GetLatencyTimer},
        {"GetBitMode",
         [](TFT_Device& d) {
             std::uint8_t m = 0;
             return d.GetBitMode(m);
         },
         true, Fn::GetBitMode},
        {"SetBitMode",
         [](TFT_Device& d) { return d.SetBitMode(0xF0, 1); },
         true,
         Fn::SetBitMode,
         {0xF0, 1}},
        {"SetBuffSize",
         [](TFT_Device& d) { return d.SetBuffSize(4096, 512); },
         true,
         Fn::SetUSBParameters,
         {4096, 512}},
        {"GetStatus",
         [](TFT_Device& d) {
             std::uint32_t r = 0, t = 0, e = 0;
             return d.GetStatus(r, t, e);
         },
         true, Fn::GetStatus},
        {"WaitOnMask", [](TFT_Device& d) { return d.WaitOnMask(5); }, true, Fn::WaitOnMask, {5}},
        {"GetModemStatus",
         [](TFT_Device& d) {
             bool a, b, c, e;
             return d.GetModemStatus(a, b, c, e);
         },
         true, Fn::GetModemStatus},
    };
}

using FtdiOperationsThreaded = DeviceFixture;

// With nothing open, every row answers false whether its arguments are valid or not. No row makes
// a driver call or touches the preset Res of 77.
TEST_F(FtdiOperationsThreaded, NothingOpenAnswersFalseWithoutCallOrStatus) {
    for (const auto& c : OperationCases()) {
        SCOPED_TRACE(c.label);
        device->Res = 77;
        EXPECT_FALSE(c.op(*device));
        EXPECT_EQ(device->Res, 77u);
    }
    EXPECT_TRUE(driver.Log().empty());
}

// With the converter open, each valid row makes exactly one call on the open handle, with the
// listed arguments, and sets Res to 0. Invalid rows still answer false with no call and Res
// untouched.
TEST_F(FtdiOperationsThreaded, OpenPassesArgumentsOrRefusesBeforeTheCall) {
    Open();
    const FtdiHandle handle = driver.OpenHandle(kSerial);
    for (const auto& c : OperationCases()) {
        SCOPED_TRACE(c.label);
        driver.ClearLog();
        device->Res = 77;
        const bool result = c.op(*device);
        const auto log = driver.Log();
        if (!c.valid) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(device->Res, 77u);
            continue;
        }
        EXPECT_TRUE(result);
        EXPECT_EQ(device->Res, 0u);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].fn, c.fn);
        EXPECT_EQ(log[0].handle, handle);
        // Rows with fewer than three arguments compare only those; the remaining log fields are
        // not checked.
        const std::uint32_t got[3] = {log[0].a, log[0].b, log[0].c};
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(got[i], c.args[i]) << "arg " << i;
    }
}

// FailNext makes the next call of that function return the given status. Each valid operation then
// answers false and keeps the status in Res; invalid rows are skipped because they never reach the
// driver.
TEST_F(FtdiOperationsThreaded, DriverFailureIsKeptInResAndAnswersFalse) {
    Open();
    for (const auto& c : OperationCases()) {
        if (!c.valid) continue;
        SCOPED_TRACE(c.label);
        driver.FailNext(c.fn, kIoError);
        EXPECT_FALSE(c.op(*device));
        EXPECT_EQ(device->Res, kIoError);
    }
}

TEST_F(FtdiOperationsThreaded, ModemStatusBitsAreDecodedOnlyOnSuccess) {
    Open();
    // Status 0x30 yields CTS and DSR set with RI and DCD clear. Each output starts at the opposite
    // value, so every expectation proves a write.
    driver.SetModemStatus(0x30);
    bool cts = false, dsr = false, ri = true, dcd = true;
    ASSERT_TRUE(device->GetModemStatus(cts, dsr, ri, dcd));
    EXPECT_TRUE(cts);
    EXPECT_TRUE(dsr);
    EXPECT_FALSE(ri);
    EXPECT_FALSE(dcd);

    // A failed read with a different status leaves all four outputs as the earlier success set
    // them.
    driver.SetModemStatus(0xC0);
    driver.FailNext(Fn::GetModemStatus, kIoError);
    EXPECT_FALSE(device->GetModemStatus(cts, dsr, ri, dcd));
    EXPECT_TRUE(cts) << "outputs stay as they were after a failure";
    EXPECT_FALSE(ri);
}

// Unlike the other operations, SetTimeOuts has no open check. Unopened, it calls the driver with
// handle 0, and the fake's kInvalidHandle answer ends up in Res.
TEST_F(FtdiOperationsThreaded, SetTimeOutsGoesToTheDriverEvenWithNothingOpen) {
    EXPECT_FALSE(device->SetTimeOuts(2, 2));
    EXPECT_EQ(device->Res, kInvalidHandle);
    auto log = driver.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].handle, 0u);

    Open();
    EXPECT_TRUE(device->SetTimeOuts(2, 3));
    log = driver.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].handle, driver.OpenHandle(kSerial));
    EXPECT_EQ(log[0].a, 2u);
    EXPECT_EQ(log[0].b, 3u);
}

// --- open and close ---------------------------------------------------------------------------

using FtdiOpenThreaded = DeviceFixture;

// An open makes two calls: the open by serial number, then SetUSBParameters with 2048 in both of
// its first two arguments. FT_SN keeps the serial number.
TEST_F(FtdiOpenThreaded, OpenSetsTransferSizesAndKeepsTheSerialNumber) {
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->FT_SN, kSerial);
    const auto log = driver.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].fn, Fn::OpenBySerialNumber);
    EXPECT_EQ(log[0].text, kSerial);
    EXPECT_EQ(log[1].fn, Fn::SetUSBParameters);
    EXPECT_EQ(log[1].a, 2048u);
    EXPECT_EQ(log[1].b, 2048u);
}

// The driver gets only the first 49 characters, so the fake registers that prefix, while FT_SN
// keeps all 60.
TEST_F(FtdiOpenThreaded, LongSerialNumberIsCutTo49ForTheDriverButKeptWhole) {
    const std::string serial60(60, 'S');
    driver.AddDevice(serial60.substr(0, 49));
    ASSERT_TRUE(device->OpenFTDI(serial60));
    EXPECT_EQ(driver.Log()[0].text, serial60.substr(0, 49));
    EXPECT_EQ(device->FT_SN, serial60);
}

// A second open while one is active is refused with no driver call. The first handle, the serial
// number and the operations stay usable.
TEST_F(FtdiOpenThreaded, SecondOpenIsRefusedAndLeavesTheFirst) {
    driver.AddDevice("OTHER");
    Open();
    const FtdiHandle first = driver.OpenHandle(kSerial);
    EXPECT_FALSE(device->OpenFTDI("OTHER"));
    EXPECT_TRUE(driver.Log().empty());
    EXPECT_EQ(driver.OpenHandle(kSerial), first);
    EXPECT_EQ(device->FT_SN, kSerial);
    EXPECT_TRUE(device->SetBaudRate(9600));
}

// One way an open can fail, the status Res must then hold, and whether the driver's Close must
// follow.
struct FailedOpenCase {
    const char* label;
    std::function<void(FakeFtdiDriver&)> script;
    std::uint32_t res;
    bool closed; // the driver's open succeeded and had to be closed again
};

TEST_F(FtdiOpenThreaded, FailedOpenLeavesTheDeviceClosed) {
    const std::vector<FailedOpenCase> cases = {
        {"driver refuses",
         [](FakeFtdiDriver& d) { d.FailNext(Fn::OpenBySerialNumber, kDeviceNotFound); },
         kDeviceNotFound, false},
        {"no such serial", [](FakeFtdiDriver& d) { d.Unplug(kSerial); }, kDeviceNotFound, false},
        {"status 0, handle 0", [](FakeFtdiDriver& d) { d.SetOpenGivesNoHandle(true); }, 0, false},
        {"transfer sizes refused",
         [](FakeFtdiDriver& d) { d.FailNext(Fn::SetUSBParameters, kInvalidParameter); },
         kInvalidParameter, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFtdiDriver fake;
        fake.AddDevice(kSerial);
        c.script(fake);
        // Each row gets its own driver and device so the scripted failure hits this device's first
        // open.
        TFT_Device dev(fake, sync, {}, QuietTiming());
        dev.Res = 77;
        EXPECT_FALSE(dev.OpenFTDI(kSerial));
        EXPECT_FALSE(dev.Connected());
        EXPECT_EQ(dev.Res, c.res);
        EXPECT_EQ(fake.CountOf(Fn::Close), c.closed ? 1u : 0u);
        // Handle 0 means the fake sees the converter closed.
        EXPECT_EQ(fake.OpenHandle(kSerial), 0u);
        // The serial number is kept once the driver has opened the converter.
        EXPECT_EQ(dev.FT_SN.empty(), !c.closed);
    }
}

// A close with nothing open succeeds without a call. After a real open, two closes make one Close
// call on the opened handle, and later operations answer false.
TEST_F(FtdiOpenThreaded, CloseClosesOnceAndTheHandleIsNeverUsedAgain) {
    EXPECT_TRUE(device->CloseFTDI());
    EXPECT_TRUE(driver.Log().empty()) << "closing with nothing open makes no call";

    Open();
    const FtdiHandle handle = driver.OpenHandle(kSerial);
    EXPECT_TRUE(device->CloseFTDI());
    EXPECT_FALSE(device->Connected());
    EXPECT_TRUE(device->CloseFTDI());
    const auto log = driver.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].fn, Fn::Close);
    EXPECT_EQ(log[0].handle, handle);
    EXPECT_FALSE(device->SetBaudRate(9600));
    EXPECT_EQ(device->FT_SN, kSerial) << "a close keeps the serial number";

    // A reopen gets a new handle.
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    // The reopen's handle differs from the closed one, so stale handles cannot match.
    EXPECT_NE(driver.OpenHandle(kSerial), handle);
}

// --- listing ----------------------------------------------------------------------------------

using FtdiListThreaded = DeviceFixture;

// ListFTDI empties both lists first, so "stale" vanishes even when no converter is found, and
// returns the count. Entries come in the order the driver holds them; descriptions are cut to 49
// characters, and Res is left alone.
TEST_F(FtdiListThreaded, ListsSerialNumbersAndDescriptions) {
    QStringList sn{"stale"}, des{"stale"};
    FakeFtdiDriver empty;
    TFT_Device none(empty, sync, {}, QuietTiming());
    EXPECT_EQ(none.ListFTDI(sn, des), 0);
    EXPECT_TRUE(sn.isEmpty());
    EXPECT_TRUE(des.isEmpty());

    driver.AddDevice("B2", std::string(60, 'd'));
    device->Res = 77;
    EXPECT_EQ(device->ListFTDI(sn, des), 2);
    EXPECT_EQ(sn, QStringList({"QUAN26", "B2"}));
    ASSERT_EQ(des.size(), 2);
    EXPECT_EQ(des[0], "Detector");
    EXPECT_EQ(des[1], QString(49, 'd')) << "texts are cut at 49 characters";
    EXPECT_EQ(device->Res, 77u) << "listing keeps no status";
}

// Each failure ends the listing where it happens. A failed count gives 0. FailNext queues statuses
// per function, so kOk then kIoError lets entry 0 through and stops at entry 1, returning 1. When
// a description fails, that entry's serial number is already appended, so the lists differ in
// length and the return matches the description list.
TEST_F(FtdiListThreaded, FailedCallsEndTheListing) {
    driver.AddDevice("B2");
    QStringList sn, des;

    driver.FailNext(Fn::DeviceCount, kIoError);
    EXPECT_EQ(device->ListFTDI(sn, des), 0);
    EXPECT_TRUE(sn.isEmpty());

    driver.ClearLog();
    driver.FailNext(Fn::SerialNumberByIndex, kOk);
    driver.FailNext(Fn::SerialNumberByIndex, kIoError);
    EXPECT_EQ(device->ListFTDI(sn, des), 1);
    EXPECT_EQ(sn.size(), 1);
    EXPECT_EQ(des.size(), 1);

    driver.FailNext(Fn::DescriptionByIndex, kOk);
    driver.FailNext(Fn::DescriptionByIndex, kIoError);
    EXPECT_EQ(device->ListFTDI(sn, des), 1);
    EXPECT_EQ(sn.size(), 2) << "the serial number of the failed entry is already listed";
    EXPECT_EQ(des.size(), 1);
}

// Matching is exact: prefixes of either serial number fail, and "" fails while every entry reads.
// A failed read skips that entry (QUAN26 here) without ending the search, and Res ends at 0. Such
// an entry compares as an empty serial number, so FindFTDI("") then succeeds. A failed count ends
// the search with false.
TEST_F(FtdiListThreaded, FindMatchesExactlyAndSkipsFailedEntries) {
    driver.AddDevice("B2");
    EXPECT_TRUE(device->FindFTDI("B2"));
    EXPECT_FALSE(device->FindFTDI("B"));
    EXPECT_FALSE(device->FindFTDI("QUAN2"));
    EXPECT_FALSE(device->FindFTDI(""));

    driver.FailNext(Fn::SerialNumberByIndex, kIoError);
    EXPECT_TRUE(device->FindFTDI("B2")) << "a failed entry does not end the search";
    EXPECT_EQ(device->Res, 0u);

    driver.FailNext(Fn::SerialNumberByIndex, kIoError);
    EXPECT_TRUE(device->FindFTDI("")) << "an unreadable entry counts as an empty serial number";

    driver.FailNext(Fn::DeviceCount, kIoError);
    EXPECT_FALSE(device->FindFTDI("B2"));
}

// --- writes -----------------------------------------------------------------------------------

struct WriteCase {
    const char* label;
    std::int32_t count;
    std::vector<FakeFtdiDriver::WriteStep> steps;
    // Runs in the pause between pieces (0-based pause number); may close or replace the device.
    std::function<void(TFT_Device&, int)> inPause;
    bool result;
    // WriteCount after the call: the bytes not yet taken, or the unchanged count when the count
    // itself is refused.
    std::int32_t writeCountAfter;
    // WritenCount after the call. In these rows it is the size of the last piece taken, and 0 when
    // nothing was sent or the device was closed or replaced in a pause.
    std::int32_t writenCountAfter;
    // The number of driver Write calls; Res after the call follows in res.
    std::size_t writeCalls;
    std::uint32_t res;
};

class FtdiWriteThreaded : public DeviceFixture {
protected:
    FtdiWriteThreaded() : DeviceFixture(PausingTiming(pauseHook_, pauses_)) {}

    // The pause function checks that each requested pause is zero, runs the test's hook with the
    // 0-based pause number, then counts the pause. MaxIdleWrites 5 caps the run of consecutive
    // writes that take nothing.
    static TFT_Timing PausingTiming(std::function<void(int)>& hook, int& pauses) {
        TFT_Timing t = QuietTiming();
        t.MaxIdleWrites = 5;
        t.WritePauseFn = [&hook, &pauses](std::chrono::milliseconds ms) {
            EXPECT_EQ(ms, std::chrono::milliseconds(0));
            if (hook) hook(pauses);
            ++pauses;
        };
        return t;
    }

    std::function<void(int)> pauseHook_;
    int pauses_ = 0;
};

TEST_F(FtdiWriteThreaded, WritesInPiecesAndStopsOnEveryFailure) {
    const auto closeIt = [](TFT_Device& d, int) { d.CloseFTDI(); };
    const auto replaceIt = [](TFT_Device& d, int) {
        d.CloseFTDI();
        ASSERT_TRUE(d.OpenFTDI(kSerial));
    };
    // "100 then 200" takes 100, then the remaining 200, ending with WriteCount 0 and WritenCount
    // 200. "error after 40" stops with 300 - 40 = 260 left. Five empty writes end with false and
    // Res kOk, while four followed by progress go on (6 calls). Count 0 succeeds; counts above
    // 2048 or below 0 fail. All three make no call and leave Res at 77.
    const std::vector<WriteCase> cases = {
        {"whole at once", 300, {}, {}, true, 0, 300, 1, kOk},
        {"100 then 200", 300, {{100}}, {}, true, 0, 200, 2, kOk},
        {"three pieces", 7, {{1}, {2}}, {}, true, 0, 4, 3, kOk},
        {"error after 40", 300, {{40, kIoError}}, {}, false, 260, 40, 1, kIoError},
        {"error later", 300, {{100}, {50, kIoError}}, {}, false, 150, 50, 2, kIoError},
        {"nothing taken ever", 300, {{0}, {0}, {0}, {0}, {0}, {0}, {0}}, {}, false, 300, 0, 5, kOk},
        {"stalls then goes on", 10, {{0}, {0}, {0}, {0}, {3}}, {}, true, 0, 7, 6, kOk},
        {"closed mid-write", 300, {{100}}, closeIt, false, 200, 0, 1, kOk},
        {"replaced mid-write", 300, {{100}}, replaceIt, false, 200, 0, 1, kOk},
        {"count zero", 0, {}, {}, true, 0, 0, 0, 77},
        {"count above buffer", 2049, {}, {}, false, 2049, 0, 0, 77},
        {"count negative", -1, {}, {}, false, -1, 0, 0, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row closes and reopens so it writes through a fresh handle. before holds the bytes
        // the fake already recorded for kSerial, since that record keeps growing across rows.
        device->CloseFTDI();
        Open();
        const FtdiHandle handle = driver.OpenHandle(kSerial);
        const auto before = driver.Written(kSerial).size();
        driver.ScriptWrites(c.steps);
        pauses_ = 0;
        pauseHook_ = c.inPause ? [&](int n) { c.inPause(*device, n); } : std::function<void(int)>();
        // The buffer holds 0, 1, 2, ... wrapping at 256, so byte i of what was sent must equal i
        // modulo 256.
        std::iota(device->BuffWrite.begin(), device->BuffWrite.end(), std::uint8_t{0});
        device->WriteCount = c.count;
        device->WritenCount = 99;
        device->Res = 77;

        EXPECT_EQ(device->WriteFTDI(), c.result);
        EXPECT_EQ(device->WriteCount, c.writeCountAfter);
        EXPECT_EQ(device->WritenCount, c.writenCountAfter);
        EXPECT_EQ(device->Res, c.res);

        std::size_t calls = 0;
        for (const auto& call : driver.Log()) {
            if (call.fn != Fn::Write) continue;
            ++calls;
            EXPECT_EQ(call.handle, handle) << "no piece goes to another converter";
        }
        EXPECT_EQ(calls, c.writeCalls);
        // Every byte taken went out once, in order, from the buffer's start.
        const auto written = driver.Written(kSerial);
        // The bytes taken are the whole count on success, otherwise the count minus what is left
        // (300 - 260 = 40). Rows refused for their count send nothing, which the guard on the next
        // line enforces.
        const std::size_t taken =
            static_cast<std::size_t>(std::max(c.count, 0) - (c.result ? 0 : c.writeCountAfter));
        const std::size_t sent = c.count > 0 && c.count <= 2048 ? taken : 0;
        if (!c.inPause || std::string(c.label) != "replaced mid-write") {
            ASSERT_EQ(written.size() - before, sent);
            for (std::size_t i = 0; i < sent; ++i)
                ASSERT_EQ(written[before + i], static_cast<std::uint8_t>(i)) << "byte " << i;
        }
        // Drops the hook, which refers to this row, before the loop moves on.
        pauseHook_ = nullptr;
    }
}

// An unopened write answers false without a call, keeps WriteCount at 10, and leaves WritenCount
// at 0.
TEST_F(FtdiWriteThreaded, NothingOpenAnswersFalseWithoutACall) {
    device->WriteCount = 10;
    EXPECT_FALSE(device->WriteFTDI());
    EXPECT_EQ(device->WriteCount, 10);
    EXPECT_EQ(device->WritenCount, 0);
    EXPECT_TRUE(driver.Log().empty());
}

TEST_F(FtdiWriteThreaded, ReplacedDeviceNeverGetsTheTail) {
    // The hook replaces the converter's handle in the first pause, after 3 of the 7 bytes are
    // taken. The write stops with 4 left instead of sending them through the new handle, and the
    // device stays connected on the reopened handle.
    pauseHook_ = [&](int) {
        device->CloseFTDI();
        ASSERT_TRUE(device->OpenFTDI(kSerial));
    };
    Open();
    driver.ScriptWrites({{3}});
    const std::vector<std::uint8_t> frame = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
    std::copy(frame.begin(), frame.end(), device->BuffWrite.begin());
    device->WriteCount = static_cast<std::int32_t>(frame.size());
    EXPECT_FALSE(device->WriteFTDI());
    EXPECT_EQ(device->WriteCount, 4);
    // The fake keeps one byte record per converter; only the first piece reached it, before the
    // close, and nothing after the reopen.
    EXPECT_EQ(driver.Written(kSerial), std::vector<std::uint8_t>(frame.begin(), frame.begin() + 3));
    EXPECT_TRUE(device->Connected());
}

} // namespace
