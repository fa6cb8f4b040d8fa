// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDetector.h"

#include <algorithm>

namespace {
// These are the command codes the simulated detector answers. AnswerData gives no answer for any
// other code.
constexpr std::uint8_t kCmdVersion = 1;
constexpr std::uint8_t kCmdState = 2;
constexpr std::uint8_t kCmdReadConfig = 3;
constexpr std::uint8_t kCmdReadSetup = 4;
constexpr std::uint8_t kCmdWriteConfig = 5;
constexpr std::uint8_t kCmdWriteSetup = 6;
constexpr std::uint8_t kCmdThresholds = 7;
constexpr std::uint8_t kCmdPower = 8;

// These are byte offsets into config_. SetChannelCount writes the channel count and frequency
// count here and fills 5-byte channel records starting at kChannelsAt. The state answer caps
// channels at kMaxChannels.
constexpr std::size_t kChannelCountAt = 113;
constexpr std::size_t kChannelsAt = 33;
constexpr std::size_t kFrqCountAt = 32;
constexpr std::size_t kMaxChannels = 16;
} // namespace

// When Clock is null, the detector keeps time with its own steady_ member. A test passes a clock
// it moves by hand to control when Late answers fall due.
SimDetector::SimDetector(const IMsClock* Clock) : clock_(Clock ? *Clock : steady_) {}

std::uint64_t SimDetector::Now() const {
    return clock_.NowMs();
}

// A frame is built as C0 03, device, size, command, data, checksum, 55. The checksum is the XOR of
// device, size, command and every data byte. Data past 255 bytes is dropped. Example: device 1,
// command 1, data {2,3} gives checksum 1^2^1^2^3 = 3, so the frame is C0 03 01 02 01 02 03 03 55.
SimDetector::Bytes SimDetector::AnswerFrame(std::uint8_t NDev, std::uint8_t Cmd,
                                            const Bytes& Data) {
    const auto size = static_cast<std::uint8_t>(std::min<std::size_t>(Data.size(), 255));
    Bytes frame{0xC0, 0x03, NDev, size, Cmd};
    std::uint8_t cs = NDev ^ size ^ Cmd;
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(Data[i]);
        cs ^= Data[i];
    }
    frame.push_back(cs);
    frame.push_back(0x55);
    return frame;
}

// Bytes that arrive while unplugged are lost. Otherwise they go one at a time through the
// receiver, so a command may span several writes.
void SimDetector::FromHost(const std::uint8_t* Data, std::size_t Count) {
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    for (std::size_t i = 0; i < Count; ++i)
        TakeByte(Data[i]);
}

// The detector's own receiver: header F0 0F, then device, size, command, data, checksum, 55.
void SimDetector::TakeByte(std::uint8_t B) {
    switch (rxStep_) {
    case 0:
        // In step 1, a repeated F0 stays in step 1, so a stream such as F0 F0 0F still finds the
        // header.
        rxStep_ = B == 0xF0 ? 1 : 0;
        break;
    case 1:
        rxStep_ = B == 0x0F ? 2 : (B == 0xF0 ? 1 : 0);
        break;
    case 2:
        // The device byte starts both a new command and its checksum.
        rx_ = Received{B, 0, {}};
        rxCs_ = B;
        rxStep_ = 3;
        break;
    case 3:
        rxSize_ = B;
        rxCs_ ^= B;
        rxStep_ = 4;
        break;
    case 4:
        rx_.Cmd = B;
        rxCs_ ^= B;
        // A size of 0 skips the data step and goes straight to the checksum.
        rxStep_ = rxSize_ == 0 ? 6 : 5;
        break;
    case 5:
        rx_.Data.push_back(B);
        rxCs_ ^= B;
        if (rx_.Data.size() == rxSize_) rxStep_ = 6;
        break;
    case 6:
        // A bad checksum silently drops the frame, and the receiver goes back to hunting for a
        // header.
        rxStep_ = B == rxCs_ ? 7 : 0;
        break;
    case 7:
        rxStep_ = 0;
        // Each command that ends in 55 is recorded, whatever its device number. Answer then
        // decides whether to reply.
        if (B == 0x55) {
            received_.push_back(rx_);
            Answer(rx_);
        }
        break;
    }
}

