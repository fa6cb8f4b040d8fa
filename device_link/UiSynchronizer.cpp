// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiSynchronizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {
enum class CallState { Queued, Running, Done, Failed, Dropped };

struct Call {
    std::function<void()> fn;
    CallState state = CallState::Queued;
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
            const bool ran = RunGuarded(call->fn);
            lock.lock();
            call->state = ran ? CallState::Done : CallState::Failed;
            cv.notify_all();
        }
    }
};

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Receives the wake-up events in the UI thread. It never reads the event, which Qt allocated in
// the posting thread, so no data crosses threads except through Shared's mutex.
class WakeReceiver final : public QObject {
public:
    explicit WakeReceiver(std::weak_ptr<UiSynchronizer::Shared> shared) : shared_(std::move(shared)) {
        // Lets a debugger or an event filter tell the wake-ups apart without reading the event.
        setObjectName(QString::fromLatin1(UiSynchronizer::kReceiverName));
    }

protected:
    void customEvent(QEvent*) override {
        if (auto shared = shared_.lock()) shared->Drain();
    }

private:
    std::weak_ptr<UiSynchronizer::Shared> shared_;
};
} // namespace

UiSynchronizer::UiSynchronizer()
    : shared_(std::make_shared<Shared>()), context_(new WakeReceiver(shared_)) {}

UiSynchronizer::~UiSynchronizer() { Cancel(); }

bool UiSynchronizer::Synchronize(std::function<void()> fn) {
    if (QThread::currentThread() == context_->thread()) {
        if (Cancelled()) return false;
        return RunGuarded(fn);
    }
    const std::shared_ptr<Shared> shared = shared_;
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    std::unique_lock lock(shared->mutex);
    if (shared->cancelled) return false;
    shared->pending.push_back(call);
    // Posted under the mutex: Cancel() takes it too, so no wake-up is posted to a receiver that
    // the destructor is deleting, and the event's allocation happens-before the UI thread's
    // Drain (and Qt's later delete of it).
    QCoreApplication::postEvent(context_.get(), new QEvent(kWakeEvent));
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
    QCoreApplication::postEvent(context_.get(), new QEvent(kWakeEvent));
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
