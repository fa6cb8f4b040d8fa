// SPDX-License-Identifier: GPL-3.0-or-later
#include "FTDI_IO.h"

#include "UiSynchronizer.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace {
// Longest serial number or description that the device object hands on.
constexpr std::size_t kTextLength = 49;
constexpr std::uint32_t kTransferSize = 2048;
} // namespace

// ---------------------------------------------------------------------------------------------
// Reader

TFTDI_Thread::TFTDI_Thread(std::atomic<FtdiHandle>& PFT_Handle, TProcNewData CBProc,
                           IFtdiDriver& Driver, std::mutex& CallLock, UiSynchronizer& Sync,
                           TFT_Timing Timing)
    : PFTHandle(PFT_Handle), ProcNewData(std::move(CBProc)), driver_(Driver), callLock_(CallLock),
      sync_(Sync), timing_(Timing) {}

TFTDI_Thread::~TFTDI_Thread() {
    Terminate();
}

void TFTDI_Thread::Resume() {
    std::lock_guard lock(stateMutex_);
    if (terminated_) return;
    paused_ = false;
    stateCv_.notify_all();
    // The thread starts with the first resume. std::thread offers no portable priority; on a
    // desktop scheduler the 1 ms poll keeps up without one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TFTDI_Thread::Suspend() {
    {
        std::lock_guard lock(stateMutex_);
        paused_ = true;
    }
    // The reader takes up a handle before it looks at the pause flag, so the handle read here is
    // the one of any wait that begins after the flag was seen clear. A cancel before that wait
    // begins still ends it.
    CancelWait();
}

void TFTDI_Thread::CancelWait() {
    if (const FtdiHandle handle = FTHandle; handle != 0) driver_.CancelWaitRx(handle);
}

void TFTDI_Thread::Terminate() {
    bool releaseUiCall = false;
    {
        std::lock_guard lock(stateMutex_);
        terminated_ = true;
        releaseUiCall = inUiCall_;
        stateCv_.notify_all();
    }
    CancelWait();
    // The reader may wait for the UI thread, which is most likely the thread joining it here.
    if (releaseUiCall) sync_.Cancel();
    if (thread_.joinable()) thread_.join();
}

bool TFTDI_Thread::WaitWhilePaused() {
    std::unique_lock lock(stateMutex_);
    stateCv_.wait(lock, [this] { return !paused_ || terminated_; });
    return !terminated_;
}

void TFTDI_Thread::AwaitOpen() {
    std::unique_lock lock(stateMutex_);
    // An open stores the handle before it resumes the reader under this mutex, so its wake-up
    // cannot slip in between the test and the wait.
    stateCv_.wait_for(lock, timing_.LookInterval,
                      [this] { return terminated_ || paused_ || PFTHandle.load() != 0; });
}

bool TFTDI_Thread::Sleep(std::chrono::milliseconds Interval) {
    std::unique_lock lock(stateMutex_);
    return !stateCv_.wait_for(lock, Interval, [this] { return terminated_; });
}

bool TFTDI_Thread::RunInUiThread(std::function<void()> Step) {
    {
        std::lock_guard lock(stateMutex_);
        if (terminated_) return false;
        inUiCall_ = true;
    }
    const bool ran = sync_.Synchronize([this, &Step] {
        {
            std::lock_guard lock(stateMutex_);
            if (terminated_) return;
        }
        // A callback's exception must not cross the UI event loop.
        try {
            Step();
        } catch (const std::exception& e) {
            qWarning("USB reader step failed: %s", e.what());
        } catch (...) {
            qWarning("USB reader step failed");
        }
    });
    std::lock_guard lock(stateMutex_);
    inUiCall_ = false;
    return ran;
}

