// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevWorker.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "VersionMessage.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The worker never sets this interval itself, so after a step that leaves the interval alone the
// timer still reports it.
constexpr std::uint32_t kUntouched = 777;

/// A configuration of nCh channels on bands 0, 1, ... with the battery calibrated from 0 to 200.
TDevInfo Config(int nCh) {
    // Bands cycle through i % 11, staying within 0..10, so the record fits for up to 16 channels;
    // with vEMPTY 0 and vFULL 200 a VBat of 100 reads as 50 percent in the tests below.
    TDevInfo D;
    D.Chanels.Size = static_cast<std::uint8_t>(nCh);
    // The bound stops at kMaxChanels, so asking for 17 channels sets the count without writing
    // past Ch.
    for (int i = 0; i < nCh && i < kMaxChanels; ++i)
        D.Chanels.Ch[i].BandId = static_cast<std::uint8_t>(i % 11);
    D.BatInfo.vEMPTY = 0;
    D.BatInfo.vFULL = 200;
    // 0xF8 sets only bits 3..7, so all three mode flags read as off while the unused bits are set.
    D.BatInfo.Mode = 0xF8;
    return D;
}

// FakeDevLink answers take a byte vector, so the fixed wire array is copied into one.
Bytes Image(const TDevInfo& D) {
    const auto W = D.Encode();
    return {W.begin(), W.end()};
}

TDevSetup SampleSetup() {
    TDevSetup S;
    for (int i = 0; i < 16; ++i)
        S.L[i] = static_cast<std::uint8_t>(10 + i);
    S.Vol = 12;
    S.TDelay1 = 3;
    S.TDelay2 = 4;
    // 0xF9 sets setup flag bit 0 and the unused bits 3..7.
    S.Flags = 0xF9;
    return S;
}

Bytes Image(const TDevSetup& S) {
    const auto W = S.Encode();
    return {W.begin(), W.end()};
}

/// Two channels: 0x20 in alarm, 0x31 quiet; battery reading 100 of 0..200, discharging; new data,
/// on.
const Bytes kTwoChannelState = {0x20, 0x01, 0x31, 0x00, 100, BAT_DISCHARGE, 0x84};

/// Answers every command as a healthy two-channel detector does.
FakeDevLink::Reply HealthyDetector(const TIOCmd& Request) {
    // Codes as the tests use them: 1 version, answered 58 01, the only version the worker accepts;
    // 2 state poll; 3 configuration read; 4 setup read; 7 the 16 threshold bytes; every other
    // code, including writes 5 and 6 and power 8, gets a one-byte acknowledgment.
    switch (Request.Cmd) {
    case 1:
        return FakeDevLink::Answer({0x58, 0x01});
    case 2:
        return FakeDevLink::Answer(kTwoChannelState);
    case 3:
        return FakeDevLink::Answer(Image(Config(2)));
    case 4:
        return FakeDevLink::Answer(Image(SampleSetup()));
    case 7:
        return FakeDevLink::Answer(Bytes(16, 0x55));
    default:
        return FakeDevLink::Answer({0x00});
    }
}

/// A worker on a scripted link and a hand-stepped timer, with its events counted.
struct Rig {
    // Link and Timer are declared before W, so both exist when the worker is built; W owns the
    // timer through the unique_ptr, and Timer is a borrowed pointer for stepping it, valid as long
    // as W lives.
    FakeDevLink Link;
    ManualPollTimer* Timer = new ManualPollTimer;
    TWorker W{Link, std::unique_ptr<IPollTimer>(Timer)};
    int Errors = 0;
    int Runs = 0;
    int NewSetups = 0;
    // These are what OnRun and OnNewSetup return; the worker counts false as a failed step.
    bool RunResult = true;
    bool NewSetupResult = true;
    // Each version message the worker shows is kept as a caption and text pair.
    std::vector<std::pair<QString, QString>> Messages;

    Rig() {
        W.OnError = [this] { ++Errors; };
        W.OnRun = [this] {
            ++Runs;
            return RunResult;
        };
        W.OnNewSetup = [this] {
            ++NewSetups;
            return NewSetupResult;
        };
        W.ShowVersionMessage = [this](const QString& Caption, const QString& Text) {
            Messages.emplace_back(Caption, Text);
        };
    }

    void AnswerAsDetector() { Link.Responder = HealthyDetector; }

    /// Start, connect, version, configuration and setup: the worker polls from here on.
    void ReachPolling() {
        // Three ticks: connect, version read, then configuration and setup read in one step; an
        // ASSERT here leaves only this helper, not the calling test.
        AnswerAsDetector();
        W.Start();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Timer->Tick());
        ASSERT_EQ(W.ioState, iosRun);
        // Clearing the sent commands and armed intervals leaves later checks seeing only their own
        // traffic.
        Link.Sent.clear();
        Timer->Armed.clear();
    }

    /// Puts the worker in a state with the link open and the timer on at a recognisable interval.
    void Prepare(TIOState State) {
        // Setting the state and marking the link open skips the connection steps; a two-channel
        // configuration lets kTwoChannelState fit; Start turns the timer on, then the interval is
        // overwritten with kUntouched.
        W.ioState = State;
        Link.Open = true;
        W.DevInfo = Config(2);
        W.Start();
        Timer->SetInterval(kUntouched);
    }
};

