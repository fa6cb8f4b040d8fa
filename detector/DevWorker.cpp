// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevWorker.h"

#include "VersionMessage.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>

// Null until the main window creates the worker.
TWorker* Worker = nullptr;

namespace {

// The value put into DevCmd.Cmd for each exchange.
enum : std::uint8_t {
    CMD_VERSION = 1,
    CMD_STATE = 2,
    CMD_READ_INFO = 3,
    CMD_READ_SETUP = 4,
    CMD_WRITE_INFO = 5,
    CMD_WRITE_SETUP = 6,
    CMD_READ_LEVELS = 7,
    CMD_POWER = 8,
};

// Sent as NDev in every command.
constexpr std::uint8_t kDevNumber = 1;
// The firmware version the worker accepts; any other two-byte answer to CMD_VERSION leads to the
// version message.
constexpr std::uint8_t kVersionHi = 0x58;
constexpr std::uint8_t kVersionLo = 0x01;

/// Runs an event handler so that nothing it throws reaches the event loop; a throw counts as false.
template <class Fn> bool Guarded(const char* Name, Fn&& Call) {
    try {
        return Call();
    } catch (const std::exception& E) {
        qWarning("Detector worker: %s failed: %s", Name, E.what());
    } catch (...) {
        qWarning("Detector worker: %s failed", Name);
    }
    return false;
}

} // namespace

// Delegates for the timer, then wires the version message to the program's box. The two-argument
// constructor leaves it empty, so no box opens.
TWorker::TWorker(IDevLink& Link) : TWorker(Link, std::make_unique<QtPollTimer>()) {
    ShowVersionMessage = PostVersionMessageBox;
}

// The timer starts off, so nothing is exchanged before Start. The tick lambda captures this, which
// holds because the worker owns tmrIO and destroys it with itself.
TWorker::TWorker(IDevLink& Link, std::unique_ptr<IPollTimer> Timer)
    : tmrIO(std::move(Timer)), BandInfo(DefaultBandInfo()), link_(Link) {
    tmrIO->SetEnabled(false);
    tmrIO->SetInterval(kConnectedIntervalMs);
    tmrIO->SetOnTimer([this] { tmrIOTimer(); });
}

QString TWorker::GetBandCaption_(std::int32_t Band) const {
    if (Band < 0 || Band >= kBandCount) return {};
    return BandInfo[Band].Caption;
}

// After an exchange, DevCmd.Size holds the answer length. A length outside 0..Data.size() yields
// an empty span, which every caller's size check rejects.
std::span<const std::uint8_t> TWorker::Answer() const {
    if (DevCmd.Size < 0 || DevCmd.Size > static_cast<std::int32_t>(DevCmd.Data.size())) return {};
    return {DevCmd.Data.data(), static_cast<std::size_t>(DevCmd.Size)};
}

// The shared record keeps fields from earlier commands, so the fixed ones are set again on each
// send; the caller sets Cmd, Size and Data first.
bool TWorker::SendDevCmd(std::uint32_t TOut) {
    DevCmd.NDev = kDevNumber;
    DevCmd.Ansf = true;
    DevCmd.TOut = TOut;
    DevCmd.Block = 0;
    DevCmd.szWaitData = 0;
    return link_.SendAndWait(DevCmd);
}

// False only when the exchange fails or the answer is not two bytes. A wrong version still returns
// true with ioState at iosBadVersion, so the step counts as a success and raises no OnError. The
// text is built from the answer before the callback runs.
bool TWorker::GetDevVersion() {
    DevCmd.Cmd = CMD_VERSION;
    DevCmd.Size = 0;
    if (!SendDevCmd(kCmdTimeOutMs)) return false;
    const auto A = Answer();
    if (A.size() != 2) return false;
    if (A[0] == kVersionHi && A[1] == kVersionLo) return true;
    if (ShowVersionMessage) {
        const QString Text = VersionMessageText(A[0], A[1]);
        Guarded("version message", [&] {
            ShowVersionMessage(VersionMessageCaption(), Text);
            return true;
        });
    }
    ioState = iosBadVersion;
    return true;
}

