// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = SimDetector::Bytes;
using Fault = SimDetector::Fault;

class FakeClock : public IMsClock {
public:
    // Time moves only when a test changes now. It starts at 1000.
    std::uint64_t NowMs() const override { return now; }
    std::uint64_t now = 1000;
};

// A host frame F0 0F ... 55, built independently of the detector's code.
Bytes HostFrame(std::uint8_t cmd, const Bytes& data = {}, std::uint8_t nDev = 1) {
    // Frame layout: F0 0F, device, data length, command, data, an XOR checksum of device, length,
    // command and data, then 55. HostFrame(2) gives F0 0F 01 00 02 03 55, since 1 ^ 0 ^ 2 = 3.
    Bytes f{0xF0, 0x0F, nDev, static_cast<std::uint8_t>(data.size()), cmd};
    std::uint8_t cs = nDev ^ static_cast<std::uint8_t>(data.size()) ^ cmd;
    for (auto b : data) {
        f.push_back(b);
        cs ^= b;
    }
    f.push_back(cs);
    f.push_back(0x55);
    return f;
}

class SimDetectorTest : public ::testing::Test {
protected:
    Bytes Ask(std::uint8_t cmd, const Bytes& data = {}) {
        sim.FromHost(HostFrame(cmd, data));
        // Returns everything the detector queued in reply, or an empty buffer when it gave no
        // answer.
        return sim.TakeAll();
    }
    FakeClock clock;
    // The clock is declared before sim, so it already exists when sim is given its address.
    SimDetector sim{&clock};
};

