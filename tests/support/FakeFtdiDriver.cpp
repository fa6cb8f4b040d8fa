// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeFtdiDriver.h"

#include "SimDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace ftdi_status;

// Marks one driver call as under way; a second one meanwhile fails the test.
class FakeFtdiDriver::Scope {
public:
    explicit Scope(std::atomic<int>& Active) : active_(Active) {
        // fetch_add returns the count before this call, so anything but 0 means another driver
        // call is still inside its Scope; WaitRx and CancelWaitRx take no Scope and may run
        // alongside.
        if (active_.fetch_add(1) != 0) ADD_FAILURE() << "two driver calls overlap";
        // Widens the window in which an overlap would be seen.
        std::this_thread::yield();
    }
    // Runs on every way out of the call, including early returns.
    ~Scope() { active_.fetch_sub(1); }

private:
    std::atomic<int>& active_;
};

// --- scripting ------------------------------------------------------------------------------

void FakeFtdiDriver::AddDevice(const std::string& Serial, const std::string& Description) {
    std::lock_guard lock(mutex_);
    Device d;
    d.serial = Serial;
    d.description = Description;
    devices_.push_back(std::move(d));
}

// Count entries are queued for F and used up one per call, ahead of any standing failure; the
// notify lets a blocked WaitRx see a newly scripted GetQueueStatus failure through RxEvent.
void FakeFtdiDriver::FailNext(Fn F, FtdiStatus Status, int Count) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < Count; ++i)
        failNext_[F].push_back(Status);
    rxCv_.notify_all();
}

void FakeFtdiDriver::FailAlways(Fn F, FtdiStatus Status) {
    std::lock_guard lock(mutex_);
    // Setting kOk removes the standing failure rather than storing it.
    if (Status == kOk)
        failAlways_.erase(F);
    else
        failAlways_[F] = Status;
    rxCv_.notify_all();
}

void FakeFtdiDriver::SetOpenGivesNoHandle(bool NoHandle) {
    std::lock_guard lock(mutex_);
    openGivesNoHandle_ = NoHandle;
}

void FakeFtdiDriver::ScriptWrites(std::vector<WriteStep> Steps) {
    std::lock_guard lock(mutex_);
    // Replaces any steps left over from before; it does not append.
    writeSteps_.assign(Steps.begin(), Steps.end());
}

void FakeFtdiDriver::InjectRx(const std::string& Serial, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard lock(mutex_);
    // An unknown serial is ignored; bytes go to the back of the queue that Read drains and
    // GetStatus counts.
    if (Device* d = Find(Serial)) d->rx.insert(d->rx.end(), Bytes.begin(), Bytes.end());
    rxCv_.notify_all();
}

void FakeFtdiDriver::SetReadOverclaim(std::uint32_t Extra) {
    std::lock_guard lock(mutex_);
    readOverclaim_ = Extra;
}

void FakeFtdiDriver::SetModemStatus(std::uint32_t Status) {
    std::lock_guard lock(mutex_);
    modemStatus_ = Status;
}

void FakeFtdiDriver::Unplug(const std::string& Serial) {
    SimDetector* sim = nullptr;
    {
        std::lock_guard lock(mutex_);
        Device* d = Find(Serial);
        if (!d) return;
        // An absent device drops out of Listed, and calls on its still-registered handle fail in
        // Enter with kIoError, Close excepted; the notify ends a WaitRx on it.
        d->present = false;
        d->rx.clear();
        sim = d->sim;
        rxCv_.notify_all();
    }
    // The detector is told after mutex_ is released, so its Unplug does not run under the driver's
    // lock.
    if (sim) sim->Unplug();
}

void FakeFtdiDriver::Replug(const std::string& Serial) {
    SimDetector* sim = nullptr;
    {
        std::lock_guard lock(mutex_);
        Device* d = Find(Serial);
        if (!d) return;
        d->present = true;
        // Handles opened before the unplug stay dead: they no longer refer to this device.
        if (d->openHandle != 0) {
            handles_.erase(d->openHandle);
            dead_.insert(d->openHandle);
            d->openHandle = 0;
        }
        sim = d->sim;
    }
    if (sim) sim->Replug();
}

