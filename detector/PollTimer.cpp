// SPDX-License-Identifier: GPL-3.0-or-later
#include "PollTimer.h"

#include <QTimer>

QtPollTimer::QtPollTimer() : timer_(std::make_unique<QTimer>()) {
    // Intervals go down to 1 ms; a coarse timer would stretch them by its slack.
    timer_->setTimerType(Qt::PreciseTimer);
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
    if (On == timer_->isActive()) return;
    if (On)
        timer_->start();
    else
        timer_->stop();
}

std::uint32_t QtPollTimer::Interval() const {
    return static_cast<std::uint32_t>(timer_->interval());
}

void QtPollTimer::SetInterval(std::uint32_t Ms) {
    timer_->setInterval(static_cast<int>(Ms));
}
