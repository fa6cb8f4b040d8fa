// SPDX-License-Identifier: GPL-3.0-or-later
// The reader thread against the fake driver: the UI thread is this test's thread, served by
// pumping events with a bounded deadline.
#include "FTDI_IO.h"

#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Promptly.h"
#include "SimDetector.h"
#include "UiSynchronizer.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using Fn = FakeFtdiDriver::Fn;
using namespace ftdi_status;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kSerial = "QUAN26";

// Waits without serving the UI thread.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = Clock::now() + bound;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TFT_Timing FastTiming(std::chrono::milliseconds look = std::chrono::milliseconds(5)) {
    TFT_Timing t;
    t.LookInterval = look;
    t.WritePause = std::chrono::milliseconds(0);
    return t;
}

// A wait for bytes that only an event can end within a test's time.
TFT_Timing LongWait() {
    TFT_Timing t = FastTiming();
    t.RxWaitBound = std::chrono::seconds(20);
    return t;
}

// Calls that the reader makes on its own: waits for bytes and receive-queue polls.
std::size_t ReaderCalls(const FakeFtdiDriver& d) {
    return d.CountOf(Fn::WaitRx) + d.CountOf(Fn::GetQueueStatus);
}

std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

// Records every chunk the reader delivers; only the UI thread touches it.
struct Chunks {
    std::vector<std::vector<std::uint8_t>> chunks;
    bool allInUiThread = true;
    TProcNewData Proc() {
        return [this](TBuff_Read& buff, std::int32_t& size) {
            allInUiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            chunks.emplace_back(buff.begin(), buff.begin() + size);
            size = 0; // the callee's changes have no effect on the reader
        };
    }
    std::vector<std::uint8_t> Joined() const {
        std::vector<std::uint8_t> all;
        for (const auto& c : chunks)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

class ReaderFixture : public ::testing::Test {
protected:
    void Make(TFT_Timing timing = FastTiming()) {
        driver.AddDevice(kSerial);
        device = std::make_unique<TFT_Device>(driver, sync, got.Proc(), std::move(timing));
    }
    void TearDown() override {
        if (device) device->Shutdown();
    }

    FakeFtdiDriver driver;
    UiSynchronizer sync;
    Chunks got;
    std::unique_ptr<TFT_Device> device;
};

using FtdiReaderThreaded = ReaderFixture;

TEST_F(FtdiReaderThreaded, MakesNoCallBeforeTheFirstOpen) {
    Make();
    PumpUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_TRUE(driver.Log().empty());
}

// Far beyond the bounds below: a reader that waits a look interval before it polls a converter
// it has found cannot deliver within them.
const auto kLongLook = std::chrono::seconds(10);
const auto kPromptly = Promptly(std::chrono::milliseconds(400));

TEST_F(FtdiReaderThreaded, FirstOpenIsPolledAtOnceAndDeliversInChunksInOrder) {
    Make(FastTiming(kLongLook));
    const auto data = Counting(3000, 7);
    driver.InjectRx(kSerial, data);
    const auto opened = Clock::now();
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    ASSERT_TRUE(PumpUntil([&] { return got.Joined().size() >= 3000; }, std::chrono::seconds(3)));
    const auto firstPoll = Clock::now() - opened;

    EXPECT_LT(firstPoll, kPromptly);
    ASSERT_EQ(got.chunks.size(), 2u);
    EXPECT_EQ(got.chunks[0].size(), 2048u);
    EXPECT_EQ(got.chunks[1].size(), 952u);
    EXPECT_EQ(got.Joined(), data);
    EXPECT_TRUE(got.allInUiThread);
    for (const auto& call : driver.Log())
        if (call.fn == Fn::Read) {
            EXPECT_LE(call.a, 2048u);
        }
}

struct DriverErrorCase {
    const char* label;
    Fn failing;
    std::function<void(FakeFtdiDriver&)> trigger;
};

TEST_F(FtdiReaderThreaded, DriverErrorClosesOnceAndALaterOpenIsPolledAgain) {
    const std::vector<DriverErrorCase> cases = {
        {"poll error", Fn::GetQueueStatus,
         [](FakeFtdiDriver& d) { d.FailNext(Fn::GetQueueStatus, kIoError); }},
        {"read error", Fn::Read,
         [](FakeFtdiDriver& d) {
             d.FailNext(Fn::Read, kIoError);
             d.InjectRx(kSerial, {1, 2, 3});
         }},
        {"unplug", Fn::GetQueueStatus,
         [](FakeFtdiDriver& d) {
             d.Unplug(kSerial);
             d.Replug(kSerial);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFtdiDriver fake;
        fake.AddDevice(kSerial);
        Chunks chunks;
        UiSynchronizer ui;
        TFT_Device dev(fake, ui, chunks.Proc(), FastTiming());
        ASSERT_TRUE(dev.OpenFTDI(kSerial));
        const FtdiHandle first = fake.OpenHandle(kSerial);
        ASSERT_TRUE(PumpUntil([&] { return fake.CountOf(Fn::GetQueueStatus) > 0; }));
        c.trigger(fake);
        ASSERT_TRUE(PumpUntil([&] { return !dev.Connected(); }));
        EXPECT_TRUE(chunks.chunks.empty()) << "a failed read delivers nothing";

        // The reader keeps looking; a converter opened later is polled and read.
        ASSERT_TRUE(dev.OpenFTDI(kSerial));
        fake.InjectRx(kSerial, {9, 8});
        ASSERT_TRUE(PumpUntil([&] { return !chunks.chunks.empty(); }));
        EXPECT_EQ(chunks.Joined(), (std::vector<std::uint8_t>{9, 8}));
        dev.Shutdown();

        std::size_t closes = 0;
        for (const auto& call : fake.Log()) {
            if (call.fn == Fn::Close && call.handle == first) ++closes;
            if (call.handle == first && call.fn != Fn::Close) {
                EXPECT_NE(call.status, kInvalidHandle) << "closed handle used";
            }
        }
        EXPECT_EQ(closes, 1u);
    }
}

// Wherever the reader is when the converter goes (waiting for bytes, looking after a driver error,
// paused by a close) and however soon it is opened again, the new converter is polled at once. The
// look interval is short enough for the first open to be polled within the tests' bounds even by a
// reader that waits for it, yet longer than a prompt poll.
TEST_F(FtdiReaderThreaded, ReopenedConverterIsPolledAtOnceWhateverTheReaderWasDoing) {
    const auto look = std::chrono::milliseconds(1000);
    struct LossCase {
        const char* label;
        std::function<void(FakeFtdiDriver&, TFT_Device&)> lose;
    };
    const std::vector<LossCase> cases = {
        {"close", [](FakeFtdiDriver&, TFT_Device& d) { d.CloseFTDI(); }},
        {"poll error",
         [](FakeFtdiDriver& f, TFT_Device&) { f.FailNext(Fn::GetQueueStatus, kIoError); }},
        {"unplug",
         [](FakeFtdiDriver& f, TFT_Device&) {
             f.Unplug(kSerial);
             f.Replug(kSerial);
         }},
    };
    const std::vector<std::chrono::milliseconds> pauses = {
        std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(3),
        std::chrono::milliseconds(10), std::chrono::milliseconds(40)};
    for (const auto& c : cases) {
        for (const auto pause : pauses) {
            SCOPED_TRACE(testing::Message() << c.label << ", reopened after " << pause.count()
                                            << " ms");
            FakeFtdiDriver fake;
            fake.AddDevice(kSerial);
            Chunks chunks;
            UiSynchronizer ui;
            TFT_Device dev(fake, ui, chunks.Proc(), FastTiming(look));
            ASSERT_TRUE(dev.OpenFTDI(kSerial));
            ASSERT_TRUE(PumpUntil([&] { return fake.RxWaiters() == 1; }));
            c.lose(fake, dev);
            ASSERT_TRUE(PumpUntil([&] { return !dev.Connected(); }));
            PumpUntil([] { return false; }, pause);

            fake.InjectRx(kSerial, {9, 8});
            const auto opened = Clock::now();
            ASSERT_TRUE(dev.OpenFTDI(kSerial));
            ASSERT_TRUE(PumpUntil([&] { return !chunks.chunks.empty(); }, std::chrono::seconds(3)));
            EXPECT_LT(Clock::now() - opened, kPromptly);
            EXPECT_EQ(chunks.Joined(), (std::vector<std::uint8_t>{9, 8}));
            dev.Shutdown();
        }
    }
}

TEST_F(FtdiReaderThreaded, CloseWhileAReadIsPendingReturnsAtOnceAndTheReadDoesNothing) {
    Make();
    driver.AddDevice("SECOND");
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    const FtdiHandle first = driver.OpenHandle(kSerial);
    driver.InjectRx(kSerial, {1, 2, 3});
    // The reader has seen the bytes and now waits for the UI thread, which is not serving it.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& call : driver.Log())
            if (call.fn == Fn::GetQueueStatus && call.a > 0) return true;
        return false;
    }));
    const auto before = Clock::now();
    EXPECT_TRUE(device->CloseFTDI());
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));

    // A new converter is opened before the UI thread serves the stale step.
    ASSERT_TRUE(device->OpenFTDI("SECOND"));
    const FtdiHandle second = driver.OpenHandle("SECOND");
    driver.InjectRx("SECOND", {4, 5});
    ASSERT_TRUE(PumpUntil([&] { return !got.chunks.empty(); }));
    EXPECT_EQ(got.Joined(), (std::vector<std::uint8_t>{4, 5}));
    for (const auto& call : driver.Log()) {
        if (call.fn == Fn::Read) {
            EXPECT_EQ(call.handle, second);
        }
        if (call.fn == Fn::GetQueueStatus && call.handle == first) {
            EXPECT_EQ(call.status, kOk) << "the closed handle was polled";
        }
    }
}