void TFTDI_Thread::Execute() {
    while (WaitWhilePaused()) {
        const FtdiHandle handle = FTHandle;
        if (handle == 0) {
            // A handle taken up is polled at once: the first exchange after an open is sent
            // straight away, and its answer must not wait for a look interval.
            FTHandle = PFTHandle.load();
            if (FTHandle == 0) AwaitOpen();
            continue;
        }
        std::uint32_t waiting = 0;
        FtdiStatus status = ftdi_status::kOk;
        bool current = false;
        {
            std::lock_guard lock(callLock_);
            // The handle may have been closed (and another opened) since the reader took it up.
            current = PFTHandle.load() == handle;
            if (current) status = driver_.GetQueueStatus(handle, waiting);
        }
        if (!current) {
            FtdiHandle expected = handle;
            FTHandle.compare_exchange_strong(expected, 0);
            continue;
        }
        if (status != ftdi_status::kOk) {
            const bool dropped = RunInUiThread([this, handle] { DropHandle(handle); });
            FtdiHandle expected = handle;
            FTHandle.compare_exchange_strong(expected, 0);
            // Unserved only at shutdown: the failing handle is still the device object's, and
            // taking it up again at once would poll it in a loop.
            if (!dropped) Sleep(timing_.LookInterval);
            continue;
        }
        if (waiting > 0) {
            NBytes = waiting;
            // Unserved only once the UI thread has stopped serving (shutdown): the bytes stay, and
            // waiting for them would return at once, so the reader rests instead.
            if (!RunInUiThread([this, handle] { ReadChunk(handle); })) {
                Sleep(timing_.LookInterval);
                continue;
            }
            // The read step may have dropped the handle after a driver error.
            if (FTHandle != handle) continue;
        }
        // Blocks until bytes come (at once when some are left), the converter fails or is closed,
        // or the reader is paused or stopped. No exclusion is held, so writes and the close go on
        // meanwhile; what the wait answers is not trusted, the next poll under the exclusion
        // decides.
        driver_.WaitRx(handle, static_cast<std::uint32_t>(timing_.RxWaitBound.count()), waiting);
    }
}

void TFTDI_Thread::ReadChunk(FtdiHandle Handle) {
    const std::uint32_t wanted = std::min<std::uint32_t>(NBytes, Buff_Read.size());
    std::uint32_t got = 0;
    FtdiStatus status = ftdi_status::kOk;
    {
        std::lock_guard lock(callLock_);
        // A close in the UI thread may have come between the poll and this step.
        if (Handle == 0 || FTHandle != Handle || PFTHandle.load() != Handle) return;
        status = driver_.Read(Handle, Buff_Read.data(), wanted, got);
    }
    if (status != ftdi_status::kOk) {
        DropHandle(Handle);
        return;
    }
    Size = static_cast<std::int32_t>(std::min(got, wanted));
    if (!ProcNewData) return;
    std::int32_t count = Size;
    ProcNewData(Buff_Read, count);
}

void TFTDI_Thread::DropHandle(FtdiHandle Handle) {
    {
        std::lock_guard lock(callLock_);
        if (Handle == 0 || PFTHandle.load() != Handle) return;
        driver_.Close(Handle);
        PFTHandle = 0;
    }
    FtdiHandle expected = Handle;
    FTHandle.compare_exchange_strong(expected, 0);
}

// ---------------------------------------------------------------------------------------------
// Device object

TFT_Device::TFT_Device(IFtdiDriver& Driver, UiSynchronizer& Sync, TProcNewData CBProc,
                       TFT_Timing Timing)
    : driver_(Driver), timing_(Timing),
      rdThread(std::make_unique<TFTDI_Thread>(F_Handle, std::move(CBProc), Driver, callLock_, Sync,
                                              Timing)) {}

TFT_Device::~TFT_Device() {
    Shutdown();
    CloseFTDI();
}

void TFT_Device::Shutdown() {
    rdThread->Terminate();
}

template <class Fn> bool TFT_Device::HandleCall(Fn&& Call) {
    if (F_Handle == 0) return false;
    FtdiStatus status;
    {
        std::lock_guard lock(callLock_);
        const FtdiHandle handle = F_Handle;
        if (handle == 0) return false;
        status = Call(handle);
    }
    Res = status;
    return status == ftdi_status::kOk;
}

bool TFT_Device::SetBaudRate(std::uint32_t BaudRate) {
    return HandleCall([&](FtdiHandle h) { return driver_.SetBaudRate(h, BaudRate); });
}

bool TFT_Device::SetDivisor(std::uint16_t Divisor) {
    return HandleCall([&](FtdiHandle h) { return driver_.SetDivisor(h, Divisor); });
}

