// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

/// @brief Opens a modal box later, from the event loop, one at a time, and never while held.
///
/// A message may come from anywhere in the UI thread, the worker's tick included. A step of the
/// worker pumps the event loop while it waits for the detector, and a box opened there would stop
/// the polling until it is closed; so the box does not open while Held says so, and the hold is
/// asked again on a coarse timer rather than at every pass of the event loop, which lets a loop
/// that runs meanwhile sleep. What a message that comes while one waits or its box is open does
/// is the policy's choice.
class DeferredBox : public QObject {
public:
    using Show = std::function<void(const QString& Caption, const QString& Text)>;
    using Hold = std::function<bool()>;
    enum class WhileBusy {
        Drop,            ///< dropped: a failure that keeps coming does not stack boxes
        ShowLatestAfter, ///< the latest one opens once the box is closed
    };
    /// How long a held message waits before the hold is asked again.
    static constexpr int kHeldRetryMs = 50;

    /// Show: the box itself (modal); Held: true while no box may open, never held when empty.
    DeferredBox(Show Shower, Hold Held, WhileBusy Policy, QObject* Parent = nullptr);

    void Post(const QString& Caption, const QString& Text);
    void SetHold(Hold Held) { held_ = std::move(Held); }
    /// A message waits or its box is open.
    bool Busy() const { return pending_.has_value() || open_; }
    /// Runs Then once no message waits and no box is open: at once when none does, else when the
    /// last box has closed. Used when the program ends, so that a report is seen first. A later
    /// call replaces one that has not run yet.
    void WhenIdle(std::function<void()> Then);
    /// From now on no box opens: the message that waits, the one whose box is open and every
    /// later one go to Out at once. For an end that nobody watches; closing a box still open is
    /// the caller's part.
    void Divert(Show Out);

private:
    struct Message {
        QString Caption;
        QString Text;
    };
    void Attempt();
    void RunIfIdle();

    Show show_;
    Hold held_;
    WhileBusy policy_;
    QTimer timer_;
    std::optional<Message> pending_;
    std::optional<Message> shown_;
    bool open_ = false;
    Show divert_;
    std::function<void()> whenIdle_;
};
