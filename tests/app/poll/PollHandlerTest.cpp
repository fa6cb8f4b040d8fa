// SPDX-License-Identifier: GPL-3.0-or-later
// The poll handling driven by the real worker over a scripted link: every poll is one tick of the
// worker, so the handler runs inside the step as it does in the program.
#include "poll/PollHandler.h"

#include "EventPump.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "PollFakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The worker reports eight channels with band ids equal to their index, so channel 0 is named
// GSM850, 1 EGSM900, 2 LTE800-B20 and 7 DECT in the expected texts; all eight get graphs because
// FakeView builds up to eleven.
constexpr int kChanels = 8;
// The two backgrounds an alarmed graph alternates between; a quiet graph keeps black.
const QColor kGray(128, 128, 128);
const QColor kBlack(0, 0, 0);

/// What the detector answers, as the test sets it.
struct DetectorSide {
    // Level and alarm go out as one byte pair per channel in every state poll answer, for as many
    // channels as the worker holds at that moment.
    std::array<std::uint8_t, 16> level{};
    std::array<bool, 16> alarm{};
    std::uint8_t vBat = 100;
    std::uint8_t batState = BAT_DISCHARGE;
    // These four flags are packed into the last byte of the state answer: eeprom as 0x01,
    // newLevels as 0x02, newData as 0x04 and powered as 0x80.
    bool eeprom = false;
    bool newLevels = false;
    bool newData = true;
    bool powered = true;
    // Answered to a threshold read (command 7), all sixteen bytes.
    std::array<std::uint8_t, 16> thresholds{};
    // When false, the matching command gets silence, which the worker treats as a failed exchange.
    bool answerWrites = true;
    bool answerLevels = true;
    /// Runs inside the wait of the next power command or setup write, then is forgotten.
    std::function<void()> duringNextWrite;

    // Each setup write is recorded before the answer is chosen, so a write that goes unanswered
    // still shows here.
    std::vector<TDevSetup> setupWrites;
    std::vector<bool> powerCommands;
};

// Members are constructed in declaration order, and that order is required: the worker needs the
// link and the timer, the view needs the worker, and the handler needs the worker, setups, view,
// log and error report.
class PollHandlerTest : public ::testing::Test {
public:
    // Thresholds start at 50 + i and the detector holds the same values, so a threshold read
    // without changes gives back what the worker already has; battery calibration runs from 0 to
    // 200.
    PollHandlerTest() {
        link.Open = true;
        link.Responder = [this](const TIOCmd& R) { return Answer(R); };

        W.ioState = iosRun;
        W.DevInfo.Chanels.Size = kChanels;
        for (int i = 0; i < kChanels; ++i)
            W.DevInfo.Chanels.Ch[i].BandId = static_cast<std::uint8_t>(i);
        W.DevInfo.BatInfo.vEMPTY = 0;
        W.DevInfo.BatInfo.vFULL = 200;
        for (int i = 0; i < 16; ++i)
            W.DevSetup.L[i] = static_cast<std::uint8_t>(50 + i);
        W.DevSetup.Vol = 9;
        W.DevSetup.TDelay1 = 3;
        W.DevSetup.TDelay2 = 4;
        W.DevSetup.Flags = 0xF5;
        det.thresholds = W.DevSetup.L;

        // The setups carry the worker's own band captions, so the names in balloons and log lines
        // match the band table.
        for (int b = 0; b < kSetupsBandCount; ++b)
            setups.BandNames[b].Assign(W.GetBandCaption_(b));
        setups.LogEnabled = true;
        setups.LogFileDir.Assign(dir.path());
        setups.LogFileName.Assign(QStringLiteral("events.log"));

        // The hooks are wired as the program wires them: a failure resets the view, and each poll
        // and each new setup go through the handler.
        W.OnError = [this] { view.Reset(); };
        W.OnRun = [this] { return handler.WorkerRun(); };
        W.OnNewSetup = [this] { return handler.WorkerNewSetup(); };
        // The dialogs are set before the first WorkerNewSetup, so that call already refreshes the
        // settings dialog once (updates is 1 before any test runs) and builds the graphs the tests
        // reach through view.At.
        handler.SetSetupDialog(&setupDialog);
        handler.SetBandDialog(&bandDialog);
        handler.WorkerNewSetup();
        W.Start();
    }