// A new worker has its timer off with interval 1 and every record empty; GetBandCaption_ gives an
// empty string outside the band ids 0..10.
TEST(WorkerRecords, NewWorkerIsIdleAndEmpty) {
    Rig R;
    EXPECT_FALSE(R.Timer->Enabled());
    EXPECT_EQ(R.Timer->Interval(), 1u);
    EXPECT_EQ(R.W.ioState, iosUnconnect);
    EXPECT_EQ(R.W.DevInfo, TDevInfo{});
    EXPECT_EQ(R.W.DevSetup, TDevSetup{});
    EXPECT_EQ(R.W.DevState, TDevState{});
    EXPECT_EQ(R.W.GetBandCaption_(9), "WiFi / Bluetooth");
    EXPECT_EQ(R.W.GetBandCaption_(0), "GSM850");
    EXPECT_TRUE(R.W.GetBandCaption_(-1).isEmpty());
    EXPECT_TRUE(R.W.GetBandCaption_(11).isEmpty());
    R.Timer->Deliver();
    EXPECT_TRUE(R.Link.Connects.empty()) << "a tick while the timer is off does nothing";
    EXPECT_FALSE(R.Timer->Enabled());
}

// Four ticks send 1, 3, 4 and 2; then the setup write (6) carries the 20-byte setup image, the
// configuration write (5) the 122-byte one, thresholds (7) nothing and power (8) one byte, 1 for
// on and 0 for off.
TEST(WorkerCommands, EveryRequestCarriesItsCodeSizeAndFixedFields) {
    Rig R;
    R.AnswerAsDetector();
    const TDevSetup DS = SampleSetup();
    TDevInfo DI = Config(3);
    DI.BatInfo.vFRQ_CORR = -3;
    R.W.Start();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(R.Timer->Tick());
    EXPECT_TRUE(R.W.WriteDevSetup(DS));
    EXPECT_TRUE(R.W.WriteDevInfo(DI));
    EXPECT_TRUE(R.W.GetLevels());
    EXPECT_TRUE(R.W.PowerOnOff(true));
    EXPECT_TRUE(R.W.PowerOnOff(false));

    const std::vector<std::pair<int, int>> CodeAndSize = {{1, 0},   {3, 0}, {4, 0}, {2, 0}, {6, 20},
                                                          {5, 122}, {7, 0}, {8, 1}, {8, 1}};
    ASSERT_EQ(R.Link.Sent.size(), CodeAndSize.size());
    for (std::size_t i = 0; i < CodeAndSize.size(); ++i) {
        const TIOCmd& C = R.Link.Sent[i];
        EXPECT_EQ(C.Cmd, CodeAndSize[i].first) << i;
        EXPECT_EQ(C.Size, CodeAndSize[i].second) << i;
        EXPECT_EQ(C.NDev, 1) << i;
        EXPECT_TRUE(C.Ansf) << i;
        // Every request uses the same 500 timeout and leaves the block and repeat fields at zero.
        EXPECT_EQ(C.TOut, 500u) << i;
        EXPECT_EQ(C.Block, 0) << i;
        EXPECT_EQ(C.szWaitData, 0) << i;
        EXPECT_EQ(C.MaxRepeat, 0) << i;
        EXPECT_EQ(C.AStep, 0) << i;
    }
    const auto SetupWire = DS.Encode();
    EXPECT_TRUE(std::equal(SetupWire.begin(), SetupWire.end(), R.Link.Sent[4].Data.begin()));
    const auto InfoWire = DI.Encode();
    EXPECT_TRUE(std::equal(InfoWire.begin(), InfoWire.end(), R.Link.Sent[5].Data.begin()));
    EXPECT_EQ(R.Link.Sent[7].Data[0], 1);
    EXPECT_EQ(R.Link.Sent[8].Data[0], 0);
}

// The text prints each version byte as two uppercase hex digits joined by a point, followed by the
// one supported version.
TEST(WorkerCommands, VersionMessageNamesBothVersions) {
    EXPECT_EQ(VersionMessageCaption(), QStringLiteral("Внимание!"));
    EXPECT_EQ(VersionMessageText(0x12, 0xAB),
              QStringLiteral("Версия ПО подключенного устройства не поддерживается: 12.AB\r\n"
                             "   Поддерживается версия: 58.01"));
}

// A setup-read step sends 3 and then 4; the configuration is stored before the setup is asked for,
// so when the setup goes unanswered the new configuration stays, the old setup stays and
// OnNewSetup is not called.
TEST(WorkerCommands, ConfigurationReadKeepsItsFirstHalfWhenTheSetupFails) {
    Rig R;
    R.Prepare(iosGetSetup);
    const TDevInfo Old = R.W.DevInfo;
    R.W.DevSetup = SampleSetup();
    TDevInfo Fresh = Config(5);
    // The frequency count only makes Fresh differ from the configuration the worker already holds.
    Fresh.Frqs.Size = 9;
    R.Link.Script = {FakeDevLink::Answer(Image(Fresh)), FakeDevLink::Silence()};
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.W.DevInfo, Fresh);
    EXPECT_NE(R.W.DevInfo, Old);
    EXPECT_EQ(R.W.DevSetup, SampleSetup());
    EXPECT_EQ(R.W.ioState, iosBadIO);
    EXPECT_EQ(R.NewSetups, 0);
}

