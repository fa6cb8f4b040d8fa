// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IOCmd.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

/// The bytes of a hand-typed command: the command, the device number and up to 254 data bytes,
/// which keeps the frame's size byte in range.
using THandBytes = std::array<std::uint8_t, 256>;

/// Cuts a hand-typed text into bytes: blanks and control characters at both ends go, every blank
/// ends a token (two in a row give a 00), and each token gives the low byte of its hexadecimal
/// value. False, with Count 0, when the text holds more bytes than Buf.
bool StrToBytes(const QString& Text, THandBytes& Buf, int& Count);

/// What a hand-typed text asks for.
enum class HandTypedResult {
    Ok,       ///< a command to send
    TooShort, ///< fewer than two bytes: nothing is sent
    TooLong,  ///< more bytes than a command holds: refused
};

/// The command record of a hand-typed text: every field zero, then Cmd the first byte, NDev the
/// second, the rest the data; no answer expected.
HandTypedResult HandTypedCmd(const QString& Text, TIOCmd& Cmd);
