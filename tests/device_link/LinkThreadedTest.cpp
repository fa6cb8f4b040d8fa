// SPDX-License-Identifier: GPL-3.0-or-later
// Connect, disconnect and the two transports through the real engine: USB over the fake driver
// with the simulated detector behind it, TCP over loopback to the same detector behind a listener.
// Every test is bounded: a UI timer shuts the engine down, which ends any wait with False.
#include "EngineFakes.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Promptly.h"
#include "SimDetector.h"
#include "SimLanServer.h"
#include "Watchdog.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

using Fn = FakeFtdiDriver::Fn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kSerial = "QUAN26";
/// An answer time-out far beyond any bound below: a call that ends within the bound cannot have
/// waited for it.
constexpr std::uint32_t kLongTOut = 10000;
constexpr auto kWellWithinTOut = 3s;

TIOCmd VersionCmd() {
    return MakeCmd(1, 1);
}

/// Bytes of C's transmit frame: two head bytes, device, size, command, data, checksum, end.
std::size_t FrameBytes(const TIOCmd& C) {
    return 7u + C.Size;
}

void ExpectVersion5801(const TIOCmd& c) {
    EXPECT_TRUE(c.Result);
    EXPECT_EQ(c.Cmd, 1);
    ASSERT_EQ(c.Size, 2);
    EXPECT_EQ(c.Data[0], 0x58);
    EXPECT_EQ(c.Data[1], 0x01);
}

TLinkSetup Look(std::chrono::milliseconds Interval) {
    TLinkSetup s;
    s.Timing.LookInterval = Interval;
    return s;
}

// Shuts the engine down after a while, so a lost answer cannot hang the test.
class Bounded : public ::testing::Test {
protected:
    void Bound(TfrmIO& io, std::chrono::milliseconds After = 20s) {
        bound_.setSingleShot(true);
        QObject::connect(&bound_, &QTimer::timeout, [&io] { io.Shutdown(); });
        bound_.start(After);
    }

private:
    QTimer bound_;
};

// ---------------------------------------------------------------------------------------------
// The USB connect sequence, call by call

struct DriverStep {
    DriverStep(Fn F, std::uint32_t A = 0, std::uint32_t B = 0, std::uint32_t C = 0,
               std::string Text = {})
        : fn(F), a(A), b(B), c(C), text(std::move(Text)) {}
    Fn fn;
    std::uint32_t a, b, c;
    std::string text;
};

struct UsbConnectCase {
    const char* name;
    std::string target;
    bool usb;
    int baud;
    std::optional<Fn> refused; ///< a driver call that fails once
    bool result;
    std::string shownName;
    std::vector<DriverStep> steps;
    bool afterGoodConnect = false; ///< the same engine connected to the detector just before
};

