// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibFtdiDriver.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <thread>
#include <vector>

using namespace ftdi_status;

namespace {
// How long the pump's USB read waits before it looks at its stop flag again. A time-out only means
// that no byte came; whatever the transfer carried is kept.
constexpr unsigned kPumpTimeoutMs = 100;
// A write waits at least this long on the bus.
constexpr std::uint32_t kMinWriteTimeoutMs = 1000;
// Received bytes kept before the pump stops reading (the converter then holds the line).
constexpr std::size_t kQueueCapacity = 1 << 20;
constexpr std::size_t kStringLength = 256;

// Owns a listing context and its device list.
class Listing {
public:
    Listing() : ctx_(ftdi_new()) {
        if (!ctx_) return;
        const int n = ftdi_usb_find_all(ctx_, &list_, 0, 0);
        ok_ = n >= 0;
        // A throwing constructor would skip the destructor and leak the context.
        try {
            for (ftdi_device_list* p = list_; ok_ && p; p = p->next)
                devices_.push_back(p->dev);
        } catch (const std::bad_alloc&) {
            ok_ = false;
            devices_.clear();
        }
    }
    ~Listing() {
        if (list_) ftdi_list_free(&list_);
        if (ctx_) ftdi_free(ctx_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool Ok() const { return ok_; }
    ftdi_context* Context() const { return ctx_; }
    const std::vector<libusb_device*>& Devices() const { return devices_; }

    /// Serial number (Which 0) or description (Which 1) of a listed device. Only the string asked
    /// for is fetched: a converter without a serial number string still has a description.
    FtdiStatus Text(libusb_device* Dev, int Which, std::string& Out) const {
        std::array<char, kStringLength> text{};
        const int size = static_cast<int>(text.size());
        char* description = Which == 0 ? nullptr : text.data();
        char* serial = Which == 0 ? text.data() : nullptr;
        if (ftdi_usb_get_strings2(ctx_, Dev, nullptr, 0, description, description ? size : 0,
                                  serial, serial ? size : 0) < 0)
            return kIoError;
        Out.assign(text.data(), strnlen(text.data(), text.size()));
        return kOk;
    }

    FtdiStatus TextAt(std::uint32_t Index, int Which, std::string& Out) const {
        if (!ok_) return kOtherError;
        if (Index >= devices_.size()) return kDeviceNotFound;
        return Text(devices_[Index], Which, Out);
    }

private:
    ftdi_context* ctx_;
    ftdi_device_list* list_ = nullptr;
    std::vector<libusb_device*> devices_;
    bool ok_ = false;
};

FtdiStatus FromFtdi(int Rc) {
    return Rc < 0 ? kIoError : kOk;
}
} // namespace

struct LibFtdiDriver::Device {
    explicit Device(ftdi_context* Ctx) : ctx(Ctx) {
        // libftdi names endpoints from the chip's side; the direction bit tells which is which.
        readEp = static_cast<unsigned char>((ctx->out_ep & 0x80) ? ctx->out_ep : ctx->in_ep);
        writeEp = static_cast<unsigned char>((ctx->out_ep & 0x80) ? ctx->in_ep : ctx->out_ep);
        packetSize = std::max(2u, ctx->max_packet_size);
        pump = std::thread([this] { Pump(); });
    }

    ~Device() { Shut(); }

    // Stops the pump and closes the converter; a call that still holds the device then finds it
    // closed. The closing thread holds a reference, so no destructor runs meanwhile.
    void Shut() {
        Stop();
        if (pump.joinable()) pump.join();
        std::lock_guard lock(callMutex);
        if (!ctx) return;
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        ctx = nullptr;
    }

    // Ends the pump at its next turn and every wait on the queue at once.
    void Stop() {
        std::lock_guard lock(queueMutex);
        stop = true;
        rxCv.notify_all();
        spaceCv.notify_all();
    }

