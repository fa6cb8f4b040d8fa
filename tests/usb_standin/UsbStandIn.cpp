// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbStandIn.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

namespace {

// One scripted converter; its address is handed out as a libusb_device pointer by
// ftdi_usb_find_all and cast back in the string and open calls.
struct Device {
    std::string serial;
    unsigned packetSize;
    bool unreadable;
};

// A script item that ends the read reaching it with this return code, in place of data.
struct EndOfRead {
    int rc;
};
using ScriptItem = std::variant<usb_standin::Bytes, EndOfRead>;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Device> devices; // addresses stay put: they stand for libusb devices
    std::deque<ScriptItem> script;
    std::vector<int> readLengths;
    std::deque<usb_standin::WriteStep> writeSteps;
    std::vector<usb_standin::Bytes> offered;
    usb_standin::Bytes taken;
    int closes = 0;
    int contexts = 0;
    int listings = 0;
    int failOpens = 0;
};

// A function-local static is built on first use, so every call sees the same state.
State& S() {
    static State state;
    return state;
}

// Any non-null handle does: the driver only passes it back.
libusb_device_handle* const kHandle = reinterpret_cast<libusb_device_handle*>(&S);

// Copies scripted packets in order, as a bulk IN transfer does: it ends after a short packet, when
// Length is full, or before a packet that would not fit. For example, Length 128 with three
// 64-byte packets takes two and leaves the third.
int BulkRead(unsigned char* Data, int Length, int* Transferred, unsigned Timeout,
             unsigned PacketSize) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    // Every requested length is kept, including reads that then time out.
    s.readLengths.push_back(Length);
    *Transferred = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    for (;;) {
        // With the script empty it waits until the deadline. Bytes copied before the wait stay
        // counted in Transferred, so a time-out can still carry data. An item that arrives just as
        // the wait times out is still taken.
        if (s.script.empty()) {
            if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && s.script.empty())
                return LIBUSB_ERROR_TIMEOUT;
            continue;
        }
        // The end item is consumed, and its code is returned with the bytes already copied.
        if (auto* end = std::get_if<EndOfRead>(&s.script.front())) {
            const int rc = end->rc;
            s.script.pop_front();
            s.changed.notify_all();
            return rc;
        }
        const auto& packet = std::get<usb_standin::Bytes>(s.script.front());
        const int size = static_cast<int>(packet.size());
        // The packet stays at the front and the read returns what it has, which may be nothing.
        if (*Transferred + size > Length) return 0; // the packet waits for the next read
        std::memcpy(Data + *Transferred, packet.data(), packet.size());
        *Transferred += size;
        // A packet below PacketSize, a two-byte status-only one included, ends the transfer.
        const bool shortPacket = static_cast<unsigned>(size) < PacketSize;
        s.script.pop_front();
        s.changed.notify_all();
        if (shortPacket || *Transferred == Length) return 0;
    }
}

// Each call uses the next scripted step; with none left, it takes all of Length with code 0.
// Offered and taken bytes are both recorded.
int BulkWrite(const unsigned char* Data, int Length, int* Transferred) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    usb_standin::WriteStep step{Length, 0};
    if (!s.writeSteps.empty()) {
        step = s.writeSteps.front();
        s.writeSteps.pop_front();
    }
    s.offered.emplace_back(Data, Data + Length);
    *Transferred = std::clamp(step.take, 0, Length);
    s.taken.insert(s.taken.end(), Data, Data + *Transferred);
    return step.rc;
}

} // namespace

namespace usb_standin {

// Clearing devices destroys them, so addresses from earlier listings no longer point at a device.
void Reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.devices.clear();
    s.script.clear();
    s.readLengths.clear();
    s.writeSteps.clear();
    s.offered.clear();
    s.taken.clear();
    s.closes = 0;
    s.contexts = 0;
    s.listings = 0;
    s.failOpens = 0;
}

// push_back on a deque leaves existing elements where they are, so earlier listings stay valid.
void AddDevice(const std::string& Serial, unsigned PacketSize, bool Unreadable) {
    std::lock_guard lock(S().mutex);
    S().devices.push_back({Serial, PacketSize, Unreadable});
}

// Replaces any count still pending; each of the next Count opens fails.
void FailOpens(int Count) {
    std::lock_guard lock(S().mutex);
    S().failOpens = Count;
}

int Contexts() {
    std::lock_guard lock(S().mutex);
    return S().contexts;
}

int Listings() {
    std::lock_guard lock(S().mutex);
    return S().listings;
}

// The notify wakes a BulkRead waiting for the script.
void SendPacket(const Bytes& Packet) {
    std::lock_guard lock(S().mutex);
    S().script.emplace_back(Packet);
    S().changed.notify_all();
}

void EndRead(int Rc) {
    std::lock_guard lock(S().mutex);
    S().script.emplace_back(EndOfRead{Rc});
    S().changed.notify_all();
}

std::size_t ScriptLeft() {
    std::lock_guard lock(S().mutex);
    return S().script.size();
}

std::vector<int> ReadLengths() {
    std::lock_guard lock(S().mutex);
    return S().readLengths;
}

// Replaces any steps not yet used.
void ScriptWrites(std::vector<WriteStep> Steps) {
    std::lock_guard lock(S().mutex);
    S().writeSteps.assign(Steps.begin(), Steps.end());
}