void PrintTo(const UsbConnectCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<DriverStep> kOpen = {{Fn::OpenBySerialNumber, 0, 0, 0, kSerial},
                                       {Fn::SetUSBParameters, 2048, 2048}};

std::vector<DriverStep> Steps(std::vector<DriverStep> Head, std::vector<DriverStep> Tail) {
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
}

const DriverStep kBaud{Fn::SetBaudRate, 19200};
const DriverStep k8N1{Fn::SetDataCharacteristics, 8, 0, 0};
const DriverStep kLatency{Fn::SetLatencyTimer, 2};
const DriverStep kTimeouts{Fn::SetTimeouts, 2, 2};
const DriverStep kClose{Fn::Close};

class UsbConnectThreaded : public ::testing::TestWithParam<UsbConnectCase> {
protected:
    UsbConnectThreaded() {
        driver.AddDevice(kSerial);
        driver.AddDevice(kDefaultTarget);
        // The reader polls what the connect opens; the log holds the connect's calls alone.
        driver.LogReaderCalls(false);
        io.SetView(&view);
    }
    FakeFtdiDriver driver;
    RecordingView view;
    LinkEngine io{driver, Look(60s)};
};

TEST_P(UsbConnectThreaded, MakesTheDriverCallsInOrder) {
    const UsbConnectCase& c = GetParam();
    if (c.afterGoodConnect) {
        ASSERT_TRUE(io.Connect(kSerial, true, 19200, false));
        driver.ClearLog();
    }
    if (c.refused) driver.FailNext(*c.refused, ftdi_status::kIoError);

    EXPECT_EQ(io.Connect(c.target, c.usb, c.baud, false), c.result);
    // The colour the connect itself left, before anything else asks for the link's state.
    ASSERT_FALSE(view.DevNameColors.empty());
    EXPECT_EQ(view.DevNameColors.back(), c.result ? kDevNameOpen : kDevNameClosed);

    std::vector<DriverStep> seen;
    for (const auto& call : driver.Log())
        seen.push_back({call.fn, call.a, call.b, call.c, call.text});
    ASSERT_EQ(seen.size(), c.steps.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].fn, c.steps[i].fn);
        EXPECT_EQ(seen[i].a, c.steps[i].a);
        EXPECT_EQ(seen[i].b, c.steps[i].b);
        EXPECT_EQ(seen[i].c, c.steps[i].c);
        EXPECT_EQ(seen[i].text, c.steps[i].text);
    }
    EXPECT_EQ(io.Connected(), c.result);
    EXPECT_EQ(io.STarget, c.shownName);
    ASSERT_FALSE(view.DevNames.empty());
    EXPECT_EQ(view.DevNames.back(), QString::fromStdString(c.shownName));
    if (!c.result) {
        EXPECT_EQ(driver.OpenHandle(kSerial), 0u) << "a refused setting must leave nothing open";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, UsbConnectThreaded,
    ::testing::Values(
        UsbConnectCase{"Normal", kSerial, true, 19200, {}, true, kSerial,
                       Steps(kOpen, {kBaud, k8N1, kLatency, kTimeouts})},
        UsbConnectCase{"BaudZeroLeavesTheLine", kSerial, true, 0, {}, true, kSerial,
                       Steps(kOpen, {kLatency, kTimeouts})},
        UsbConnectCase{"NegativeBaudLeavesTheLine", kSerial, true, -9600, {}, true, kSerial,
                       Steps(kOpen, {kLatency, kTimeouts})},
        UsbConnectCase{"EmptyTargetMeansDefaultOverUsb",
                       "",
                       false,
                       802,
                       {},
                       true,
                       kDefaultTarget,
                       {{Fn::OpenBySerialNumber, 0, 0, 0, kDefaultTarget},
                        {Fn::SetUSBParameters, 2048, 2048},
                        {Fn::SetBaudRate, 115200},
                        k8N1,
                        kLatency,
                        kTimeouts}},
        UsbConnectCase{"OpenRefused", "NOSUCH", true, 19200, {}, false, "NOSUCH",
                       {{Fn::OpenBySerialNumber, 0, 0, 0, "NOSUCH"}}},
        UsbConnectCase{"BaudRefusedAfterGoodOpen", kSerial, true, 19200, Fn::SetBaudRate, false,
                       kSerial, Steps(kOpen, {kBaud, kClose})},
        UsbConnectCase{"DataBitsRefusedAfterGoodOpen", kSerial, true, 19200,
                       Fn::SetDataCharacteristics, false, kSerial,
                       Steps(kOpen, {kBaud, k8N1, kClose})},
        UsbConnectCase{"LatencyRefusedAfterGoodOpen", kSerial, true, 19200, Fn::SetLatencyTimer,
                       false, kSerial, Steps(kOpen, {kBaud, k8N1, kLatency, kClose})},
        UsbConnectCase{"TimeoutsRefusedAfterGoodOpen", kSerial, true, 19200, Fn::SetTimeouts,
                       false, kSerial, Steps(kOpen, {kBaud, k8N1, kLatency, kTimeouts, kClose})},
        UsbConnectCase{"OpenRefusedAfterGoodConnect", "NOSUCH", true, 19200, {}, false, "NOSUCH",
                       {kClose, {Fn::OpenBySerialNumber, 0, 0, 0, "NOSUCH"}}, true},
        UsbConnectCase{"BaudRefusedAfterGoodConnect", kSerial, true, 19200, Fn::SetBaudRate,
                       false, kSerial, Steps({kClose}, Steps(kOpen, {kBaud, kClose})), true}),
    [](const auto& info) { return info.param.name; });

