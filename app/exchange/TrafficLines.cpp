// SPDX-License-Identifier: GPL-3.0-or-later
#include "exchange/TrafficLines.h"

#include "MyProcs.h"

#include <algorithm>
#include <tuple>

// A missing clock falls back to the steady clock, so clock_ is never null and Tick can always call
// it.
TrafficLines::TrafficLines(std::shared_ptr<const IMsClock> Clock)
    : clock_(Clock ? std::move(Clock) : std::make_shared<SteadyMsClock>()) {}

std::uint32_t TrafficLines::Tick() const {
    // Only the low 32 bits are kept, so a later unsigned subtraction wraps modulo 2^32: a base of
    // 4294967290 and a reading of 10 give an elapsed time of 16.
    return static_cast<std::uint32_t>(clock_->NowMs());
}

QString TrafficLines::DecodedLine(std::uint32_t Elapsed, const TIOCmd& Cmd) {
    QString elapsed = QString::number(Elapsed);
    // The time is padded to at least five digits, so 42 shows as 00042; longer numbers are kept
    // whole.
    if (elapsed.size() < 5) elapsed = elapsed.rightJustified(5, QLatin1Char('0'));
    // The record's Size may come from anywhere: show no more than the payload holds.
    const auto size =
        std::clamp<std::int32_t>(Cmd.Size, 0, static_cast<std::int32_t>(std::tuple_size_v<TData>));
    QString data;
    data.reserve(3 * size);
    for (std::int32_t i = 0; i < size; ++i) {
        if (i > 0) data += QLatin1Char(' ');
        data += ByteToHex(Cmd.Data[i]);
    }
    return elapsed + QStringLiteral(": NDev:") + ByteToHex(Cmd.NDev) + QStringLiteral(" Cmd:") +
           ByteToHex(Cmd.Cmd) + QStringLiteral("  [") + data + QLatin1Char(']');
}

QString TrafficLines::TxCmdLine(const TIOCmd& Cmd) {
    const std::uint32_t elapsed = Tick() - StartOutTime;
    StartOutTime = StartInTime = Tick();
    return DecodedLine(elapsed, Cmd);
}

QString TrafficLines::RxCmdLine(const TIOCmd& Cmd) const {
    return DecodedLine(Tick() - StartInTime, Cmd);
}

void TrafficLines::Clear() {
    // The received base is left as it was.
    StartOutTime = Tick();
}
