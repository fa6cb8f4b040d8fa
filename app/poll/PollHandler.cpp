// SPDX-License-Identifier: GPL-3.0-or-later
#include "poll/PollHandler.h"

#include "MyProcs.h"
#include "graphs/GraphView.h"

#include <algorithm>

const QString TPollHandler::kCaptionOn = QStringLiteral("\"КВАНДРЕЛ-58\" ВКЛЮЧЕН.");
const QString TPollHandler::kCaptionOff = QStringLiteral("\"КВАНДРЕЛ-58\" ВЫКЛЮЧЕН.");
const QString TPollHandler::kEepromMark = QStringLiteral(" E_EEPROM");
const QString TPollHandler::kSwitchOff = QStringLiteral("Выключить");
const QString TPollHandler::kSwitchOn = QStringLiteral("Включить");
const QString TPollHandler::kAlarmPrefix = QStringLiteral("Превышение уровня:");
// The background in the blink's lit phase while a channel is in alarm; kQuietColor is used
// otherwise.
const QColor TPollHandler::kAlarmColor = QColor(128, 128, 128);
const QColor TPollHandler::kQuietColor = QColor(0, 0, 0);

namespace {

/// Polls per half period of the alarm blink.
constexpr std::int32_t kBlinkPolls = 2;

} // namespace

TPollHandler::TPollHandler(TWorker& W, TSetups& S, IPollView& View, EventLog& Log,
                           DeferredErrorReport& Errors)
    : worker_(W), setups_(S), view_(View), log_(Log), errors_(Errors) {}

int TPollHandler::Chanels() const {
    // Caps the device's count at kMaxChanels, so a device that reports more channels never indexes
    // past the records' room.
    return std::min<int>(worker_.DevInfo.Chanels.Size, kMaxChanels);
}

QString TPollHandler::BandName(int Chanel) const {
    return ChannelName(worker_, setups_, Chanel);
}

void TPollHandler::FeedGraph(int i) {
    if (IGraph* G = view_.Graph(i)) G->SetData(view_.HistoryX(), view_.History(i));
}

bool TPollHandler::WorkerNewSetup() {
    // The raw bytes are decoded first because the rebuild and the settings dialog's fill read the
    // decoded flags.
    worker_.DevSetupFlags = TDevSetupFlags::FromByte(worker_.DevSetup.Flags);
    worker_.ModeFlags = TModeFlags::FromByte(worker_.DevInfo.BatInfo.Mode);
    view_.RebuildGraphs();
    if (setupDialog_) setupDialog_->UpdateFromSetups();
    return true;
}

bool TPollHandler::WorkerRun() {
    // At the first poll only, the detector is switched on when the settings ask for it and it is
    // still off.
    if (view_.TakeFirstPoll()) {
        if (setups_.PowerApp && !worker_.DevState.F_POWERED) worker_.PowerOnOff(true);
    }
    FollowPower();
    ShiftInNewData();
    view_.SetPBat(worker_.DevState.PBat);
    // A failed write or read has already reset the view, so the rest of the poll is skipped; the
    // handler still reports true.
    if (!WriteDraggedThresholds()) return true;
    if (!TakeNewThresholds()) return true;
    ServePowerRequest();
    if (setupDialog_) setupDialog_->OnRunEvent();
    if (bandDialog_) bandDialog_->OnRunEvent();
    ShowPowerState();
    StepBlink();
    Announce();
    return true;
}

void TPollHandler::FollowPower() {
    TDevState& St = worker_.DevState;
    // Acts only when the power state changed since the last poll; OldPowered holds the state last
    // seen.
    if (St.F_POWERED == St.OldPowered) return;
    const int n = Chanels();
    St.OldPowered = St.F_POWERED;
    for (int i = 0; i < n; ++i) {
        // On power loss every history is zeroed and redrawn flat with its threshold hidden; on
        // power up only the thresholds reappear.
        if (!St.F_POWERED) view_.History(i).fill(0);
        if (IGraph* G = view_.Graph(i)) {
            G->SetThresholdVisible(St.F_POWERED);
            if (!St.F_POWERED) G->SetData(view_.HistoryX(), view_.History(i));
        }
    }
}

