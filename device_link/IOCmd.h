// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>

/// Payload of a command or an answer.
using TData = std::array<std::uint8_t, 256>;

/// @brief One command of the framed protocol and, once the exchange is over, its answer.
struct TIOCmd {
    std::uint8_t NDev = 0;       ///< device number carried in the frame
    std::uint8_t Cmd = 0;        ///< command code
    std::int32_t Size = 0;       ///< valid bytes in Data (the frame's size byte, or raw bytes received)
    bool Result = false;         ///< set by the queue: written and, when expected, answered in time
    bool Ansf = false;           ///< an answer is expected
    std::int32_t AStep = 0;      ///< carried through unchanged
    std::uint32_t TOut = 0;      ///< answer time-out in ms; 0 stands for 500
    std::uint8_t Block = 0;      ///< carried; the queue overwrites it when it finishes the command
    TData Data{};                ///< payload
    std::int32_t szWaitData = 0; ///< 0: a framed answer; 1..256: that many raw bytes
    std::uint8_t MaxRepeat = 0;  ///< sends allowed in all; 0 counts as 1

    bool operator==(const TIOCmd&) const = default;
};

constexpr std::size_t kChunkSize = 2048;

/// One chunk of received bytes, as the reader or the TCP read timer delivers it.
using TBuff_Read = std::array<std::uint8_t, kChunkSize>;
/// The USB device's write buffer; a frame is built in a buffer of the same size.
using TBuff_Write = std::array<std::uint8_t, kChunkSize>;

/// Receives a copy of a finished command. May be empty; an empty one is never called.
using TProcAnsfer = std::function<void(TIOCmd)>;
/// Receives every received chunk whole, before it is parsed.
using TProcRAW = std::function<void(TBuff_Read& Buff, std::int32_t Sz)>;
/// Receives each chunk that the USB reader has read; the callee copies what it keeps.
using TProcNewData = std::function<void(TBuff_Read& Buff, std::int32_t& Size)>;