TEST_F(FtdiReaderThreaded, IdleReaderWakesOnlyForTheWaitBoundAndBytesWakeItAtOnce) {
    Make(); // the default bound on a wait for bytes
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    ASSERT_TRUE(PumpUntil([&] { return driver.CountOf(Fn::GetQueueStatus) > 0; }));
    const std::size_t before = ReaderCalls(driver);
    PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
    // A reader that polls every millisecond makes about a thousand calls here.
    EXPECT_LE(ReaderCalls(driver) - before, 6u) << "wake-ups in one idle second";
    EXPECT_TRUE(got.chunks.empty());

    // Bytes end the wait, not its bound.
    const auto injected = Clock::now();
    driver.InjectRx(kSerial, {5, 6, 7});
    ASSERT_TRUE(PumpUntil([&] { return !got.chunks.empty(); }));
    EXPECT_LT(Clock::now() - injected, std::chrono::milliseconds(250));
    EXPECT_EQ(got.Joined(), (std::vector<std::uint8_t>{5, 6, 7}));
}

TEST_F(FtdiReaderThreaded, CloseAndShutdownReleaseAWaitingReaderAtOnce) {
    Make(LongWait());
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    const FtdiHandle first = driver.OpenHandle(kSerial);
    ASSERT_TRUE(PumpUntil([&] { return driver.RxWaiters() == 1; }));
    auto before = Clock::now();
    EXPECT_TRUE(device->CloseFTDI());
    EXPECT_TRUE(WaitUntil([&] { return driver.RxWaiters() == 0; }, std::chrono::seconds(2)))
        << "a close leaves the reader waiting out its bound";
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));

    // Opened again, the reader waits on the new handle; a shutdown ends that wait too.
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    ASSERT_TRUE(PumpUntil([&] { return driver.RxWaiters() == 1; }));
    before = Clock::now();
    device->Shutdown();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(driver.RxWaiters(), 0);
    const auto log = driver.Log();
    const auto closed = std::find_if(log.begin(), log.end(), [&](const auto& call) {
        return call.fn == Fn::Close && call.handle == first;
    });
    ASSERT_NE(closed, log.end());
    for (auto call = closed; call != log.end(); ++call)
        if (call->fn == Fn::GetQueueStatus) {
            EXPECT_NE(call->handle, first) << "the closed handle was polled";
        }
}