// A nullopt result means the detector stays silent. The state answer holds a level and an alarm
// byte per channel, up to the configured count capped at 16, then battery voltage, battery state
// and flags. Example: 2 channels give 2*2+3 = 7 bytes. With shortState_ set, only the last 3 bytes
// are sent.
std::optional<SimDetector::Bytes> SimDetector::AnswerData(const Received& Command) {
    const auto sized = [&](std::size_t n) { return Command.Data.size() == n; };
    switch (Command.Cmd) {
    case kCmdVersion:
        return Bytes(version_.begin(), version_.end());
    case kCmdState: {
        Bytes data;
        if (!shortState_) {
            const std::size_t n = std::min<std::size_t>(config_[kChannelCountAt], kMaxChannels);
            for (std::size_t i = 0; i < n; ++i) {
                data.push_back(levels_[i]);
                data.push_back(alarms_[i] ? 1 : 0);
            }
        }
        data.push_back(vBat_);
        data.push_back(batState_);
        data.push_back(flags_);
        return data;
    }
    case kCmdReadConfig:
        return Bytes(config_.begin(), config_.end());
    case kCmdReadSetup:
        return Bytes(setup_.begin(), setup_.end());
    case kCmdWriteConfig:
        // A write whose data length differs from the block's size gets no answer and leaves the
        // block unchanged.
        if (!sized(config_.size())) return std::nullopt;
        std::copy(Command.Data.begin(), Command.Data.end(), config_.begin());
        return Bytes{};
    case kCmdWriteSetup:
        if (!sized(setup_.size())) return std::nullopt;
        std::copy(Command.Data.begin(), Command.Data.end(), setup_.begin());
        return Bytes{};
    case kCmdThresholds:
        return Bytes(setup_.begin(), setup_.begin() + 16);
    case kCmdPower:
        if (!sized(1)) return std::nullopt;
        lastPower_ = Command.Data[0];
        // Only 1 and 0 change the powered flag. Any other value is just recorded for
        // LastPowerCommand.
        if (Command.Data[0] == 1)
            flags_ |= kFlagPowered;
        else if (Command.Data[0] == 0)
            flags_ &= static_cast<std::uint8_t>(~kFlagPowered);
        return Bytes{};
    default:
        return std::nullopt;
    }
}

