// SPDX-License-Identifier: GPL-3.0-or-later
#include "Program.h"

#include "DevWorker.h"
#include "MyProcs.h"
#include "PollTimer.h"
#include "QtTexts.h"
#include "VersionMessage.h"
#include "dialogs/frmSetBands_.h"
#include "dialogs/frmSetup_.h"
#include "exchange/ExchangeWindow.h"
#include "main_window/frmQuandrel_.h"
#include "poll/MainWindowPollView.h"
#include "poll/PollHandler.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};
/// The write end of the pipe a close signal is turned into; made once, never closed, so a handler
/// that runs while a program goes never writes into a descriptor that was reused meanwhile.
std::atomic<int> signalFd{-1};

/// SIGINT came ignored from the start, as a script's "&" starts a program: the shell meant to keep
/// the terminal's interrupt key from its background jobs, not to make the program deaf to a kill.
std::atomic<bool> terminalInterruptIgnored{false};

void OnSignal(int Number, siginfo_t* Info, void*) {
    // A code above zero: the kernel sent it, which for SIGINT is the terminal's interrupt key.
    if (Number == SIGINT && terminalInterruptIgnored.load() && Info && Info->si_code > 0) return;
    const int saved = errno;
    const char byte = 1;
    // Nobody may read it any more once the program has gone; a full pipe drops the byte.
    [[maybe_unused]] auto written = ::write(signalFd.load(), &byte, 1);
    errno = saved;
}

/// The read end of that pipe; -1 when it cannot be made. The handlers are installed with the
/// first call and stay until the process ends: the close runs once, and a second signal while it
/// runs, or after the program has gone and before the process has ended, must not end the process
/// by its default action. A hang-up ignored from the start (nohup) stays ignored; an interrupt
/// ignored from the start stays ignored only from the terminal.
int CloseSignalReadEnd() {
    static const int readEnd = [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return -1;
        signalFd = fds[0];
        struct sigaction action {};
        action.sa_sigaction = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        for (const int number : kCloseSignals) {
            struct sigaction inherited {};
            if (::sigaction(number, nullptr, &inherited) == 0 &&
                !(inherited.sa_flags & SA_SIGINFO) && inherited.sa_handler == SIG_IGN) {
                if (number != SIGINT) continue;
                terminalInterruptIgnored = true;
            }
            ::sigaction(number, &action, nullptr);
        }
        return fds[1];
    }();
    return readEnd;
}