// A configuration that fails FitsDataModel ends the step after command 3: the old configuration
// stays, the setup is never read, one error is reported and the timer goes to 1000.
TEST(WorkerCommands, ConfigurationOutsideTheRecordIsRefused) {
    struct Case {
        const char* Name;
        int Count;
        int BadChannel;
        std::uint8_t Band;
        bool Accepted;
    };
    const Case Cases[] = {
        {"16 channels", 16, 15, 10, true},
        {"17 channels", 17, 0, 0, false},
        {"band 11", 4, 3, 11, false},
        {"band 10", 4, 3, 10, true},
    };
    for (const Case& C : Cases) {
        Rig R;
        R.Prepare(iosGetSetup);
        const TDevInfo Old = R.W.DevInfo;
        // For 17 channels Config(0) keeps every entry at band 0, so only the count makes the
        // record fail.
        TDevInfo Sent = Config(C.Count > kMaxChanels ? 0 : C.Count);
        Sent.Chanels.Size = static_cast<std::uint8_t>(C.Count);
        Sent.Chanels.Ch[C.BadChannel].BandId = C.Band;
        R.Link.Script = {FakeDevLink::Answer(Image(Sent)),
                         FakeDevLink::Answer(Image(SampleSetup()))};
        ASSERT_TRUE(R.Timer->Tick());
        if (C.Accepted) {
            EXPECT_EQ(R.W.DevInfo, Sent) << C.Name;
            EXPECT_EQ(R.W.ioState, iosRun) << C.Name;
            continue;
        }
        EXPECT_EQ(R.W.DevInfo, Old) << C.Name;
        EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{3})) << C.Name;
        EXPECT_EQ(R.W.ioState, iosBadIO) << C.Name;
        EXPECT_EQ(R.Errors, 1) << C.Name;
        EXPECT_EQ(R.NewSetups, 0) << C.Name;
        EXPECT_EQ(R.Timer->Interval(), 1000u) << C.Name;
    }
}

// With the battery calibrated 0..200, VBat 100 gives 50 percent; while charging the stored
// percentage does not fall (70 would give 35, 40 stays), and 200 is shown as 99, never 100.
TEST(WorkerCommands, StatePollStoresTheAnswerAndTheBatteryPercentage) {
    struct Case {
        const char* Name;
        Bytes Answer;
        std::int32_t PBatBefore;
        bool Ok;
        std::int32_t PBatAfter;
    };
    const Case Cases[] = {
        {"two channels", kTwoChannelState, 0, true, 50},
        {"short form", {100, BAT_DISCHARGE, 0x84}, 0, true, 50},
        {"5 bytes", {0x20, 0x01, 100, BAT_DISCHARGE, 0x84}, 33, false, 33},
        {"reset", {100, BAT_FULL, 0x08}, 33, false, 33},
        {"charging keeps the higher", {70, BAT_CHARGE, 0x00}, 40, true, 40},
        {"charging never shows 100", {200, BAT_CHARGE, 0x00}, 40, true, 99},
        {"unknown battery state", {70, 9, 0x00}, 40, true, 40},
    };
    for (const Case& C : Cases) {
        Rig R;
        R.Prepare(iosRun);
        R.W.DevState.Band[0] = {0x66, false};
        R.W.DevState.PBat = C.PBatBefore;
        // OldPowered is set beforehand so the check below can show the worker leaves it alone.
        R.W.DevState.OldPowered = true;
        const TDevState Before = R.W.DevState;
        R.Link.Script = {FakeDevLink::Answer(C.Answer)};
        ASSERT_TRUE(R.Timer->Tick());
        EXPECT_EQ(R.W.DevState.PBat, C.PBatAfter) << C.Name;
        EXPECT_EQ(R.Runs, C.Ok ? 1 : 0) << C.Name;
        EXPECT_EQ(R.W.ioState, C.Ok ? iosRun : iosBadIO) << C.Name;
        EXPECT_TRUE(R.W.DevState.OldPowered) << "the worker never writes it: " << C.Name;
        // Five bytes fit neither form for two channels, so the answer is refused and the whole
        // state stays.
        if (C.Answer.size() == 5) {
            EXPECT_EQ(R.W.DevState, Before) << C.Name;
        }
        if (C.Answer.size() == 7) {
            EXPECT_EQ(R.W.DevState.Band[0], (TBandLevel1{0x20, true}));
            EXPECT_EQ(R.W.DevState.Band[1], (TBandLevel1{0x31, false}));
            EXPECT_EQ(R.W.DevState.VBat, 100);
            EXPECT_TRUE(R.W.DevState.F_NEW_DATA && R.W.DevState.F_POWERED);
        }
        if (C.Answer.size() == 3) {
            EXPECT_EQ(R.W.DevState.Band[0], Before.Band[0]) << C.Name;
        }
        // Only the reset case has 0x08 at index 2; that answer is decoded and stored, yet the
        // reset fails the poll, leaving PBat and OnRun untouched.
        if (C.Answer[2] == 0x08) {
            EXPECT_TRUE(R.W.DevState.F_RESET);
        }
    }
}

// The write of a 17-channel configuration is acknowledged and stored, and from then on both the
// full 37-byte form and the short form are refused, so each poll fails without changing DevState
// or calling OnRun.
TEST(WorkerCommands, PollOfAConfigurationBeyondTheRecordFailsAndChangesNothing) {
    Rig R;
    R.Prepare(iosRun);
    TDevInfo Big = Config(16);
    Big.Chanels.Size = 17;
    R.Link.Script = {FakeDevLink::Answer({0x00})};
    ASSERT_TRUE(R.W.WriteDevInfo(Big));
    R.W.DevState.PBat = 12;
    const TDevState Before = R.W.DevState;
    for (const Bytes& Answer : {Bytes(37, 0x01), Bytes{100, BAT_DISCHARGE, 0x84}}) {
        R.Link.Script = {FakeDevLink::Answer(Answer)};
        R.W.ioState = iosRun;
        ASSERT_TRUE(R.Timer->Tick());
        EXPECT_EQ(R.W.DevState, Before) << Answer.size();
        EXPECT_EQ(R.W.ioState, iosBadIO);
        EXPECT_EQ(R.Runs, 0);
    }
}