    // Chooses the detector's answer by command code; unknown codes get silence.
    FakeDevLink::Reply Answer(const TIOCmd& R) {
        std::function<void()> During;
        // Only a setup write (6) or a power command (8) takes the pending hook, and swap clears
        // it, so it runs once even if the write then goes unanswered.
        if (R.Cmd == 6 || R.Cmd == 8) std::swap(During, det.duringNextWrite);
        switch (R.Cmd) {
        // With eight channels the state answer is 8 × 2 + 3 = 19 bytes; because the count is read
        // here, a count changed inside an exchange changes the length of the next answer.
        case 2: {
            Bytes A;
            for (int i = 0; i < W.DevInfo.Chanels.Size; ++i) {
                A.push_back(det.level[i]);
                A.push_back(det.alarm[i] ? 1 : 0);
            }
            A.push_back(det.vBat);
            A.push_back(det.batState);
            A.push_back(
                static_cast<std::uint8_t>((det.eeprom ? 0x01 : 0) | (det.newLevels ? 0x02 : 0) |
                                          (det.newData ? 0x04 : 0) | (det.powered ? 0x80 : 0)));
            return FakeDevLink::Answer(A);
        }
        // The request data is decoded as exactly one setup of wire size, so the recorded setup is
        // what the worker sent.
        case 6: {
            TDevSetup::TWire Wire;
            std::copy_n(R.Data.begin(), Wire.size(), Wire.begin());
            det.setupWrites.push_back(TDevSetup::Decode(Wire));
            if (!det.answerWrites) return FakeDevLink::Silence(During);
            return FakeDevLink::Answer({}, During);
        }
        // A threshold read answers det.thresholds, so tests change them to play the detector's own
        // new values.
        case 7:
            if (!det.answerLevels) return FakeDevLink::Silence();
            return FakeDevLink::Answer(Bytes(det.thresholds.begin(), det.thresholds.end()));
        // Only a switch-on command turns the simulated detector on; a switch-off is recorded but
        // leaves powered as it is.
        case 8:
            det.powerCommands.push_back(R.Data[0] != 0);
            if (R.Data[0] != 0) det.powered = true;
            return FakeDevLink::Answer({}, During);
        }
        return FakeDevLink::Silence();
    }

    /// One poll: one tick of the worker, whose state poll raises the handler.
    void Poll() { ASSERT_TRUE(timer->Tick()); }

    // Clears every alarm before setting the listed channels, so each call describes the whole
    // alarm state.
    void SetAlarms(std::initializer_list<int> Chanels) {
        det.alarm.fill(false);
        for (int c : Chanels)
            det.alarm[c] = true;
    }

    /// The texts of the event log's lines so far.
    QStringList LogTexts() const {
        // Reads the file the event log writes, under the fixture's temporary folder.
        QFile F(dir.path() + QStringLiteral("/events.log"));
        // A missing file, for instance before the first line, counts as no lines.
        if (!F.open(QIODevice::ReadOnly)) return {};
        QStringList Texts;
        for (const QString& Line : QString::fromUtf8(F.readAll()).split(QStringLiteral("\r\n"))) {
            if (Line.isEmpty()) continue;
            // Keeps the text after the first ":  " on each line, so the part before it is not
            // compared.
            Texts << Line.mid(Line.indexOf(QStringLiteral(":  ")) + 3);
        }
        return Texts;
    }