bool TFT_Device::SetDataCharacteristics(std::uint8_t DataBits, std::uint8_t StopBits,
                                        std::uint8_t Parity) {
    if (DataBits != 7 && DataBits != 8) return false;
    if (StopBits != 1 && StopBits != 2) return false;
    if (Parity > 4) return false;
    const std::uint8_t stopCode = StopBits == 1 ? 0 : 2;
    return HandleCall([&](FtdiHandle h) {
        return driver_.SetDataCharacteristics(h, DataBits, stopCode, Parity);
    });
}

bool TFT_Device::SetFlowControl(std::uint32_t FlowControl, std::uint8_t XonChar,
                                std::uint8_t XoffChar) {
    switch (FlowControl) {
    case ftdi_flow::kNone:
    case ftdi_flow::kRtsCts:
    case ftdi_flow::kDtrDsr:
    case ftdi_flow::kXonXoff:
        break;
    default:
        return false;
    }
    return HandleCall(
        [&](FtdiHandle h) { return driver_.SetFlowControl(h, FlowControl, XonChar, XoffChar); });
}

bool TFT_Device::ResetDevice() {
    return HandleCall([&](FtdiHandle h) { return driver_.ResetDevice(h); });
}

bool TFT_Device::SetDtr() {
    return HandleCall([&](FtdiHandle h) { return driver_.SetDtr(h); });
}

bool TFT_Device::ClrDtr() {
    return HandleCall([&](FtdiHandle h) { return driver_.ClrDtr(h); });
}

bool TFT_Device::SetRts() {
    return HandleCall([&](FtdiHandle h) { return driver_.SetRts(h); });
}

bool TFT_Device::ClrRts() {
    return HandleCall([&](FtdiHandle h) { return driver_.ClrRts(h); });
}

bool TFT_Device::GetModemStatus(bool& CTS, bool& DSR, bool& RI, bool& DCD) {
    std::uint32_t status = 0;
    if (!HandleCall([&](FtdiHandle h) { return driver_.GetModemStatus(h, status); })) return false;
    CTS = (status & 0x10) != 0;
    DSR = (status & 0x20) != 0;
    RI = (status & 0x40) != 0;
    DCD = (status & 0x80) != 0;
    return true;
}

bool TFT_Device::SetTimeOuts(std::uint32_t ReadTimeOut, std::uint32_t WriteTimeOut) {
    FtdiStatus status;
    {
        std::lock_guard lock(callLock_);
        status = driver_.SetTimeouts(F_Handle, ReadTimeOut, WriteTimeOut);
    }
    Res = status;
    return status == ftdi_status::kOk;
}

bool TFT_Device::GetLatencyTimer(std::uint8_t& Latency) {
    return HandleCall([&](FtdiHandle h) { return driver_.GetLatencyTimer(h, Latency); });
}

bool TFT_Device::SetLatencyTimer(std::uint8_t Latency) {
    if (F_Handle == 0 || Latency < 2) return false;
    return HandleCall([&](FtdiHandle h) { return driver_.SetLatencyTimer(h, Latency); });
}

bool TFT_Device::GetBitMode(std::uint8_t& BitMode) {
    return HandleCall([&](FtdiHandle h) { return driver_.GetBitMode(h, BitMode); });
}

bool TFT_Device::SetBitMode(std::uint8_t Mask, std::uint8_t Enable) {
    return HandleCall([&](FtdiHandle h) { return driver_.SetBitMode(h, Mask, Enable); });
}

bool TFT_Device::SetBuffSize(std::uint32_t InSize, std::uint32_t OutSize) {
    return HandleCall([&](FtdiHandle h) { return driver_.SetUSBParameters(h, InSize, OutSize); });
}

bool TFT_Device::GetStatus(std::uint32_t& RXBytes, std::uint32_t& TXBytes,
                           std::uint32_t& EventStatus) {
    return HandleCall(
        [&](FtdiHandle h) { return driver_.GetStatus(h, RXBytes, TXBytes, EventStatus); });
}

bool TFT_Device::WaitOnMask(std::uint32_t Mask) {
    return HandleCall([&](FtdiHandle h) { return driver_.WaitOnMask(h, Mask); });
}

void TFT_Device::SetIOAChar(const std::string& Text) {
    IOAChar[0] = 0;
    const std::size_t n = std::min(Text.size(), kTextLength);
    std::memcpy(IOAChar.data(), Text.data(), n);
    IOAChar[n] = 0;
}

