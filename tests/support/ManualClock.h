// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MsClock.h"

#include <atomic>
#include <cstdint>

/// @brief A millisecond clock that moves only when a test moves it.
class ManualClock final : public IMsClock {
public:
    explicit ManualClock(std::uint64_t Start = 1000) : now_(Start) {}
    std::uint64_t NowMs() const override { return now_.load(); }
    void Set(std::uint64_t Ms) { now_.store(Ms); }
    void Advance(std::uint64_t Ms) { now_.fetch_add(Ms); }

private:
    std::atomic<std::uint64_t> now_;
};
