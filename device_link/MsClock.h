// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

/// @brief Monotonic millisecond clock; 64 bits wide so no deadline is ever cut short by a wrap.
class IMsClock {
public:
    virtual ~IMsClock() = default;
    virtual std::uint64_t NowMs() const = 0;
};

/// @brief The real clock: milliseconds of the steady clock.
class SteadyMsClock final : public IMsClock {
public:
    std::uint64_t NowMs() const override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};
