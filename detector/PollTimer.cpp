// SPDX-License-Identifier: GPL-3.0-or-later
#include "PollTimer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

// A scale of zero, below zero or NaN falls back to 1.
QtPollTimer::QtPollTimer(double TimeScale)
    : timer_(std::make_unique<QTimer>()), scale_(TimeScale > 0 ? TimeScale : 1.0) {
    // Intervals go down to 1 ms; a coarse timer would stretch them by its slack.
    timer_->setTimerType(Qt::PreciseTimer);
    // The timer is the connection's context, so the handler cannot run after the timer is
    // destroyed.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        if (handler_) handler_();
    });
}

QtPollTimer::~QtPollTimer() = default;

void QtPollTimer::SetOnTimer(std::function<void()> Handler) {
    handler_ = std::move(Handler);
}

bool QtPollTimer::Enabled() const {
    return timer_->isActive();
}

void QtPollTimer::SetEnabled(bool On) {
    // QTimer::start restarts a running timer; skipping it when already active keeps a second
    // switch-on from resetting the countdown.
    if (On == timer_->isActive()) return;
    if (On)
        timer_->start();
    else
        timer_->stop();
}

std::uint32_t QtPollTimer::Interval() const {
    return interval_;
}

void QtPollTimer::SetInterval(std::uint32_t Ms) {
    interval_ = Ms;
    // Example at scale 0.01: 200 ms runs as 2 ms, and 1 ms rounds to 0 and runs as 1 ms. The
    // result is capped at the largest int.
    const double Scaled = std::max(1.0, std::round(Ms * scale_));
    timer_->setInterval(
        static_cast<int>(std::min(Scaled, double(std::numeric_limits<int>::max()))));
}
