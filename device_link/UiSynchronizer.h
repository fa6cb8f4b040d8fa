// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <thread>

class QObject;

/// @brief Runs a call in the UI thread and makes the calling thread wait until it has run.
///
/// The UI thread serves the calls wherever it processes events, nested loops included (a
/// send-and-wait pump, a modal dialog). At shutdown the UI thread cancels the synchronizer before it
/// joins the threads that use it, so no thread is left waiting on a UI thread that waits on it.
/// A call must not process events itself: cancel() only releases calls that have not started.
/// Whatever a call throws stays in the UI thread: it is logged and the call counts as not run.
/// Joining a thread from inside a call that this thread waits for would never end: such work is
/// handed to AfterCalls().
class UiSynchronizer {
public:
    /// Must be constructed in the UI thread; that thread serves the calls.
    UiSynchronizer();
    ~UiSynchronizer();
    UiSynchronizer(const UiSynchronizer&) = delete;
    UiSynchronizer& operator=(const UiSynchronizer&) = delete;

    /// Runs fn in the UI thread and waits for it. Called in the UI thread it runs fn at once.
    /// True when fn ran to its end; false when the synchronizer was cancelled before fn started
    /// (fn never runs) or when fn threw.
    bool Synchronize(std::function<void()> fn);

    /// Queues fn to run in the UI thread and returns at once, also when called in the UI thread.
    /// A call still queued when the synchronizer is cancelled never runs; one that throws is logged.
    void Post(std::function<void()> fn);

    /// Releases every waiting caller whose call has not started; later calls return false at once.
    /// Call it in the UI thread.
    void Cancel();
    bool Cancelled() const;

    /// Calls queued by waiting callers (Synchronize) that have not started yet. A caller counted
    /// here is certainly inside its wait.
    int Waiting() const;

    /// True while the UI thread runs a call that it serves for another thread. UI thread only.
    bool InCall() const;
    /// Runs fn in the UI thread once no served call runs: at once when none does, otherwise right
    /// after the outermost one has returned and its caller has been released. UI thread only.
    void AfterCalls(std::function<void()> fn);

    /// Runs the queued calls now. UI thread only: a loop that waits in the UI thread (send-and-wait)
    /// calls it so it never depends on how Qt delivers the wake-up in nested loops.
    void Serve();

    /// Object name of the socket notifier whose events wake the UI thread.
    static constexpr const char* kReceiverName = "UiSynchronizer";

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QObject> context_;
    const std::thread::id uiThread_ = std::this_thread::get_id();
};
