// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FtdiDriver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SimDetector;

/// @brief A scripted FTDI driver: converters with serial numbers, failures per call, how much each
/// write takes, received bytes, and a log of every call. It fails the running test when a closed
/// handle is used or two calls overlap. A simulated detector can sit behind a converter.
class FakeFtdiDriver : public IFtdiDriver {
public:
    enum class Fn {
        DeviceCount,
        SerialNumberByIndex,
        DescriptionByIndex,
        OpenBySerialNumber,
        Close,
        SetBaudRate,
        SetDivisor,
        SetDataCharacteristics,
        SetFlowControl,
        ResetDevice,
        SetDtr,
        ClrDtr,
        SetRts,
        ClrRts,
        GetModemStatus,
        SetTimeouts,
        GetLatencyTimer,
        SetLatencyTimer,
        GetBitMode,
        SetBitMode,
        SetUSBParameters,
        GetStatus,
        WaitOnMask,
        GetQueueStatus,
        WaitRx,
        Read,
        Write,
    };

    /// One call as the driver saw it: the handle, up to three numeric arguments in order, the text
    /// argument (a serial number), the bytes written, and the status returned.
    struct Call {
        Fn fn;
        FtdiHandle handle = 0;
        std::uint32_t a = 0, b = 0, c = 0;
        std::string text;
        std::vector<std::uint8_t> bytes;
        FtdiStatus status = 0;
    };

    /// What one Write call takes and answers.
    struct WriteStep {
        std::uint32_t take;
        FtdiStatus status = ftdi_status::kOk;
    };

    FakeFtdiDriver() = default;

    // --- scripting ------------------------------------------------------------------------
    void AddDevice(const std::string& Serial, const std::string& Description = "FT232R USB UART");
    /// The next Count calls of F answer Status (and do nothing else).
    void FailNext(Fn F, FtdiStatus Status, int Count = 1);
    /// Every call of F answers Status until cleared with kOk.
    void FailAlways(Fn F, FtdiStatus Status);
    /// Successful opens hand out the handle 0.
    void SetOpenGivesNoHandle(bool NoHandle);
    /// Steps for the coming Write calls; after them every write takes all it is given.
    void ScriptWrites(std::vector<WriteStep> Steps);
    /// Received bytes waiting for the converter with this serial number.
    void InjectRx(const std::string& Serial, const std::vector<std::uint8_t>& Bytes);
    /// A Read reports this many bytes more than it delivered (a misbehaving driver).
    void SetReadOverclaim(std::uint32_t Extra);
    void SetModemStatus(std::uint32_t Status);
    /// The converter leaves the bus: it is no longer listed and every call on a handle opened to
    /// it fails with kIoError (a close still succeeds). A detector behind it is unplugged too.
    void Unplug(const std::string& Serial);
    /// The converter is listed again and can be opened anew; earlier handles stay dead.
    void Replug(const std::string& Serial);
    /// Writes to this converter go to Sim; the sim's answers become received bytes, one of its
    /// chunks per receive-queue poll. Sim must outlive the driver's use.
    void AttachDetector(const std::string& Serial, SimDetector* Sim);

    /// Whether the reader's own calls (waits for bytes, receive-queue polls) go into the log. A
    /// reader polls a converter as soon as it is opened, so a test of other calls leaves them out.
    void LogReaderCalls(bool Logged);

    // --- inspection -----------------------------------------------------------------------
    std::vector<Call> Log() const;
    std::size_t CountOf(Fn F) const;
    void ClearLog();
    /// Every byte written to this converter, in order.
    std::vector<std::uint8_t> Written(const std::string& Serial) const;
    /// The handle currently open to this converter, 0 when none.
    FtdiHandle OpenHandle(const std::string& Serial) const;
    std::size_t RxWaiting(const std::string& Serial) const;
    /// WaitRx calls under way.
    int RxWaiters() const;
    /// When the last successful open was made.
    std::chrono::steady_clock::time_point LastOpen() const;