TEST_F(SimDetectorTest, AnswersTheReadCommandsWithTheirExactBytes) {
    sim.SetBattery(0xA0, 1);
    sim.SetFlag(SimDetector::kFlagPowered, true);
    struct Case {
        const char* label;
        std::function<void(SimDetector&)> setup;
        std::uint8_t cmd;
        Bytes answer;
    };
    // Answer layout: C0 03, device, length, command, data, XOR checksum, 55. For the version
    // answer, 1 ^ 2 ^ 1 ^ 58 ^ 01 = 5B. The state data is a level byte and an alarm byte per
    // channel, then the battery's two bytes and the flags byte: 80 with only the power flag set,
    // 84 once new data is flagged too.
    const std::vector<Case> cases = {
        {"version", {}, 1, {0xC0, 0x03, 0x01, 0x02, 0x01, 0x58, 0x01, 0x5B, 0x55}},
        {"state, no channels", {}, 2, {0xC0, 0x03, 0x01, 0x03, 0x02, 0xA0, 0x01, 0x80, 0x21, 0x55}},
        {"state, two channels",
         [](SimDetector& s) {
             s.SetChannelCount(2);
             s.SetLevel(0, 0x20);
             s.SetAlarm(0, true);
             s.SetLevel(1, 0x31);
             s.SetBattery(0x95, 1);
             s.SetFlag(SimDetector::kFlagNewData, true);
         },
         2, SimDetector::AnswerFrame(1, 2, {0x20, 0x01, 0x31, 0x00, 0x95, 0x01, 0x84})},
        {"state, short form", [](SimDetector& s) { s.SetShortState(true); }, 2,
         SimDetector::AnswerFrame(1, 2, {0x95, 0x01, 0x84})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Setups are never undone, so each case starts from the previous one. The short form keeps
        // the battery 95 01 and flags 84 set in the two-channel case.
        if (c.setup) c.setup(sim);
        EXPECT_EQ(Ask(c.cmd), c.answer);
    }
}

TEST_F(SimDetectorTest, RecordsReadBackWhatWasWritten) {
    SimDetector::Config config{};
    std::iota(config.begin(), config.end(), std::uint8_t{1});
    SimDetector::Setup setup{};
    std::iota(setup.begin(), setup.end(), std::uint8_t{100});

    const Bytes ack5 = SimDetector::AnswerFrame(1, 5, {});
    EXPECT_EQ(Ask(5, Bytes(config.begin(), config.end())), ack5);
    const Bytes readConfig = Ask(3);
    // 122 config bytes plus seven framing bytes: the two header bytes, device, length, command,
    // checksum and the closing 55.
    ASSERT_EQ(readConfig.size(), 122u + 7);
    EXPECT_EQ(Bytes(readConfig.begin() + 5, readConfig.end() - 2),
              Bytes(config.begin(), config.end()));
    EXPECT_EQ(sim.GetConfig(), config);

    EXPECT_EQ(Ask(6, Bytes(setup.begin(), setup.end())), SimDetector::AnswerFrame(1, 6, {}));
    EXPECT_EQ(Ask(4), SimDetector::AnswerFrame(1, 4, Bytes(setup.begin(), setup.end())));
    // Command 7 answers with the first 16 setup bytes only.
    EXPECT_EQ(Ask(7), SimDetector::AnswerFrame(1, 7, Bytes(setup.begin(), setup.begin() + 16)));

    // A write of the wrong size is not taken and not answered.
    EXPECT_TRUE(Ask(6, Bytes(19, 0)).empty());
    EXPECT_EQ(sim.GetSetup(), setup);
}

TEST_F(SimDetectorTest, PowerCommandIsAcknowledgedAndShowsInTheState) {
    // A bare acknowledgement has length 0, and its checksum is 1 ^ 0 ^ 8 = 09.
    EXPECT_EQ(Ask(8, {1}), (Bytes{0xC0, 0x03, 0x01, 0x00, 0x08, 0x09, 0x55}));
    EXPECT_TRUE(sim.Powered());
    EXPECT_EQ(sim.LastPowerCommand(), 1);
    Ask(8, {0});
    EXPECT_FALSE(sim.Powered());
    EXPECT_EQ(sim.ReceivedCommands().back().Data, Bytes{0});
}

TEST_F(SimDetectorTest, HostFramesAreParsedWhateverTheChunking) {
    const Bytes poll = HostFrame(2);
    // A stray 00, a lone F0 not followed by 0F and a stray 55 come before the frame. Fed one byte
    // at a time, they must neither hide the poll nor add a command.
    Bytes noisy = {0x00, 0xF0, 0x55};
    noisy.insert(noisy.end(), poll.begin(), poll.end());
    for (std::size_t i = 0; i < noisy.size(); ++i)
        sim.FromHost(&noisy[i], 1);
    EXPECT_EQ(sim.ReceivedCommands().size(), 1u);

    Bytes bad = HostFrame(2);
    // Index 5 of an empty-data frame is its checksum.
    bad[5] ^= 1;
    sim.FromHost(bad);
    sim.FromHost(HostFrame(2, {}, 7)); // another device number: not for us
    sim.FromHost(HostFrame(9));        // unknown command
    EXPECT_EQ(sim.ReceivedCommands().size(), 3u);
    // Ten bytes is a single state answer with no channels. Two of the three faulty frames join
    // ReceivedCommands, but none is answered.
    EXPECT_EQ(sim.TakeAll().size(), 10u) << "only the first poll is answered";
}

TEST_F(SimDetectorTest, FaultsChangeTheNextAnswerAsNamed) {
    const Bytes good = SimDetector::AnswerFrame(1, 1, {0x58, 0x01});
    struct Case {
        Fault fault;
        std::vector<Bytes> chunks;
    };
    Bytes badCs = good;
    // Index 7 of the version answer is its checksum.
    badCs[7] ^= 0xFF;
    Bytes no55 = good;
    no55.back() = 0xAA;
    Bytes garbage = {0x00, 0x7E, 0x55, 0x03};
    garbage.insert(garbage.end(), good.begin(), good.end());
    Bytes two = good;
    two.insert(two.end(), good.begin(), good.end());
    const std::vector<Case> cases = {
        {Fault::Silence, {}},
        {Fault::WrongLength, {SimDetector::AnswerFrame(1, 1, {0x58})}},
        {Fault::OtherCommand, {SimDetector::AnswerFrame(1, 2, {0x58, 0x01})}},
        {Fault::OtherDevice, {SimDetector::AnswerFrame(2, 1, {0x58, 0x01})}},
        {Fault::BadChecksum, {badCs}},
        {Fault::NoClosing55, {no55}},
        {Fault::GarbageBeforeHeader, {garbage}},
        {Fault::SplitOverChunks,
         {Bytes(good.begin(), good.begin() + 2), Bytes(good.begin() + 2, good.begin() + 5),
          Bytes(good.begin() + 5, good.end())}},
        {Fault::TwoFramesInOneChunk, {two}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim.SetFault(c.fault);
        sim.FromHost(HostFrame(1));
        std::vector<Bytes> chunks;
        // Chunks are taken one by one until none is left, so the places where a frame is split or
        // joined are checked too, not only the bytes.
        for (Bytes b = sim.TakeChunk(); !b.empty(); b = sim.TakeChunk())
            chunks.push_back(b);
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(Ask(1), good) << "the fault lasts one answer";
    }
}

TEST_F(SimDetectorTest, AResetAndNewThresholdsAreToldOnlyByAnAnswerTheHostCanTake) {
    struct Case {
        Fault fault;
        bool told;
    };
    const std::vector<Case> cases = {
        {Fault::Silence, false},
        {Fault::WrongLength, false},
        {Fault::BadChecksum, false},
        {Fault::NoClosing55, false},
        {Fault::None, true},
        {Fault::OtherCommand, true},
        {Fault::SplitOverChunks, true},
        {Fault::GarbageBeforeHeader, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim.Reset();
        sim.SetFlag(SimDetector::kFlagNewLevels, true);
        sim.SetFault(c.fault);
        Ask(2);
        // The fault is set again because it lasts one answer only, and the command 7 answer must
        // meet the same fault.
        sim.SetFault(c.fault);
        Ask(7);
        // Both flags are cleared only when an answer the host can parse went out. Silence, a wrong
        // length, a bad checksum or a missing 55 leave them set.
        EXPECT_EQ((sim.Flags() & SimDetector::kFlagReset) == 0, c.told);
        EXPECT_EQ((sim.Flags() & SimDetector::kFlagNewLevels) == 0, c.told);

        const Bytes next = Ask(2);
        ASSERT_GE(next.size(), 3u);
        // The flags byte is third from the end, just before the checksum and 55, so the next state
        // answer still shows the reset when it was not told.
        EXPECT_EQ((next[next.size() - 3] & SimDetector::kFlagReset) != 0, !c.told);
    }
}

TEST_F(SimDetectorTest, LateAnswerComesWhenItsTimeHasCome) {
    sim.SetLateMs(600);
    sim.SetFault(Fault::Late, -1);
    sim.FromHost(HostFrame(1));
    // At 599 ms the answer is held but still pending. At exactly 600 ms it is released whole.
    clock.now += 599;
    EXPECT_TRUE(sim.TakeChunk().empty());
    EXPECT_TRUE(sim.HasPendingOutput());
    clock.now += 1;
    EXPECT_EQ(sim.TakeChunk(), SimDetector::AnswerFrame(1, 1, {0x58, 0x01}));
}

TEST_F(SimDetectorTest, ResetUnplugAndUnsolicitedFrames) {
    sim.Reset();
    const Bytes first = Ask(2);
    EXPECT_EQ(first[first.size() - 3] & SimDetector::kFlagReset, SimDetector::kFlagReset);
    const Bytes second = Ask(2);
    EXPECT_EQ(second[second.size() - 3] & SimDetector::kFlagReset, 0) << "a reset is told once";

    sim.SetFault(Fault::Late);
    sim.FromHost(HostFrame(1));
    // Unplugging drops the held late answer, and while unplugged nothing is answered.
    sim.Unplug();
    EXPECT_TRUE(Ask(1).empty());
    EXPECT_FALSE(sim.HasPendingOutput());
    sim.Replug();
    const Bytes state = Ask(2);
    // A replug shows in the next state answer as a reset.
    EXPECT_EQ(state[state.size() - 3] & SimDetector::kFlagReset, SimDetector::kFlagReset);

    // The frame goes out without any host request, built like an ordinary answer.
    sim.SendUnsolicited(2, {1, 2, 3});
    EXPECT_EQ(sim.TakeAll(), SimDetector::AnswerFrame(1, 2, {1, 2, 3}));
}

} // namespace