void FakeFtdiDriver::AttachDetector(const std::string& Serial, SimDetector* Sim) {
    std::lock_guard lock(mutex_);
    // An unknown serial is ignored; GetQueueStatus, RxEvent, WaitRx and Write consult the attached
    // detector from then on.
    if (Device* d = Find(Serial)) d->sim = Sim;
    rxCv_.notify_all();
}

// --- inspection -----------------------------------------------------------------------------

std::vector<FakeFtdiDriver::Call> FakeFtdiDriver::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FakeFtdiDriver::CountOf(Fn F) const {
    std::lock_guard lock(mutex_);
    // Counts only logged calls, so WaitRx and GetQueueStatus count 0 unless LogReaderCalls(true)
    // was set.
    return static_cast<std::size_t>(
        std::count_if(log_.begin(), log_.end(), [F](const Call& c) { return c.fn == F; }));
}

void FakeFtdiDriver::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::vector<std::uint8_t> FakeFtdiDriver::Written(const std::string& Serial) const {
    std::lock_guard lock(mutex_);
    const Device* d = Find(Serial);
    // An unknown serial gives an empty vector; the bytes are every write the device took, across
    // opens.
    return d ? d->written : std::vector<std::uint8_t>{};
}

FtdiHandle FakeFtdiDriver::OpenHandle(const std::string& Serial) const {
    std::lock_guard lock(mutex_);
    const Device* d = Find(Serial);
    // 0 means the device has no open handle or the serial is unknown.
    return d ? d->openHandle : 0;
}

std::size_t FakeFtdiDriver::RxWaiting(const std::string& Serial) const {
    std::lock_guard lock(mutex_);
    const Device* d = Find(Serial);
    return d ? d->rx.size() : 0;
}

int FakeFtdiDriver::RxWaiters() const {
    std::lock_guard lock(mutex_);
    return rxWaiters_;
}

// --- helpers --------------------------------------------------------------------------------

FakeFtdiDriver::Device* FakeFtdiDriver::Find(const std::string& Serial) {
    for (Device& d : devices_)
        if (d.serial == Serial) return &d;
    return nullptr;
}

const FakeFtdiDriver::Device* FakeFtdiDriver::Find(const std::string& Serial) const {
    for (const Device& d : devices_)
        if (d.serial == Serial) return &d;
    return nullptr;
}

// Index-based lookups number only present devices: with A, B, C and B unplugged, index 1 is C.
std::vector<FakeFtdiDriver::Device*> FakeFtdiDriver::Listed() {
    std::vector<Device*> listed;
    for (Device& d : devices_)
        if (d.present) listed.push_back(&d);
    return listed;
}

void FakeFtdiDriver::Record(Call C) {
    // Callers hold mutex_; the polling calls are left out unless LogReaderCalls turned them on.
    if (!logReader_ && (C.fn == Fn::WaitRx || C.fn == Fn::GetQueueStatus)) return;
    log_.push_back(std::move(C));
}

std::chrono::steady_clock::time_point FakeFtdiDriver::LastOpen() const {
    std::lock_guard lock(mutex_);
    return lastOpen_;
}

void FakeFtdiDriver::LogReaderCalls(bool Logged) {
    std::lock_guard lock(mutex_);
    logReader_ = Logged;
}

FtdiStatus FakeFtdiDriver::ScriptedFailure(Fn F) {
    // One-shot failures come before the standing one: FailNext(Read, s, 2) with FailAlways(Read,
    // t) gives s, s, then t on each later Read.
    auto next = failNext_.find(F);
    if (next != failNext_.end() && !next->second.empty()) {
        const FtdiStatus s = next->second.front();
        next->second.pop_front();
        return s;
    }
    auto always = failAlways_.find(F);
    return always != failAlways_.end() ? always->second : kOk;
}