    // Keeps one USB read in flight and moves what it brings into the queue, without the two
    // status bytes that lead every packet. The converter answers every latency period, mostly
    // with the status bytes alone; readers are woken only when data came or the converter failed.
    void Pump() {
        std::vector<unsigned char> buffer;
        for (;;) {
            std::size_t size;
            {
                std::unique_lock lock(queueMutex);
                spaceCv.wait(lock, [&] { return stop || queue.size() < kQueueCapacity; });
                if (stop) return;
                size = (std::max<std::size_t>(inTransfer, 1) + packetSize - 1) / packetSize *
                       packetSize;
            }
            buffer.resize(size);
            int transferred = 0;
            const int rc =
                libusb_bulk_transfer(ctx->usb_dev, readEp, buffer.data(), static_cast<int>(size),
                                     &transferred, kPumpTimeoutMs);
            std::lock_guard lock(queueMutex);
            const std::size_t before = queue.size();
            for (int at = 0; at < transferred; at += static_cast<int>(packetSize)) {
                const int end = std::min(transferred, at + static_cast<int>(packetSize));
                if (end - at > 2)
                    queue.insert(queue.end(), buffer.begin() + at + 2, buffer.begin() + end);
            }
            if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_INTERRUPTED)
                failed = true;
            if (failed || queue.size() != before) rxCv.notify_all();
            if (failed) return;
        }
    }

    // Runs a libftdi call on the context, one at a time.
    FtdiStatus Control(const std::function<int(ftdi_context*)>& Call) {
        std::lock_guard lock(callMutex);
        if (!ctx) return kInvalidHandle;
        return FromFtdi(Call(ctx));
    }

    ftdi_context* ctx;
    unsigned char readEp = 0;
    unsigned char writeEp = 0;
    unsigned packetSize = 64;

    std::mutex callMutex;
    std::uint32_t writeTimeoutMs = kMinWriteTimeoutMs;
    std::size_t outTransfer = 4096;

    std::mutex queueMutex;
    std::condition_variable rxCv;    // data came, the converter failed or closed, or a cancel
    std::condition_variable spaceCv; // a read made room in a full queue
    std::deque<std::uint8_t> queue;
    std::size_t inTransfer = 4096;
    std::uint32_t readTimeoutMs = 0;
    bool failed = false;
    bool stop = false;
    bool waitCancelled = false;

    std::thread pump;
};

LibFtdiDriver::LibFtdiDriver() : LibFtdiDriver(std::make_unique<DevBusUsbWatch>()) {}

LibFtdiDriver::LibFtdiDriver(std::unique_ptr<IUsbDeviceWatch> Watch)
    : lookGate_(std::move(Watch)) {}

LibFtdiDriver::~LibFtdiDriver() {
    std::map<FtdiHandle, std::shared_ptr<Device>> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(devices_);
    }
}

std::shared_ptr<LibFtdiDriver::Device> LibFtdiDriver::Find(FtdiHandle Handle) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(Handle);
    return it == devices_.end() ? nullptr : it->second;
}

FtdiStatus LibFtdiDriver::DeviceCount(std::uint32_t& Count) {
    Listing listing;
    if (!listing.Ok()) return kOtherError;
    Count = static_cast<std::uint32_t>(listing.Devices().size());
    return kOk;
}

FtdiStatus LibFtdiDriver::SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) {
    return Listing().TextAt(Index, 0, SerialNumber);
}

FtdiStatus LibFtdiDriver::DescriptionByIndex(std::uint32_t Index, std::string& Description) {
    return Listing().TextAt(Index, 1, Description);
}

