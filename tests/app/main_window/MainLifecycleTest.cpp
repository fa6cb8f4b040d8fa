// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevWorker.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "main_window/MainWindowLogic.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

/// The detector's power command.
constexpr std::uint8_t kPowerCommand = 8;

/// Records every step in one log, with whether the worker's timer was on at that moment.
class RecordingHost final : public ILifecycleHost {
public:
    // The log is held by reference, so it must outlive the host; the fixture declares it first for
    // that reason. Host steps and the power-off commands logged by the fixture's link responder
    // all land in this one log, so their relative order can be checked.
    explicit RecordingHost(std::vector<std::string>& Log) : log(Log) {}

    void FillSetupDialog() override { Add("FillSetupDialog"); }
    void LogStart() override { Add("LogStart"); }
    // The step is recorded before the throw, so the log shows that LogExit ran. The message "disk
    // full" then shows up as the StepFailed entry that follows it.
    void LogExit() override {
        Add("LogExit");
        if (throwOnLogExit) throw std::runtime_error("disk full");
    }
    void HideWindow() override { Add("HideWindow"); }
    void UpdateAutostart() override { Add("UpdateAutostart"); }
    void StorePlace() override { Add("StorePlace"); }
    void WriteSetups() override { Add("WriteSetups"); }
    void StepFailed(const QString& Text) override { Add("Failed:" + Text.toStdString()); }

    // This can be empty: then no entry is marked. Once set and returning true, Add appends
    // "(polling)", which is how tests see whether the worker's timer was on during a step.
    std::function<bool()> timerOn;
    bool throwOnLogExit = false;

private:
    void Add(std::string Step) {
        if (timerOn && timerOn()) Step += "(polling)";
        log.push_back(std::move(Step));
    }
    std::vector<std::string>& log;
};

class Lifecycle : public ::testing::Test {
protected:
    // Only the power command is logged, with its first data byte; for example, a power-off with
    // byte 0 becomes "PowerOff:0". Every command, logged or not, gets an empty answer.
    Lifecycle() {
        host.timerOn = [this] { return W.tmrIO->Enabled(); };
        link.Open = true;
        link.Responder = [this](const TIOCmd& Cmd) {
            if (Cmd.Cmd == kPowerCommand) log.push_back("PowerOff:" + std::to_string(Cmd.Data[0]));
            return FakeDevLink::Answer({});
        };
    }

    // Declaration order matters: log before host, which holds it by reference, and link before W
    // before lifecycle, each built from the ones above.
    std::vector<std::string> log;
    FakeDevLink link;
    TWorker W{link, std::make_unique<ManualPollTimer>()};
    TSetups S{};
    RecordingHost host{log};
    TMainLifecycle lifecycle{W, S, host};
};

struct PowerCase {
    bool PowerApp;
    int Channels;
    bool Powered;
};

class CloseSequence : public Lifecycle, public ::testing::WithParamInterface<PowerCase> {};

// The worker stops first; the detector is switched off only when the program switches it and a
// configured detector last reported itself on.
TEST_P(CloseSequence, RunsItsStepsInOrder) {
    // Because the worker is started, its timer is on when Close begins. No expected entry carries
    // "(polling)", so the close must have stopped the timer before LogExit.
    const PowerCase c = GetParam();
    S.PowerApp = c.PowerApp;
    W.DevInfo.Chanels.Size = static_cast<std::uint8_t>(c.Channels);
    W.DevState.F_POWERED = c.Powered;
    W.Start();

    EXPECT_TRUE(lifecycle.Close());

    std::vector<std::string> expected = {"LogExit"};
    // Power-off sits between LogExit and UpdateAutostart, and only when all three flags hold. For
    // example, {true, 3, false} gives no PowerOff entry.
    if (c.PowerApp && c.Channels != 0 && c.Powered) expected.push_back("PowerOff:0");
    expected.insert(expected.end(), {"UpdateAutostart", "StorePlace", "WriteSetups"});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(PowerOffAtClose(c.PowerApp, c.Channels, c.Powered),
              c.PowerApp && c.Channels != 0 && c.Powered);
}

// All eight combinations of PowerApp, a zero or non-zero channel count, and Powered.
INSTANTIATE_TEST_SUITE_P(PowerAppChannelsPowered, CloseSequence,
                         ::testing::Values(PowerCase{false, 0, false}, PowerCase{false, 0, true},
                                           PowerCase{false, 3, false}, PowerCase{false, 3, true},
                                           PowerCase{true, 0, false}, PowerCase{true, 0, true},
                                           PowerCase{true, 3, false}, PowerCase{true, 3, true}));

