// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IOCmd.h"
#include "MsClock.h"

#include <QString>

#include <cstdint>
#include <memory>

/// @brief The decoded traffic lines of the exchange window and their two time bases.
///
/// A decoded sent line counts from the previous one or the last clearing, whichever came later;
/// a decoded received line from the last decoded sent line (0 before the first one, so it shows
/// the clock itself). Times are the low 32 bits of the millisecond clock, differences taken
/// modulo 2^32. A line that is not made (pause, box unchecked, window hidden) moves neither base.
class TrafficLines {
public:
    /// Without a clock it uses the steady clock.
    explicit TrafficLines(std::shared_ptr<const IMsClock> Clock = nullptr);

    /// "elapsed: NDev:nn Cmd:nn  [data]" of Cmd.
    static QString DecodedLine(std::uint32_t Elapsed, const TIOCmd& Cmd);

    /// The decoded sent line of Cmd; both time bases move to now.
    QString TxCmdLine(const TIOCmd& Cmd);
    /// The decoded received line of Cmd; no base moves.
    QString RxCmdLine(const TIOCmd& Cmd) const;
    /// The log was cleared: the sent base moves to now, the received one stays.
    void Clear();

    std::uint32_t StartOutTime = 0;
    std::uint32_t StartInTime = 0;

private:
    std::uint32_t Tick() const;

    std::shared_ptr<const IMsClock> clock_;
};
