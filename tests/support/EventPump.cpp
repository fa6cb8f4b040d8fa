// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventPump.h"

#include <QEventLoop>
#include <QTimer>

bool PumpUntil(const std::function<bool()>& Pred, std::chrono::milliseconds Bound) {
    // Checked once up front, so a predicate already true returns without entering the loop.
    if (Pred()) return true;
    QEventLoop loop;
    QTimer check;
    QTimer deadline;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (Pred()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(1);
    deadline.setSingleShot(true);
    deadline.start(Bound);
    loop.exec();
    // Checked again after the loop, so a deadline that quits it still returns true if Pred came to
    // hold meanwhile.
    return Pred();
}
