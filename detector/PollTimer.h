// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

/// @brief A repeating timer as the worker drives it: a switch, an interval and a tick handler.
///
/// Switching it on while it is on changes nothing; a new interval restarts a running countdown.
class IPollTimer {
public:
    virtual ~IPollTimer() = default;
    virtual void SetOnTimer(std::function<void()> Handler) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool On) = 0;
    virtual std::uint32_t Interval() const = 0;
    virtual void SetInterval(std::uint32_t Ms) = 0;
};

/// @brief The program's poll timer, ticking from the UI thread's event loop.
///
/// A time scale below 1 makes every interval run shorter (at least 1 ms) while Interval() still
/// reports the one that was set, so whole-system tests can run the worker's real timing quickly.
class QtPollTimer final : public IPollTimer {
public:
    explicit QtPollTimer(double TimeScale = 1.0);
    ~QtPollTimer() override;
    void SetOnTimer(std::function<void()> Handler) override;
    bool Enabled() const override;
    void SetEnabled(bool On) override;
    std::uint32_t Interval() const override;
    void SetInterval(std::uint32_t Ms) override;

private:
    std::unique_ptr<QTimer> timer_;
    double scale_;
    std::uint32_t interval_ = 0;
    std::function<void()> handler_;
};