// Two exchanges in a row. DevInfo and DevInfoRead change only once the configuration fits, and
// they stay changed when the following setup read fails.
bool TWorker::GetDevSetup() {
    DevCmd.Cmd = CMD_READ_INFO;
    DevCmd.Size = 0;
    if (!SendDevCmd(kCmdTimeOutMs)) return false;
    auto A = Answer();
    if (A.size() != TDevInfo::kWireSize) return false;
    TDevInfo::TWire InfoBytes;
    // The size check above makes A exactly as long as the array, so the copy fills it completely.
    std::copy(A.begin(), A.end(), InfoBytes.begin());
    const TDevInfo Info = TDevInfo::Decode(InfoBytes);
    // A configuration the program cannot hold would make later polls index past the channels.
    if (!Info.FitsDataModel()) return false;
    DevInfo = Info;
    DevInfoRead = true;

    DevCmd.Cmd = CMD_READ_SETUP;
    DevCmd.Size = 0;
    if (!SendDevCmd(kCmdTimeOutMs)) return false;
    A = Answer();
    if (A.size() != TDevSetup::kWireSize) return false;
    TDevSetup::TWire SetupBytes;
    std::copy(A.begin(), A.end(), SetupBytes.begin());
    DevSetup = TDevSetup::Decode(SetupBytes);
    return true;
}

TWorker::TPoll TWorker::GetDevState() {
    DevCmd.Cmd = CMD_STATE;
    DevCmd.Size = 0;
    // Snapshot taken before the exchange, because WriteDevInfo may run inside its wait.
    const std::uint32_t InfoWritesBefore = infoWritesBegun_;
    const bool InfoWriteWaiting = infoWritesWaiting_ > 0;
    if (!SendDevCmd(kCmdTimeOutMs)) return TPoll::Failed;
    if (InfoWriteWaiting || infoWritesBegun_ != InfoWritesBefore) {
        // A configuration write went out while this poll waited, or waits itself: the detector
        // answered for the channel list before or after it, and the worker may hold either. Such
        // an answer is dropped rather than taken for a broken one; the next poll reads the list
        // the detector holds now. A reset it reports still counts.
        const auto A = Answer();
        TDevState Probe = DevState;
        // The channel count the answer's length implies: 11 bytes give 4, and 3 bytes give 0.
        // Lengths below 3 give a negative or mismatching count and fail. The decode goes into a
        // copy, so DevState is left alone.
        const int nAnswered = (static_cast<int>(A.size()) - 3) / 2;
        if (!DecodeStateAnswer(A, nAnswered, Probe) || Probe.F_RESET) return TPoll::Failed;
        return TPoll::Outdated;
    }
    const int n = DevInfo.Chanels.Size;
    if (!DecodeStateAnswer(Answer(), n, DevState)) return TPoll::Failed;
    // A reset the detector reports fails the step, so the state machine reads the version and
    // configuration again.
    if (DevState.F_RESET) return TPoll::Failed;
    const std::int32_t q =
        BatteryCharge(DevInfo.BatInfo.vEMPTY, DevInfo.BatInfo.vFULL, DevState.VBat);
    DevState.PBat = NextBatteryPercent(DevState.BatState, DevState.PBat, q);
    return TPoll::Read;
}

void TWorker::RaiseError() {
    if (!OnError) return;
    Guarded("OnError", [this] {
        OnError();
        return true;
    });
}

bool TWorker::RaiseResult(const std::function<bool()>& Event, const char* Name) {
    if (!Event) return true;
    return Guarded(Name, [&Event] { return Event(); });
}

// Payload must fit DevCmd.Data; it is copied into the shared record before the exchange starts.
bool TWorker::SendWrite(std::uint8_t Cmd, std::span<const std::uint8_t> Payload) {
    DevCmd.Cmd = Cmd;
    DevCmd.Size = static_cast<std::int32_t>(Payload.size());
    std::copy(Payload.begin(), Payload.end(), DevCmd.Data.begin());
    if (SendDevCmd(kCmdTimeOutMs)) return true;
    RaiseError();
    return false;
}

// DevSetup takes the new values only after the send succeeded, so a failed write leaves the last
// known setup.
bool TWorker::WriteDevSetup(TDevSetup DS) {
    if (!SendWrite(CMD_WRITE_SETUP, DS.Encode())) return false;
    DevSetup = DS;
    return true;
}

bool TWorker::WriteDevInfo(TDevInfo DI) {
    // infoWritesBegun_ only grows, so a poll that began before a write and ended after it sees a
    // changed count even once the write is done. Example: the poll reads 3, a write makes it 4 and
    // finishes, and the poll compares 4 with 3 and reports Outdated.
    ++infoWritesBegun_;
    ++infoWritesWaiting_;
    // Decrements on every way out, a throw from SendWrite included.
    struct WaitingGuard {
        int& Count;
        ~WaitingGuard() { --Count; }
    } Waiting{infoWritesWaiting_};
    if (!SendWrite(CMD_WRITE_INFO, DI.Encode())) return false;
    DevInfo = DI;
    return true;
}