// Writes, the threshold read and power report through their own return value: failed 5, 6 and 7
// call OnError even in the middle of a run of failures, while a failed power command does not;
// writes accept any answer, even an empty one, and thresholds need exactly 16 bytes.
TEST(WorkerCommands, WritesAndThresholdReadReportFailureThemselves) {
    struct Case {
        const char* Name;
        FakeDevLink::Reply Reply;
        bool (*Call)(TWorker&);
        bool Ok;
        int Errors;
    };
    const Case Cases[] = {
        {"setup write, any frame", FakeDevLink::Answer({0x09, 0x09, 0x09}),
         [](TWorker& W) { return W.WriteDevSetup(SampleSetup()); }, true, 0},
        {"setup write, silence", FakeDevLink::Silence(),
         [](TWorker& W) { return W.WriteDevSetup(SampleSetup()); }, false, 1},
        {"configuration write, empty frame", FakeDevLink::Answer({}),
         [](TWorker& W) { return W.WriteDevInfo(Config(4)); }, true, 0},
        {"configuration write, silence", FakeDevLink::Silence(),
         [](TWorker& W) { return W.WriteDevInfo(Config(4)); }, false, 1},
        {"thresholds, 16 bytes", FakeDevLink::Answer(Bytes(16, 0x5A)),
         [](TWorker& W) { return W.GetLevels(); }, true, 0},
        {"thresholds, 15 bytes", FakeDevLink::Answer(Bytes(15, 0x5A)),
         [](TWorker& W) { return W.GetLevels(); }, false, 1},
        {"thresholds, silence", FakeDevLink::Silence(), [](TWorker& W) { return W.GetLevels(); },
         false, 1},
        {"power, any frame", FakeDevLink::Answer({0x01}),
         [](TWorker& W) { return W.PowerOnOff(true); }, true, 0},
        {"power, silence", FakeDevLink::Silence(), [](TWorker& W) { return W.PowerOnOff(true); },
         false, 0},
    };
    for (const Case& C : Cases) {
        Rig R;
        // The state machine has just reported a failure: the writes report theirs all the same.
        R.Prepare(iosGetVersion);
        R.Link.Script = {FakeDevLink::Silence()};
        ASSERT_TRUE(R.Timer->Tick());
        ASSERT_EQ(R.Errors, 1);
        R.Errors = 0;
        R.W.DevInfo = Config(2);
        R.W.DevSetup = TDevSetup{};
        const TDevInfo InfoBefore = R.W.DevInfo;
        const TDevState StateBefore = R.W.DevState;

        R.Link.Script = {C.Reply};
        EXPECT_EQ(C.Call(R.W), C.Ok) << C.Name;
        EXPECT_EQ(R.Errors, C.Errors) << C.Name;
        EXPECT_EQ(R.W.DevState, StateBefore) << C.Name;
        const TIOCmd& Req = R.Link.Sent.back();
        if (Req.Cmd == 6) {
            // The setup write stores the new setup only when answered; the configuration write
            // likewise.
            EXPECT_EQ(R.W.DevSetup, C.Ok ? SampleSetup() : TDevSetup{}) << C.Name;
        }
        if (Req.Cmd == 5) {
            EXPECT_EQ(R.W.DevInfo, C.Ok ? Config(4) : InfoBefore) << C.Name;
        }
        if (Req.Cmd == 7) {
            // The sixteen threshold bytes go into DevSetup.L and are stored only when all sixteen
            // arrive.
            EXPECT_EQ(R.W.DevSetup.L[15], C.Ok ? 0x5A : 0) << C.Name;
        }
        if (Req.Cmd == 8) {
            EXPECT_EQ(R.W.DevInfo, InfoBefore) << C.Name;
            EXPECT_EQ(R.W.DevSetup, TDevSetup{}) << C.Name;
        }
        EXPECT_EQ(R.W.ioState, iosBadIO) << "no command moves the state machine: " << C.Name;
    }
}