    // --- IFtdiDriver ----------------------------------------------------------------------
    FtdiStatus DeviceCount(std::uint32_t& Count) override;
    FtdiStatus SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) override;
    FtdiStatus DescriptionByIndex(std::uint32_t Index, std::string& Description) override;
    FtdiStatus OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) override;
    FtdiStatus Close(FtdiHandle Handle) override;
    FtdiStatus SetBaudRate(FtdiHandle Handle, std::uint32_t BaudRate) override;
    FtdiStatus SetDivisor(FtdiHandle Handle, std::uint16_t Divisor) override;
    FtdiStatus SetDataCharacteristics(FtdiHandle Handle, std::uint8_t WordLength,
                                      std::uint8_t StopBits, std::uint8_t Parity) override;
    FtdiStatus SetFlowControl(FtdiHandle Handle, std::uint32_t FlowControl, std::uint8_t XonChar,
                              std::uint8_t XoffChar) override;
    FtdiStatus ResetDevice(FtdiHandle Handle) override;
    FtdiStatus SetDtr(FtdiHandle Handle) override;
    FtdiStatus ClrDtr(FtdiHandle Handle) override;
    FtdiStatus SetRts(FtdiHandle Handle) override;
    FtdiStatus ClrRts(FtdiHandle Handle) override;
    FtdiStatus GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) override;
    FtdiStatus SetTimeouts(FtdiHandle Handle, std::uint32_t ReadTimeout,
                           std::uint32_t WriteTimeout) override;
    FtdiStatus GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) override;
    FtdiStatus SetLatencyTimer(FtdiHandle Handle, std::uint8_t Latency) override;
    FtdiStatus GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) override;
    FtdiStatus SetBitMode(FtdiHandle Handle, std::uint8_t Mask, std::uint8_t Enable) override;
    FtdiStatus SetUSBParameters(FtdiHandle Handle, std::uint32_t InTransferSize,
                                std::uint32_t OutTransferSize) override;
    FtdiStatus GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes, std::uint32_t& TxBytes,
                         std::uint32_t& EventStatus) override;
    FtdiStatus WaitOnMask(FtdiHandle Handle, std::uint32_t& Mask) override;
    FtdiStatus GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) override;
    /// Ends on received bytes (a due answer of the detector included), an unplug, a scripted
    /// failure of the next receive-queue poll, a close, a cancel, or the time-out. Logged with the
    /// time-out in a and the bytes waiting in b.
    FtdiStatus WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs, std::uint32_t& RxBytes) override;
    void CancelWaitRx(FtdiHandle Handle) override;
    FtdiStatus Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                    std::uint32_t& BytesReturned) override;
    FtdiStatus Write(FtdiHandle Handle, const std::uint8_t* Buffer, std::uint32_t BytesToWrite,
                     std::uint32_t& BytesWritten) override;

private:
    struct Device {
        std::string serial;
        std::string description;
        bool present = true;
        FtdiHandle openHandle = 0;
        std::deque<std::uint8_t> rx;
        std::vector<std::uint8_t> written;
        SimDetector* sim = nullptr;
        std::uint8_t latency = 16;
    };

    class Scope;
    /// Checks the handle and the scripted failures. Returns the device when the call may go on,
    /// with Status kOk; otherwise null with the status to answer. Called under mutex_.
    Device* Enter(Fn F, FtdiHandle Handle, FtdiStatus& Status);
    FtdiStatus ScriptedFailure(Fn F);
    /// A handle call that does nothing but log.
    FtdiStatus Simple(Fn F, FtdiHandle Handle, std::uint32_t A = 0, std::uint32_t B = 0,
                      std::uint32_t C = 0);
    Device* Find(const std::string& Serial);
    const Device* Find(const std::string& Serial) const;
    std::vector<Device*> Listed();
    void Record(Call C);
    /// Whether a WaitRx on Handle has something to end it. Called under mutex_.
    bool RxEvent(FtdiHandle Handle, bool& Undue);

    mutable std::mutex mutex_;
    std::atomic<int> active_{0};
    std::vector<Device> devices_;
    std::map<FtdiHandle, std::size_t> handles_; // open handle -> device index
    std::set<FtdiHandle> dead_; // opened before an unplug: every call fails until it is closed
    std::set<FtdiHandle> closed_;
    FtdiHandle nextHandle_ = 0x1000;
    std::map<Fn, std::deque<FtdiStatus>> failNext_;
    std::map<Fn, FtdiStatus> failAlways_;
    bool openGivesNoHandle_ = false;
    bool logReader_ = true;
    std::chrono::steady_clock::time_point lastOpen_;
    std::deque<WriteStep> writeSteps_;
    std::uint32_t readOverclaim_ = 0;
    std::uint32_t modemStatus_ = 0;
    std::vector<Call> log_;
    std::condition_variable rxCv_; // a WaitRx may have something to end it
    std::set<FtdiHandle> waitCancelled_;
    int rxWaiters_ = 0;
};