TEST(FtdiReaderPauseThreaded, PauseReleasesAWaitingReaderAndStopsItsCalls) {
    FakeFtdiDriver driver;
    driver.AddDevice(kSerial);
    UiSynchronizer sync;
    std::mutex callLock;
    std::atomic<FtdiHandle> handle{0};
    FtdiHandle opened = 0;
    ASSERT_EQ(driver.OpenBySerialNumber(kSerial, opened), kOk);
    handle = opened;
    TFTDI_Thread reader(
        handle, [](TBuff_Read&, std::int32_t&) {}, driver, callLock, sync, LongWait());
    reader.Resume();
    ASSERT_TRUE(WaitUntil([&] { return driver.RxWaiters() == 1; }));

    const auto before = Clock::now();
    reader.Suspend();
    ASSERT_TRUE(WaitUntil([&] { return driver.RxWaiters() == 0; }, std::chrono::seconds(2)))
        << "a pause leaves the reader waiting out its bound";
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    const std::size_t paused = ReaderCalls(driver);
    driver.InjectRx(kSerial, {1});
    EXPECT_FALSE(
        WaitUntil([&] { return ReaderCalls(driver) > paused; }, std::chrono::milliseconds(50)))
        << "a paused reader makes no driver call";

    // Let run again, it finds the bytes.
    reader.Resume();
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& call : driver.Log())
            if (call.fn == Fn::GetQueueStatus && call.a > 0) return true;
        return false;
    }));
    reader.Terminate();
    driver.Close(opened);
}

