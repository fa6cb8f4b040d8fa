// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeferredBox.h"

#include <QPointer>

DeferredBox::DeferredBox(Show Shower, Hold Held, WhileBusy Policy, QObject* Parent)
    : QObject(Parent), show_(std::move(Shower)), held_(std::move(Held)), policy_(Policy) {
    // The timer dies with this object, so no box opens after it is gone.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &DeferredBox::Attempt);
}

void DeferredBox::Post(const QString& Caption, const QString& Text) {
    if (divert_) {
        divert_(Caption, Text);
        return;
    }
    if (policy_ == WhileBusy::Drop && Busy()) return;
    const bool waiting = pending_.has_value();
    pending_ = Message{Caption, Text};
    // A message that already waits keeps its timer; one posted while the box is open follows
    // when it closes.
    if (!waiting && !open_) timer_.start(0);
}

void DeferredBox::Attempt() {
    if (!pending_) return;
    bool held = false;
    try {
        held = held_ && held_();
    } catch (...) {
        held = true; // nothing may leave through the event loop; ask again later
    }
    if (held) {
        timer_.start(kHeldRetryMs);
        return;
    }
    shown_ = std::move(*pending_);
    pending_.reset();
    open_ = true;
    QPointer<DeferredBox> self(this);
    try {
        show_(shown_->Caption, shown_->Text);
    } catch (...) {
        // The message is lost; later ones still show.
    }
    if (!self) return; // the box's own loop ran the program's end
    open_ = false;
    shown_.reset();
    if (pending_)
        timer_.start(0);
    else
        RunIfIdle();
}

void DeferredBox::Divert(Show Out) {
    const bool first = !divert_;
    divert_ = std::move(Out);
    // What was diverted once does not go out twice.
    if (!first || !divert_) return;
    timer_.stop();
    // The box's text may never have been read: it goes out as well.
    if (open_ && shown_) divert_(shown_->Caption, shown_->Text);
    if (pending_) {
        const Message message = std::move(*pending_);
        pending_.reset();
        divert_(message.Caption, message.Text);
    }
}

void DeferredBox::WhenIdle(std::function<void()> Then) {
    whenIdle_ = std::move(Then);
    RunIfIdle();
}

void DeferredBox::RunIfIdle() {
    if (Busy() || !whenIdle_) return;
    const std::function<void()> then = std::move(whenIdle_);
    whenIdle_ = nullptr;
    then();
}