FtdiStatus LibFtdiDriver::OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) {
    // The worker looks once a second while nothing is attached. A libusb context costs a device
    // monitor, a thread and a walk of the system's device tree to open and close, so a look that
    // cannot find more than the last one did answers at once.
    {
        std::lock_guard lock(lookMutex_);
        if (!lookGate_.MustList()) return kDeviceNotFound;
        lookGate_.Listed(false);
    }
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return kOtherError;
    ftdi_device_list* list = nullptr;
    FtdiStatus status = kDeviceNotFound;
    // A converter whose serial number could not be read (its node not yet open to us, say) may be
    // the one asked for.
    bool unread = false;
    if (ftdi_usb_find_all(ctx, &list, 0, 0) < 0) status = kOtherError;
    for (ftdi_device_list* p = list; p && status == kDeviceNotFound; p = p->next) {
        std::array<char, kStringLength> serial{};
        if (ftdi_usb_get_strings2(ctx, p->dev, nullptr, 0, nullptr, 0, serial.data(),
                                  static_cast<int>(serial.size())) < 0) {
            unread = true;
            continue;
        }
        if (SerialNumber != std::string(serial.data(), strnlen(serial.data(), serial.size())))
            continue;
        status = ftdi_usb_open_dev(ctx, p->dev) == 0 ? kOk : kDeviceNotOpened;
    }
    if (list) ftdi_list_free(&list);
    if (status == kDeviceNotFound && !unread) {
        std::lock_guard lock(lookMutex_);
        lookGate_.Listed(true);
    }
    if (status != kOk) {
        ftdi_free(ctx);
        return status;
    }
    std::shared_ptr<Device> device;
    try {
        device = std::make_shared<Device>(ctx);
    } catch (const std::exception&) {
        // No pump thread runs: the context is still ours to close.
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        return kInsufficientResources;
    }
    std::lock_guard lock(mutex_);
    try {
        devices_[++lastHandle_] = device;
    } catch (const std::bad_alloc&) {
        return kInsufficientResources; // the device closes as the last holder goes
    }
    Handle = lastHandle_;
    return kOk;
}

FtdiStatus LibFtdiDriver::Close(FtdiHandle Handle) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(Handle);
        if (it == devices_.end()) return kInvalidHandle;
        device = std::move(it->second);
        devices_.erase(it);
    }
    // A WaitRx may still hold the device: the converter is closed here all the same, before Close
    // returns, so that it can be opened again at once.
    device->Shut();
    return kOk;
}

#define KV_DEVICE_OR_INVALID(handle)                                                               \
    auto device = Find(handle);                                                                    \
    if (!device) return kInvalidHandle

FtdiStatus LibFtdiDriver::SetBaudRate(FtdiHandle Handle, std::uint32_t BaudRate) {
    KV_DEVICE_OR_INVALID(Handle);
    if (BaudRate == 0 || BaudRate > INT_MAX) return kInvalidParameter;
    return device->Control(
        [&](ftdi_context* c) { return ftdi_set_baudrate(c, static_cast<int>(BaudRate)); });
}

FtdiStatus LibFtdiDriver::SetDivisor(FtdiHandle Handle, std::uint16_t Divisor) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([&](ftdi_context* c) {
        // The request's index carries the divisor's bits above 16 (none here) and, on the
        // high-speed chips alone, the port; on the others a port number there would be read as a
        // divisor bit and change the rate.
        const bool highSpeed =
            c->type == TYPE_2232H || c->type == TYPE_4232H || c->type == TYPE_232H;
        const auto index = static_cast<std::uint16_t>(highSpeed ? c->index : 0);
        return libusb_control_transfer(c->usb_dev, FTDI_DEVICE_OUT_REQTYPE,
                                       SIO_SET_BAUDRATE_REQUEST, Divisor, index, nullptr, 0,
                                       static_cast<unsigned>(c->usb_write_timeout));
    });
}

FtdiStatus LibFtdiDriver::SetDataCharacteristics(FtdiHandle Handle, std::uint8_t WordLength,
                                                 std::uint8_t StopBits, std::uint8_t Parity) {
    KV_DEVICE_OR_INVALID(Handle);
    if ((WordLength != 7 && WordLength != 8) || StopBits > 2 || Parity > 4)
        return kInvalidParameter;
    return device->Control([&](ftdi_context* c) {
        return ftdi_set_line_property(c, static_cast<ftdi_bits_type>(WordLength),
                                      static_cast<ftdi_stopbits_type>(StopBits),
                                      static_cast<ftdi_parity_type>(Parity));
    });
}

FtdiStatus LibFtdiDriver::SetFlowControl(FtdiHandle Handle, std::uint32_t FlowControl,
                                         std::uint8_t XonChar, std::uint8_t XoffChar) {
    KV_DEVICE_OR_INVALID(Handle);
    switch (FlowControl) {
    case ftdi_flow::kNone:
        return device->Control(
            [](ftdi_context* c) { return ftdi_setflowctrl(c, SIO_DISABLE_FLOW_CTRL); });
    case ftdi_flow::kRtsCts:
        return device->Control([](ftdi_context* c) { return ftdi_setflowctrl(c, SIO_RTS_CTS_HS); });
    case ftdi_flow::kDtrDsr:
        return device->Control([](ftdi_context* c) { return ftdi_setflowctrl(c, SIO_DTR_DSR_HS); });
    case ftdi_flow::kXonXoff:
        return device->Control(
            [&](ftdi_context* c) { return ftdi_setflowctrl_xonxoff(c, XonChar, XoffChar); });
    default:
        return kInvalidParameter;
    }
}