// Each case runs one tick from the given state and checks where it lands: a connect leaves the
// interval at 1, a good version keeps it, a good setup read sets 200, and every failure sets 1000
// with one error; an unsupported version also sets 1000 but reports no error.
TEST(WorkerStateMachine, EveryTransitionWithItsInterval) {
    struct Case {
        const char* Name;
        TIOState From;
        bool LinkOpen;
        bool Plugged;
        std::vector<FakeDevLink::Reply> Replies;
        bool RunResult;
        bool NewSetupResult;
        TIOState To;
        std::uint32_t Interval;
        int Errors;
        std::vector<int> Codes;
    };
    const FakeDevLink::Reply Info = FakeDevLink::Answer(Image(Config(2)));
    const FakeDevLink::Reply Setup = FakeDevLink::Answer(Image(SampleSetup()));
    const FakeDevLink::Reply Good = FakeDevLink::Answer({0x58, 0x01});
    const FakeDevLink::Reply Other = FakeDevLink::Answer({0x58, 0x02});
    const FakeDevLink::Reply Long = FakeDevLink::Answer({0x58, 0x01, 0x00});
    const FakeDevLink::Reply Reset = FakeDevLink::Answer({100, BAT_DISCHARGE, 0x08});
    const FakeDevLink::Reply Silent = FakeDevLink::Silence();
    const FakeDevLink::Reply Poll = FakeDevLink::Answer(kTwoChannelState);
    // Both records must be exactly their wire size: Short is one byte under the configuration's
    // 122, Wide one byte over the setup's 20.
    Bytes InfoImage = Image(Config(2));
    InfoImage.pop_back();
    const FakeDevLink::Reply Short = FakeDevLink::Answer(InfoImage);
    Bytes SetupImage = Image(SampleSetup());
    SetupImage.push_back(0);
    const FakeDevLink::Reply Wide = FakeDevLink::Answer(SetupImage);
    // clang-format off
    const Case Cases[] = {
        // name                            from          open   plug   replies        OnRun  OnNew  to             interval  errors codes
        {"connect, link open",             iosUnconnect,  false, true,  {},            true,  true,  iosGetVersion, 1,          0, {}},
        {"connect, no link",               iosUnconnect,  false, false, {},            true,  true,  iosUnconnect,  1000,       1, {}},
        {"version 58 01",                  iosGetVersion, true,  true,  {Good},        true,  true,  iosGetSetup,   kUntouched, 0, {1}},
        {"version after a failure",        iosBadIO,      true,  true,  {Good},        true,  true,  iosGetSetup,   kUntouched, 0, {1}},
        {"version 58 02",                  iosGetVersion, true,  true,  {Other},       true,  true,  iosBadVersion, 1000,       0, {1}},
        {"version of 3 bytes",             iosGetVersion, true,  true,  {Long},        true,  true,  iosBadIO,      1000,       1, {1}},
        {"version unanswered",             iosGetVersion, true,  true,  {Silent},      true,  true,  iosBadIO,      1000,       1, {1}},
        {"version, link gone",             iosGetVersion, false, true,  {Good},        true,  true,  iosUnconnect,  1000,       1, {1}},
        {"setup read",                     iosGetSetup,   true,  true,  {Info, Setup}, true,  true,  iosRun,        200,        0, {3, 4}},
        {"setup read, OnNewSetup false",   iosGetSetup,   true,  true,  {Info, Setup}, true,  false, iosBadIO,      1000,       1, {3, 4}},
        {"setup read, setup unanswered",   iosGetSetup,   true,  true,  {Info, Silent},true,  true,  iosBadIO,      1000,       1, {3, 4}},
        {"setup read, 121-byte config",    iosGetSetup,   true,  true,  {Short, Setup},true,  true,  iosBadIO,      1000,       1, {3}},
        {"setup read, 21-byte setup",      iosGetSetup,   true,  true,  {Info, Wide},  true,  true,  iosBadIO,      1000,       1, {3, 4}},
        {"poll",                           iosRun,        true,  true,  {Poll},        true,  true,  iosRun,        kUntouched, 0, {2}},
        {"poll, OnRun false",              iosRun,        true,  true,  {Poll},        false, true,  iosBadIO,      1000,       1, {2}},
        {"poll, reset",                    iosRun,        true,  true,  {Reset},       true,  true,  iosBadIO,      1000,       1, {2}},
        {"poll, link gone",                iosRun,        false, true,  {},            true,  true,  iosUnconnect,  1000,       1, {2}},
        {"bad version, link open",         iosBadVersion, true,  true,  {},            true,  true,  iosBadVersion, kUntouched, 0, {}},
        {"bad version, link gone",         iosBadVersion, false, true,  {},            true,  true,  iosUnconnect,  1000,       1, {}},
        {"state byte out of range",        TIOState(9),   true,  true,  {},            true,  true,  iosBadIO,      1000,       1, {}},
    };
    // clang-format on
    for (const Case& C : Cases) {
        Rig R;
        R.Prepare(C.From);
        R.Link.Open = C.LinkOpen;
        R.Link.Plugged = C.Plugged;
        // Replies are used in order, one per request sent.
        R.Link.Script.assign(C.Replies.begin(), C.Replies.end());
        R.RunResult = C.RunResult;
        R.NewSetupResult = C.NewSetupResult;
        ASSERT_TRUE(R.Timer->Tick()) << C.Name;
        EXPECT_EQ(R.W.ioState, C.To) << C.Name;
        EXPECT_EQ(R.Timer->Interval(), C.Interval) << C.Name;
        EXPECT_TRUE(R.Timer->Enabled()) << C.Name;
        EXPECT_EQ(R.Errors, C.Errors) << C.Name;
        EXPECT_EQ(R.Link.SentCodes(), C.Codes) << C.Name;
        // A message appears only on entering iosBadVersion, not on a tick that starts there.
        EXPECT_EQ(R.Messages.size(), C.To == iosBadVersion && C.From != iosBadVersion ? 1u : 0u)
            << C.Name;
    }
}

// Codes 1, 3, 4 and two polls of 2; each poll calls OnRun, and the two-channel state with VBat 100
// of 0..200 leaves PBat at 50.
TEST(WorkerStateMachine, HappyPathIntervalsAndEvents) {
    Rig R;
    R.AnswerAsDetector();
    R.W.Start();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(R.Timer->Tick());
    // Armed once by Start, then once after each of the five steps.
    EXPECT_EQ(R.Timer->Armed, (std::vector<std::uint32_t>{1, 1, 1, 200, 200, 200}));
    EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{1, 3, 4, 2, 2}));
    ASSERT_EQ(R.Link.Connects.size(), 1u);
    EXPECT_EQ(R.Link.Connects[0].Target, "QUAN26");
    EXPECT_TRUE(R.Link.Connects[0].ConnectFromUSB);
    EXPECT_EQ(R.Link.Connects[0].BaudRate, 19200);
    EXPECT_FALSE(R.Link.Connects[0].FWriteLog);
    EXPECT_EQ(R.NewSetups, 1);
    EXPECT_EQ(R.Runs, 2);
    EXPECT_EQ(R.Errors, 0);
    EXPECT_EQ(R.W.DevSetup, SampleSetup());
    EXPECT_EQ(R.W.DevInfo, Config(2));
    EXPECT_EQ(R.W.DevState.PBat, 50);
}

// Five failed connects report only the first failure of the run, and each one arms the timer at
// 1000.
TEST(WorkerStateMachine, NoDetectorRetriesEverySecondWithOneError) {
    Rig R;
    R.Link.Plugged = false;
    R.W.Start();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 1);
    EXPECT_EQ(R.Link.Connects.size(), 5u);
    EXPECT_EQ(R.W.ioState, iosUnconnect);
    EXPECT_EQ(R.Timer->Armed, (std::vector<std::uint32_t>{1, 1000, 1000, 1000, 1000, 1000}));
}