    QTemporaryDir dir;
    FakeDevLink link;
    // The raw pointer is kept to drive ticks by hand; the worker owns the timer through the
    // unique_ptr made on the next line.
    ManualPollTimer* timer = new ManualPollTimer;
    TWorker W{link, std::unique_ptr<IPollTimer>(timer)};
    TSetups setups{};
    FakeView view{W};
    EventLog log{setups, dir.path() + QLatin1Char('/')};
    std::vector<QString> reported;
    // Texts reported while the worker is inside a step are held back; they reach reported only
    // once the event loop runs outside the poll.
    DeferredErrorReport errors{[this](const QString& Text) { reported.push_back(Text); },
                               [this] { return W.InStep(); }};
    FakeSetupDialog setupDialog;
    FakeBandDialog bandDialog;
    TPollHandler handler{W, setups, view, log, errors};
    DetectorSide det;
};

// ---- alarms --------------------------------------------------------------------------------

TEST_F(PollHandlerTest, AlarmTextIsAnnouncedOnlyWhenItChanges) {
    // One poll: the channels in alarm, the names the texts should carry, whether the poll
    // announces, and whether the log folder is broken first.
    struct Step {
        std::set<int> alarms;
        const char* names; // the channels' names as the texts carry them
        bool announced;    // a balloon, and a log line unless the log fails
        bool logFails;
    };
    // The steps run in order on one fixture, so each expectation depends on the alarm text left by
    // the step before.
    const Step steps[] = {
        {{}, "", false, false},
        {{0, 7}, "GSM850, DECT ", true, false},
        {{0, 7}, "GSM850, DECT ", false, false},
        // The alarm ends: the text is cleared without a word.
        {{}, "", false, false},
        {{0, 7}, "GSM850, DECT ", true, false},
        {{7}, "DECT ", true, false},
        // Channel order, whatever the display order (band 2 is shown before band 1).
        {{2, 1}, "LTE800-B20, EGSM900 ", true, false},
        // A log that cannot be written still lets the balloon out.
        {{0}, "GSM850 ", true, true},
    };
    // Counts the polls for the trace message, starting at 1.
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "poll " << ++n);
        det.alarm.fill(false);
        for (int c : s.alarms)
            det.alarm[c] = true;
        // Once switched to a folder that does not exist the log stays broken; only the last step
        // does this.
        if (s.logFails) setups.LogFileDir.Assign(dir.path() + QStringLiteral("/gone"));
        // The log is stopped before the file is read, so each read happens with the log closed.
        log.LogStop();
        const QStringList LogBefore = LogTexts();
        const auto BalloonsBefore = view.balloons.size();

        Poll();

        const QString Names = QString::fromUtf8(s.names);
        const QString Balloon = QStringLiteral("Превышение уровня:\r\n") + Names;
        QStringList NewLines, NewBalloons;
        if (s.announced) NewBalloons << Balloon;
        if (s.announced && !s.logFails) NewLines << QStringLiteral("Превышение уровня: ") + Names;
        // Only the lines and balloons added by this poll are compared.
        EXPECT_EQ(LogTexts().mid(LogBefore.size()), NewLines);
        EXPECT_EQ(QStringList(view.balloons.begin() + BalloonsBefore, view.balloons.end()),
                  NewBalloons);
        // The handler keeps the whole balloon text it last announced, and an empty string while
        // nothing is in alarm.
        EXPECT_EQ(handler.AnnouncedAlarms(), Names.isEmpty() ? QString() : Balloon);
        // Errors raised inside the poll must not be reported while the worker is in its step.
        EXPECT_TRUE(reported.empty()) << "no box from inside the poll";
    }
    // The exact texts, blanks and line break included.
    EXPECT_EQ(LogTexts(),
              QStringList({"Превышение уровня: GSM850, DECT ", "Превышение уровня: GSM850, DECT ",
                           "Превышение уровня: DECT ", "Превышение уровня: LTE800-B20, EGSM900 "}));
    // Five balloons but four log lines: the last alarm's line was lost to the broken folder.
    EXPECT_EQ(
        QStringList(view.balloons.begin(), view.balloons.end()),
        QStringList({"Превышение уровня:\r\nGSM850, DECT ", "Превышение уровня:\r\nGSM850, DECT ",
                     "Превышение уровня:\r\nDECT ", "Превышение уровня:\r\nLTE800-B20, EGSM900 ",
                     "Превышение уровня:\r\nGSM850 "}));

    // The lost line is reported once the event loop runs outside the poll.
    ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }));
    // The one lost line is reported once, and the text names the missing folder.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("gone"))) << reported[0].toStdString();
}