FtdiStatus LibFtdiDriver::ResetDevice(FtdiHandle Handle) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([](ftdi_context* c) { return ftdi_usb_reset(c); });
}

FtdiStatus LibFtdiDriver::SetDtr(FtdiHandle Handle) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([](ftdi_context* c) { return ftdi_setdtr(c, 1); });
}

FtdiStatus LibFtdiDriver::ClrDtr(FtdiHandle Handle) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([](ftdi_context* c) { return ftdi_setdtr(c, 0); });
}

FtdiStatus LibFtdiDriver::SetRts(FtdiHandle Handle) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([](ftdi_context* c) { return ftdi_setrts(c, 1); });
}

FtdiStatus LibFtdiDriver::ClrRts(FtdiHandle Handle) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([](ftdi_context* c) { return ftdi_setrts(c, 0); });
}

FtdiStatus LibFtdiDriver::GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) {
    KV_DEVICE_OR_INVALID(Handle);
    unsigned short status = 0;
    const FtdiStatus rc =
        device->Control([&](ftdi_context* c) { return ftdi_poll_modem_status(c, &status); });
    if (rc == kOk) ModemStatus = status;
    return rc;
}

FtdiStatus LibFtdiDriver::SetTimeouts(FtdiHandle Handle, std::uint32_t ReadTimeout,
                                      std::uint32_t WriteTimeout) {
    KV_DEVICE_OR_INVALID(Handle);
    {
        std::lock_guard lock(device->queueMutex);
        device->readTimeoutMs = ReadTimeout;
    }
    std::lock_guard lock(device->callMutex);
    device->writeTimeoutMs = std::max(WriteTimeout, kMinWriteTimeoutMs);
    return kOk;
}

FtdiStatus LibFtdiDriver::GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) {
    KV_DEVICE_OR_INVALID(Handle);
    unsigned char latency = 0;
    const FtdiStatus rc =
        device->Control([&](ftdi_context* c) { return ftdi_get_latency_timer(c, &latency); });
    if (rc == kOk) Latency = latency;
    return rc;
}

FtdiStatus LibFtdiDriver::SetLatencyTimer(FtdiHandle Handle, std::uint8_t Latency) {
    KV_DEVICE_OR_INVALID(Handle);
    if (Latency == 0) return kInvalidParameter;
    return device->Control([&](ftdi_context* c) { return ftdi_set_latency_timer(c, Latency); });
}

FtdiStatus LibFtdiDriver::GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) {
    KV_DEVICE_OR_INVALID(Handle);
    unsigned char pins = 0;
    const FtdiStatus rc =
        device->Control([&](ftdi_context* c) { return ftdi_read_pins(c, &pins); });
    if (rc == kOk) Mode = pins;
    return rc;
}

FtdiStatus LibFtdiDriver::SetBitMode(FtdiHandle Handle, std::uint8_t Mask, std::uint8_t Enable) {
    KV_DEVICE_OR_INVALID(Handle);
    return device->Control([&](ftdi_context* c) { return ftdi_set_bitmode(c, Mask, Enable); });
}

FtdiStatus LibFtdiDriver::SetUSBParameters(FtdiHandle Handle, std::uint32_t InTransferSize,
                                           std::uint32_t OutTransferSize) {
    KV_DEVICE_OR_INVALID(Handle);
    constexpr std::uint32_t kMax = 64 * 1024;
    if (InTransferSize < 64 || InTransferSize > kMax || InTransferSize % 64 != 0)
        return kInvalidParameter;
    if (OutTransferSize > kMax) return kInvalidParameter;
    {
        std::lock_guard lock(device->queueMutex);
        device->inTransfer = InTransferSize;
    }
    std::lock_guard lock(device->callMutex);
    if (OutTransferSize != 0) device->outTransfer = OutTransferSize;
    return kOk;
}