std::string TFT_Device::GetIOAChar() {
    IOAChar[IOAChar.size() - 1] = 0;
    return std::string(IOAChar.data(), std::strlen(IOAChar.data()));
}

std::int32_t TFT_Device::ListFTDI(QStringList& S_SN, QStringList& S_Des) {
    S_SN.clear();
    S_Des.clear();
    std::uint32_t count = 0;
    {
        std::lock_guard lock(callLock_);
        if (driver_.DeviceCount(count) != ftdi_status::kOk) count = 0;
    }
    count = std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max());
    std::uint32_t i = 0;
    for (; i < count; ++i) {
        std::string text;
        {
            std::lock_guard lock(callLock_);
            if (driver_.SerialNumberByIndex(i, text) != ftdi_status::kOk) break;
        }
        SetIOAChar(text);
        S_SN.append(QString::fromLocal8Bit(GetIOAChar()));
        text.clear();
        {
            std::lock_guard lock(callLock_);
            if (driver_.DescriptionByIndex(i, text) != ftdi_status::kOk) break;
        }
        SetIOAChar(text);
        S_Des.append(QString::fromLocal8Bit(GetIOAChar()));
    }
    return static_cast<std::int32_t>(i);
}

bool TFT_Device::FindFTDI(const std::string& SN) {
    std::uint32_t count = 0;
    {
        std::lock_guard lock(callLock_);
        if (driver_.DeviceCount(count) != ftdi_status::kOk) count = 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string serial;
        FtdiStatus status;
        {
            std::lock_guard lock(callLock_);
            status = driver_.SerialNumberByIndex(i, serial);
        }
        Res = status;
        std::string text;
        if (status == ftdi_status::kOk) {
            SetIOAChar(serial);
            text = GetIOAChar();
        }
        if (text == SN) return true;
    }
    return false;
}

bool TFT_Device::OpenFTDI(const std::string& SN) {
    if (F_Handle != 0) return false;
    SetIOAChar(SN);
    const std::string serial = GetIOAChar();
    FtdiHandle handle = 0;
    FtdiStatus status;
    {
        std::lock_guard lock(callLock_);
        status = driver_.OpenBySerialNumber(serial, handle);
    }
    Res = status;
    if (status != ftdi_status::kOk || handle == 0) return false;
    FT_SN = SN;
    F_Handle = handle;
    rdThread->Resume();
    const bool sized = SetBuffSize(kTransferSize, kTransferSize);
    if (!sized) CloseFTDI();
    return sized;
}

bool TFT_Device::CloseFTDI() {
    const FtdiHandle handle = F_Handle;
    if (handle == 0) return true;
    rdThread->Suspend();
    {
        std::lock_guard lock(callLock_);
        driver_.Close(handle);
        F_Handle = 0;
    }
    rdThread->ForgetHandle();
    return true;
}

bool TFT_Device::WriteFTDI() {
    WritenCount = 0;
    // The converter this write belongs to; a piece is never sent to another one.
    const FtdiHandle handle = F_Handle;
    if (handle == 0) return false;
    if (WriteCount == 0) return true;
    if (WriteCount < 0 || WriteCount > static_cast<std::int32_t>(BuffWrite.size())) return false;

    std::size_t position = 0;
    int idleWrites = 0;
    FtdiStatus status = ftdi_status::kOk;
    for (;;) {
        const auto remaining = static_cast<std::uint32_t>(WriteCount);
        std::uint32_t taken = 0;
        {
            std::lock_guard lock(callLock_);
            if (F_Handle != handle) return false;
            status = driver_.Write(handle, BuffWrite.data() + position, remaining, taken);
        }
        Res = status;
        taken = std::min(taken, remaining);
        WritenCount = static_cast<std::int32_t>(taken);
        WriteCount -= static_cast<std::int32_t>(taken);
        if (WriteCount == 0 || status != ftdi_status::kOk) break;
        idleWrites = taken == 0 ? idleWrites + 1 : 0;
        if (idleWrites >= timing_.MaxIdleWrites) break;
        position += taken;
        WritenCount = 0;
        if (timing_.WritePauseFn)
            timing_.WritePauseFn(timing_.WritePause);
        else
            std::this_thread::sleep_for(timing_.WritePause);
        if (F_Handle != handle) break;
    }
    return status == ftdi_status::kOk && WriteCount == 0;
}