// The successful connect ends the run, so the silent version read counts as the first failure of a
// new one.
TEST(WorkerStateMachine, OneErrorPerRunOfFailures) {
    Rig R;
    R.Link.Plugged = false;
    R.W.Start();
    ASSERT_TRUE(R.Timer->Tick()); // fails
    ASSERT_TRUE(R.Timer->Tick()); // fails
    EXPECT_EQ(R.Errors, 1);
    R.Link.Plugged = true;
    ASSERT_TRUE(R.Timer->Tick()); // connects
    ASSERT_TRUE(R.Timer->Tick()); // the version read gets no answer
    EXPECT_EQ(R.Errors, 2);
    EXPECT_EQ(R.W.ioState, iosBadIO);
}

TEST(WorkerStateMachine, WriteFailuresNeitherStartNorEndARunOfFailedSteps) {
    Rig R;
    R.ReachPolling();
    // The main window's failure handler empties the channel list, so the next poll cannot fit.
    R.W.OnError = [&R] {
        ++R.Errors;
        R.W.DevInfo.Chanels.Size = 0;
    };
    R.W.OnRun = [&R] {
        ++R.Runs;
        R.W.WriteDevSetup(SampleSetup());
        return true;
    };
    // The second reply leaves the setup write made inside OnRun unanswered.
    R.Link.Script = {FakeDevLink::Answer(kTwoChannelState), FakeDevLink::Silence()};
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 1) << "the failed write reports at once";
    EXPECT_EQ(R.W.ioState, iosRun) << "the poll itself succeeded";

    R.Link.Script = {FakeDevLink::Answer(kTwoChannelState)};
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 2) << "the poll that no longer fits starts a run of its own";
    EXPECT_EQ(R.W.ioState, iosBadIO);

    // A write that succeeds in the middle of the run does not end it.
    R.Link.Script = {FakeDevLink::Answer({0x00}), FakeDevLink::Silence()};
    EXPECT_TRUE(R.W.WriteDevSetup(SampleSetup()));
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 2);
    // Codes: the good poll, its failed write, the poll that no longer fits, the successful write,
    // then the version read made from iosBadIO, which the silence fails without a new error.
    EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{2, 6, 2, 6, 1}));
}

// With no OnError handler the first failure is still counted as reported, so the second one stays
// silent; the connect ends the run and the silent version read then reports once.
TEST(WorkerStateMachine, AnEmptyErrorHandlerStillEndsTheRun) {
    Rig R;
    R.W.OnError = nullptr;
    R.Link.Plugged = false;
    R.W.Start();
    ASSERT_TRUE(R.Timer->Tick());
    R.W.OnError = [&R] { ++R.Errors; };
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 0) << "the first failure of the run was already reported, to nobody";
    R.Link.Plugged = true;
    ASSERT_TRUE(R.Timer->Tick());
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Errors, 1);
}

// An empty OnRun or OnNewSetup counts as returning true.
TEST(WorkerStateMachine, EmptyResultEventsCountAsSuccess) {
    Rig R;
    R.W.OnRun = nullptr;
    R.W.OnNewSetup = nullptr;
    R.AnswerAsDetector();
    R.W.Start();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.W.ioState, iosRun);
    EXPECT_EQ(R.Errors, 0);
}

// In iosBadVersion a tick sends nothing and only checks the link; when it drops the worker reports
// one error and goes back to iosUnconnect, and the next version read shows the message again.
TEST(WorkerStateMachine, UnsupportedVersionOnlyWatchesTheLinkUntilItDrops) {
    Rig R;
    R.AnswerAsDetector();
    R.Link.Script = {FakeDevLink::Answer({0x12, 0x34})};
    R.W.Start();
    ASSERT_TRUE(R.Timer->Tick()); // connect
    ASSERT_TRUE(R.Timer->Tick()); // version
    ASSERT_EQ(R.Messages.size(), 1u);
    EXPECT_EQ(R.Messages[0].first, VersionMessageCaption());
    EXPECT_EQ(R.Messages[0].second, VersionMessageText(0x12, 0x34));
    EXPECT_EQ(R.W.ioState, iosBadVersion);
    EXPECT_EQ(R.Timer->Interval(), 1000u);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{1}));
    EXPECT_EQ(R.Messages.size(), 1u);
    EXPECT_EQ(R.Errors + R.Runs + R.NewSetups, 0);

    R.Link.Open = false;
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.W.ioState, iosUnconnect);
    EXPECT_EQ(R.Errors, 1);
    R.Link.Script = {FakeDevLink::Answer({0x12, 0x34})};
    ASSERT_TRUE(R.Timer->Tick()); // connect again
    ASSERT_TRUE(R.Timer->Tick()); // the version again: one message per connection
    EXPECT_EQ(R.Messages.size(), 2u);
}

// Start and Stop called while the poll waits for its answer do not cut the step short: it still
// finishes and calls OnRun, and whether the timer stays on follows the last call made.
TEST(WorkerStateMachine, StartAndStopInsideAStepsWait) {
    struct Case {
        const char* Name;
        std::vector<void (*)(TWorker&)> DuringWait;
        bool TimerOnAfter;
    };
    const auto Start = [](TWorker& W) { W.Start(); };
    const auto Stop = [](TWorker& W) { W.Stop(); };
    const Case Cases[] = {
        {"stop", {Stop}, false},
        {"start, then stop", {Start, Stop}, false},
        {"stop, then start", {Stop, Start}, true},
        {"stop, start, stop", {Stop, Start, Stop}, false},
    };
    for (const Case& C : Cases) {
        Rig R;
        R.ReachPolling();
        R.Link.Script = {FakeDevLink::Answer(kTwoChannelState, [&R, &C] {
            for (auto Call : C.DuringWait)
                Call(R.W);
        })};
        ASSERT_TRUE(R.Timer->Tick());
        EXPECT_EQ(R.Runs, 1) << "the poll in flight still reports: " << C.Name;
        EXPECT_EQ(R.Timer->Enabled(), C.TimerOnAfter) << C.Name;
        EXPECT_EQ(R.W.ioState, iosRun) << C.Name;

        // A later Start resumes polling where it stopped.
        R.W.Start();
        ASSERT_TRUE(R.Timer->Tick());
        EXPECT_EQ(R.Runs, 2) << C.Name;
        EXPECT_TRUE(R.Timer->Enabled()) << C.Name;
    }
}

