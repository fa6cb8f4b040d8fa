// SPDX-License-Identifier: GPL-3.0-or-later
// The command queue, its thread and the blocking send-and-wait.
#include "frmIO_.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <exception>

TTurnThread::TTurnThread(std::function<Delay()> Step)
    : step_(std::move(Step)), thread_([this] { Execute(); }) {}

TTurnThread::~TTurnThread() {
    Stop();
}

void TTurnThread::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void TTurnThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TTurnThread::Execute() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Cleared before the step: whatever happens from here on is seen by the step or wakes
        // the sleep after it.
        woken_ = false;
        lock.unlock();
        // Nothing may leave the thread (that would end the process); a failing step costs only
        // itself, and the next one runs after a pause.
        Delay delay = kRetryDelay;
        try {
            delay = step_();
        } catch (...) {
        }
        lock.lock();
        if (stop_ || woken_ || (delay && delay->count() <= 0)) continue;
        const auto ready = [this] { return stop_ || woken_; };
        if (delay)
            wake_.wait_for(lock, *delay, ready);
        else
            wake_.wait(lock, ready);
        wakeups_.fetch_add(1, std::memory_order_relaxed);
    }
}

bool TfrmIO::RunInUi(std::function<void()> Fn) {
    return Sync->Synchronize(std::move(Fn));
}

bool TfrmIO::SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate) {
    return SendTurnEntry(Cmd, std::move(ProcAnsfer), RemoveDublicate, false);
}

bool TfrmIO::SendTurnEntry(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate, bool Waited) {
    std::lock_guard lock(TurnLock);
    LogTurnCmd(Cmd);
    if (Cmd.TOut == 0) Cmd.TOut = kDefaultTOut;
    TCmdTurn& t = CmdTurn;
    // The head is never merged: it may be on its way to the detector.
    if (RemoveDublicate && t.Count > 1) {
        for (int i = 1; i < t.Count; ++i) {
            if (t.Cmd[i].NDev != Cmd.NDev || t.Cmd[i].Cmd != Cmd.Cmd || t.Waited[i]) continue;
            t.Cmd[i] = Cmd;
            t.ProcAnsfer[i] = std::move(ProcAnsfer);
            t.Waited[i] = Waited;
            return true;
        }
    }
    if (t.Count >= kTurnSize) return false;
    t.Cmd[t.Count] = Cmd;
    t.ProcAnsfer[t.Count] = std::move(ProcAnsfer);
    t.Waited[t.Count] = Waited;
    ++t.Count;
    // A command behind others is taken up by the step that finishes the one before it.
    if (t.Count == 1) WakeTurn();
    return true;
}

void TfrmIO::WakeTurn() {
    if (TurnThread) TurnThread->Wake();
}

std::uint64_t TfrmIO::TurnWakeups() const {
    return TurnThread ? TurnThread->Wakeups() : 0;
}

TTurnThread::Delay TfrmIO::TurnDelay() {
    using std::chrono::milliseconds;
    // Stopped: nothing is served any more, so a step could only find the same work again.
    if (FStopped.load()) return std::nullopt;
    std::lock_guard lock(TurnLock);
    const TCmdTurn& t = CmdTurn;
    if (t.Count == 0) return std::nullopt;
    if (!t.Wait || FNewRx) return milliseconds(0);
    // The head times out once the clock has passed its deadline, not when it reaches it.
    const std::uint64_t now = Clock->NowMs();
    return milliseconds(now > t.TTout ? 0 : t.TTout - now + 1);
}

void TfrmIO::ProcessTurn() {
    {
        std::lock_guard lock(TurnLock);
        if (CmdTurn.Count == 0 || TurnBusy) return;
        TurnBusy = true;
    }
    // Cleared however the step ends: a step that throws must not keep the queue busy for good.
    struct BusyReset {
        bool& Busy;
        ~BusyReset() { Busy = false; }
    } busyReset{TurnBusy};
    const bool visible = Visible();
    if (visible) RunInUi([this] { ShowTurnCount(); });
    bool wait;
    {
        std::lock_guard lock(TurnLock);
        wait = CmdTurn.Wait;
    }
    if (wait)
        StepWaiting();
    else
        StepSend(visible);
}

void TfrmIO::StepWaiting() {
    std::unique_lock lock(TurnLock);
    TIOCmd& head = CmdTurn.Cmd[0];
    // The time-out is tested first: an answer complete only after the deadline is not taken.
    if (Clock->NowMs() > CmdTurn.TTout) {
        ++CmdTurn.CRepeat;
        if (CmdTurn.CRepeat < MAX_REPEAT) {
            CmdTurn.Wait = false;
            return;
        }
        head.Result = false;
    } else if (FNewRx) {
        head = RXCmd;
        head.Result = true;
        FNewRx = false;
    } else {
        return;
    }
    Finish(lock);
}