// Gray shows on the third and sixth polls and black on the fourth and fifth even though the alarm
// holds, because the blink counter also runs through the quiet first two polls.
TEST_F(PollHandlerTest, AlarmBlinksGrayAndBlackEveryTwoPolls) {
    // The counter runs with or without alarms: the phase flips at the second poll.
    struct Step {
        bool alarm;
        QColor background;
    };
    const Step steps[] = {{false, kBlack}, {false, kBlack}, {true, kGray},
                          {true, kBlack},  {true, kBlack},  {true, kGray}};
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "poll " << ++n);
        det.alarm[3] = s.alarm;
        Poll();
        EXPECT_EQ(view.At(3)->background, s.background);
        EXPECT_EQ(view.At(2)->background, kBlack) << "a quiet channel stays black";
    }
}

// The channel count rises without a rebuild, so channels 8 and 9 have no graph; band 10 is named
// from the table and band 200, outside it, appears as its number.
TEST_F(PollHandlerTest, ChannelWithoutGraphIsStillNamedAndItsHistoryKept) {
    // A configuration written from the band dialog: more channels than graphs, one on a band
    // outside the table.
    W.DevInfo.Chanels.Size = 10;
    W.DevInfo.Chanels.Ch[8].BandId = 10;
    W.DevInfo.Chanels.Ch[9].BandId = 200;
    det.level[9] = 77;
    SetAlarms({8, 9});
    // Channel 9's level still lands in the newest history slot, 299, although no graph shows it.
    Poll();
    ASSERT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(view.balloons.back(), QStringLiteral("Превышение уровня:\r\nLTE2600-B7, 200 "));
    EXPECT_EQ(view.hs[9][299], 77);
    EXPECT_EQ(view.GraphCount(), kChanels);
}

// ---- power ---------------------------------------------------------------------------------

TEST_F(PollHandlerTest, FirstPollSwitchesTheDetectorOnAtMostOnce) {
    // Each case has its own link, worker, view and handler so the first-poll flag starts fresh;
    // only the log and error report are shared with the fixture.
    struct Case {
        bool powerApp;
        bool powered;
        std::vector<bool> commands;
    };
    const Case cases[] = {
        {true, false, {true}},
        {true, true, {}},
        {false, false, {}},
        {false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "PowerApp " << c.powerApp << ", on " << c.powered);
        FakeDevLink l;
        l.Open = true;
        DetectorSide d;
        d.powered = c.powered;
        auto* t = new ManualPollTimer;
        TWorker w{l, std::unique_ptr<IPollTimer>(t)};
        w.ioState = iosRun;
        w.DevInfo.Chanels.Size = 1;
        // One channel answered as level 1, alarm 0, battery 100 and state 1; the flag byte 0x84 is
        // new data with power on, 0x04 new data with power off.
        l.Responder = [&](const TIOCmd& R) {
            if (R.Cmd == 8) {
                d.powerCommands.push_back(R.Data[0] != 0);
                return FakeDevLink::Answer({});
            }
            // On or off as the case says; the detector never follows, so a repeat would show.
            return FakeDevLink::Answer(
                {1, 0, 100, 1, static_cast<std::uint8_t>(d.powered ? 0x84 : 0x04)});
        };
        TSetups s{};
        s.PowerApp = c.powerApp;
        FakeView v{w};
        TPollHandler h{w, s, v, log, errors};
        w.OnRun = [&] { return h.WorkerRun(); };
        w.Start();
        // Three polls give a repeated switch-on every chance to show; only PowerApp with the
        // detector off sends exactly one.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(t->Tick());
        EXPECT_EQ(d.powerCommands, c.commands);
        // The first-poll flag is taken in every case, whether or not a command was sent.
        EXPECT_FALSE(v.firstPoll);
    }
}

