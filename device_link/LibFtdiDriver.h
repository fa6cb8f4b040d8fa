// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FtdiDriver.h"
#include "UsbDeviceWatch.h"

#include <map>
#include <memory>
#include <mutex>

/// @brief The FTDI driver on libftdi1: lists and opens converters by serial number and keeps a
/// receive queue of its own, filled by a USB read that is always in flight on a thread per open
/// converter, so queue polls never touch the bus and no received byte is lost to a short time-out.
///
/// A USB time-out only means that no byte came; any other USB error marks the converter as gone
/// (an unplug), which queue polls and reads report once the queue is empty.
class LibFtdiDriver final : public IFtdiDriver {
public:
    /// Watches the system's USB device nodes between opens.
    LibFtdiDriver();
    /// An open by serial number lists the converters only when Watch says that the devices may
    /// have changed since the last open that cleanly found nothing.
    explicit LibFtdiDriver(std::unique_ptr<IUsbDeviceWatch> Watch);
    /// Closes every converter still open.
    ~LibFtdiDriver() override;
    LibFtdiDriver(const LibFtdiDriver&) = delete;
    LibFtdiDriver& operator=(const LibFtdiDriver&) = delete;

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
    /// ReadTimeout bounds how long Read waits on the receive queue; WriteTimeout how long a write
    /// waits for the converter, but never less than a second on the bus, so that a write the
    /// converter is slow to take is not cut short.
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
    /// Not available on libftdi: answers kNotSupported.
    FtdiStatus WaitOnMask(FtdiHandle Handle, std::uint32_t& Mask) override;
    FtdiStatus GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) override;
    FtdiStatus WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs, std::uint32_t& RxBytes) override;
    void CancelWaitRx(FtdiHandle Handle) override;
    FtdiStatus Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                    std::uint32_t& BytesReturned) override;
    /// A bus time-out after some bytes answers kOk with the count taken; one in which the
    /// converter took nothing answers kIoError.
    FtdiStatus Write(FtdiHandle Handle, const std::uint8_t* Buffer, std::uint32_t BytesToWrite,
                     std::uint32_t& BytesWritten) override;

    struct Device;

private:
    std::shared_ptr<Device> Find(FtdiHandle Handle);

    std::mutex mutex_;
    std::map<FtdiHandle, std::shared_ptr<Device>> devices_;
    FtdiHandle lastHandle_ = 0;
    std::mutex lookMutex_;
    ConverterLookGate lookGate_;
};
