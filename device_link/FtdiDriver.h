// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

/// Opaque handle of an open converter. 0 stands for none; a driver never hands out a value twice.
using FtdiHandle = std::uint64_t;
/// Outcome of a driver call; 0 is success.
using FtdiStatus = std::uint32_t;

namespace ftdi_status {
constexpr FtdiStatus kOk = 0;
constexpr FtdiStatus kInvalidHandle = 1;
constexpr FtdiStatus kDeviceNotFound = 2;
constexpr FtdiStatus kDeviceNotOpened = 3;
constexpr FtdiStatus kIoError = 4;
constexpr FtdiStatus kInsufficientResources = 5;
constexpr FtdiStatus kInvalidParameter = 6;
constexpr FtdiStatus kNotSupported = 17;
constexpr FtdiStatus kOtherError = 18;
} // namespace ftdi_status

/// Flow-control codes of SetFlowControl.
namespace ftdi_flow {
constexpr std::uint32_t kNone = 0x0000;
constexpr std::uint32_t kRtsCts = 0x0100;
constexpr std::uint32_t kDtrDsr = 0x0200;
constexpr std::uint32_t kXonXoff = 0x0400;
} // namespace ftdi_flow

/// @brief The USB serial converter driver as the device object uses it: listing, open by serial
/// number, line settings, the receive queue, read, write and close.
///
/// Every call returns a status (0 is success). Calls on a handle that is 0 or no longer open answer
/// kInvalidHandle. Stop bits are passed as the driver's codes (0: one, 1: one and a half, 2: two),
/// parity as 0 none, 1 odd, 2 even, 3 mark, 4 space.
class IFtdiDriver {
public:
    virtual ~IFtdiDriver() = default;

    // Listing works without a handle; indexes refer to the converters attached at the time of the
    // call.
    virtual FtdiStatus DeviceCount(std::uint32_t& Count) = 0;
    virtual FtdiStatus SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) = 0;
    virtual FtdiStatus DescriptionByIndex(std::uint32_t Index, std::string& Description) = 0;
    /// On success Handle is a fresh non-zero value.
    virtual FtdiStatus OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) = 0;
    virtual FtdiStatus Close(FtdiHandle Handle) = 0;

    virtual FtdiStatus SetBaudRate(FtdiHandle Handle, std::uint32_t BaudRate) = 0;
    virtual FtdiStatus SetDivisor(FtdiHandle Handle, std::uint16_t Divisor) = 0;
    virtual FtdiStatus SetDataCharacteristics(FtdiHandle Handle, std::uint8_t WordLength,
                                              std::uint8_t StopBits, std::uint8_t Parity) = 0;
    virtual FtdiStatus SetFlowControl(FtdiHandle Handle, std::uint32_t FlowControl,
                                      std::uint8_t XonChar, std::uint8_t XoffChar) = 0;
    virtual FtdiStatus ResetDevice(FtdiHandle Handle) = 0;
    virtual FtdiStatus SetDtr(FtdiHandle Handle) = 0;
    virtual FtdiStatus ClrDtr(FtdiHandle Handle) = 0;
    virtual FtdiStatus SetRts(FtdiHandle Handle) = 0;
    virtual FtdiStatus ClrRts(FtdiHandle Handle) = 0;
    /// Modem status in the low byte (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80), line status above.
    virtual FtdiStatus GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) = 0;
    /// ReadTimeout: how long a Read may wait for the bytes it asks for; WriteTimeout: how long a
    /// Write may wait for the converter to take its bytes. Milliseconds; 0 means no wait for reads.
    virtual FtdiStatus SetTimeouts(FtdiHandle Handle, std::uint32_t ReadTimeout,
                                   std::uint32_t WriteTimeout) = 0;
    virtual FtdiStatus GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) = 0;
    virtual FtdiStatus SetLatencyTimer(FtdiHandle Handle, std::uint8_t Latency) = 0;
    virtual FtdiStatus GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) = 0;
    virtual FtdiStatus SetBitMode(FtdiHandle Handle, std::uint8_t Mask, std::uint8_t Enable) = 0;
    /// USB transfer sizes for receiving and sending, in bytes.
    virtual FtdiStatus SetUSBParameters(FtdiHandle Handle, std::uint32_t InTransferSize,
                                        std::uint32_t OutTransferSize) = 0;
    virtual FtdiStatus GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes, std::uint32_t& TxBytes,
                                 std::uint32_t& EventStatus) = 0;
    /// Waits for one of the events in Mask; on return Mask holds the events that occurred.
    virtual FtdiStatus WaitOnMask(FtdiHandle Handle, std::uint32_t& Mask) = 0;
    /// Bytes waiting in the receive queue. Never blocks on the USB bus.
    virtual FtdiStatus GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) = 0;
    /// Waits until bytes wait in the receive queue, the converter fails, the handle is closed,
    /// CancelWaitRx is called for it, or TimeoutMs has passed; then answers like GetQueueStatus (a
    /// handle closed meanwhile answers kInvalidHandle). Unlike every other call on a handle it may
    /// run alongside the others, Close included, so a caller makes it without the exclusion that
    /// keeps its other calls one at a time.
    virtual FtdiStatus WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs,
                              std::uint32_t& RxBytes) = 0;
    /// Releases the WaitRx under way on this handle at once or, when none is, the next one.
    virtual void CancelWaitRx(FtdiHandle Handle) = 0;
    /// Takes up to BytesToRead bytes from the receive queue, waiting at most the read time-out for
    /// them; fewer bytes (even none) with status 0 means the time-out ran out.
    virtual FtdiStatus Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                            std::uint32_t& BytesReturned) = 0;
    /// Hands bytes to the converter; BytesWritten says how many it took, also on failure.
    virtual FtdiStatus Write(FtdiHandle Handle, const std::uint8_t* Buffer,
                             std::uint32_t BytesToWrite, std::uint32_t& BytesWritten) = 0;
};
