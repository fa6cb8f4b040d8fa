// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The detector's records. The wire records (configuration and setup) keep plain fields in memory
// and cross the wire only through their explicit little-endian Encode/Decode, so no compiler layout
// decides a byte. Bytes the program does not interpret are stored exactly as received.

/// The worker's connection state.
enum TIOState : std::uint8_t {
    iosUnconnect = 0,
    iosGetVersion = 1,
    iosGetSetup = 2,
    iosRun = 3,
    iosBadVersion = 4,
    iosBadIO = 5,
};

/// The detector's battery state byte; values past BAT_UNCNOW are stored as they come.
enum TBatState : std::uint8_t {
    BAT_EMPTY = 0,
    BAT_DISCHARGE = 1,
    BAT_CHARGE = 2,
    BAT_RECHARGE = 3,
    BAT_FULL = 4,
    BAT_BAD = 5,
    BAT_UNCNOW = 6,
};

/// Number of bands the detector can watch.
constexpr int kBandCount = 11;
/// Room for channels (and frequencies) in the detector's records.
constexpr int kMaxChanels = 16;

/// @brief One row of the band table.
struct TBandInfo1 {
    std::uint8_t BandId = 0;
    QString Caption;
    bool Pulse = false;
    std::uint8_t FrqSize = 0;
    std::array<std::uint16_t, 16> Frq{};
    std::uint8_t nLed = 0;
};

using TBandInfo = std::array<TBandInfo1, kBandCount>;

/// The band table as a new worker holds it.
TBandInfo DefaultBandInfo();

/// @brief The frequency list of the configuration.
struct TFrqs {
    static constexpr std::size_t kWireSize = 33;
    std::array<std::uint16_t, 16> Frq{};
    std::uint8_t Size = 0;
    bool operator==(const TFrqs&) const = default;
};

/// @brief One channel entry of the configuration.
struct TChanelInfo1 {
    static constexpr std::size_t kWireSize = 5;
    std::uint8_t BandId = 0;
    std::uint8_t Pulse = 0;
    std::uint8_t nFrqFirst = 0;
    std::uint8_t nFrqLast = 0;
    std::uint8_t nLed = 0;
    bool operator==(const TChanelInfo1&) const = default;
};

/// @brief The channel list of the configuration.
struct TChanelsInfo {
    static constexpr std::size_t kWireSize = kMaxChanels * TChanelInfo1::kWireSize + 1;
    std::array<TChanelInfo1, kMaxChanels> Ch{};
    std::uint8_t Size = 0;
    bool operator==(const TChanelsInfo&) const = default;
};

/// @brief Battery and level calibration of the configuration.
struct TBatInfo {
    static constexpr std::size_t kWireSize = 8;
    std::uint8_t vEMPTY = 0;
    std::uint8_t vRECHARGE = 0;
    std::uint8_t vWARNING = 0;
    std::uint8_t vFULL = 0;
    std::uint8_t vCorPulse = 0;
    std::uint8_t vCorAvg = 0;
    std::int8_t vFRQ_CORR = 0; ///< MHz, signed
    std::uint8_t Mode = 0;     ///< bits 0..2 decoded into TModeFlags; the rest carried unchanged
    bool operator==(const TBatInfo&) const = default;
};

/// @brief The detector's configuration (answer of the configuration read, payload of its write).
struct TDevInfo {
    static constexpr std::size_t kWireSize = 122;
    using TWire = std::array<std::uint8_t, kWireSize>;

    TFrqs Frqs;
    TChanelsInfo Chanels;
    TBatInfo BatInfo;

    TWire Encode() const;
    static TDevInfo Decode(const TWire& Bytes);
    /// Within what the program can hold: at most 16 channels, each naming one of the eleven bands.
    bool FitsDataModel() const;
    bool operator==(const TDevInfo&) const = default;
};
static_assert(TFrqs::kWireSize + TChanelsInfo::kWireSize + TBatInfo::kWireSize ==
              TDevInfo::kWireSize);

/// @brief The detector's setup (answer of the setup read, payload of its write).
struct TDevSetup {
    static constexpr std::size_t kWireSize = 20;
    using TWire = std::array<std::uint8_t, kWireSize>;

    std::array<std::uint8_t, kMaxChanels> L{}; ///< alarm threshold per channel
    std::uint8_t Vol = 0;
    std::uint8_t TDelay1 = 0;
    std::uint8_t TDelay2 = 0;
    std::uint8_t Flags = 0; ///< bits 0..2 decoded into TDevSetupFlags; the rest carried unchanged

    TWire Encode() const;
    static TDevSetup Decode(const TWire& Bytes);
    bool operator==(const TDevSetup&) const = default;
};
static_assert(std::tuple_size_v<decltype(TDevSetup::L)> + 4 == TDevSetup::kWireSize);

/// @brief Decoded bits 0..2 of the setup's flag byte.
struct TDevSetupFlags {
    bool F_ALARM = false;
    bool F_SNDOFF = false;
    bool F_RUN_EXT_POW = false;

    static TDevSetupFlags FromByte(std::uint8_t Flags);
    /// Puts the three bits into Flags and leaves its other bits as they are.
    void ToByte(std::uint8_t& Flags) const;
    bool operator==(const TDevSetupFlags&) const = default;
};

/// @brief Decoded bits 0..2 of the calibration's mode byte.
struct TModeFlags {
    bool F_SKAT_MODE = false;
    bool F_SKAT_SOUND_FIRST = false;
    bool F_SUPERMODE = false;

    static TModeFlags FromByte(std::uint8_t Mode);
    /// Puts the three bits into Mode and leaves its other bits as they are.
    void ToByte(std::uint8_t& Mode) const;
    bool operator==(const TModeFlags&) const = default;
};

/// @brief Level and alarm of one channel.
struct TBandLevel1 {
    std::uint8_t Level = 0;
    bool Alarm = false;
    bool operator==(const TBandLevel1&) const = default;
};

/// @brief The polled state of the detector.
struct TDevState {
    std::array<TBandLevel1, kMaxChanels> Band{};
    std::uint8_t VBat = 0;
    std::int32_t PBat = 0;
    TBatState BatState = BAT_EMPTY;
    bool F_EEPROM = false;
    bool F_NEW_LEVELS = false;
    bool F_NEW_DATA = false;
    bool F_POWERED = false;
    bool F_RESET = false;
    bool OldPowered =
        false; ///< the power state the main window showed last; the worker never writes it
    bool operator==(const TDevState&) const = default;
};

/// Stores a state answer for a configuration of nChanels channels: the full form of 2n + 3 bytes,
/// or the short form of 3 bytes that leaves levels and alarms alone. False, with State untouched,
/// for any other length and for a channel count the record cannot hold.
bool DecodeStateAnswer(std::span<const std::uint8_t> Answer, int nChanels, TDevState& State);

/// The battery charge 0..100 that a reading stands for between the two calibration readings,
/// computed in extended precision and rounded half to even.
std::int32_t BatteryCharge(std::uint8_t vEMPTY, std::uint8_t vFULL, std::uint8_t VBat);

/// The percentage to show for a battery state, given the one shown so far and the charge q.
std::int32_t NextBatteryPercent(TBatState BatState, std::int32_t PBat, std::int32_t q);