TEST_F(Lifecycle, ASecondCloseDuringThePowerOffWaitDoesNothing) {
    S.PowerApp = true;
    W.DevInfo.Chanels.Size = 2;
    W.DevState.F_POWERED = true;
    bool nested = true;
    // The scripted answer's callback runs while Close waits on the power-off reply. A Close made
    // there returns false, and Closing stays true throughout.
    link.Script.push_back(FakeDevLink::Answer({}, [&] {
        log.push_back("PowerOff wait");
        nested = lifecycle.Close();
        EXPECT_TRUE(lifecycle.Closing());
    }));

    EXPECT_TRUE(lifecycle.Close());
    EXPECT_FALSE(nested);
    EXPECT_EQ(log, (std::vector<std::string>{"LogExit", "PowerOff wait", "UpdateAutostart",
                                             "StorePlace", "WriteSetups"}));
    EXPECT_TRUE(lifecycle.Closed());
    // Once Closed, further Close calls still return false and add no steps, so the log stays at
    // five entries.
    EXPECT_FALSE(lifecycle.Close()) << "after the close, too";
    EXPECT_EQ(log.size(), 5u);
}

// A throwing step is reported through StepFailed with the exception's text, and every later step
// still runs.
TEST_F(Lifecycle, AFailingStepStopsNoneAfterIt) {
    host.throwOnLogExit = true;
    EXPECT_TRUE(lifecycle.Close());
    EXPECT_EQ(log, (std::vector<std::string>{"LogExit", "Failed:disk full", "UpdateAutostart",
                                             "StorePlace", "WriteSetups"}));
}

// Both start steps run with the timer already on, and the timer is armed exactly once, even across
// two FirstPaint calls.
TEST_F(Lifecycle, FirstPaintRunsOnce) {
    EXPECT_TRUE(lifecycle.FirstPaint());
    EXPECT_FALSE(lifecycle.FirstPaint());
    EXPECT_FALSE(lifecycle.FStartProgram);
    EXPECT_EQ(log, (std::vector<std::string>{"FillSetupDialog(polling)", "LogStart(polling)"}));
    auto* timer = static_cast<ManualPollTimer*>(W.tmrIO.get());
    EXPECT_EQ(timer->Armed.size(), 1u);
}

TEST_F(Lifecycle, FirstPaintHidesWhenStartingHidden) {
    S.StartHide = true;
    EXPECT_TRUE(lifecycle.FirstPaint());
    EXPECT_EQ(log.back(), "HideWindow(polling)");
}

// After a close, FirstPaint returns false, runs no host step and leaves the timer off.
TEST_F(Lifecycle, NoPollingStartsAfterAClose) {
    lifecycle.Close();
    log.clear();
    EXPECT_FALSE(lifecycle.FirstPaint());
    EXPECT_FALSE(W.tmrIO->Enabled());
    EXPECT_TRUE(log.empty());
}

TEST(PowerClick, TakenOnlyWhilePolling) {
    for (TIOState s : {iosUnconnect, iosGetVersion, iosGetSetup, iosRun, iosBadVersion, iosBadIO})
        EXPECT_EQ(PowerClickAccepted(s), s == iosRun) << int(s);
}

struct KeyCase {
    const char* name;
    QString Typed;
    int Matches;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeySequence : public ::testing::TestWithParam<KeyCase> {};

// Type returns whether that character completed the sequence, so adding the results counts
// matches. The buffer never reaches the full sequence length, because the completing character
// clears it.
TEST_P(KeySequence, OpensTheExchangeWindow) {
    TKeySequence keys;
    int matches = 0;
    for (QChar c : GetParam().Typed) {
        matches += keys.Type(QString(c));
        EXPECT_LE(keys.Keys().size(), TKeySequence::kSequence.size() - 1);
    }
    EXPECT_EQ(matches, GetParam().Matches);
}

// After a match the buffer is empty, so "WPLZ" alone cannot complete a second one. A wrong letter
// such as the second K restarts the attempt from that letter. Blanks, digits, backspaces and
// letters outside the Latin alphabet all break the sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySequence,
    ::testing::Values(KeyCase{"Capitals", QStringLiteral("KWPLZ"), 1},
                      KeyCase{"SmallLetters", QStringLiteral("kwplz"), 1},
                      KeyCase{"Mixed", QStringLiteral("kWpLz"), 1},
                      KeyCase{"AfterOtherKeys", QStringLiteral("12 abKKWPLZ"), 1},
                      KeyCase{"BlankBetween", QStringLiteral("KWP LZ"), 0},
                      KeyCase{"DigitBetween", QStringLiteral("KW1PLZ"), 0},
                      KeyCase{"BackspaceBetween", QStringLiteral("KWPL\bZ"), 0},
                      KeyCase{"OtherAlphabetIsNotRaised", QStringLiteral("KWPLз"), 0},
                      KeyCase{"Repeated", QStringLiteral("KWPLZKWPLZ"), 2},
                      KeyCase{"NoOverlapAfterAMatch", QStringLiteral("KWPLZWPLZ"), 1},
                      KeyCase{"BrokenThenWhole", QStringLiteral("KWPLKWPLZ"), 1}),
    [](const auto& info) { return info.param.name; });

// A multi-character string is typed one character at a time: "xkwplz" matches and leaves the
// buffer empty, and an empty string matches nothing.
TEST(KeySequence, TextOfSeveralCharactersCountsEach) {
    TKeySequence keys;
    EXPECT_TRUE(keys.Type(QStringLiteral("xkwplz")));
    EXPECT_TRUE(keys.Keys().isEmpty());
    EXPECT_FALSE(keys.Type(QString()));
}

} // namespace
