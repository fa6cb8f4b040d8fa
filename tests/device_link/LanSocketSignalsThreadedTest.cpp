// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP transport in a process whose signals do not restart system calls: every wait of the
// socket is cut short again and again, and each call must still finish its work, or give up at
// its own deadline, never earlier and never later.
#include "LanSocket.h"
#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> gSignals{0};

extern "C" void CountSignal(int) {
    gSignals.fetch_add(1, std::memory_order_relaxed);
}

/// @brief Interrupts the thread that makes it, about every 100 µs, until it goes out of scope.
///
/// The handler is installed without SA_RESTART, so a signal that lands in a wait makes the call
/// fail with EINTR. It stays installed after the storm: a signal still on its way must not end
/// the process.
class SignalStorm {
public:
    SignalStorm() : target_(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, nullptr);
        thread_ = std::thread([this] {
            const auto bound = Clock::now() + 30s;
            while (!stop_.load() && Clock::now() < bound) {
                pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(100us);
            }
        });
    }
    ~SignalStorm() {
        stop_ = true;
        thread_.join();
    }

private:
    pthread_t target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

TEST(LanSocketSignalsThreaded, EveryCallRidesOutInterruptedWaits) {
    LoopbackListener peer;
    LanSocket s;
    SignalStorm storm;

    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 2000));
    ASSERT_TRUE(peer.Accept(2000));

    // A write larger than the kernel's buffers to a peer that starts reading late: the writer
    // waits for room, and the signals land in that wait.
    const std::vector<std::uint8_t> out = Pattern(16 * 1024 * 1024);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms); // the slow peer
        received = peer.Receive(out.size(), 3000);
    });
    const int before = gSignals.load();
    const bool wrote = s.Write(out.data(), out.size(), 10000);
    reader.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(received.size(), out.size());
    EXPECT_TRUE(received == out) << "bytes lost or doubled across interrupted sends";
    EXPECT_GT(gSignals.load() - before, 20) << "the storm did not reach the writer's wait";

    // Bytes back: every poll under the storm keeps the link open and loses nothing.
    const std::vector<std::uint8_t> back = Pattern(48 * 1024);
    std::thread sender([&] { EXPECT_TRUE(peer.Send(back, 3000)); });
    const auto end = Clock::now() + 3s;
    bool open = true;
    while (open && s.Available() < back.size() && Clock::now() < end)
        open = s.Poll();
    sender.join();
    EXPECT_TRUE(open);
    std::vector<std::uint8_t> got(back.size());
    EXPECT_EQ(s.Read(got.data(), got.size()), back.size());
    EXPECT_EQ(got, back);

    // A peer that stops reading: the write gives up at its deadline, which the interruptions
    // neither shorten nor stretch.
    peer.ShrinkReceiveBuffer();
    const std::vector<std::uint8_t> flood(64 * 1024 * 1024, 0x55);
    const auto start = Clock::now();
    EXPECT_FALSE(s.Write(flood.data(), flood.size(), 300));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(s.Close());
}

} // namespace
