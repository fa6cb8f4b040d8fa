// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MsClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

/// @brief A simulated КВАНДРЕЛ-58: takes the host's bytes, answers its eight commands from records
/// of its own, and can be told to misbehave in named ways. Knows nothing of the transport.
///
/// Host frames are F0 0F, device, size, command, data, checksum, 55; answers the same with C0 03.
/// Output is a queue of chunks, each due at a time of the given clock; a transport takes one due
/// chunk at a time. Thread-safe.
class SimDetector {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Config = std::array<std::uint8_t, 122>;
    using Setup = std::array<std::uint8_t, 20>;
    using Thresholds = std::array<std::uint8_t, 16>;

    /// What the next answer(s) get wrong.
    enum class Fault {
        None,
        Silence,             ///< no answer at all
        Late,                ///< the answer is due LateMs after the command
        WrongLength,         ///< one data byte fewer (one more for an empty answer)
        OtherCommand,        ///< the answer carries the command code plus one
        OtherDevice,         ///< the answer carries the device number plus one
        BadChecksum,         ///< checksum inverted
        NoClosing55,         ///< AA in place of the closing 55
        GarbageBeforeHeader, ///< 00 7E 55 03 ahead of the frame, in the same chunk
        SplitOverChunks,     ///< the answer comes as three chunks
        TwoFramesInOneChunk, ///< a version answer and then the answer, in one chunk
    };

    // State flag bits of the state answer's last byte.
    static constexpr std::uint8_t kFlagEeprom = 0x01;
    static constexpr std::uint8_t kFlagNewLevels = 0x02;
    static constexpr std::uint8_t kFlagNewData = 0x04;
    static constexpr std::uint8_t kFlagReset = 0x08;
    static constexpr std::uint8_t kFlagPowered = 0x80;

    /// A command as the detector understood it.
    struct Received {
        std::uint8_t NDev = 0;
        std::uint8_t Cmd = 0;
        Bytes Data;
    };

    /// Without a clock it uses the steady clock. The clock must outlive the detector.
    explicit SimDetector(const IMsClock* Clock = nullptr);

    // --- transport side -------------------------------------------------------------------
    /// Bytes that the host wrote; complete frames are answered at once (or later when Late).
    void FromHost(const std::uint8_t* Data, std::size_t Count);
    void FromHost(const Bytes& Data) { FromHost(Data.data(), Data.size()); }
    /// The next chunk that is due, or an empty one.
    Bytes TakeChunk();
    /// Every chunk that is due, joined.
    Bytes TakeAll();
    bool HasPendingOutput() const;
    /// Whether TakeChunk would give a chunk now.
    bool HasDueOutput() const;

    // --- detector records -----------------------------------------------------------------
    void SetDeviceNumber(std::uint8_t NDev);
    void SetVersion(std::uint8_t Major, std::uint8_t Minor);
    void SetConfig(const Config& C);
    Config GetConfig() const;
    /// Makes N channels (bands 0 to N-1, one frequency each); other bytes stay.
    void SetChannelCount(std::uint8_t N);
    void SetSetup(const Setup& S);
    Setup GetSetup() const;
    Thresholds GetThresholds() const;
    /// Levels and alarms of channels 0 to 15; other channels are ignored.
    void SetLevel(int Channel, std::uint8_t Level);
    void SetAlarm(int Channel, bool Alarm);
    void SetBattery(std::uint8_t VBat, std::uint8_t BatState);
    void SetFlag(std::uint8_t Mask, bool On);
    std::uint8_t Flags() const;
    bool Powered() const;
    /// Answers the state poll with the three-byte short form.
    void SetShortState(bool Short);

    // --- misbehaviour ---------------------------------------------------------------------
    /// Applies to the next Count answers; a negative Count keeps it until it is changed.
    void SetFault(Fault F, int Count = 1);
    void SetLateMs(std::uint64_t Ms);
    /// Queues an answer frame that no command asked for.
    void SendUnsolicited(std::uint8_t Cmd, const Bytes& Data);
    /// Off the bus: input is lost, pending output is dropped, nothing is sent.
    void Unplug();
    /// Back on the bus as after power-up: the next state answer reports a reset.
    void Replug();
    bool Plugged() const;
    /// The detector restarts: a half-received frame and pending output are lost, and the next
    /// state answer reports a reset. Its records are kept.
    void Reset();

    // --- what the host did ----------------------------------------------------------------
    std::vector<Received> ReceivedCommands() const;
    /// Data of the last power command (1 on, 0 off).
    std::optional<std::uint8_t> LastPowerCommand() const;

    /// An answer frame C0 03 ... 55 as the detector builds it.
    static Bytes AnswerFrame(std::uint8_t NDev, std::uint8_t Cmd, const Bytes& Data);

private:
    struct Chunk {
        std::uint64_t dueMs;
        Bytes bytes;
    };

    void TakeByte(std::uint8_t B);
    void Answer(const Received& Command);
    std::optional<Bytes> AnswerData(const Received& Command);
    void Queue(std::uint64_t DueMs, Bytes Bytes_);
    std::uint64_t Now() const;

    SteadyMsClock steady_;
    const IMsClock& clock_;
    mutable std::mutex mutex_;

    // Host frame parser.
    int rxStep_ = 0;
    std::uint8_t rxSize_ = 0;
    std::uint8_t rxCs_ = 0;
    Received rx_;

    std::uint8_t nDev_ = 1;
    std::array<std::uint8_t, 2> version_{0x58, 0x01};
    Config config_{};
    Setup setup_{};
    std::array<std::uint8_t, 16> levels_{};
    std::array<bool, 16> alarms_{};
    std::uint8_t vBat_ = 0;
    std::uint8_t batState_ = 0;
    std::uint8_t flags_ = 0;
    bool shortState_ = false;

    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    std::uint64_t lateMs_ = 1000;
    bool plugged_ = true;

    std::deque<Chunk> out_;
    std::vector<Received> received_;
    std::optional<std::uint8_t> lastPower_;
};
