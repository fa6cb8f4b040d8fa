// SPDX-License-Identifier: GPL-3.0-or-later
#include "LanSocket.h"
#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>

namespace {

// One target that Connect must refuse; name only labels the generated test case.
struct BadTarget {
    const char* name;
    std::string host;
    int port;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const BadTarget& t, std::ostream* os) { *os << t.name; }

class LanSocketBadTarget : public ::testing::TestWithParam<BadTarget> {};

// Each target must fail before a connection exists, so the socket stays closed; the 500 ms
// time-out bounds the call if a lookup or connect is tried anyway.
TEST_P(LanSocketBadTarget, IsRefusedWithoutConnecting) {
    LanSocket s;
    EXPECT_FALSE(s.Connect(GetParam().host, GetParam().port, 500));
    EXPECT_FALSE(s.IsOpen());
}

// The name generator turns each name field into the test's name, so every name must be a unique
// identifier; the .invalid domain never resolves, so UnknownHost fails in the lookup.
INSTANTIATE_TEST_SUITE_P(Targets, LanSocketBadTarget,
                         ::testing::Values(BadTarget{"EmptyHost", "", 802},
                                           BadTarget{"PortZero", "127.0.0.1", 0},
                                           BadTarget{"PortNegative", "127.0.0.1", -1},
                                           BadTarget{"PortTooLarge", "127.0.0.1", 65536},
                                           BadTarget{"UnknownHost", "no such host.invalid", 802}),
                         [](const auto& info) { return info.param.name; });

TEST(LanSocket, RefusedPortFailsAtOnce) {
    // The listener lives only inside the block, so its port is free afterwards and nothing listens
    // there when Connect runs.
    int port = 0;
    {
        LoopbackListener gone;
        port = gone.Port();
    }
    LanSocket s;
    const auto start = std::chrono::steady_clock::now();
    // A time-out far beyond the bound: only the refusal itself can end the call in time.
    EXPECT_FALSE(s.Connect("127.0.0.1", port, 10000));
    // With a 10000 ms time-out, ending within 3 s proves the kernel's refusal ended the call
    // rather than the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(LanSocket, PortThatWouldWrapOntoAListenerIsRefused) {
    LoopbackListener peer;
    // Both ports wrap onto the listener if cut to 16 bits: for a listener on 40000 they are 105536
    // and -25536, and both truncate to 40000.
    for (int port : {peer.Port() + 65536, peer.Port() - 65536}) {
        SCOPED_TRACE(port);
        LanSocket s;
        EXPECT_FALSE(s.Connect("127.0.0.1", port, 500));
        EXPECT_FALSE(LanSocket::Resolve("127.0.0.1", port).has_value());
    }
    // Accept with a zero wait only checks for a pending connection, so a wrapped connect that got
    // through would show here.
    EXPECT_FALSE(peer.Accept(0)) << "no connection may have reached the listener";
}

TEST(LanSocket, AddressInNumbersAndNameResolveAlike) {
    const auto numeric = LanSocket::Resolve("127.0.0.1", 802);
    const auto named = LanSocket::Resolve("localhost", 802);
    ASSERT_TRUE(numeric && named);
    // The numeric lookup must give the value whose top byte is 127, and the name localhost must
    // resolve to the same address.
    EXPECT_EQ(numeric->Address, 0x7F000001u);
    EXPECT_EQ(numeric->Port, 802);
    EXPECT_EQ(named->Address, numeric->Address);
}

TEST(LanSocket, ExchangesBytesBothWays) {
    LoopbackListener peer;
    LanSocket s;
    ASSERT_TRUE(s.Connect("localhost", peer.Port(), 500));
    ASSERT_TRUE(peer.Accept(1000));
    // The failed second Connect must leave the first connection usable, as the exchange below
    // shows.
    EXPECT_FALSE(s.Connect("127.0.0.1", peer.Port(), 500)) << "an open socket must not reconnect";

    const std::uint8_t frame[] = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
    ASSERT_TRUE(s.Write(frame, sizeof frame, 500));
    EXPECT_EQ(peer.Receive(sizeof frame, 1000), std::vector<std::uint8_t>(frame, frame + sizeof frame));

    std::vector<std::uint8_t> burst(3000);
    // The burst's values wrap modulo 256 in uint8_t, so the final comparison also checks the byte
    // order.
    std::iota(burst.begin(), burst.end(), 0);
    ASSERT_TRUE(peer.Send(burst));
    // Poll moves arriving bytes into the socket's buffer and must stay true while the peer is
    // open; the 2 s deadline bounds the loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.Available() < burst.size() && std::chrono::steady_clock::now() < end) ASSERT_TRUE(s.Poll());

    std::vector<std::uint8_t> got(2048);
    // Read takes at most the count asked for: of 3000 buffered bytes, 2048 are read and 952 remain
    // for the next call.
    EXPECT_EQ(s.Read(got.data(), 2048), 2048u);
    EXPECT_EQ(s.Available(), 952u);
    std::vector<std::uint8_t> rest(2048);
    EXPECT_EQ(s.Read(rest.data(), 2048), 952u);
    got.insert(got.end(), rest.begin(), rest.begin() + 952);
    EXPECT_EQ(got, burst);
}

TEST(LanSocket, PeerCloseIsSeenAndEarlierBytesKept) {
    LoopbackListener peer;
    LanSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 500));
    ASSERT_TRUE(peer.Accept(1000));
    ASSERT_TRUE(peer.Send({0xC0, 0x03}));
    peer.CloseClient();

    // Poll returns false once it sees the peer's close, yet the two bytes sent before the close
    // stay readable.
    bool open = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (open && std::chrono::steady_clock::now() < end) open = s.Poll();
    EXPECT_FALSE(open);
    EXPECT_EQ(s.Available(), 2u);

    // Writing to a closed peer fails instead of raising SIGPIPE and ending the process.
    const std::uint8_t b[64] = {};
    bool wrote = true;
    // A write to a closed peer can still succeed while the kernel has room, so up to 100 writes of
    // 50 ms each are tried until one fails.
    for (int i = 0; i < 100 && wrote; ++i) wrote = s.Write(b, sizeof b, 50);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(s.Close());
    // The first Close reports that it closed the socket; a second call finds nothing open and
    // returns false.
    EXPECT_FALSE(s.Close());
    EXPECT_FALSE(s.Poll());
}