void TPollHandler::ShiftInNewData() {
    const TDevState& St = worker_.DevState;
    if (!St.F_NEW_DATA) return;
    const int n = Chanels();
    for (int i = 0; i < n; ++i) {
        if (St.F_POWERED) {
            THistory& H = view_.History(i);
            // Drops the oldest sample and appends the new level, e.g. {1,2,3} with level 7 becomes
            // {2,3,7}; while unpowered the history is kept but still redrawn.
            std::copy(H.begin() + 1, H.end(), H.begin());
            H.back() = St.Band[i].Level;
        }
        FeedGraph(i);
    }
}

bool TPollHandler::WriteDraggedThresholds() {
    // Works on a copy, so comparing it with the worker's setup tells whether any line moved.
    TDevSetup DS = worker_.DevSetup;
    const int n = Chanels();
    for (int i = 0; i < n; ++i) {
        // A line the program placed reads back exactly as placed, also beyond the level scale,
        // so only a line the user dragged can change its threshold.
        const IGraph* G = view_.Graph(i);
        if (!G) continue;
        const long double Near = RoundHalfEven(G->Threshold());
        // Keeps the low eight bits of the rounded value, e.g. a threshold at 300 gives 44 and one
        // at -1 gives 255.
        DS.L[i] = static_cast<std::uint8_t>(static_cast<std::int64_t>(Near) & 0xFF);
    }
    // Nothing changed, so no exchange with the detector is made.
    if (DS.L == worker_.DevSetup.L) return true;
    return worker_.WriteDevSetup(DS);
}

bool TPollHandler::TakeNewThresholds() {
    if (!worker_.DevState.F_NEW_LEVELS) return true;
    // Levels are read only when the worker flags new ones; a failed read stops the poll.
    if (!worker_.GetLevels()) return false;
    const int n = Chanels();
    for (int i = 0; i < n; ++i) {
        IGraph* G = view_.Graph(i);
        if (!G) continue;
        G->SetTitle(BandName(i));
        // A threshold set here reads back unchanged at the next poll, so it does not trigger a
        // write.
        G->SetThreshold(worker_.DevSetup.L[i]);
        G->SetThresholdVisible(worker_.DevState.F_POWERED);
    }
    return true;
}

void TPollHandler::ServePowerRequest() {
    if (!view_.TakePowerRequest()) return;
    // Switches to the opposite of the current state, whatever the control's caption shows.
    worker_.PowerOnOff(!worker_.DevState.F_POWERED);
}

void TPollHandler::ShowPowerState() {
    const TDevState& St = worker_.DevState;
    const QString Mark = St.F_EEPROM ? kEepromMark : QString();
    view_.SetCaption((St.F_POWERED ? kCaptionOn : kCaptionOff) + Mark);
    view_.ShowPowerControl(St.F_POWERED ? kSwitchOff : kSwitchOn);
}

void TPollHandler::StepBlink() {
    // With kBlinkPolls of 2 the phase flips every second poll, so a full blink takes four polls.
    if (++divSyncRed >= kBlinkPolls) {
        divSyncRed = 0;
        FSyncRed = !FSyncRed;
    }
}

void TPollHandler::Announce() {
    QString A;
    const int n = Chanels();
    for (int i = 0; i < n; ++i) {
        const bool Alarm = worker_.DevState.Band[i].Alarm;
        // Each alarmed channel's name is followed by ", ".
        if (Alarm) A += BandName(i) + QStringLiteral(", ");
        if (IGraph* G = view_.Graph(i))
            G->SetBackground(Alarm && FSyncRed ? kAlarmColor : kQuietColor);
    }
    QString LogText;
    // No prefix without a channel in alarm: an alarm that ends clears the text in silence.
    if (!A.isEmpty()) {
        // Removes the comma of the last separator, e.g. "A, B, " becomes "A, B ".
        A.remove(A.size() - 2, 1);
        LogText = kAlarmPrefix + QLatin1Char(' ') + A;
        // The log line holds the prefix and the names on one line; the balloon puts them on two
        // lines.
        A = kAlarmPrefix + QStringLiteral("\r\n") + A;
    }
    // The same set of alarms on later polls stays silent; only a change is announced.
    if (A == SHint) return;
    SHint = A;
    // The empty text is still stored, so an alarm that comes back later is announced again.
    if (SHint.isEmpty()) return;
    // A lost log line must not cost the balloon; its error waits for the event loop.
    if (!log_.Log(LogText)) errors_.Report(log_.LastError());
    view_.ShowBalloonHint(SHint);
}
