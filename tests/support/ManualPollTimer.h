// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PollTimer.h"

#include <cstdint>
#include <functional>
#include <vector>

/// @brief A poll timer that ticks only when a test says so, and remembers how it was armed.
class ManualPollTimer final : public IPollTimer {
public:
    void SetOnTimer(std::function<void()> Handler) override { handler_ = std::move(Handler); }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool On) override {
        if (On && !enabled_) Armed.push_back(interval_);
        enabled_ = On;
    }
    std::uint32_t Interval() const override { return interval_; }
    void SetInterval(std::uint32_t Ms) override { interval_ = Ms; }

    /// Delivers a tick as the event loop would once the interval has passed; false when off.
    bool Tick() {
        if (!enabled_) return false;
        Deliver();
        return true;
    }
    /// Delivers a tick whether the timer is on or not, as a late platform tick might.
    void Deliver() {
        if (handler_) handler_();
    }

    /// The interval at each switch from off to on, in order.
    std::vector<std::uint32_t> Armed;

private:
    std::function<void()> handler_;
    bool enabled_ = false;
    std::uint32_t interval_ = 0;
};