void Drain(int Fd) {
    char buffer[16];
    while (::read(Fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

Program::Program(ProgramOptions Options) : options_(std::move(Options)) {
    if (!options_.Driver) throw std::invalid_argument("the program needs a USB driver");
    qtTexts_ = std::make_unique<QtRussianTexts>();
    io_ = std::make_unique<TfrmIO>(*options_.Driver, options_.Link);
    io_->Start();

    worker_ = std::make_unique<TWorker>(*io_, std::make_unique<QtPollTimer>(options_.TimeScale));
    ::Worker = worker_.get();
    worker_->ShowVersionMessage =
        options_.ShowVersionMessage ? options_.ShowVersionMessage : PostVersionMessageBox;

    QString folder = options_.Folder.isEmpty() ? GetAppPath() : options_.Folder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    SetupsEnvironment env;
    env.Folder = folder;
    env.BandCaption = [this](int Band) { return worker_->GetBandCaption_(Band); };
    env.FormSize = [this] { return window_ ? window_->frameGeometry().size() : QSize(); };
    env.ShowError = [this, shown = options_.ShowSetupsError ? options_.ShowSetupsError
                                                            : ShowSetupsErrorBox](
                        const QString& Caption, const QString& Text) {
        // A failed write in a close nobody watches must not wait for a click.
        if (unwatched_)
            ReportUnwatched(Text);
        else
            shown(Caption, Text);
    };
    store_ = std::make_unique<SetupsStore>(std::move(env));
    log_ = std::make_unique<EventLog>(Setups, folder);
    autostart_ = std::make_unique<XdgAutostart>(options_.AutostartFolder, options_.ProgramFile);
    errors_ = std::make_unique<DeferredErrorReport>(
        options_.ShowError, [this] { return worker_->InStep() || io_->InSendAndWait(); });
    // The firmware box waits for the same moment as the error report.
    SetVersionMessageHold([this] { return worker_->InStep() || io_->InSendAndWait(); });

    window_ = std::make_unique<TfrmQuandrel>(*worker_, Setups);
    frmQuandrel = window_.get();
    // Made hidden at start, whether or not it is ever shown; it shows the device name all along.
    exchange_ = std::make_unique<ExchangeWindow>(*io_);
    pollView_ = std::make_unique<TMainWindowPollView>(*window_);
    poll_ = std::make_unique<TPollHandler>(*worker_, Setups, *pollView_, *log_, *errors_);
    // The dialogs take their share of each poll through the window's hooks.
    setupDialogPoll_ = std::make_unique<TWindowSetupDialogPoll>(*window_);
    bandDialogPoll_ = std::make_unique<TWindowBandDialogPoll>(*window_);
    poll_->SetSetupDialog(setupDialogPoll_.get());
    poll_->SetBandDialog(bandDialogPoll_.get());
    worker_->OnError = [this] { window_->WorkerError(); };
    worker_->OnRun = [this] { return poll_->WorkerRun(); };
    worker_->OnNewSetup = [this] { return poll_->WorkerNewSetup(); };
    // Defaults, after a missing file or a failed read alike, show the design's client size: the
    // window's outer size is not known before the window system frames it.
    if (!store_->ReadSetups(Setups)) window_->UseDesignSize();
    MakeDialogs();
    window_->ResetView();
    WireWindow();
    if (options_.CloseOnSignals) WatchSignals();
}

Program::~Program() {
    // The handlers stay: a signal from here on finds no one to close and does nothing.
    signals_.reset();
    // Nothing polls or waits for the detector any more before the objects it uses go.
    worker_->Stop();
    io_->Shutdown();
    SetVersionMessageHold(nullptr);
    worker_->OnError = nullptr;
    worker_->OnRun = nullptr;
    worker_->OnNewSetup = nullptr;
    poll_.reset();
    pollView_.reset();
    bands_.reset();
    setup_.reset();
    exchange_.reset();
    window_.reset();
    ::Worker = nullptr;
}

void Program::WireWindow() {
    TMainWindowHooks& hooks = window_->Hooks;
    hooks.LogStart = [this](QString& Error) {
        const bool ok = log_->LogStartProgramm();
        // A new file name for this start shows in the settings dialog.
        setup_->UpdateFromSetups();
        if (ok) return true;
        Error = log_->LastError();
        return false;
    };
    hooks.LogExit = [this](QString& Error) {
        // The close has stopped the worker: from here on no dialog may start it again.
        setup_->Shutdown();
        bands_->Shutdown();
        if (log_->LogExitProgramm()) return true;
        Error = log_->LastError();
        return false;
    };
    hooks.ShowSetup = [this] { setup_->ShowDialog(); };
    hooks.UpdateSetupDialog = [this] { setup_->UpdateFromSetups(); };
    hooks.SetupDialogRunEvent = [this] { setup_->OnRunEvent(); };
    hooks.BandDialogRunEvent = [this] { bands_->OnRunEvent(); };
    hooks.UpdateAutostart = [this] { autostart_->UpdateAutostart(Setups.StartWin); };
    hooks.WriteSetups = [this] { store_->WriteSetups(Setups); };
    hooks.ReportError = [this](const QString& Text) { errors_->Report(Text); };
    // A failure met while closing (the exit line of the event log, say) is shown before the
    // program ends.
    hooks.Quit = [this] {
        closed_ = true;
        if (unwatched_)
            EndUnwatched();
        else
            errors_->WhenIdle([] { QCoreApplication::quit(); });
    };
    hooks.ShowExchange = [this] { exchange_->ShowWindow(); };
    // The session's end closes the window as its close box does, so the settings are kept, and
    // waits for no click.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::commitDataRequest, window_.get(),
                         [this](QSessionManager&) { CloseUnwatched(); });
}

void Program::MakeDialogs() {
    // Made after the settings are read, so the settings dialog shows the stored options from the
    // start.
    const auto rebuild = [this] {
        window_->CreateGraphs();
        window_->FormResize();
    };
    ShowErrorFn showError = options_.ShowDialogError;
    if (!showError)
        showError = [this](const QString& Caption, const QString& Text) {
            ShowErrorBox(window_.get(), Caption, Text,
                         [this] { return worker_->InStep() || io_->InSendAndWait(); });
        };
    BandDialogHooks bandHooks;
    bandHooks.ConfigurationWritten = rebuild;
    bandHooks.ShowError = showError;
    bands_ = std::make_unique<TfrmSetBands>(*worker_, Setups, bandHooks, window_.get());
    SetupDialogHooks setupHooks;
    setupHooks.RebuildGraphs = rebuild;
    setupHooks.ShowBandDialog = [this] { bands_->exec(); };
    setupHooks.ShowError = showError;
    setup_ = std::make_unique<TfrmSetup>(*worker_, Setups, *log_, setupHooks, window_.get());
}

void Program::WatchSignals() {
    const int readEnd = CloseSignalReadEnd();
    if (readEnd < 0) return;
    // What came while no program listened asks this one for nothing.
    Drain(readEnd);
    signals_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, window_.get(), [this, readEnd] {
        Drain(readEnd);
        CloseUnwatched();
    });
}

void Program::Show() {
    window_->ShowFromSetups();
}

void Program::CloseUnwatched() {
    unwatched_ = true;
    // A close of the user's that has run waits for its report to be read: it ends now. One that
    // runs (its power-off waits for the detector) ends so when it is done; a second request asks
    // nothing more.
    if (closed_)
        EndUnwatched();
    else
        window_->RequestClose();
}

void Program::EndUnwatched() {
    // Once is enough: told again after the loops have ended, the next loop of the thread would
    // end as soon as it starts.
    if (ended_) return;
    ended_ = true;
    errors_->WhenIdle(nullptr);
    errors_->Divert([this](const QString&, const QString& Text) { ReportUnwatched(Text); });
    // Every event loop ends, a box's own included, and no window may refuse it.
    QCoreApplication::exit(0);
}

void Program::ReportUnwatched(const QString& Text) {
    const QString line = Text.simplified();
    if (options_.ReportUnwatched) {
        options_.ReportUnwatched(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
