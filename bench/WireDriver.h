// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FtdiDriver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class SimDetector;

/// @brief A converter with the simulated detector behind a serial line: the host's bytes reach the
/// detector at the line's pace, and its answer bytes come back at that pace, handed to the host
/// whenever the converter's latency timer runs out. Makes no thread of its own: the time a byte
/// becomes readable is computed, and a wait for bytes sleeps until exactly then.
class WireDriver final : public IFtdiDriver {
public:
    using Clock = std::chrono::steady_clock;

    /// Sim null: no converter attached. Sim must outlive the driver's use.
    WireDriver(SimDetector* Sim, std::string Serial, unsigned Baud,
               std::chrono::microseconds Latency);

    /// Line time of one byte (start bit, 8 data bits, stop bit).
    std::chrono::nanoseconds ByteTime() const { return byteTime_; }
    std::chrono::microseconds Latency() const { return latency_; }

    /// What the host of one exchange saw.
    struct Exchange {
        Clock::time_point written;        ///< the request handed to the converter
        Clock::time_point answerReadable; ///< the answer's last byte readable by the host
        std::size_t requestBytes = 0;
        std::size_t answerBytes = 0;
    };
    /// The last exchange of the state poll (command 2).
    Exchange LastPoll() const;
    /// Times at which state polls were written.
    std::vector<Clock::time_point> PollWrites() const;
    /// Forgets the polls written so far and makes room for Expected more, so that the record
    /// itself does not grow the heap during a run.
    void ClearPollWrites(std::size_t Expected = 0);

    FtdiStatus DeviceCount(std::uint32_t& Count) override;
    FtdiStatus SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) override;
    FtdiStatus DescriptionByIndex(std::uint32_t Index, std::string& Description) override;
    FtdiStatus OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) override;
    FtdiStatus Close(FtdiHandle Handle) override;
    FtdiStatus SetBaudRate(FtdiHandle Handle, std::uint32_t) override { return Check(Handle); }
    FtdiStatus SetDivisor(FtdiHandle Handle, std::uint16_t) override { return Check(Handle); }
    FtdiStatus SetDataCharacteristics(FtdiHandle Handle, std::uint8_t, std::uint8_t,
                                      std::uint8_t) override {
        return Check(Handle);
    }
    FtdiStatus SetFlowControl(FtdiHandle Handle, std::uint32_t, std::uint8_t,
                              std::uint8_t) override {
        return Check(Handle);
    }
    FtdiStatus ResetDevice(FtdiHandle Handle) override { return Check(Handle); }
    FtdiStatus SetDtr(FtdiHandle Handle) override { return Check(Handle); }
    FtdiStatus ClrDtr(FtdiHandle Handle) override { return Check(Handle); }
    FtdiStatus SetRts(FtdiHandle Handle) override { return Check(Handle); }
    FtdiStatus ClrRts(FtdiHandle Handle) override { return Check(Handle); }
    FtdiStatus GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) override;
    FtdiStatus SetTimeouts(FtdiHandle Handle, std::uint32_t, std::uint32_t) override {
        return Check(Handle);
    }
    FtdiStatus GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) override;
    FtdiStatus SetLatencyTimer(FtdiHandle Handle, std::uint8_t) override { return Check(Handle); }
    FtdiStatus GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) override;
    FtdiStatus SetBitMode(FtdiHandle Handle, std::uint8_t, std::uint8_t) override {
        return Check(Handle);
    }
    FtdiStatus SetUSBParameters(FtdiHandle Handle, std::uint32_t, std::uint32_t) override {
        return Check(Handle);
    }
    FtdiStatus GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes, std::uint32_t& TxBytes,
                         std::uint32_t& EventStatus) override;
    FtdiStatus WaitOnMask(FtdiHandle, std::uint32_t&) override {
        return ftdi_status::kNotSupported;
    }
    FtdiStatus GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) override;
#ifdef KV_BENCH_WAIT_RX
    FtdiStatus WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs, std::uint32_t& RxBytes) override;
    void CancelWaitRx(FtdiHandle Handle) override;
#endif
    FtdiStatus Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                    std::uint32_t& BytesReturned) override;
    FtdiStatus Write(FtdiHandle Handle, const std::uint8_t* Buffer, std::uint32_t BytesToWrite,
                     std::uint32_t& BytesWritten) override;

private:
    struct OutByte {
        Clock::time_point readable;
        std::uint8_t byte;
    };
    FtdiStatus Check(FtdiHandle Handle);
    /// The detector takes a request whose last byte is through the line at Arrives, and its
    /// answer is put on the line. Under mutex_.
    void Answer(const std::vector<std::uint8_t>& Request, Clock::time_point Arrives, bool Poll);
    std::uint32_t Readable(Clock::time_point Now) const;
    Clock::time_point FlushTime(Clock::time_point Arrived) const;

    SimDetector* sim_;
    const std::string serial_;
    const std::chrono::nanoseconds byteTime_;
    const std::chrono::microseconds latency_;
    const Clock::time_point epoch_ = Clock::now();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    FtdiHandle open_ = 0;
    FtdiHandle lastHandle_ = 0;
    bool cancelled_ = false;
    Clock::time_point hostLineFree_{};
    Clock::time_point deviceLineFree_{};
    std::deque<OutByte> out_;
    Exchange pending_;
    Exchange lastPoll_;
    std::vector<Clock::time_point> pollWrites_;
};
