// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiSynchronizer.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
enum class CallState { Queued, Running, Done, Failed, Dropped };

struct Call {
    std::function<void()> fn;
    CallState state = CallState::Queued;
    bool waited = false; ///< a caller waits for it (Synchronize), not posted
};

// Runs fn, keeping whatever it throws on this side: a call served from the event loop must not
// let an exception cross it, and its caller has to learn that the call ended. False when fn threw.
bool RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        qWarning("call in the UI thread failed: %s", e.what());
    } catch (...) {
        qWarning("call in the UI thread failed");
    }
    return false;
}
} // namespace

// Pending calls live in our own queue under our own mutex, so the hand-over between threads is
// visible to ThreadSanitizer. The UI thread is woken through an eventfd watched by a socket
// notifier rather than by a posted event: a posted event may wait unseen while the UI thread runs a
// nested loop from inside the delivery of another posted event (a send-and-wait started by a queued
// call), whereas the descriptor is polled by every loop, nested or not.
struct UiSynchronizer::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Call>> pending;
    bool cancelled = false;
    int wakeFd = -1;
    int running = 0; ///< calls running now, nested ones included (UI thread)
    std::vector<std::function<void()>> afterCalls;

    // With the mutex held.
    void WakeUp() const {
        if (wakeFd < 0) return;
        const std::uint64_t one = 1;
        // A full counter is already a pending wake-up, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void Drain() {
        std::unique_lock lock(mutex);
        if (wakeFd >= 0) {
            // Reset before draining: a call queued from here on writes again.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        while (!pending.empty()) {
            auto call = pending.front();
            pending.pop_front();
            if (cancelled || call->state != CallState::Queued) continue;
            call->state = CallState::Running;
            ++running;
            lock.unlock();
            const bool ran = RunGuarded(call->fn);
            lock.lock();
            --running;
            call->state = ran ? CallState::Done : CallState::Failed;
            cv.notify_all();
            if (running == 0 && !afterCalls.empty()) {
                // The caller has been released above, so this work may wait for its thread.
                auto fns = std::move(afterCalls);
                afterCalls.clear();
                lock.unlock();
                for (const auto& fn : fns)
                    RunGuarded(fn);
                lock.lock();
            }
        }
    }
};

UiSynchronizer::UiSynchronizer() : shared_(std::make_shared<Shared>()) {
    // Without an event loop in this thread (a tool that only parses bytes) nothing could serve the
    // calls anyway; Serve() still runs them by hand.
    if (!QAbstractEventDispatcher::instance()) return;
    shared_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared_->wakeFd < 0) return;
    auto* notifier = new QSocketNotifier(shared_->wakeFd, QSocketNotifier::Read);
    // Lets a debugger or an event filter tell the wake-ups apart without reading the event.
    notifier->setObjectName(QString::fromLatin1(kReceiverName));
    std::weak_ptr<Shared> weak = shared_;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak] {
        if (auto shared = weak.lock()) shared->Drain();
    });
    context_.reset(notifier);
}

UiSynchronizer::~UiSynchronizer() {
    Cancel();
    {
        // What was left for later belongs to the owner that is going away.
        std::lock_guard lock(shared_->mutex);
        shared_->afterCalls.clear();
    }
    context_.reset();
    // No caller writes any more: Cancel() took the mutex that every write holds.
    if (shared_->wakeFd >= 0) ::close(shared_->wakeFd);
}

void UiSynchronizer::Serve() { shared_->Drain(); }

bool UiSynchronizer::Synchronize(std::function<void()> fn) {
    if (std::this_thread::get_id() == uiThread_) {
        if (Cancelled()) return false;
        return RunGuarded(fn);
    }
    const std::shared_ptr<Shared> shared = shared_;
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    call->waited = true;
    std::unique_lock lock(shared->mutex);
    if (shared->cancelled) return false;
    shared->pending.push_back(call);
    // Under the mutex: Cancel() takes it too, so nothing writes to a descriptor being closed.
    shared->WakeUp();
    // A call that has started is waited for even after a cancel: it may use what this caller holds.
    shared->cv.wait(lock, [&] {
        return call->state == CallState::Done || call->state == CallState::Failed ||
               (shared->cancelled && call->state != CallState::Running);
    });
    if (call->state == CallState::Done) return true;
    if (call->state == CallState::Queued) call->state = CallState::Dropped;
    return false;
}

void UiSynchronizer::Post(std::function<void()> fn) {
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    std::lock_guard lock(shared_->mutex);
    if (shared_->cancelled) return;
    shared_->pending.push_back(std::move(call));
    shared_->WakeUp();
}

void UiSynchronizer::Cancel() {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->pending.clear();
    shared_->cv.notify_all();
}

bool UiSynchronizer::Cancelled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelled;
}

int UiSynchronizer::Waiting() const {
    std::lock_guard lock(shared_->mutex);
    int n = 0;
    for (const auto& call : shared_->pending)
        n += call->state == CallState::Queued && call->waited;
    return n;
}

bool UiSynchronizer::InCall() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running > 0;
}

void UiSynchronizer::AfterCalls(std::function<void()> fn) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running > 0) {
            shared_->afterCalls.push_back(std::move(fn));
            return;
        }
    }
    RunGuarded(fn);
}
