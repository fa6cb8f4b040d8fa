// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "poll/PollPorts.h"

#include "DevWorker.h"
#include "EventLog.h"
#include "Setups.h"

#include <QColor>
#include <QString>

#include <cstdint>

/// @brief The main window's answers to the worker's configuration-and-setup and state-polled
/// events: graphs, battery, thresholds, power, dialogs, caption and alarms.
///
/// Every exchange with the detector runs the event loop, so a view reset, a rebuild or a
/// configuration write may happen in the middle of a handler: each step reads the channel count
/// afresh and asks the view for a graph only where it uses it.
class TPollHandler {
public:
    static const QString kCaptionOn;
    static const QString kCaptionOff;
    static const QString kEepromMark;
    static const QString kSwitchOff;
    static const QString kSwitchOn;
    static const QString kAlarmPrefix;
    static const QColor kAlarmColor;
    static const QColor kQuietColor;

    TPollHandler(TWorker& W, TSetups& S, IPollView& View, EventLog& Log,
                 DeferredErrorReport& Errors);
    TPollHandler(const TPollHandler&) = delete;
    TPollHandler& operator=(const TPollHandler&) = delete;

    /// The dialogs are made after the main window; until then their steps are skipped.
    void SetSetupDialog(ISetupDialogPoll* Dialog) { setupDialog_ = Dialog; }
    void SetBandDialog(IBandDialogPoll* Dialog) { bandDialog_ = Dialog; }

    bool WorkerNewSetup();
    bool WorkerRun();

    bool BlinkPhase() const { return FSyncRed; }
    /// The alarm text last announced, as the balloon shows it.
    const QString& AnnouncedAlarms() const { return SHint; }

    /// A channel's display name; a band outside the table is named by its number.
    QString BandName(int Chanel) const;

private:
    /// The channel count as the worker holds it now, within the records' room.
    int Chanels() const;
    void FollowPower();
    void ShiftInNewData();
    /// False when the write failed and the view has been reset.
    bool WriteDraggedThresholds();
    /// False when the read failed and the view has been reset.
    bool TakeNewThresholds();
    void ServePowerRequest();
    void ShowPowerState();
    void StepBlink();
    void Announce();
    void FeedGraph(int i);

    TWorker& worker_;
    TSetups& setups_;
    IPollView& view_;
    EventLog& log_;
    DeferredErrorReport& errors_;
    ISetupDialogPoll* setupDialog_ = nullptr;
    IBandDialogPoll* bandDialog_ = nullptr;

    bool FSyncRed = false;
    std::int32_t divSyncRed = 0;
    QString SHint;
};
