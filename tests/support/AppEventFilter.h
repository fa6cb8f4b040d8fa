// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UiSynchronizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

/// @brief Hands every event of the application to a test's function before its receiver gets it;
/// the function gets the receiver and the event, and returns true to swallow the event. UI thread
/// only.
class AppEventFilter final : public QObject {
public:
    explicit AppEventFilter(std::function<bool(QObject*, QEvent*)> Fn) : fn_(std::move(Fn)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~AppEventFilter() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* Receiver, QEvent* E) override { return fn_(Receiver, E); }

private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

/// Whether an event for Receiver wakes a UiSynchronizer to serve its calls. Decided by the
/// receiver alone: the event was made in the calling thread and handed over inside Qt, where
/// ThreadSanitizer cannot see the hand-over, so the UI thread must not read it.
inline bool IsSynchronizerWakeUp(const QObject* Receiver) {
    return Receiver->objectName() == QLatin1String(UiSynchronizer::kReceiverName);
}