TEST(UsbDisconnectThreaded, ClosesOnlyWhatIsOpen) {
    FakeFtdiDriver driver;
    driver.AddDevice(kSerial);
    LinkEngine io{driver, Look(60s)};

    EXPECT_TRUE(io.Disconnect()) << "nothing open";
    EXPECT_EQ(driver.CountOf(Fn::Close), 0u);

    ASSERT_TRUE(io.Connect(kSerial, true, 19200, false));
    const FtdiHandle first = driver.OpenHandle(kSerial);
    ASSERT_TRUE(io.Connect(kSerial, true, 19200, false)) << "a connect closes the open converter";
    EXPECT_NE(driver.OpenHandle(kSerial), first);
    EXPECT_EQ(driver.CountOf(Fn::Close), 1u);

    EXPECT_TRUE(io.Disconnect());
    EXPECT_FALSE(io.Connected());
    EXPECT_EQ(driver.OpenHandle(kSerial), 0u);
}

// ---------------------------------------------------------------------------------------------
// USB end to end: engine, reader, fake driver, simulated detector

class UsbLinkThreaded : public Bounded {
protected:
    void Make(std::chrono::milliseconds LookInterval) {
        driver.AddDevice(kSerial);
        driver.AttachDetector(kSerial, &sim);
        io.emplace(driver, Look(LookInterval));
        io->SetView(&view);
        io->Start();
        Bound(*io);
    }
    // Receive-queue polls that the reader made on the converter's current handle.
    std::size_t PollsOnOpenHandle() const {
        const FtdiHandle h = driver.OpenHandle(kSerial);
        std::size_t n = 0;
        for (const auto& c : driver.Log())
            n += c.fn == Fn::GetQueueStatus && c.handle == h && h != 0;
        return n;
    }

    SimDetector sim;
    FakeFtdiDriver driver;
    RecordingView view;
    std::optional<LinkEngine> io;
};

// The reader polls a converter as soon as it is opened: the exchange that follows a connect at once
// is answered within its round trip, however the link was lost before and however soon it comes
// back.
TEST_F(UsbLinkThreaded, FirstExchangeAfterEveryConnectIsAnsweredWithinItsRoundTrip) {
    Make(1000ms); // the reader's look interval, longer than the answer's 500 ms time-out
    const auto firstExchange = [&](const std::string& When) {
        SCOPED_TRACE(When);
        TIOCmd c = VersionCmd();
        const auto start = Clock::now();
        EXPECT_TRUE(io->SendAndWait(c));
        EXPECT_LT(Clock::now() - start, Promptly(250ms));
        ExpectVersion5801(c);
    };
    ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
    firstExchange("first connect");
    for (const auto pause : {0ms, 2ms, 10ms, 40ms}) {
        const std::string after = ", " + std::to_string(pause.count()) + " ms after the loss";
        PumpUntil([] { return false; }, pause);
        ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
        firstExchange("connect over the open link" + after);

        driver.Unplug(kSerial);
        ASSERT_TRUE(PumpUntil([&] { return !io->Connected(); }));
        PumpUntil([] { return false; }, pause);
        driver.Replug(kSerial);
        ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
        firstExchange("connect after an unplug" + after);
    }
    EXPECT_FALSE(view.CalledOffItsThread) << "the queue thread's link tests touch no widget";
}

TEST_F(UsbLinkThreaded, UnplugClosesTheLinkAndReconnectWorks) {
    Make(20ms);
    ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
    ASSERT_TRUE(PumpUntil([&] { return PollsOnOpenHandle() > 0; }));
    TIOCmd c = VersionCmd();
    ASSERT_TRUE(io->SendAndWait(c));

    driver.Unplug(kSerial);
    ASSERT_TRUE(PumpUntil([&] { return !io->Connected(); }));
    const std::size_t writes = driver.CountOf(Fn::Write);
    const auto start = Clock::now();
    TIOCmd lost = VersionCmd();
    lost.TOut = kLongTOut;
    EXPECT_FALSE(io->SendAndWait(lost));
    EXPECT_LT(Clock::now() - start, kWellWithinTOut) << "a closed link must not wait for the time-out";
    EXPECT_EQ(driver.CountOf(Fn::Write), writes);
    PumpUntil([&] { return view.DevNameColors.back() == kDevNameClosed; }, 1s);
    EXPECT_EQ(view.DevNameColors.back(), kDevNameClosed);

    EXPECT_FALSE(io->Connect(kSerial, true, 19200, false)) << "still unplugged";
    driver.Replug(kSerial);
    ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
    ASSERT_TRUE(PumpUntil([&] { return PollsOnOpenHandle() > 0; }));
    TIOCmd again = VersionCmd();
    ASSERT_TRUE(io->SendAndWait(again));
    ExpectVersion5801(again);
    EXPECT_FALSE(view.CalledOffItsThread);
}