TEST(WorkerStateMachine, StopWhileIdleThenStartRuns) {
    Rig R;
    R.W.Stop();
    EXPECT_FALSE(R.Timer->Enabled());
    R.W.Start();
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.W.ioState, iosGetVersion);
    EXPECT_TRUE(R.Timer->Enabled());
}

// The nested tick runs a whole poll on the second reply and calls OnRun; the outer poll then reads
// its own reset answer, so it decides the final state: iosBadIO, interval 1000 and one error,
// without a second OnRun.
TEST(WorkerStateMachine, NestedTickRunsAWholeStepAndTheOuterStepDecides) {
    Rig R;
    R.ReachPolling();
    R.Link.Script = {
        // The outer poll's answer reports a reset; while it waits, a handler starts the worker and
        // the timer ticks at once.
        FakeDevLink::Answer({100, BAT_DISCHARGE, 0x08},
                            [&R] {
                                R.W.Start();
                                ASSERT_TRUE(R.Timer->Tick());
                                EXPECT_EQ(R.Runs, 1);
                                EXPECT_EQ(R.W.ioState, iosRun);
                            }),
        FakeDevLink::Answer(kTwoChannelState),
    };
    ASSERT_TRUE(R.Timer->Tick());
    EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{2, 2}));
    EXPECT_EQ(R.Runs, 1);
    EXPECT_TRUE(R.W.DevState.F_RESET) << "the outer poll read its own answer";
    EXPECT_EQ(R.W.ioState, iosBadIO);
    EXPECT_EQ(R.Timer->Interval(), 1000u);
    EXPECT_EQ(R.Errors, 1);
    EXPECT_TRUE(R.Timer->Enabled());
}

// The band dialog writes the configuration from inside a poll's wait (its modal loop runs there),
// or, with auto-update on, a poll ticks inside the write's wait. Either way the poll's answer
// belongs to one of two channel lists: the write succeeded, so polling goes on; only what would
// fail any poll still fails it.
TEST(WorkerStateMachine, PollOverlappingAConfigurationWriteGoesOnPolling) {
    // Three channels take 3 * 2 + 3 = 9 bytes; 0x8C in the reset answer sets new data, reset and
    // powered.
    const Bytes ThreeChannelState = {0x20, 0x01, 0x31, 0x00, 0x42, 0x00, 100, BAT_DISCHARGE, 0x84};
    const Bytes ResetState = {0x20, 0x01, 0x31, 0x00, 100, BAT_DISCHARGE, 0x8C};
    struct Case {
        const char* Name;
        bool WriteInsidePoll; // else the poll ticks inside the write's wait
        Bytes PollAnswer;
        bool WriteAnswered;
        bool PollFails;
    };
    const Case Cases[] = {
        {"write inside the poll, answer for the old list", true, kTwoChannelState, true, false},
        {"write inside the poll, answer for the new list", true, ThreeChannelState, true, false},
        {"poll inside the write, answer for the new list", false, ThreeChannelState, true, false},
        {"poll inside the write, answer for the old list", false, kTwoChannelState, true, false},
        {"the overlapping answer reports a reset", true, ResetState, true, true},
        {"the overlapping answer is no state answer", true, Bytes{0x01, 0x02}, true, true},
        {"poll inside a write that fails", false, ThreeChannelState, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Rig R;
        R.ReachPolling();
        const TDevInfo Three = Config(3);
        const TDevState Before = R.W.DevState;
        // WriteAnswered decides whether the configuration write gets its one-byte answer.
        const auto Write = FakeDevLink::Reply{C.WriteAnswered, {0x05}, {}};
        bool Written = false;
        if (C.WriteInsidePoll) {
            R.Link.Script = {FakeDevLink::Answer(C.PollAnswer,
                                                 [&] {
                                                     // The write runs between Stop and Start inside the
                                                     // poll's wait, and the second reply answers it.
                                                     R.W.Stop();
                                                     Written = R.W.WriteDevInfo(Three);
                                                     R.W.Start();
                                                 }),
                             Write};
            ASSERT_TRUE(R.Timer->Tick());
            EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{2, 5}));
        } else {
            auto Nested = Write;
            // Start and a tick inside the write's wait run a whole poll there, which takes the
            // second reply.
            Nested.DuringWait = [&] {
                R.W.Start();
                ASSERT_TRUE(R.Timer->Tick());
            };
            R.Link.Script = {Nested, FakeDevLink::Answer(C.PollAnswer)};
            Written = R.W.WriteDevInfo(Three);
            EXPECT_EQ(R.Link.SentCodes(), (std::vector<int>{5, 2}));
        }
        EXPECT_EQ(Written, C.WriteAnswered);
        EXPECT_EQ(R.W.DevInfo, C.WriteAnswered ? Three : Config(2));
        const int WriteErrors = C.WriteAnswered ? 0 : 1;
        if (C.PollFails) {
            EXPECT_EQ(R.W.ioState, iosBadIO);
            EXPECT_EQ(R.Errors, WriteErrors + 1);
            EXPECT_EQ(R.Timer->Interval(), 1000u);
            continue;
        }
        EXPECT_EQ(R.W.ioState, iosRun);
        EXPECT_EQ(R.Errors, WriteErrors) << "no failure but the write's own";
        // An answer received while a configuration write overlapped neither calls OnRun nor
        // changes DevState, and polling goes on at 200.
        EXPECT_EQ(R.Runs, 0) << "an answer of either list is not shown";
        EXPECT_EQ(R.W.DevState, Before);
        EXPECT_EQ(R.Timer->Interval(), 200u);
        EXPECT_TRUE(R.Timer->Enabled());

        // The next poll is judged as any other, against the list the worker holds.
        if (!C.WriteAnswered) continue;
        R.Link.Script = {FakeDevLink::Answer(ThreeChannelState)};
        ASSERT_TRUE(R.Timer->Tick());
        EXPECT_EQ(R.Runs, 1);
        EXPECT_EQ(R.W.DevState.Band[2].Level, 0x42);
        EXPECT_EQ(R.W.ioState, iosRun);
        R.Link.Script = {FakeDevLink::Answer(kTwoChannelState)};
        ASSERT_TRUE(R.Timer->Tick());
        // The two-channel answer no longer fits the three-channel list the worker now holds.
        EXPECT_EQ(R.W.ioState, iosBadIO) << "a poll no write overlapped fails on a wrong length";
    }
}

