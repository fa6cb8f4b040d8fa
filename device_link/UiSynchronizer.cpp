// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiSynchronizer.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
enum class CallState { Queued, Running, Done, Dropped };

struct Call {
    std::function<void()> fn;
    CallState state = CallState::Queued;
};
} // namespace

// Pending calls live in our own queue under our own mutex, so the hand-over between threads is
// visible to ThreadSanitizer; the Qt event only wakes the UI thread to drain that queue.
struct UiSynchronizer::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Call>> pending;
    bool cancelled = false;

    void Drain() {
        std::unique_lock lock(mutex);
        while (!pending.empty()) {
            auto call = pending.front();
            pending.pop_front();
            if (cancelled || call->state != CallState::Queued) continue;
            call->state = CallState::Running;
            lock.unlock();
            call->fn();
            lock.lock();
            call->state = CallState::Done;
            cv.notify_all();
        }
    }
};

UiSynchronizer::UiSynchronizer() : shared_(std::make_shared<Shared>()), context_(new QObject) {}

UiSynchronizer::~UiSynchronizer() { Cancel(); }

bool UiSynchronizer::Synchronize(std::function<void()> fn) {
    if (QThread::currentThread() == context_->thread()) {
        if (Cancelled()) return false;
        fn();
        return true;
    }
    const std::shared_ptr<Shared> shared = shared_;
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->cancelled) return false;
        shared->pending.push_back(call);
    }
    std::weak_ptr<Shared> weak = shared;
    QMetaObject::invokeMethod(
        context_.get(),
        [weak] {
            if (auto shared = weak.lock()) shared->Drain();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] {
        return call->state == CallState::Done ||
               (shared->cancelled && call->state != CallState::Running);
    });
    if (call->state == CallState::Done) return true;
    call->state = CallState::Dropped;
    return false;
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