// Commands for another device number get no answer. While faultCount_ is nonzero, the fault
// applies to each answer. A positive count falls by one per answer, and a negative count never
// runs out.
void SimDetector::Answer(const Received& Command) {
    if (Command.NDev != nDev_) return;
    std::optional<Bytes> data = AnswerData(Command);
    if (!data) return;

    const Fault fault = faultCount_ != 0 ? fault_ : Fault::None;
    if (faultCount_ > 0) --faultCount_;

    // A reset and new thresholds are told once, and only by an answer that the host can take:
    // one that is lost or spoilt leaves them to the next.
    const bool spoilt = fault == Fault::Silence || fault == Fault::WrongLength ||
                        fault == Fault::BadChecksum || fault == Fault::NoClosing55;
    if (!spoilt && Command.Cmd == kCmdState) flags_ &= static_cast<std::uint8_t>(~kFlagReset);
    if (!spoilt && Command.Cmd == kCmdThresholds)
        flags_ &= static_cast<std::uint8_t>(~kFlagNewLevels);

    std::uint8_t nDev = nDev_;
    std::uint8_t cmd = Command.Cmd;
    // These faults change the frame's contents before it is built. WrongLength yields a frame that
    // is still well formed but one data byte short, or one byte long when the data was empty.
    // OtherCommand and OtherDevice name the next command or device number.
    switch (fault) {
    case Fault::WrongLength:
        if (data->empty())
            data->push_back(0);
        else
            data->pop_back();
        break;
    case Fault::OtherCommand:
        ++cmd;
        break;
    case Fault::OtherDevice:
        ++nDev;
        break;
    default:
        break;
    }
    Bytes frame = AnswerFrame(nDev, cmd, *data);
    const std::uint64_t now = Now();
    switch (fault) {
    case Fault::Silence:
        return;
    case Fault::Late:
        // A Late answer is due lateMs_ after now. Answers queued afterwards with an earlier due
        // time leave before it.
        Queue(now + lateMs_, frame);
        return;
    case Fault::BadChecksum:
        // This flips the checksum byte, which sits just before the closing 55.
        frame[frame.size() - 2] ^= 0xFF;
        break;
    case Fault::NoClosing55:
        frame.back() = 0xAA;
        break;
    case Fault::GarbageBeforeHeader:
        frame.insert(frame.begin(), {0x00, 0x7E, 0x55, 0x03});
        break;
    case Fault::SplitOverChunks: {
        // A frame is split into three chunks: the two header bytes, then bytes up to mid, then the
        // rest. Example: an empty-data frame of 7 bytes gives mid 4, so the chunks are C0 03, then
        // device and size, then command, checksum and 55.
        const std::size_t mid = frame.size() / 2 + 1;
        Queue(now, Bytes(frame.begin(), frame.begin() + 2));
        Queue(now, Bytes(frame.begin() + 2, frame.begin() + mid));
        Queue(now, Bytes(frame.begin() + mid, frame.end()));
        return;
    }
    case Fault::TwoFramesInOneChunk: {
        // An unrequested version frame is put ahead of the real answer in the same chunk.
        Bytes both = AnswerFrame(nDev_, kCmdVersion, Bytes(version_.begin(), version_.end()));
        both.insert(both.end(), frame.begin(), frame.end());
        frame = std::move(both);
        break;
    }
    default:
        break;
    }
    Queue(now, std::move(frame));
}

void SimDetector::Queue(std::uint64_t DueMs, Bytes Bytes_) {
    // Chunks leave in order of their due time; equal times keep their order.
    auto at = std::upper_bound(out_.begin(), out_.end(), DueMs,
                               [](std::uint64_t due, const Chunk& c) { return due < c.dueMs; });
    // Example: a Late chunk due at 1500, then an answer due at 1000, leave in the order 1000,
    // 1500.
    out_.insert(at, Chunk{DueMs, std::move(Bytes_)});
}

// One due chunk is handed out per call. An empty result means nothing is due yet or the detector
// is unplugged.
SimDetector::Bytes SimDetector::TakeChunk() {
    std::lock_guard lock(mutex_);
    if (!plugged_ || out_.empty() || out_.front().dueMs > Now()) return {};
    Bytes chunk = std::move(out_.front().bytes);
    out_.pop_front();
    return chunk;
}