FakeFtdiDriver::Device* FakeFtdiDriver::Enter(Fn F, FtdiHandle Handle, FtdiStatus& Status) {
    // Handle 0 is refused before any script is consulted, so no scripted failure is used up.
    if (Handle == 0) {
        Status = kInvalidHandle;
        return nullptr;
    }
    // A dead handle closes once with kOk and moves to closed_; every other call on it gets
    // kIoError.
    if (dead_.count(Handle)) {
        Status = F == Fn::Close ? kOk : kIoError;
        if (F == Fn::Close) {
            dead_.erase(Handle);
            closed_.insert(Handle);
        }
        return nullptr;
    }
    auto it = handles_.find(Handle);
    // A handle already closed, or never issued, fails the test; a second Close of a dead handle
    // lands here too.
    if (it == handles_.end()) {
        ADD_FAILURE() << "driver call " << static_cast<int>(F) << " on closed handle " << Handle;
        Status = kInvalidHandle;
        return nullptr;
    }
    Device& d = devices_[it->second];
    // Only calls on live handles use up scripted failures.
    Status = ScriptedFailure(F);
    // A present-flag check after the script: on an unplugged device only Close still succeeds, so
    // its handle and unread bytes can be freed.
    if (Status == kOk && !d.present && F != Fn::Close) Status = kIoError;
    return Status == kOk ? &d : nullptr;
}

FtdiStatus FakeFtdiDriver::Simple(Fn F, FtdiHandle Handle, std::uint32_t A, std::uint32_t B,
                                  std::uint32_t C) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    // Only the status matters here; A, B and C are logged as the call's arguments.
    Enter(F, Handle, status);
    Record({F, Handle, A, B, C, {}, {}, status});
    return status;
}

// --- IFtdiDriver ----------------------------------------------------------------------------