std::vector<Bytes> WritesOffered() {
    std::lock_guard lock(S().mutex);
    return S().offered;
}

Bytes Taken() {
    std::lock_guard lock(S().mutex);
    return S().taken;
}

int Closes() {
    std::lock_guard lock(S().mutex);
    return S().closes;
}

} // namespace usb_standin

// --- the library calls ---------------------------------------------------------------------

extern "C" {

// Each context made is counted for Contexts().
ftdi_context* ftdi_new(void) {
    std::lock_guard lock(S().mutex);
    ++S().contexts;
    return new ftdi_context{};
}

void ftdi_free(ftdi_context* ftdi) {
    delete ftdi;
}

// Counts a listing and builds one list node per device, in the order added; the caller frees the
// list with ftdi_list_free.
int ftdi_usb_find_all(ftdi_context*, ftdi_device_list** devlist, int, int) {
    std::lock_guard lock(S().mutex);
    ++S().listings;
    ftdi_device_list** tail = devlist;
    *tail = nullptr;
    int n = 0;
    for (Device& d : S().devices) {
        *tail = new ftdi_device_list{nullptr, reinterpret_cast<libusb_device*>(&d)};
        tail = &(*tail)->next;
        ++n;
    }
    return n;
}

// Deletes every node and leaves the head null.
void ftdi_list_free(ftdi_device_list** devlist) {
    for (ftdi_device_list* p = *devlist; p;) {
        ftdi_device_list* next = p->next;
        delete p;
        p = next;
    }
    *devlist = nullptr;
}

// An unreadable device fails before any string is written. put truncates to len-1 and always
// terminates: len 4 with "PUMP58" gives "PUM".
int ftdi_usb_get_strings2(ftdi_context*, libusb_device* dev, char* manufacturer, int mnf_len,
                          char* description, int desc_len, char* serial, int serial_len) {
    const auto* d = reinterpret_cast<const Device*>(dev);
    if (d->unreadable) return -4; // libftdi: the device could not be opened
    const auto put = [](char* to, int len, const std::string& text) {
        if (!to || len <= 0) return;
        const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(len - 1));
        std::memcpy(to, text.data(), n);
        to[n] = 0;
    };
    put(manufacturer, mnf_len, "FTDI");
    put(description, desc_len, "FT232R USB UART");
    put(serial, serial_len, d->serial);
    return 0;
}

// A pending forced failure is used up before anything is set; on success, max_packet_size comes
// from the device.
int ftdi_usb_open_dev(ftdi_context* ftdi, libusb_device* dev) {
    const auto* d = reinterpret_cast<const Device*>(dev);
    {
        std::lock_guard lock(S().mutex);
        if (S().failOpens > 0) {
            --S().failOpens;
            return -8; // libftdi: the device could not be claimed
        }
    }
    ftdi->usb_dev = kHandle;
    ftdi->type = TYPE_R;
    ftdi->in_ep = 0x02;  // host to chip
    ftdi->out_ep = 0x81; // chip to host
    ftdi->max_packet_size = d->packetSize;
    ftdi->usb_write_timeout = 5000;
    return 0;
}

// Counted for Closes(); clearing usb_dev marks the context closed.
int ftdi_usb_close(ftdi_context* ftdi) {
    std::lock_guard lock(S().mutex);
    ++S().closes;
    ftdi->usb_dev = nullptr;
    return 0;
}

// The line and chip settings below succeed and change nothing.
int ftdi_set_baudrate(ftdi_context*, int) {
    return 0;
}
int ftdi_set_line_property(ftdi_context*, ftdi_bits_type, ftdi_stopbits_type, ftdi_parity_type) {
    return 0;
}
int ftdi_setflowctrl(ftdi_context*, int) {
    return 0;
}
int ftdi_setflowctrl_xonxoff(ftdi_context*, unsigned char, unsigned char) {
    return 0;
}
int ftdi_usb_reset(ftdi_context*) {
    return 0;
}
int ftdi_setdtr(ftdi_context*, int) {
    return 0;
}
int ftdi_setrts(ftdi_context*, int) {
    return 0;
}
// Modem status, latency and pins come back as fixed values.
int ftdi_poll_modem_status(ftdi_context*, unsigned short* status) {
    *status = 0;
    return 0;
}
int ftdi_get_latency_timer(ftdi_context*, unsigned char* latency) {
    *latency = 2;
    return 0;
}
int ftdi_set_latency_timer(ftdi_context*, unsigned char) {
    return 0;
}
int ftdi_read_pins(ftdi_context*, unsigned char* pins) {
    *pins = 0;
    return 0;
}
int ftdi_set_bitmode(ftdi_context*, unsigned char, unsigned char) {
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t,
                                        unsigned char*, uint16_t, unsigned int) {
    return 0;
}

// The endpoint's direction bit chooses read or write. A read uses the packet size of the first
// device, or 64 with none, whatever the handle.
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    if (endpoint & LIBUSB_ENDPOINT_IN) {
        unsigned packetSize = 64;
        {
            std::lock_guard lock(S().mutex);
            if (!S().devices.empty()) packetSize = S().devices.front().packetSize;
        }
        return BulkRead(data, length, actual_length, timeout, packetSize);
    }
    return BulkWrite(data, length, actual_length);
}

} // extern "C"