TEST_F(FtdiReaderThreaded, ReadCountIsClampedToWhatWasAskedFor) {
    Make();
    driver.SetReadOverclaim(5000);
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    driver.InjectRx(kSerial, {1, 2, 3, 4});
    ASSERT_TRUE(PumpUntil([&] { return !got.chunks.empty(); }));
    EXPECT_EQ(got.chunks[0], (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(FtdiReaderThreaded, ShutdownWhileTheReaderWaitsForTheUiThreadReturns) {
    Make();
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    driver.InjectRx(kSerial, {1});
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& call : driver.Log())
            if (call.fn == Fn::GetQueueStatus && call.a > 0) return true;
        return false;
    }));
    const auto before = Clock::now();
    device->Shutdown();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(got.chunks.empty()) << "no read step runs after shutdown";
    EXPECT_EQ(driver.CountOf(Fn::Read), 0u);
}

TEST_F(FtdiReaderThreaded, DetectorBehindTheConverterAnswersAFrame) {
    Make();
    SimDetector sim;
    sim.SetBattery(0xA0, 1);
    sim.SetFlag(SimDetector::kFlagPowered, true);
    driver.AttachDetector(kSerial, &sim);
    ASSERT_TRUE(device->OpenFTDI(kSerial));
    const std::vector<std::uint8_t> poll = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
    std::copy(poll.begin(), poll.end(), device->BuffWrite.begin());
    device->WriteCount = static_cast<std::int32_t>(poll.size());
    ASSERT_TRUE(device->WriteFTDI());
    ASSERT_TRUE(PumpUntil([&] { return got.Joined().size() >= 10; }));
    EXPECT_EQ(got.Joined(), (std::vector<std::uint8_t>{0xC0, 0x03, 0x01, 0x03, 0x02, 0xA0, 0x01,
                                                       0x80, 0x21, 0x55}));
    // The reader polls the driver, which reads the simulator: stop it before the simulator dies.
    device->Shutdown();
}

// Reader, writes from another thread, open/close and unplugs in the UI thread, and an engine-like
// exclusion taken first by the writer and by the data callback.
TEST(FtdiStressThreaded, NoClosedHandleNoOverlapNoDeadlockBytesInOrder) {
    FakeFtdiDriver driver;
    driver.AddDevice(kSerial);
    UiSynchronizer sync;
    std::recursive_mutex turnLock;
    int session = 0;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> delivered;
    TFT_Device device(
        driver, sync,
        [&](TBuff_Read& buff, std::int32_t& size) {
            std::lock_guard lock(turnLock);
            delivered.emplace_back(session,
                                   std::vector<std::uint8_t>(buff.begin(), buff.begin() + size));
        },
        FastTiming(std::chrono::milliseconds(1)));

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        std::uint8_t next = 0;
        while (!stop) {
            {
                std::lock_guard lock(turnLock);
                if (device.Connected()) {
                    const int n = 1 + next % 40;
                    for (int i = 0; i < n; ++i)
                        device.BuffWrite[i] = static_cast<std::uint8_t>(next + i);
                    device.WriteCount = n;
                    device.WriteFTDI();
                    next = static_cast<std::uint8_t>(next + n);
                    ++writes;
                }
            }
            std::this_thread::yield();
        }
    });

    // Every injection is a run 0, 1, 2, ...; a close or an unplug may cut one short.
    std::mt19937 random(58);
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < end) {
        if (!device.Connected()) {
            std::lock_guard lock(turnLock);
            if (device.OpenFTDI(kSerial)) ++session;
        }
        const auto step = random() % 100;
        if (step < 3) {
            std::lock_guard lock(turnLock);
            device.CloseFTDI();
        } else if (step < 5) {
            driver.Unplug(kSerial);
            driver.Replug(kSerial);
        } else if (step < 60) {
            driver.InjectRx(kSerial, Counting(1 + random() % 200));
        }
        PumpUntil([] { return false; }, std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();
    device.Shutdown();
    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(session, 1) << "the converter was reopened";

    // Within one session each byte follows the one before or starts a new run.
    int lastSession = -1;
    int expected = -1;
    std::size_t total = 0;
    for (const auto& [s, bytes] : delivered) {
        if (s != lastSession) expected = -1;
        lastSession = s;
        for (std::uint8_t b : bytes) {
            if (b == 0) expected = 0;
            if (expected >= 0) {
                ASSERT_EQ(b, static_cast<std::uint8_t>(expected)) << "session " << s;
            }
            expected = (b + 1) & 0xFF;
        }
        total += bytes.size();
    }
    EXPECT_GT(total, 0u);
}

} // namespace