TEST_F(UsbLinkThreaded, ZeroBytesPrecedeTheFrameWhenAsked) {
    Make(20ms);
    io->nFirstTxZeros = 3;
    ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
    ASSERT_TRUE(PumpUntil([&] { return PollsOnOpenHandle() > 0; }));
    TIOCmd c = MakeCmd(1, 2);
    ASSERT_TRUE(io->SendAndWait(c));
    EXPECT_EQ(driver.Written(kSerial), (Bytes{0, 0, 0, 0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55}));
}

// The raw-chunk callback runs inside the reader's call into the UI thread: a shutdown from there
// must not join the reader that waits for that call, but stop it once the call has returned.
TEST_F(UsbLinkThreaded, ShutdownFromTheRawChunkCallbackStopsTheReaderAfterIt) {
    Watchdog dog(30s, "shutdown inside the reader's call");
    Make(20ms);
    ASSERT_TRUE(io->Connect(kSerial, true, 19200, false));
    ASSERT_TRUE(PumpUntil([&] { return PollsOnOpenHandle() > 0; }));
    bool shutdownReturned = false;
    io->FRAWData = true;
    io->ProcRAW = [&](TBuff_Read&, std::int32_t) {
        if (shutdownReturned) return;
        io->Shutdown();
        shutdownReturned = true;
    };
    TIOCmd c = VersionCmd();
    EXPECT_FALSE(io->SendAndWait(c)) << "stopped before the answer was taken";
    EXPECT_TRUE(shutdownReturned);
    const std::size_t polls = driver.CountOf(Fn::GetQueueStatus);
    PumpUntil([] { return false; }, 50ms); // fifty of the reader's poll intervals
    EXPECT_EQ(driver.CountOf(Fn::GetQueueStatus), polls) << "the reader still polls";
}

// ---------------------------------------------------------------------------------------------
// TCP over loopback to the simulated detector

class LanLinkThreaded : public Bounded {
protected:
    LanLinkThreaded() {
        io.SetView(&view);
        io.Start();
        Bound(io);
    }
    bool ConnectToServer() {
        return io.Connect("127.0.0.1", false, server.Port(), false) &&
               PumpUntil([&] { return server.Accepted(); });
    }
    // Connects to a peer that takes nothing and fills what the kernel holds for it until not even
    // a frame of FrameBytes goes through, in a state the kernel cannot leave by itself: the send
    // buffer has a fixed size, and every byte sent has been acknowledged while the rest waits for
    // a window the peer never opens again. A buffer that only looks full, with bytes still in
    // flight or room to grow, makes room moments later and a small write then goes through.
    void ConnectToAFullPeer(std::size_t FrameBytes) {
        server.SetReading(false);
        server.Listener().ShrinkReceiveBufferOfNextConnection();
        ASSERT_TRUE(ConnectToServer());
        const int ours = server.Listener().ConnectingEndHere();
        ASSERT_GE(ours, 0);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

        std::lock_guard lock(io.TurnLock);
        const Bytes block(64 * 1024, 0xAA);
        const auto end = Clock::now() + 10s;
        for (;;) {
            while (io.idC.Write(block.data(), block.size(), 0)) {
                ASSERT_LT(Clock::now(), end) << "the peer takes everything";
            }
            for (;;) {
                int queued = 0, unsent = 0;
                ASSERT_EQ(::ioctl(ours, SIOCOUTQ, &queued), 0);
                ASSERT_EQ(::ioctl(ours, SIOCOUTQNSD, &unsent), 0);
                if (queued == unsent) break;
                ASSERT_LT(Clock::now(), end) << "the bytes in flight were never acknowledged";
                std::this_thread::yield();
            }
            const ssize_t sent =
                ::send(ours, block.data(), FrameBytes, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            ASSERT_GT(sent, 0) << "the connection failed while it was filled";
        }
    }

    SimDetector sim;
    SimLanServer server{sim};
    RecordingView view;
    LinkEngine io;
};

// Waits until the socket has taken in N bytes and, when Closed, the peer's close.
void AwaitBuffered(LinkEngine& io, std::size_t N, bool Closed) {
    const auto end = Clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard lock(io.TurnLock);
            const bool open = io.idC.Poll();
            if (io.idC.Available() == N && open != Closed) return;
        }
        ASSERT_LT(Clock::now(), end) << "the bytes did not arrive";
        std::this_thread::yield();
    }
}