FtdiStatus LibFtdiDriver::GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes,
                                    std::uint32_t& TxBytes, std::uint32_t& EventStatus) {
    KV_DEVICE_OR_INVALID(Handle);
    const FtdiStatus rc = GetQueueStatus(Handle, RxBytes);
    if (rc == kOk) {
        TxBytes = 0;
        EventStatus = 0;
    }
    return rc;
}

FtdiStatus LibFtdiDriver::WaitOnMask(FtdiHandle Handle, std::uint32_t&) {
    KV_DEVICE_OR_INVALID(Handle);
    return kNotSupported;
}

FtdiStatus LibFtdiDriver::GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) {
    KV_DEVICE_OR_INVALID(Handle);
    std::lock_guard lock(device->queueMutex);
    // Bytes that came before an unplug are still delivered; the error follows them.
    if (device->queue.empty() && device->failed) return kIoError;
    RxBytes = static_cast<std::uint32_t>(device->queue.size());
    return kOk;
}

FtdiStatus LibFtdiDriver::WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs,
                                 std::uint32_t& RxBytes) {
    KV_DEVICE_OR_INVALID(Handle);
    std::unique_lock lock(device->queueMutex);
    device->rxCv.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
        return !device->queue.empty() || device->failed || device->stop || device->waitCancelled;
    });
    device->waitCancelled = false;
    if (device->stop) return kInvalidHandle;
    if (device->queue.empty() && device->failed) return kIoError;
    RxBytes = static_cast<std::uint32_t>(device->queue.size());
    return kOk;
}

void LibFtdiDriver::CancelWaitRx(FtdiHandle Handle) {
    auto device = Find(Handle);
    if (!device) return;
    std::lock_guard lock(device->queueMutex);
    device->waitCancelled = true;
    device->rxCv.notify_all();
}

FtdiStatus LibFtdiDriver::Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                               std::uint32_t& BytesReturned) {
    KV_DEVICE_OR_INVALID(Handle);
    BytesReturned = 0;
    std::unique_lock lock(device->queueMutex);
    device->rxCv.wait_for(lock, std::chrono::milliseconds(device->readTimeoutMs), [&] {
        return device->queue.size() >= BytesToRead || device->failed || device->stop;
    });
    if (device->queue.empty() && device->failed) return kIoError;
    const bool wasFull = device->queue.size() >= kQueueCapacity;
    const auto n = std::min<std::size_t>(BytesToRead, device->queue.size());
    std::copy_n(device->queue.begin(), n, Buffer);
    device->queue.erase(device->queue.begin(),
                        device->queue.begin() + static_cast<std::ptrdiff_t>(n));
    BytesReturned = static_cast<std::uint32_t>(n);
    if (wasFull && device->queue.size() < kQueueCapacity) device->spaceCv.notify_all();
    return kOk;
}

FtdiStatus LibFtdiDriver::Write(FtdiHandle Handle, const std::uint8_t* Buffer,
                                std::uint32_t BytesToWrite, std::uint32_t& BytesWritten) {
    KV_DEVICE_OR_INVALID(Handle);
    BytesWritten = 0;
    std::lock_guard lock(device->callMutex);
    if (!device->ctx) return kInvalidHandle;
    while (BytesWritten < BytesToWrite) {
        const auto piece = static_cast<int>(
            std::min<std::size_t>(BytesToWrite - BytesWritten, device->outTransfer));
        int transferred = 0;
        const int rc = libusb_bulk_transfer(device->ctx->usb_dev, device->writeEp,
                                            const_cast<unsigned char*>(Buffer + BytesWritten),
                                            piece, &transferred, device->writeTimeoutMs);
        BytesWritten += static_cast<std::uint32_t>(std::max(transferred, 0));
        // A time-out after some bytes is no failure: the count says what the converter took, and
        // the caller sends the rest. One in which nothing at all was taken for a whole bus
        // time-out means the converter takes nothing; as success it would have the caller try
        // again for as long as its bound on idle writes allows, each try a full bus time-out,
        // while the caller may hold the protocol's lock.
        if (rc == LIBUSB_ERROR_TIMEOUT) return BytesWritten > 0 ? kOk : kIoError;
        if (rc != 0) return kIoError;
    }
    return kOk;
}
