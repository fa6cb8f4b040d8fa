// SPDX-License-Identifier: GPL-3.0-or-later
#include "WireDriver.h"

#include "SimDetector.h"

#include <algorithm>

using namespace ftdi_status;

namespace {
// The fifth byte of a host frame holds the command; 2 marks the state poll.
constexpr std::uint8_t kCmdPoll = 2;
} // namespace

WireDriver::WireDriver(SimDetector* Sim, std::string Serial, unsigned Baud,
                       std::chrono::microseconds Latency)
    : sim_(Sim), serial_(std::move(Serial)),
      byteTime_(std::chrono::nanoseconds(10'000'000'000LL / Baud)), latency_(Latency) {}

// Copied under mutex_, as Write and Answer replace lastPoll_ from the caller's thread.
WireDriver::Exchange WireDriver::LastPoll() const {
    std::lock_guard lock(mutex_);
    return lastPoll_;
}

std::vector<WireDriver::Clock::time_point> WireDriver::PollWrites() const {
    std::lock_guard lock(mutex_);
    return pollWrites_;
}

void WireDriver::ClearPollWrites(std::size_t Expected) {
    std::lock_guard lock(mutex_);
    pollWrites_.clear();
    pollWrites_.reserve(Expected);
}

FtdiStatus WireDriver::Check(FtdiHandle Handle) {
    std::lock_guard lock(mutex_);
    // Handle 0 is never valid, as handles start at 1.
    return Handle != 0 && Handle == open_ ? kOk : kInvalidHandle;
}

FtdiStatus WireDriver::DeviceCount(std::uint32_t& Count) {
    // One converter when a simulated detector is attached, none otherwise.
    Count = sim_ ? 1 : 0;
    return kOk;
}

FtdiStatus WireDriver::SerialNumberByIndex(std::uint32_t Index, std::string& SerialNumber) {
    if (!sim_ || Index != 0) return kDeviceNotFound;
    SerialNumber = serial_;
    return kOk;
}

FtdiStatus WireDriver::DescriptionByIndex(std::uint32_t Index, std::string& Description) {
    if (!sim_ || Index != 0) return kDeviceNotFound;
    Description = "FT232R USB UART";
    return kOk;
}

FtdiStatus WireDriver::OpenBySerialNumber(const std::string& SerialNumber, FtdiHandle& Handle) {
    std::lock_guard lock(mutex_);
    if (!sim_ || SerialNumber != serial_) return kDeviceNotFound;
    // Only one open at a time; a second open fails until Close.
    if (open_ != 0) return kDeviceNotOpened;
    // Each open hands out a new handle, so a handle kept from before a Close stays invalid.
    // Answers queued for the previous session are dropped.
    open_ = Handle = ++lastHandle_;
    out_.clear();
    return kOk;
}

FtdiStatus WireDriver::Close(FtdiHandle Handle) {
    std::lock_guard lock(mutex_);
    if (Handle == 0 || Handle != open_) return kInvalidHandle;
    open_ = 0;
    // Wakes a WaitRx asleep on this handle, which then returns kInvalidHandle.
    changed_.notify_all();
    return kOk;
}

FtdiStatus WireDriver::GetModemStatus(FtdiHandle Handle, std::uint32_t& ModemStatus) {
    // The out value is set before the handle check, so it is filled in whatever status comes back.
    ModemStatus = 0x30;
    return Check(Handle);
}

FtdiStatus WireDriver::GetLatencyTimer(FtdiHandle Handle, std::uint8_t& Latency) {
    // Microseconds to whole milliseconds: 2000 µs reports 2.
    Latency = static_cast<std::uint8_t>(latency_.count() / 1000);
    return Check(Handle);
}

FtdiStatus WireDriver::GetBitMode(FtdiHandle Handle, std::uint8_t& Mode) {
    Mode = 0;
    return Check(Handle);
}

FtdiStatus WireDriver::GetStatus(FtdiHandle Handle, std::uint32_t& RxBytes, std::uint32_t& TxBytes,
                                 std::uint32_t& EventStatus) {
    // Writes are accounted in full at once, so nothing ever waits to be sent.
    TxBytes = 0;
    EventStatus = 0;
    return GetQueueStatus(Handle, RxBytes);
}

WireDriver::Clock::time_point WireDriver::FlushTime(Clock::time_point Arrived) const {
    // The converter hands its buffer to the host each time its latency timer runs out.
    const auto since = Arrived - epoch_;
    // Rounds up to the next multiple of latency_ since epoch_: with 2 ms, arriving at 5.3 ms gives
    // 3 periods, so 6 ms; arriving at exactly 4 ms gives (4 ms + 2 ms - 1 ns) / 2 ms = 2, so 4 ms.
    const auto periods = (since + latency_ - std::chrono::nanoseconds(1)) / latency_;
    return epoch_ + periods * latency_;
}

void WireDriver::Answer(const std::vector<std::uint8_t>& Request, Clock::time_point Arrives,
                        bool Poll) {
    sim_->FromHost(Request);
    const auto answer = sim_->TakeAll();
    // The answer starts when the request is through or the previous answer has left the line,
    // whichever is later.
    auto t = std::max(Arrives, deviceLineFree_);
    for (std::uint8_t b : answer) {
        t += byteTime_;
        out_.push_back({FlushTime(t), b});
    }
    deviceLineFree_ = t;
    // Only a poll that got an answer completes the exchange begun in Write; a silent poll leaves
    // lastPoll_ unchanged.
    if (Poll && !answer.empty()) {
        pending_.answerBytes = answer.size();
        pending_.answerReadable = out_.back().readable;
        lastPoll_ = pending_;
    }
}

std::uint32_t WireDriver::Readable(Clock::time_point Now) const {
    // Counts from the front and stops at the first byte not yet readable. This works because out_
    // is ordered by time: t only grows, carries over in deviceLineFree_, and FlushTime keeps that
    // order.
    std::uint32_t n = 0;
    for (const auto& b : out_) {
        if (b.readable > Now) break;
        ++n;
    }
    return n;
}

FtdiStatus WireDriver::GetQueueStatus(FtdiHandle Handle, std::uint32_t& RxBytes) {
    std::lock_guard lock(mutex_);
    if (Handle == 0 || Handle != open_) return kInvalidHandle;
    const auto now = Clock::now();
    RxBytes = Readable(now);
    return kOk;
}

#ifdef KV_BENCH_WAIT_RX
FtdiStatus WireDriver::WaitRx(FtdiHandle Handle, std::uint32_t TimeoutMs, std::uint32_t& RxBytes) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        if (Handle == 0 || Handle != open_) return kInvalidHandle;
        const auto now = Clock::now();
        RxBytes = Readable(now);
        // Returns kOk with RxBytes 0 on timeout or cancel; a cancel is used up by the wait it
        // ends.
        if (RxBytes > 0 || cancelled_ || now >= deadline) break;
        // Sleep until the next thing the line does, or the deadline.
        auto next = deadline;
        if (!out_.empty()) next = std::min(next, out_.front().readable);
        // Write and Close notify changed_, so the wake time is worked out again from the new
        // front.
        changed_.wait_until(lock, next);
    }
    cancelled_ = false;
    return kOk;
}