TEST_F(LanLinkThreaded, ExchangeIsAnsweredAndDisconnectCloses) {
    ASSERT_TRUE(ConnectToServer());
    EXPECT_TRUE(io.Connected());
    EXPECT_TRUE(io.ReadTimerOn());
    EXPECT_EQ(view.DevNames.back(), QStringLiteral("127.0.0.1"));

    TIOCmd c = VersionCmd();
    ASSERT_TRUE(io.SendAndWait(c));
    ExpectVersion5801(c);
    ASSERT_EQ(sim.ReceivedCommands().size(), 1u);

    EXPECT_TRUE(io.Disconnect());
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.ReadTimerOn());
    EXPECT_EQ(view.DevNameColors.back(), kDevNameClosed);
    EXPECT_FALSE(view.CalledOffItsThread);
}

TEST_F(LanLinkThreaded, RefusedConnectLeavesReadingOff) {
    int port = 0;
    {
        LoopbackListener gone;
        port = gone.Port();
    }
    EXPECT_FALSE(io.Connect("127.0.0.1", false, port, false));
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.ReadTimerOn());
    EXPECT_EQ(view.DevNameColors.back(), kDevNameClosed);
    TIOCmd c = VersionCmd();
    EXPECT_FALSE(io.SendAndWait(c));
}

TEST_F(LanLinkThreaded, PortOutsideItsRangeIsRefused) {
    // The last two would wrap onto the listening port if they were cut to 16 bits.
    for (int port : {0, -1, 65536, 70000, server.Port() + 65536, server.Port() - 65536}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(io.Connect("127.0.0.1", false, port, false));
        EXPECT_FALSE(io.ReadTimerOn());
    }
    server.Pump(); // a connection made would be waiting to be accepted by now
    EXPECT_FALSE(server.Accepted());
}

TEST_F(LanLinkThreaded, DeviceNameShowsEachConnectsOutcome) {
    int gonePort = 0;
    {
        LoopbackListener gone;
        gonePort = gone.Port();
    }
    // Each colour is read before anything else asks for the link's state.
    ASSERT_TRUE(io.Connect("127.0.0.1", false, server.Port(), false));
    EXPECT_EQ(view.DevNameColors.back(), kDevNameOpen);
    EXPECT_FALSE(io.Connect("127.0.0.1", false, gonePort, false));
    EXPECT_EQ(view.DevNameColors.back(), kDevNameClosed) << "the link just closed is not shown";
}

TEST_F(LanLinkThreaded, AnswerSentJustBeforeThePeerClosesIsTaken) {
    ASSERT_TRUE(ConnectToServer());
    server.CloseAfterNextAnswer();
    TIOCmd c = VersionCmd();
    c.TOut = kLongTOut;
    const auto start = Clock::now();
    ASSERT_TRUE(io.SendAndWait(c));
    EXPECT_LT(Clock::now() - start, kWellWithinTOut);
    ExpectVersion5801(c);
    ASSERT_TRUE(PumpUntil([&] { return !io.Connected(); }));
    EXPECT_FALSE(io.ReadTimerOn());
}