SimDetector::Bytes SimDetector::TakeAll() {
    Bytes all;
    for (Bytes chunk = TakeChunk(); !chunk.empty(); chunk = TakeChunk())
        all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

bool SimDetector::HasDueOutput() const {
    std::lock_guard lock(mutex_);
    return plugged_ && !out_.empty() && out_.front().dueMs <= Now();
}

// This counts chunks that are not yet due as well. Unplug clears them all.
bool SimDetector::HasPendingOutput() const {
    std::lock_guard lock(mutex_);
    return !out_.empty();
}

void SimDetector::SetDeviceNumber(std::uint8_t NDev) {
    std::lock_guard lock(mutex_);
    nDev_ = NDev;
}

void SimDetector::SetVersion(std::uint8_t Major, std::uint8_t Minor) {
    std::lock_guard lock(mutex_);
    version_ = {Major, Minor};
}

void SimDetector::SetConfig(const Config& C) {
    std::lock_guard lock(mutex_);
    config_ = C;
}

SimDetector::Config SimDetector::GetConfig() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void SimDetector::SetChannelCount(std::uint8_t N) {
    std::lock_guard lock(mutex_);
    // Counts above 16 are capped. Example: channel 3 fills config_ bytes 48 to 52 with 3, 0, 3, 3,
    // 1. Records past the new count are left as they were.
    const std::uint8_t n = std::min<std::uint8_t>(N, kMaxChannels);
    for (std::uint8_t i = 0; i < n; ++i) {
        std::uint8_t* ch = &config_[kChannelsAt + 5 * i];
        ch[0] = i; // band
        ch[1] = 0; // not pulsed
        ch[2] = i; // first and last frequency
        ch[3] = i;
        ch[4] = 1; // indicator LED
    }
    config_[kFrqCountAt] = n;
    config_[kChannelCountAt] = n;
}

void SimDetector::SetSetup(const Setup& S) {
    std::lock_guard lock(mutex_);
    setup_ = S;
}

SimDetector::Setup SimDetector::GetSetup() const {
    std::lock_guard lock(mutex_);
    return setup_;
}

SimDetector::Thresholds SimDetector::GetThresholds() const {
    std::lock_guard lock(mutex_);
    Thresholds t{};
    std::copy(setup_.begin(), setup_.begin() + t.size(), t.begin());
    return t;
}

void SimDetector::SetLevel(int Channel, std::uint8_t Level) {
    std::lock_guard lock(mutex_);
    // Channels outside the arrays are ignored.
    if (Channel >= 0 && Channel < static_cast<int>(levels_.size())) levels_[Channel] = Level;
}

void SimDetector::SetAlarm(int Channel, bool Alarm) {
    std::lock_guard lock(mutex_);
    if (Channel >= 0 && Channel < static_cast<int>(alarms_.size())) alarms_[Channel] = Alarm;
}

void SimDetector::SetBattery(std::uint8_t VBat, std::uint8_t BatState) {
    std::lock_guard lock(mutex_);
    vBat_ = VBat;
    batState_ = BatState;
}

void SimDetector::SetFlag(std::uint8_t Mask, bool On) {
    std::lock_guard lock(mutex_);
    if (On)
        flags_ |= Mask;
    else
        flags_ &= static_cast<std::uint8_t>(~Mask);
}

std::uint8_t SimDetector::Flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
}

bool SimDetector::Powered() const {
    return (Flags() & kFlagPowered) != 0;
}

void SimDetector::SetShortState(bool Short) {
    std::lock_guard lock(mutex_);
    shortState_ = Short;
}

void SimDetector::SetFault(Fault F, int Count) {
    std::lock_guard lock(mutex_);
    fault_ = F;
    // Fault::None always sets the count to 0, so no fault is left running.
    faultCount_ = F == Fault::None ? 0 : Count;
}

void SimDetector::SetLateMs(std::uint64_t Ms) {
    std::lock_guard lock(mutex_);
    lateMs_ = Ms;
}

void SimDetector::SendUnsolicited(std::uint8_t Cmd, const Bytes& Data) {
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    // The frame is due at once and is dropped while unplugged.
    Queue(Now(), AnswerFrame(nDev_, Cmd, Data));
}

// Queued answers and any half-received command are discarded. FromHost ignores bytes until Replug.
void SimDetector::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    out_.clear();
    rxStep_ = 0;
}

// The reset flag set here is cleared by the next state answer that is not spoilt. Chunks cleared
// by Unplug do not come back.
void SimDetector::Replug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
    rxStep_ = 0;
    flags_ |= kFlagReset;
}

bool SimDetector::Plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// This works like a replug without a change of plug state: pending output is dropped and the reset
// flag is raised.
void SimDetector::Reset() {
    std::lock_guard lock(mutex_);
    out_.clear();
    rxStep_ = 0;
    flags_ |= kFlagReset;
}

std::vector<SimDetector::Received> SimDetector::ReceivedCommands() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// This stays nullopt until a one-byte power command for this device has been answered.
std::optional<std::uint8_t> SimDetector::LastPowerCommand() const {
    std::lock_guard lock(mutex_);
    return lastPower_;
}