// Histories fill from the right: the newest sample goes to index 299 and older ones move left.
TEST_F(PollHandlerTest, DetectorSwitchedOffZeroesHistoriesAndHidesThresholds) {
    det.level[0] = 40;
    det.level[5] = 60;
    Poll();
    ASSERT_TRUE(view.At(0)->thresholdVisible) << "on: the lines appear";
    Poll();
    EXPECT_EQ(view.hs[0][298], 40);
    EXPECT_EQ(view.hs[0][299], 40);
    EXPECT_EQ(view.At(5)->ys[299], 60);

    // Switching off zeroes every history, hides every threshold line and feeds the graphs zeros
    // against the shared X axis.
    det.powered = false;
    Poll();
    for (int i = 0; i < kChanels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(view.At(i)->thresholdVisible);
        EXPECT_EQ(view.hs[i], THistory{});
        EXPECT_EQ(view.At(i)->ys, THistory{});
        EXPECT_EQ(view.At(i)->xs, view.hx);
    }
    // Off: new data does not move the histories, but the graphs get them again.
    const int Feeds = view.At(0)->feeds;
    Poll();
    EXPECT_EQ(view.hs[0], THistory{});
    EXPECT_EQ(view.At(0)->feeds, Feeds + 1);

    // After power returns only one new sample has arrived, so index 298 is still 0 and 299 holds
    // 40.
    det.powered = true;
    Poll();
    EXPECT_TRUE(view.At(0)->thresholdVisible);
    EXPECT_EQ(view.hs[0][298], 0);
    EXPECT_EQ(view.hs[0][299], 40) << "fills from the right";
    EXPECT_TRUE(W.DevState.OldPowered);
}

// A power request while the detector is on sends one switch-off, and the request flag is consumed.
TEST_F(PollHandlerTest, PowerRequestIsServedByTheNextPoll) {
    Poll();
    view.powerRequest = true;
    Poll();
    EXPECT_EQ(det.powerCommands, std::vector<bool>{false});
    EXPECT_FALSE(view.powerRequest);
}