void TfrmIO::StepSend(bool Visible) {
    if (Visible) {
        // Shown: the send writes traffic lines, which belong to the UI thread.
        if (!RunInUi([this] { DoSend(); })) return;
    } else {
        DoSend();
    }
    std::unique_lock lock(TurnLock);
    const TIOCmd& head = CmdTurn.Cmd[0];
    if (head.Result && head.Ansf) {
        CmdTurn.TTout = Clock->NowMs() + head.TOut;
        CmdTurn.Wait = true;
    } else if (head.Result) {
        lock.unlock();
        DeleteFromTurn();
    } else {
        Finish(lock);
    }
}

// Copying the head into the answer record, clearing the answer flag and the parser's re-arm in
// SendFrame happen in one hold of TurnLock, so neither a frame completed before the send nor a
// byte parsed in between can meet a record that holds the request's Size.
void TfrmIO::DoSend() {
    std::lock_guard lock(TurnLock);
    TIOCmd& head = CmdTurn.Cmd[0];
    RXCmd = head;
    FNewRx = false;
    // A transport that throws has not sent the frame: the head fails like any refused send.
    try {
        head.Result = SendFrame(head);
    } catch (const std::exception& e) {
        qWarning("send failed: %s", e.what());
        head.Result = false;
    } catch (...) {
        qWarning("send failed");
        head.Result = false;
    }
}

void TfrmIO::Finish(std::unique_lock<std::recursive_mutex>& Lock) {
    TIOCmd& head = CmdTurn.Cmd[0];
    head.Block = static_cast<std::uint8_t>(Tag & 0xFF);
    LogTurnAnsfer(head);
    const TIOCmd done = head;
    const TProcAnsfer proc = CmdTurn.ProcAnsfer[0];
    Lock.unlock();
    if (proc) RunInUi([&] { DoAnsfer(proc, done); });
    DeleteFromTurn();
    Lock.lock();
    CmdTurn.Wait = false;
}

void TfrmIO::DoAnsfer(const TProcAnsfer& Proc, const TIOCmd& Cmd) {
    // The callback runs inside the UI event loop, which no exception may cross; a failing callback
    // costs only its own command.
    try {
        Proc(Cmd);
    } catch (...) {
    }
}

void TfrmIO::DeleteFromTurn() {
    {
        std::lock_guard lock(TurnLock);
        TCmdTurn& t = CmdTurn;
        t.CRepeat = 0;
        if (t.Count == 0) return;
        std::move(t.Cmd.begin() + 1, t.Cmd.begin() + t.Count, t.Cmd.begin());
        std::move(t.ProcAnsfer.begin() + 1, t.ProcAnsfer.begin() + t.Count, t.ProcAnsfer.begin());
        std::move(t.Waited.begin() + 1, t.Waited.begin() + t.Count, t.Waited.begin());
        --t.Count;
        t.ProcAnsfer[t.Count] = nullptr; // lets a finished waiter go
        t.Waited[t.Count] = false;
    }
    if (Visible()) RunInUi([this] { ShowTurnCount(); });
}

void TfrmIO::ShowTurnCount() {
    if (!View || !Visible()) return;
    int count;
    {
        std::lock_guard lock(TurnLock);
        count = CmdTurn.Count;
    }
    View->ShowTurnCount(count);
}

void TfrmIO::ShowNThread() {
    if (View && Visible()) View->ShowNThread(NThread);
}

bool TfrmIO::SendAndWait(TIOCmd& Cmd) {
    if (Cmd.TOut == 0) Cmd.TOut = kDefaultTOut;
    // Nothing steps the queue once it has stopped: waiting would never end.
    if (FStopped.load()) return false;
    if (!Cmd.Ansf) return SendTurn(Cmd, nullptr, true);

    ++NThread;
    ShowNThread();
    auto waiter = std::make_shared<TIOThread>();
    bool result = false;
    if (SendTurnEntry(
            Cmd, [waiter](TIOCmd Done) { waiter->OnAnsfer(Done); }, false, true)) {
        WaitForAnswer(*waiter);
        if (waiter->Answered()) {
            Cmd = waiter->Finished();
            result = Cmd.Result;
        }
    }
    --NThread;
    ShowNThread();
    return result;
}

// The wait sleeps in the event dispatcher like the main loop and looks at its command after every
// batch of events: the answer callback and Shutdown() both come to it as work of the UI thread. A
// nested call waits inside one of these batches; when the outer call's command finishes first,
// that call returns as soon as control comes back to it. Unlike a nested QEventLoop, this wait
// goes on after the application has been asked to quit, so a last exchange at close still ends.
void TfrmIO::WaitForAnswer(const TIOThread& Waiter) {
    while (!Waiter.Answered() && !FStopped.load()) {
        // The queue thread's calls are served here too, whatever the nesting of the event loops
        // that brought us here.
        Sync->Serve();
        if (Waiter.Answered() || FStopped.load()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