TEST(LanSocket, WriteToPeerThatStopsReadingGivesUpInTime) {
    LoopbackListener peer;
    LanSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 500));
    ASSERT_TRUE(peer.Accept(1000));
    // With the peer's receive buffer shrunk and nothing ever read, the kernel buffers fill after a
    // few blocks.
    peer.ShrinkReceiveBuffer();

    std::vector<std::uint8_t> block(256 * 1024, 0xAA);
    bool wrote = true;
    int writes = 0;
    const auto start = std::chrono::steady_clock::now();
    // At most 200 writes of 256 KiB, each allowed 50 ms, so a write that ignores its time-out
    // breaks the 10 s bound.
    while (wrote && writes < 200) {
        wrote = s.Write(block.data(), block.size(), 50);
        ++writes;
    }
    EXPECT_FALSE(wrote) << "the kernel buffers should have filled";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The simulated detector's server sends from the UI thread: a host that stops reading must not
// hold it up.
TEST(LoopbackListener, SendToAClientThatDoesNotReadGivesUp) {
    LoopbackListener peer;
    LanSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), 500));
    ASSERT_TRUE(peer.Accept(1000));
    // 64 MiB is far more than the kernel buffers hold, so Send must give up within its 50 ms.
    const std::vector<std::uint8_t> flood(64 * 1024 * 1024, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer.Send(flood, 50));
    // With a zero wait, SendSome returns how many bytes it sent at once, which must fall short of
    // the whole flood.
    EXPECT_LT(peer.SendSome(flood.data(), flood.size(), 0), flood.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LanSocket, ClosedSocketRefusesEverything) {
    // A socket that never connected must refuse every operation, and Read must report zero bytes.
    LanSocket s;
    const std::uint8_t b = 0;
    std::uint8_t out = 0;
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.Write(&b, 1, 10));
    EXPECT_FALSE(s.Poll());
    EXPECT_EQ(s.Read(&out, 1), 0u);
}

} // namespace