bool TWorker::GetLevels() {
    DevCmd.Cmd = CMD_READ_LEVELS;
    DevCmd.Size = 0;
    if (SendDevCmd(kCmdTimeOutMs)) {
        const auto A = Answer();
        // Exactly one threshold byte per channel slot, 16 in all; any other length or a failed
        // exchange raises OnError.
        if (A.size() == DevSetup.L.size()) {
            std::copy(A.begin(), A.end(), DevSetup.L.begin());
            return true;
        }
    }
    RaiseError();
    return false;
}

// One payload byte, 1 for on and 0 for off. Unlike the writes, a failure raises nothing here.
bool TWorker::PowerOnOff(bool FOn) {
    DevCmd.Cmd = CMD_POWER;
    DevCmd.Size = 1;
    DevCmd.Data[0] = FOn ? 1 : 0;
    return SendDevCmd(kCmdTimeOutMs);
}

bool TWorker::RunStep() {
    switch (ioState) {
    // Connects with fixed parameters and returns to the short interval, since a failed step left
    // the retry interval in place.
    case iosUnconnect:
        link_.Connect(kTarget, true, kBaudRate, false);
        if (!link_.Connected()) return false;
        ioState = iosGetVersion;
        tmrIO->SetInterval(kConnectedIntervalMs);
        return true;
    case iosGetVersion:
    // iosBadIO follows a failed step while still connected, so the version is read again without
    // reconnecting.
    case iosBadIO:
        if (!GetDevVersion()) return false;
        // After a wrong version the worker stays in iosBadVersion at the retry interval.
        if (ioState == iosBadVersion)
            tmrIO->SetInterval(kRetryIntervalMs);
        else
            ioState = iosGetSetup;
        return true;
    case iosGetSetup:
        if (!GetDevSetup()) return false;
        if (!RaiseResult(OnNewSetup, "OnNewSetup")) return false;
        tmrIO->SetInterval(kPollIntervalMs);
        ioState = iosRun;
        return true;
    case iosRun:
        switch (GetDevState()) {
        case TPoll::Failed:
            return false;
        // Succeeds without raising OnRun, and still clears the error flag in tmrIOTimer.
        case TPoll::Outdated:
            return true;
        case TPoll::Read:
            break;
        }
        return RaiseResult(OnRun, "OnRun");
    // Stays here while connected. A lost connection fails the step, and since the link is then not
    // connected, the state becomes iosUnconnect.
    case iosBadVersion:
        return link_.Connected();
    }
    // A state byte written from outside: the failure path puts it right.
    return false;
}

void TWorker::tmrIOTimer() {
    // A tick that arrives with the timer off does nothing.
    if (!tmrIO->Enabled()) return;
    // Off during the step, so that no tick starts while the exchange pumps the event loop.
    tmrIO->SetEnabled(false);
    // A count, not a flag: a Start during a step's wait switches the timer on again, and a second
    // tick can then run inside the first.
    ++stepDepth_;
    struct DepthGuard {
        int& Depth;
        ~DepthGuard() { --Depth; }
    } Guard{stepDepth_};

    const bool Ok = Guarded("step", [this] { return RunStep(); });
    if (Ok) {
        F_ERROR_EVENT = false;
    } else {
        // The link is asked again under Guarded; a throw counts as not connected and leads to a
        // full reconnect.
        ioState =
            Guarded("link state", [this] { return link_.Connected(); }) ? iosBadIO : iosUnconnect;
        // OnError fires once for a run of failed steps; the next successful step clears the flag.
        if (!F_ERROR_EVENT) {
            F_ERROR_EVENT = true;
            RaiseError();
        }
        tmrIO->SetInterval(kRetryIntervalMs);
    }
    // Whatever a handler did to the timer, only a stop request keeps it off.
    if (!F_REQ_TMR_STOP) tmrIO->SetEnabled(true);
}

void TWorker::Start() {
    // Clears a stop request; during a step, the tick's end then switches the timer on as well.
    F_REQ_TMR_STOP = false;
    tmrIO->SetEnabled(true);
}

void TWorker::Stop() {
    tmrIO->SetEnabled(false);
    // Set even when the timer was on: a Start inside a step's wait may have switched it on, and
    // the step's end must still leave it off.
    F_REQ_TMR_STOP = true;
}
