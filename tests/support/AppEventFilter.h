// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

/// @brief Hands every event of the application to a test's function before its receiver gets it;
/// the function returns true to swallow the event. UI thread only.
class AppEventFilter final : public QObject {
public:
    explicit AppEventFilter(std::function<bool(QEvent*)> Fn) : fn_(std::move(Fn)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~AppEventFilter() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* E) override { return fn_(E); }

private:
    std::function<bool(QEvent*)> fn_;
};

/// Whether E wakes a UiSynchronizer to serve its calls: in these tests the only events of the
/// user range are the synchronizer's.
inline bool IsSynchronizerWakeUp(const QEvent* E) {
    return E->type() >= QEvent::User && E->type() <= QEvent::MaxUser;
}