// Exceptions thrown by any handler or by the link fail the step and go no further than the tick;
// the timer is on after every step, even when OnRun switches it off.
TEST(WorkerStateMachine, TimerStaysOnWhateverAHandlerDoes) {
    struct Case {
        const char* Name;
        TIOState From;
        void (*Arrange)(Rig&);
        TIOState To;
    };
    const Case Cases[] = {
        {"OnRun throws", iosRun,
         [](Rig& R) { R.W.OnRun = []() -> bool { throw std::runtime_error("log file"); }; },
         iosBadIO},
        {"OnNewSetup throws", iosGetSetup,
         [](Rig& R) { R.W.OnNewSetup = []() -> bool { throw 42; }; }, iosBadIO},
        {"OnError throws", iosGetVersion,
         [](Rig& R) { R.W.OnError = [] { throw std::runtime_error("view"); }; }, iosBadIO},
        {"the link throws", iosRun,
         [](Rig& R) {
             R.Link.Responder = [](const TIOCmd&) -> FakeDevLink::Reply {
                 throw std::runtime_error("driver");
             };
         },
         iosBadIO},
        {"OnRun switches the timer off", iosRun,
         [](Rig& R) {
             R.W.OnRun = [&R] {
                 R.Timer->SetEnabled(false);
                 return true;
             };
         },
         iosRun},
    };
    for (const Case& C : Cases) {
        Rig R;
        R.AnswerAsDetector();
        // The silent version read makes the step fail, so OnError is called and its throw is
        // exercised.
        if (C.From == iosGetVersion) R.Link.Script = {FakeDevLink::Silence()};
        R.Prepare(C.From);
        C.Arrange(R);
        EXPECT_NO_THROW(R.Timer->Tick()) << C.Name;
        EXPECT_TRUE(R.Timer->Enabled()) << C.Name;
        EXPECT_EQ(R.W.ioState, C.To) << C.Name;
    }
}

TEST(WorkerQtTimer, PollsThroughTheEventLoop) {
    FakeDevLink Link;
    Link.Responder = HealthyDetector;
    // A twentieth of the real intervals: the event loop's own timer drives every step.
    TWorker W(Link, std::make_unique<QtPollTimer>(0.05));
    int Runs = 0;
    QEventLoop Loop;
    W.OnRun = [&] {
        if (++Runs == 3) Loop.quit();
        return true;
    };
    // The single shot stops the loop after 5000 ms if three polls never come, so the test cannot
    // hang.
    QTimer::singleShot(5000, &Loop, &QEventLoop::quit);
    W.Start();
    Loop.exec();
    W.Stop();
    EXPECT_EQ(Runs, 3);
    EXPECT_EQ(W.ioState, iosRun);
    EXPECT_EQ(W.tmrIO->Interval(), 200u);
    EXPECT_FALSE(W.tmrIO->Enabled());
}

TEST(WorkerQtTimer, StartInsideAWaitRunsANestedStepFromTheEventLoop) {
    // The event loop refuses to re-enter a timer's own tick; the worker's restart of its timer
    // inside the wait must still bring the nested step.
    FakeDevLink Link;
    TWorker W(Link, std::make_unique<QtPollTimer>(0.05));
    QEventLoop Outer;
    QEventLoop* Inner = nullptr;
    int Runs = 0;
    int RunsSeenInsideWait = 0;
    bool Nesting = false;
    Link.Responder = [&](const TIOCmd& Request) {
        FakeDevLink::Reply R = HealthyDetector(Request);
        // Only the first poll after one run nests, and Nesting keeps the nested poll's own request
        // from nesting again.
        if (Request.Cmd == 2 && Runs == 1 && !Nesting) {
            Nesting = true;
            R.DuringWait = [&] {
                W.Start();
                QEventLoop Wait;
                QTimer::singleShot(5000, &Wait, &QEventLoop::quit);
                Inner = &Wait;
                Wait.exec();
                Inner = nullptr;
                RunsSeenInsideWait = Runs;
            };
        }
        return R;
    };
    // The nested poll's OnRun quits the inner loop; once the outer poll finishes it brings the
    // count to 3 and quits the outer loop.
    W.OnRun = [&] {
        ++Runs;
        if (Inner)
            Inner->quit();
        else if (Runs >= 3)
            Outer.quit();
        return true;
    };
    QTimer::singleShot(5000, &Outer, &QEventLoop::quit);
    W.Start();
    Outer.exec();
    W.Stop();
    EXPECT_EQ(RunsSeenInsideWait, 2) << "the nested poll ran while the outer one waited";
    EXPECT_EQ(Runs, 3);
    EXPECT_EQ(W.ioState, iosRun);
}

} // namespace