FtdiStatus FakeFtdiDriver::DeviceCount(std::uint32_t& Count) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status = ScriptedFailure(Fn::DeviceCount);
    // On failure Count is left as the caller had it, and that value is what gets logged.
    if (status == kOk) Count = static_cast<std::uint32_t>(Listed().size());
    Record({Fn::DeviceCount, 0, Count, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status = ScriptedFailure(Fn::SerialNumberByIndex);
    const auto listed = Listed();
    // An index past the present devices gives kDeviceNotFound, and SerialNumber is left untouched.
    if (status == kOk && Index >= listed.size()) status = kDeviceNotFound;
    if (status == kOk) SerialNumber = listed[Index]->serial;
    Record({Fn::SerialNumberByIndex, 0, Index, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::DescriptionByIndex(std::uint32_t Index, std::string& Description) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status = ScriptedFailure(Fn::DescriptionByIndex);
    const auto listed = Listed();
    if (status == kOk && Index >= listed.size()) status = kDeviceNotFound;
    if (status == kOk) Description = listed[Index]->description;
    Record({Fn::DescriptionByIndex, 0, Index, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status = ScriptedFailure(Fn::OpenBySerialNumber);
    Device* d = Find(SerialNumber);
    if (status == kOk && (!d || !d->present)) status = kDeviceNotFound;
    // A device holds one handle at a time: opening it again while open gives kDeviceNotOpened.
    if (status == kOk && d->openHandle != 0) status = kDeviceNotOpened;
    if (status == kOk) {
        // Reports kOk with handle 0 and registers nothing, so every later call with that handle
        // gets kInvalidHandle from Enter.
        if (openGivesNoHandle_) {
            Handle = 0;
        } else {
            // Handles come from a counter that only increases here, so a closed handle's number is
            // not handed out again.
            Handle = ++nextHandle_;
            d->openHandle = Handle;
            // Stores the device's index rather than a pointer, which stays valid when AddDevice
            // grows devices_.
            handles_[Handle] = static_cast<std::size_t>(d - devices_.data());
        }
        // Stamped on every successful open, including one that gives no handle.
        lastOpen_ = std::chrono::steady_clock::now();
    }
    Record({Fn::OpenBySerialNumber, status == kOk ? Handle : 0, 0, 0, 0, SerialNumber, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::Close(FtdiHandle Handle) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    Device* d = Enter(Fn::Close, Handle, status);
    if (d) {
        d->openHandle = 0;
        // Unread bytes go with the close, so a reopened device starts with an empty queue.
        d->rx.clear();
        handles_.erase(Handle);
        closed_.insert(Handle);
    }
    Record({Fn::Close, Handle, 0, 0, 0, {}, {}, status});
    // Wakes a WaitRx on this handle: with the handle gone from handles_, RxEvent ends the wait.
    rxCv_.notify_all();
    return status;
}

FtdiStatus FakeFtdiDriver::SetBaudRate(FtdiHandle Handle, std::uint32_t BaudRate) {
    return Simple(Fn::SetBaudRate, Handle, BaudRate);
}

FtdiStatus FakeFtdiDriver::SetDivisor(FtdiHandle Handle, std::uint16_t Divisor) {
    return Simple(Fn::SetDivisor, Handle, Divisor);
}

FtdiStatus FakeFtdiDriver::SetDataCharacteristics(FtdiHandle Handle, std::uint8_t WordLength,
                                                  std::uint8_t StopBits, std::uint8_t Parity) {
    return Simple(Fn::SetDataCharacteristics, Handle, WordLength, StopBits, Parity);
}

FtdiStatus FakeFtdiDriver::SetFlowControl(FtdiHandle Handle, std::uint32_t FlowControl,
                                          std::uint8_t XonChar, std::uint8_t XoffChar) {
    return Simple(Fn::SetFlowControl, Handle, FlowControl, XonChar, XoffChar);
}

FtdiStatus FakeFtdiDriver::ResetDevice(FtdiHandle Handle) {
    return Simple(Fn::ResetDevice, Handle);
}
FtdiStatus FakeFtdiDriver::SetDtr(FtdiHandle Handle) {
    return Simple(Fn::SetDtr, Handle);
}
FtdiStatus FakeFtdiDriver::ClrDtr(FtdiHandle Handle) {
    return Simple(Fn::ClrDtr, Handle);
}
FtdiStatus FakeFtdiDriver::SetRts(FtdiHandle Handle) {
    return Simple(Fn::SetRts, Handle);
}
FtdiStatus FakeFtdiDriver::ClrRts(FtdiHandle Handle) {
    return Simple(Fn::ClrRts, Handle);
}

FtdiStatus FakeFtdiDriver::GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    if (Enter(Fn::GetModemStatus, Handle, status)) ModemStatus = modemStatus_;
    Record({Fn::GetModemStatus, Handle, 0, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::SetTimeouts(FtdiHandle Handle, std::uint32_t ReadTimeout,
                                       std::uint32_t WriteTimeout) {
    return Simple(Fn::SetTimeouts, Handle, ReadTimeout, WriteTimeout);
}

FtdiStatus FakeFtdiDriver::GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    if (Device* d = Enter(Fn::GetLatencyTimer, Handle, status)) Latency = d->latency;
    Record({Fn::GetLatencyTimer, Handle, 0, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::SetLatencyTimer(FtdiHandle Handle, std::uint8_t Latency) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    if (Device* d = Enter(Fn::SetLatencyTimer, Handle, status)) d->latency = Latency;
    Record({Fn::SetLatencyTimer, Handle, Latency, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    // The fake reports bit mode 0 whatever SetBitMode was given.
    if (Enter(Fn::GetBitMode, Handle, status)) Mode = 0;
    Record({Fn::GetBitMode, Handle, 0, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::SetBitMode(FtdiHandle Handle, std::uint8_t Mask, std::uint8_t Enable) {
    return Simple(Fn::SetBitMode, Handle, Mask, Enable);
}

FtdiStatus FakeFtdiDriver::SetUSBParameters(FtdiHandle Handle, std::uint32_t InTransferSize,
                                            std::uint32_t OutTransferSize) {
    return Simple(Fn::SetUSBParameters, Handle, InTransferSize, OutTransferSize);
}

FtdiStatus FakeFtdiDriver::GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes,
                                     std::uint32_t& TxBytes, std::uint32_t& EventStatus) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    if (Device* d = Enter(Fn::GetStatus, Handle, status)) {
        // Counts only bytes already queued; unlike GetQueueStatus it takes nothing from the
        // detector.
        RxBytes = static_cast<std::uint32_t>(d->rx.size());
        TxBytes = 0;
        EventStatus = 0;
    }
    Record({Fn::GetStatus, Handle, 0, 0, 0, {}, {}, status});
    return status;
}

FtdiStatus FakeFtdiDriver::WaitOnMask(FtdiHandle Handle, std::uint32_t& Mask) {
    return Simple(Fn::WaitOnMask, Handle, Mask);
}

FtdiStatus FakeFtdiDriver::GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    if (Device* d = Enter(Fn::GetQueueStatus, Handle, status)) {
        // Each successful poll moves one chunk of the detector's output into rx, so detector
        // answers reach Read only through this call.
        if (d->sim) {
            const auto chunk = d->sim->TakeChunk();
            d->rx.insert(d->rx.end(), chunk.begin(), chunk.end());
        }
        RxBytes = static_cast<std::uint32_t>(d->rx.size());
    }
    // A failed poll is logged with a count of 0.
    Record({Fn::GetQueueStatus, Handle, status == kOk ? RxBytes : 0, 0, 0, {}, {}, status});
    return status;
}

bool FakeFtdiDriver::RxEvent(FtdiHandle Handle, bool& Undue) {
    // Runs with mutex_ held; true means the wait should end, and Undue is set only when nothing
    // ends it yet but the detector holds output that is not due.
    Undue = false;
    // A cancel is used once: erasing it ends this wait, and a cancel made while no wait is running
    // ends the next WaitRx on that handle at once.
    if (waitCancelled_.erase(Handle)) return true;
    auto it = handles_.find(Handle);
    if (it == handles_.end()) return true; // closed, dead or never opened: the poll tells
    const Device& d = devices_[it->second];
    // A poll scripted to fail is the converter failing. (A failing read needs bytes to be seen.)
    auto next = failNext_.find(Fn::GetQueueStatus);
    // Looks at the GetQueueStatus script without using it up, so the poll that follows still gets
    // the failure.
    if ((next != failNext_.end() && !next->second.empty()) || failAlways_.count(Fn::GetQueueStatus))
        return true;
    if (!d.present || !d.rx.empty()) return true;
    if (d.sim && d.sim->HasDueOutput()) return true;
    Undue = d.sim && d.sim->HasPendingOutput();
    return false;
}

FtdiStatus FakeFtdiDriver::WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs,
                                  std::uint32_t& RxBytes) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    bool undue = false;
    ++rxWaiters_;
    // The condition is rechecked after every wake, since notify_all wakes every waiter and waits
    // can wake spuriously; the deadline ends the loop even with no event.
    while (!RxEvent(Handle, undue) && std::chrono::steady_clock::now() < deadline) {
        // An answer the detector holds back falls due on its own clock, which may be a test's:
        // look at it again every millisecond until then.
        if (undue)
            rxCv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(1)));
        else
            rxCv_.wait_until(lock, deadline);
    }
    --rxWaiters_;
    // The status is settled after the wait: a cancelled wait on a live, present handle still gives
    // kOk with the current count.
    FtdiStatus status = kInvalidHandle;
    auto it = handles_.find(Handle);
    if (dead_.count(Handle)) {
        status = kIoError;
    } else if (it != handles_.end()) {
        const Device& d = devices_[it->second];
        status = d.present ? kOk : kIoError;
        if (status == kOk) {
            const bool due = d.sim && d.sim->HasDueOutput();
            // Adds 1 when the detector has due output not yet in rx: with rx empty and output due,
            // RxBytes is 1, telling the caller a poll would find bytes.
            RxBytes = static_cast<std::uint32_t>(d.rx.size()) + (due ? 1 : 0);
        }
    }
    // WaitRx uses no scripted failure of its own; it is logged only when reader calls are logged.
    Record({Fn::WaitRx, Handle, TimeoutMs, status == kOk ? RxBytes : 0, 0, {}, {}, status});
    return status;
}

void FakeFtdiDriver::CancelWaitRx(FtdiHandle Handle) {
    // Takes no Scope, so it can be called from another thread while a WaitRx blocks; the wait
    // releases mutex_ while it sleeps.
    std::lock_guard lock(mutex_);
    waitCancelled_.insert(Handle);
    rxCv_.notify_all();
}

FtdiStatus FakeFtdiDriver::Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                                std::uint32_t& BytesReturned) {
    Scope scope(active_);
    std::lock_guard lock(mutex_);
    FtdiStatus status;
    Call call{Fn::Read, Handle, BytesToRead, 0, 0, {}, {}, kOk};
    if (Device* d = Enter(Fn::Read, Handle, status)) {
        // Takes at most what is queued: with 10 bytes queued and BytesToRead 4, 4 are copied and 6
        // stay for the next Read.
        const auto n = std::min<std::size_t>(BytesToRead, d->rx.size());
        std::copy_n(d->rx.begin(), n, Buffer);
        call.bytes.assign(d->rx.begin(), d->rx.begin() + static_cast<std::ptrdiff_t>(n));
        d->rx.erase(d->rx.begin(), d->rx.begin() + static_cast<std::ptrdiff_t>(n));
        // The overclaim is added to the reported count only, not to the bytes copied: 4 copied
        // with an overclaim of 2 reports 6.
        BytesReturned = static_cast<std::uint32_t>(n) + readOverclaim_;
        call.b = BytesReturned;
    }
    call.status = status;
    Record(std::move(call));
    return status;
}

FtdiStatus FakeFtdiDriver::Write(FtdiHandle Handle, const std::uint8_t* Buffer,
                                 std::uint32_t BytesToWrite, std::uint32_t& BytesWritten) {
    Scope scope(active_);
    SimDetector* sim = nullptr;
    std::vector<std::uint8_t> taken;
    FtdiStatus status;
    {
        std::lock_guard lock(mutex_);
        BytesWritten = 0;
        Device* d = Enter(Fn::Write, Handle, status);
        // When Enter fails nothing is stored, BytesWritten stays 0 and the status is Enter's.
        if (d) {
            // By default a write takes every byte with kOk; a scripted step can take fewer bytes
            // and also return an error status, while still keeping the bytes it took.
            WriteStep step{BytesToWrite, kOk};
            if (!writeSteps_.empty()) {
                step = writeSteps_.front();
                writeSteps_.pop_front();
            }
            // Example: a step with take 3 on an 8-byte write stores 3 bytes and reports
            // BytesWritten 3.
            const std::uint32_t n = std::min(step.take, BytesToWrite);
            taken.assign(Buffer, Buffer + n);
            d->written.insert(d->written.end(), taken.begin(), taken.end());
            BytesWritten = n;
            status = step.status;
            sim = d->sim;
        }
        Record({Fn::Write, Handle, BytesToWrite, BytesWritten, 0, {}, taken, status});
    }
    // The taken bytes go to the detector after mutex_ is released, then waiters are woken so a
    // WaitRx rechecks for output the detector may now have due.
    if (sim && !taken.empty()) {
        sim->FromHost(taken);
        std::lock_guard lock(mutex_);
        rxCv_.notify_all();
    }
    return status;
}