// The caption and power button text follow each poll's powered and eeprom flags; powerShown is
// cleared first to prove each poll shows the control again.
TEST_F(PollHandlerTest, CaptionShowsPowerAndEepromMark) {
    struct Case {
        bool powered;
        bool eeprom;
        const char* caption;
        const char* power;
    };
    const Case cases[] = {
        {true, false, "\"КВАНДРЕЛ-58\" ВКЛЮЧЕН.", "Выключить"},
        {true, true, "\"КВАНДРЕЛ-58\" ВКЛЮЧЕН. E_EEPROM", "Выключить"},
        {false, false, "\"КВАНДРЕЛ-58\" ВЫКЛЮЧЕН.", "Включить"},
        {false, true, "\"КВАНДРЕЛ-58\" ВЫКЛЮЧЕН. E_EEPROM", "Включить"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        det.powered = c.powered;
        det.eeprom = c.eeprom;
        view.powerShown = false;
        Poll();
        EXPECT_EQ(view.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(view.powerText, QString::fromUtf8(c.power));
        EXPECT_TRUE(view.powerShown);
    }
}

// ---- thresholds ----------------------------------------------------------------------------

TEST_F(PollHandlerTest, DraggedThresholdsAreWrittenWithTheNextPoll) {
    // A drag sets a graph's threshold as a long double; the handler rounds it half to even before
    // writing.
    struct Drag {
        int chanel;
        double y;
    };
    struct Case {
        const char* name;
        std::vector<Drag> drags;
        std::vector<std::pair<int, std::uint8_t>> written; // empty: no write
    };
    // The cases share one fixture, so later ones start from the thresholds earlier ones wrote;
    // channel 2 is still 52, and 51.6 rounds to 52, so nothing is written.
    const Case cases[] = {
        {"half goes down to even", {{0, 100.5}}, {{0, 100}}},
        {"half goes up to even", {{0, 101.5}}, {{0, 102}}},
        {"just below a half", {{1, 100.49999999999999}}, {{1, 100}}},
        {"dragged back to its own value", {{2, 51.6}}, {}},
        {"nothing dragged", {}, {}},
        {"two graphs, one write", {{0, 120.2}, {7, 30.5}}, {{0, 120}, {7, 30}}},
        {"the last graph", {{7, 180}}, {{7, 180}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole setup is captured per case so the write can be checked to change only the
        // dragged channels.
        const TDevSetup Before = W.DevSetup;
        det.setupWrites.clear();
        for (const Drag& d : c.drags)
            view.At(d.chanel)->Drag(d.y);
        Poll();
        if (c.written.empty()) {
            EXPECT_TRUE(det.setupWrites.empty());
            continue;
        }
        ASSERT_EQ(det.setupWrites.size(), 1u);
        TDevSetup Expected = Before;
        for (const auto& [i, v] : c.written)
            Expected.L[i] = v;
        EXPECT_EQ(det.setupWrites[0], Expected) << "volume, delays and flags carried unchanged";
        EXPECT_EQ(W.DevSetup, Expected);
        // The line stays where the user left it; the next poll has nothing more to write.
        det.setupWrites.clear();
        // After a write the worker holds the new value, so the next poll finds nothing left to
        // write.
        Poll();
        EXPECT_TRUE(det.setupWrites.empty());
    }
}

// A threshold of 240 lies above the level scale; since no one drags it, the line reads back
// unchanged and no write goes out.
TEST_F(PollHandlerTest, ThresholdAboveTheAxisIsNotRewrittenWhenNobodyDragsIt) {
    // Beyond the level scale the line reads back as placed.
    W.DevSetup.L[4] = 240;
    view.RebuildGraphs();
    Poll();
    EXPECT_TRUE(det.setupWrites.empty());
    // The detector's own new value, 250, is taken over by a threshold read without being written
    // back.
    det.thresholds[4] = 250;
    det.newLevels = true;
    Poll();
    det.newLevels = false;
    Poll();
    EXPECT_TRUE(det.setupWrites.empty());
    // A later drag on channel 1 writes the whole setup, carrying 250 on channel 4 and the dragged
    // 70.2 rounded to 70.
    view.At(1)->Drag(70.2);
    Poll();
    ASSERT_EQ(det.setupWrites.size(), 1u);
    EXPECT_EQ(det.setupWrites[0].L[4], 250);
    EXPECT_EQ(det.setupWrites[0].L[1], 70);
}

// The unanswered setup write resets the view and ends the poll there: the power request stays
// pending, the dialogs get no run event and no balloon is shown.
TEST_F(PollHandlerTest, FailedThresholdWriteEndsThePollWithThePowerRequestPending) {
    Poll();
    SetAlarms({0});
    view.powerRequest = true;
    det.answerWrites = false;
    view.At(0)->Drag(99);
    const int RunEvents = setupDialog.runEvents;
    const int Balloons = static_cast<int>(view.balloons.size());
    Poll();
    ASSERT_EQ(det.setupWrites.size(), 1u);
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(view.caption, QStringLiteral("\"КВАНДРЕЛ-58\"")) << "the reset text stays";
    EXPECT_TRUE(view.powerRequest);
    EXPECT_TRUE(det.powerCommands.empty());
    EXPECT_EQ(setupDialog.runEvents, RunEvents);
    EXPECT_EQ(static_cast<int>(view.balloons.size()), Balloons);
    EXPECT_EQ(W.ioState, iosRun) << "the next poll fails its length check";
}

// With a drag and new detector thresholds in one poll, the drag is written first and then the read
// values replace it; SetThreshold clears the dragged mark.
TEST_F(PollHandlerTest, NewThresholdsFromTheDetectorMoveTheLinesAndRetitle) {
    view.At(3)->Drag(10);
    view.At(3)->title = QStringLiteral("old");
    det.thresholds[3] = 133;
    det.thresholds[6] = 12;
    det.newLevels = true;
    // The detector's new thresholds come with the poll that also carries the drag: the drag goes
    // out first, then the detector's values are taken over.
    Poll();
    EXPECT_EQ(W.DevSetup.L[3], 133);
    EXPECT_EQ(view.At(3)->threshold, 133);
    EXPECT_FALSE(view.At(3)->dragged);
    EXPECT_EQ(view.At(6)->threshold, 12);
    // Band 3's caption becomes the graph title again, replacing the test's "old".
    EXPECT_EQ(view.At(3)->title, QStringLiteral("WCDMA900-B8 / LTE900-B8"));
    EXPECT_TRUE(view.At(6)->thresholdVisible);
}

// A failed threshold read also resets the view and ends the poll before the dialogs and the alarm
// text.
TEST_F(PollHandlerTest, FailedThresholdReadEndsThePoll) {
    det.newLevels = true;
    det.answerLevels = false;
    SetAlarms({1});
    Poll();
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(setupDialog.runEvents, 0);
    EXPECT_TRUE(view.balloons.empty());
}

// ---- the rest of a poll --------------------------------------------------------------------

TEST_F(PollHandlerTest, NewSetupDecodesFlagsRebuildsAndRefreshesTheDialog) {
    // The flag byte and mode byte are decoded into the worker's flag records by WorkerNewSetup.
    W.DevSetup.Flags = 0xFA;       // alarm off, sound off, external power off
    W.DevInfo.BatInfo.Mode = 0x05; // mode and super mode
    const int Rebuilds = view.rebuilds;
    EXPECT_TRUE(handler.WorkerNewSetup());
    EXPECT_EQ(W.DevSetupFlags, (TDevSetupFlags{false, true, false}));
    EXPECT_EQ(W.ModeFlags, (TModeFlags{true, false, true}));
    EXPECT_EQ(view.rebuilds, Rebuilds + 1);
    // Two updates: one from the fixture's constructor and one from this call.
    EXPECT_EQ(setupDialog.updates, 2);
}

// The battery percent the worker computes from 150 on the 0 to 200 scale is passed to the view
// unchanged.
TEST_F(PollHandlerTest, PollFeedsBatteryAndBothDialogs) {
    det.vBat = 150;
    Poll();
    EXPECT_EQ(view.pBat, W.DevState.PBat);
    EXPECT_GT(view.pBat, 0);
    EXPECT_EQ(setupDialog.runEvents, 1);
    EXPECT_EQ(bandDialog.runEvents, 1);
}

// ---- handlers that run inside an exchange --------------------------------------------------

TEST_F(PollHandlerTest, ResetInsideTheFirstPowerOnTouchesNoFreedGraph) {
    // The failure arrives while the switch-on command waits, so the graphs are freed in the middle
    // of the poll; FakeGraph fails the test if the rest of the poll touches one.
    setups.PowerApp = true;
    det.powered = false;
    SetAlarms({0, 7});
    // The failure event comes while the power-on waits.
    det.duringNextWrite = [this] { W.OnError(); };
    Poll();
    EXPECT_EQ(det.powerCommands, std::vector<bool>{true});
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(view.GraphCount(), 0);
    // The reset set the channel count to zero, so no channel is left to name in an alarm.
    EXPECT_TRUE(view.balloons.empty()) << "no channels left to be in alarm";
    // The poll carries on after the nested reset and writes the caption from the off state it read
    // before the command.
    EXPECT_EQ(view.caption, QStringLiteral("\"КВАНДРЕЛ-58\" ВЫКЛЮЧЕН."));
}

// A failure inside the settings dialog's run event still lets the band dialog run and the caption
// be set, and it clears the announced alarm without a new balloon or log line.
TEST_F(PollHandlerTest, ResetInsideTheSettingsDialogClearsTheAlarmInSilence) {
    SetAlarms({2});
    Poll();
    ASSERT_EQ(view.balloons.size(), 1u);
    ASSERT_FALSE(handler.AnnouncedAlarms().isEmpty());
    setupDialog.During = [this] { W.OnError(); };
    Poll();
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(bandDialog.runEvents, 2);
    EXPECT_EQ(view.caption, QStringLiteral("\"КВАНДРЕЛ-58\" ВКЛЮЧЕН."));
    EXPECT_TRUE(view.powerShown);
    EXPECT_TRUE(handler.AnnouncedAlarms().isEmpty());
    EXPECT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(LogTexts().size(), 1);
}

// Whatever runs inside the power command's wait, the poll draws on the graphs that exist after it,
// never on freed ones.
TEST_F(PollHandlerTest, GraphsRebuiltInsideThePowerRequestAreTheOnesDrawn) {
    struct Case {
        const char* name;
        std::function<void(PollHandlerTest&)> inside;
        int graphs;
        const char* balloon;
    };
    // With three channels only channel 0 of the alarms on 0 and 5 is named; after a reset and a
    // new read both are named on all new graphs.
    const Case cases[] = {
        // A configuration write shrinks the list and the settings dialog rebuilds the graphs.
        {"fewer channels",
         [](PollHandlerTest& t) {
             t.W.DevInfo.Chanels.Size = 3;
             t.view.RebuildGraphs();
         },
         3, "Превышение уровня:\r\nGSM850 "},
        // A failure resets the view and a nested step reads the same configuration again: every
        // graph is a new one.
        {"reset and read again",
         [](PollHandlerTest& t) {
             t.W.OnError();
             t.W.DevInfo.Chanels.Size = kChanels;
             t.handler.WorkerNewSetup();
         },
         kChanels, "Превышение уровня:\r\nGSM850, WCDMA1800-B3 / LTE1800-B3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset view rebuilt with eight graphs, since the earlier case
        // shrank them.
        view.Reset();
        W.DevInfo.Chanels.Size = kChanels;
        view.RebuildGraphs();
        SetAlarms({0, 5});
        view.powerRequest = true;
        det.duringNextWrite = [this, &c] { c.inside(*this); };
        Poll();
        ASSERT_EQ(view.GraphCount(), c.graphs);
        EXPECT_EQ(view.balloons.back(), QString::fromUtf8(c.balloon));
        // The first graph's background follows the handler's blink phase, so it was set on the
        // graph that exists after the rebuild.
        EXPECT_EQ(view.At(0)->background, handler.BlinkPhase() ? kGray : kBlack);
    }
}

// A channel count of 255 arrives while the power command waits; the alarm text names at most
// kMaxChanels channels and the poll ends normally.
TEST_F(PollHandlerTest, ChannelCountBeyondTheRecordsIsBounded) {
    Poll();
    view.powerRequest = true;
    // A channel count no record can hold arrives while the power command waits.
    det.duringNextWrite = [this] {
        W.DevInfo.Chanels.Size = 255;
        for (auto& Ch : W.DevInfo.Chanels.Ch)
            Ch.BandId = 3;
        for (auto& B : W.DevState.Band)
            B.Alarm = true;
    };
    Poll();
    EXPECT_EQ(view.resets, 0) << "the poll ran to its end";
    ASSERT_EQ(view.balloons.size(), 1u);
    QStringList Names;
    for (int i = 0; i < kMaxChanels; ++i)
        Names << QStringLiteral("WCDMA900-B8 / LTE900-B8");
    EXPECT_EQ(view.balloons[0],
              QStringLiteral("Превышение уровня:\r\n") + Names.join(QStringLiteral(", ")) + ' ');
}

// The nested tick runs a whole poll inside the power command; sent codes are the first poll's
// state read, the second poll's state read, the power command and the nested state read.
TEST_F(PollHandlerTest, PollNestedInsideAnExchangeAnnouncesTheAlarmOnce) {
    Poll();
    SetAlarms({4});
    view.powerRequest = true;
    // A dialog restarts the worker while the power command waits: a whole poll runs inside.
    det.duringNextWrite = [this] {
        W.Start();
        timer->Tick();
    };
    Poll();
    EXPECT_EQ(det.powerCommands, std::vector<bool>{false});
    EXPECT_EQ(link.SentCodes(), (std::vector<int>{2, 2, 8, 2}));
    // The alarm on channel 4, named DCS1800, is announced once in all, not once per poll.
    ASSERT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(LogTexts(), QStringList{QStringLiteral("Превышение уровня: DCS1800 ")});
}

} // namespace