void WireDriver::CancelWaitRx(FtdiHandle) {
    std::lock_guard lock(mutex_);
    // The handle is not checked; a cancel made with no wait running makes the next WaitRx return
    // at once.
    cancelled_ = true;
    changed_.notify_all();
}
#endif

FtdiStatus WireDriver::Read(FtdiHandle Handle, std::uint8_t* Buffer, std::uint32_t BytesToRead,
                            std::uint32_t& BytesReturned) {
    std::lock_guard lock(mutex_);
    if (Handle == 0 || Handle != open_) return kInvalidHandle;
    const auto now = Clock::now();
    // Gives only bytes whose flush time has passed, at most BytesToRead of them.
    const std::uint32_t n = std::min(BytesToRead, Readable(now));
    for (std::uint32_t i = 0; i < n; ++i) {
        Buffer[i] = out_.front().byte;
        out_.pop_front();
    }
    BytesReturned = n;
    return kOk;
}

FtdiStatus WireDriver::Write(FtdiHandle Handle, const std::uint8_t* Buffer,
                             std::uint32_t BytesToWrite, std::uint32_t& BytesWritten) {
    std::lock_guard lock(mutex_);
    BytesWritten = 0;
    if (Handle == 0 || Handle != open_) return kInvalidHandle;
    const auto now = Clock::now();
    // A request waits for the host line to finish the previous one; hostLineFree_ becomes the
    // moment its last byte is through.
    const auto start = std::max(now, hostLineFree_);
    hostLineFree_ = start + byteTime_ * BytesToWrite;
    // A host frame: F0 0F, device, size, command, ...
    const bool poll = BytesToWrite >= 5 && Buffer[0] == 0xF0 && Buffer[4] == kCmdPoll;
    if (poll) {
        pending_ = Exchange{};
        pending_.written = now;
        pending_.requestBytes = BytesToWrite;
        // Space was set aside by ClearPollWrites, so no reallocation happens until Expected is
        // exceeded.
        pollWrites_.push_back(now);
    }
    // The detector answers as soon as the request is through the line; the answer is worked out
    // now, so that nothing has to wake at the request's arrival.
    Answer({Buffer, Buffer + BytesToWrite}, hostLineFree_, poll);
    BytesWritten = BytesToWrite;
    // Wakes a waiting WaitRx to recompute its sleep against the new answer bytes.
    changed_.notify_all();
    return kOk;
}