TEST_F(LanLinkThreaded, BurstIsReadAtMost2048BytesPerTick) {
    std::vector<std::int32_t> chunks;
    io.FRAWData = true;
    io.ProcRAW = [&](TBuff_Read&, std::int32_t n) { chunks.push_back(n); };
    ASSERT_TRUE(ConnectToServer());

    // From here no event is served, so only the ticks below read.
    ASSERT_TRUE(server.Send(Bytes(3000, 0)));
    AwaitBuffered(io, 3000, false);
    io.tmrReadLanTimer();
    EXPECT_EQ(chunks, (std::vector<std::int32_t>{2048}));
    io.tmrReadLanTimer();
    EXPECT_EQ(chunks, (std::vector<std::int32_t>{2048, 952}));
    io.tmrReadLanTimer();
    EXPECT_EQ(chunks.size(), 2u) << "nothing waiting, nothing handed on";
    EXPECT_TRUE(io.ReadTimerOn()) << "an empty tick keeps reading";
}

TEST_F(LanLinkThreaded, PeerClosingEndsTheLink) {
    ASSERT_TRUE(ConnectToServer());
    server.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return !io.Connected(); }));
    EXPECT_FALSE(io.ReadTimerOn());
    const auto start = Clock::now();
    TIOCmd c = VersionCmd();
    c.TOut = kLongTOut;
    EXPECT_FALSE(io.SendAndWait(c));
    EXPECT_LT(Clock::now() - start, kWellWithinTOut);
}

TEST_F(LanLinkThreaded, BurstBeforeThePeerClosesIsHandedOverBeforeTheLinkCloses) {
    std::vector<std::int32_t> chunks;
    io.FRAWData = true;
    io.ProcRAW = [&](TBuff_Read&, std::int32_t n) { chunks.push_back(n); };
    ASSERT_TRUE(ConnectToServer());

    // From here no event is served, so only the tick below reads.
    ASSERT_TRUE(server.Send(Bytes(3000, 0)));
    server.CloseClient();
    AwaitBuffered(io, 3000, true);
    io.tmrReadLanTimer();
    EXPECT_EQ(chunks, (std::vector<std::int32_t>{2048, 952}));
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.ReadTimerOn());
}

// Whatever a receive handler throws ends at the read tick, which closes the link; nothing may
// cross the event loop.
struct ThrowCase {
    const char* name;
    std::function<void()> raise;
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.name;
}

class LanReadFailureThreaded : public LanLinkThreaded,
                               public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(LanReadFailureThreaded, ClosesTheLinkAndStopsReading) {
    io.FRAWData = true;
    io.ProcRAW = [&](TBuff_Read&, std::int32_t) { GetParam().raise(); };
    ASSERT_TRUE(ConnectToServer());
    ASSERT_TRUE(server.Send(RxFrame(1, 1, {0x58, 0x01})));
    AwaitBuffered(io, 9, false);
    EXPECT_NO_THROW(io.tmrReadLanTimer());
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.ReadTimerOn());
}

