// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevLink.h"
#include "DevRecords.h"
#include "IOCmd.h"
#include "PollTimer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

/// Shows the unsupported-firmware message (caption, text). It must not block the caller.
using TProcVersionMessage = std::function<void(const QString& Caption, const QString& Text)>;

/// @brief The detector worker: drives the detector through its connection states on a poll timer,
/// keeps its records and carries out the detector's commands. UI thread only.
///
/// Every exchange waits with the UI event loop running, so any handler, this worker's own tick
/// included, may run inside it; all commands share the one command record and read their answer
/// right after their own exchange returns.
class TWorker {
public:
    /// The connect call: the converter's serial number over USB at this baud rate, no exchange log.
    static constexpr const char* kTarget = "QUAN26";
    static constexpr int kBaudRate = 19200;
    static constexpr std::uint32_t kCmdTimeOutMs = 500;
    static constexpr std::uint32_t kConnectedIntervalMs = 1;
    static constexpr std::uint32_t kPollIntervalMs = 200;
    static constexpr std::uint32_t kRetryIntervalMs = 1000;

    /// Uses the program's own poll timer and message box.
    explicit TWorker(IDevLink& Link);
    /// Uses the given timer; ShowVersionMessage starts empty.
    TWorker(IDevLink& Link, std::unique_ptr<IPollTimer> Timer);
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    const std::unique_ptr<IPollTimer> tmrIO;
    TBandInfo BandInfo;
    TIOState ioState = iosUnconnect;
    TDevInfo DevInfo;
    /// A configuration has come from the detector since the start: DevInfo holds the detector's
    /// calibration, not zeros. A failure resets the channel count only, so it stays set.
    bool DevInfoRead = false;
    TModeFlags ModeFlags;
    TDevSetup DevSetup;
    TDevSetupFlags DevSetupFlags;
    TDevState DevState;

    /// Raised once per run of failed steps and by every failed write or threshold read.
    std::function<void()> OnError;
    /// Raised after each successful state poll; false fails the step. Empty counts as true.
    std::function<bool()> OnRun;
    /// Raised after the configuration and setup were read; false fails the step. Empty counts as
    /// true.
    std::function<bool()> OnNewSetup;
    /// Where the unsupported-firmware message goes; the program's posts a modal box after the tick.
    TProcVersionMessage ShowVersionMessage;

    /// The caption of a band of the band table; empty for a number outside it.
    QString GetBandCaption_(std::int32_t Band) const;

    bool WriteDevSetup(TDevSetup DS);
    bool WriteDevInfo(TDevInfo DI);
    bool GetLevels();
    bool PowerOnOff(bool FOn);

    /// One tick of the poll timer: one step of the connection state machine.
    void tmrIOTimer();
    void Start();
    /// Leaves the timer off, also when a step is running; only Start switches it on again.
    void Stop();
    /// True while a tick runs a step (its exchanges keep the event loop running, so any handler
    /// may run meanwhile): nothing modal may open then.
    bool InStep() const { return stepDepth_ > 0; }

private:
    bool SendDevCmd(std::uint32_t TOut);
    bool GetDevVersion();
    bool GetDevSetup();
    /// What a state poll gave: an answer to take, none, or one that a configuration write made
    /// out of date.
    enum class TPoll { Failed, Read, Outdated };
    TPoll GetDevState();

    /// A write: any answer in time is success; a failure raises OnError.
    bool SendWrite(std::uint8_t Cmd, std::span<const std::uint8_t> Payload);
    bool RunStep();
    /// The answer's bytes; empty when the record's size is not a valid payload length.
    std::span<const std::uint8_t> Answer() const;
    void RaiseError();
    bool RaiseResult(const std::function<bool()>& Event, const char* Name);

    IDevLink& link_;
    bool F_ERROR_EVENT = false;
    bool F_REQ_TMR_STOP = false;
    int stepDepth_ = 0;
    /// Configuration writes begun so far, and those whose exchange waits now: a poll whose
    /// exchange overlapped one cannot tell which channel list its answer describes.
    std::uint32_t infoWritesBegun_ = 0;
    int infoWritesWaiting_ = 0;
    /// The one command record every command is built in and answered through.
    TIOCmd DevCmd;
};

/// The program's single worker, created by the main window.
extern TWorker* Worker;