INSTANTIATE_TEST_SUITE_P(
    Raised, LanReadFailureThreaded,
    ::testing::Values(ThrowCase{"StdException", [] { throw std::runtime_error("handler"); }},
                      ThrowCase{"AnythingElse", [] { throw 42; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(LanLinkThreaded, PeerThatStopsReadingMakesTheWriteGiveUp) {
    server.SetReading(false);
    ASSERT_TRUE(ConnectToServer());
    server.Listener().ShrinkReceiveBuffer();
    TIOCmd big = MakeCmd(1, 5, Bytes(255, 0xA5), false);

    bool gaveUp = false;
    Clock::duration lastWrite{};
    for (int i = 0; i < 200000 && !gaveUp; ++i) {
        const auto start = Clock::now();
        gaveUp = !io.SendFrame(big);
        lastWrite = Clock::now() - start;
    }
    ASSERT_TRUE(gaveUp) << "the kernel buffers should have filled";
    EXPECT_LT(lastWrite, 2s);
    EXPECT_FALSE(io.LanConnected.load());
    EXPECT_FALSE(io.Connected());
    EXPECT_FALSE(io.ReadTimerOn());
}

// A write that the peer does not take fails in the queue thread after one write time-out; the UI
// thread, whose read ticks wait for that write, is held up no longer than that.
TEST_F(LanLinkThreaded, WriteThatFailsInTheQueueThreadClosesTheLinkInTime) {
    ASSERT_NO_FATAL_FAILURE(ConnectToAFullPeer(FrameBytes(VersionCmd())));
    ASSERT_TRUE(io.ReadTimerOn());

    Clock::duration longestGap{};
    auto last = Clock::now();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    });
    ticker.start(1);
    TIOCmd c = VersionCmd();
    c.TOut = kLongTOut;
    const auto start = Clock::now();
    EXPECT_FALSE(io.SendAndWait(c));
    EXPECT_LT(Clock::now() - start, kWellWithinTOut);
    ticker.stop();
    EXPECT_LT(longestGap, std::chrono::milliseconds(kLanWriteTimeOutMs) + 1s);

    EXPECT_FALSE(io.LanConnected.load());
    EXPECT_TRUE(PumpUntil([&] { return !io.ReadTimerOn(); }, 2s));
    EXPECT_FALSE(view.CalledOffItsThread);
}

// Only the UI thread may stop its timer: the switch-off that the queue thread hands over must land
// also when no read tick happens to stop reading meanwhile.
TEST_F(LanLinkThreaded, SwitchOffHandedOverByTheQueueThreadLands) {
    ASSERT_NO_FATAL_FAILURE(ConnectToAFullPeer(FrameBytes(VersionCmd())));
    TIOCmd c = VersionCmd();
    ASSERT_TRUE(io.SendTurn(c, nullptr, false));
    // No event is served here, so no read tick runs while the queue thread's write fails.
    const auto end = Clock::now() + 5s;
    while (io.LanConnected.load()) {
        ASSERT_LT(Clock::now(), end) << "the write did not give up";
        std::this_thread::yield();
    }
    EXPECT_TRUE(io.ReadTimerOn()) << "not yet: it is handed over";
    EXPECT_TRUE(PumpUntil([&] { return !io.ReadTimerOn(); }, 2s));
    EXPECT_FALSE(view.CalledOffItsThread);
}

// A switch-off handed over by a thread that closed an earlier connection must not stop the
// reading of the connection made since.
TEST_F(LanLinkThreaded, StaleSwitchOffDoesNotStopANewConnection) {
    ASSERT_TRUE(ConnectToServer());
    std::thread closer([&] { io.LanDisconnect(); });
    closer.join();
    EXPECT_FALSE(io.Connected());

    ASSERT_TRUE(io.Connect("127.0.0.1", false, server.Port(), false));
    TIOCmd c = VersionCmd();
    ASSERT_TRUE(io.SendAndWait(c)) << "the reconnected link must still be read";
    ExpectVersion5801(c);
    EXPECT_TRUE(io.ReadTimerOn());
}

TEST(LanLookupThreaded, HostNameIsLookedUpWithoutHoldingTheQueueLock) {
    SimDetector sim;
    SimLanServer server{sim};
    FakeFtdiDriver driver;
    std::optional<LinkEngine> io;
    int lookups = 0;
    bool lockFree = false;
    TLinkSetup setup;
    setup.Resolve = [&](const std::string& Host, int Port) {
        ++lookups;
        // Another thread: the UI thread would take its own re-entrant lock anyway.
        std::thread queue([&] {
            if (!io->TurnLock.try_lock()) return;
            lockFree = true;
            io->TurnLock.unlock();
        });
        queue.join();
        return LanSocket::Resolve(Host, Port);
    };
    io.emplace(driver, setup);
    ASSERT_TRUE(io->Connect("localhost", false, server.Port(), false));
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(lockFree) << "the queue thread would wait out a slow lookup";
}

TEST_F(LanLinkThreaded, ConnectedOffTheUiThreadTouchesNoWidget) {
    ASSERT_TRUE(ConnectToServer());
    view.DevNameColors.clear();
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            io.Connected();
    });
    other.join();
    EXPECT_TRUE(view.DevNameColors.empty()) << "nothing may happen before the UI thread runs it";
    ASSERT_TRUE(PumpUntil([&] { return !view.DevNameColors.empty(); }));
    EXPECT_FALSE(view.CalledOffItsThread);
    EXPECT_EQ(view.DevNameColors.back(), kDevNameOpen);
}

} // namespace
