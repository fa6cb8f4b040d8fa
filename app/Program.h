// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Autostart.h"
#include "EventLog.h"
#include "Setups.h"
#include "frmIO_.h"

#include <QString>

#include <functional>
#include <memory>

class IFtdiDriver;
class TWorker;
class TfrmQuandrel;
class ExchangeWindow;
class TMainWindowPollView;
class TWindowBandDialogPoll;
class TWindowSetupDialogPoll;
class TPollHandler;
class TfrmSetBands;
class TfrmSetup;
class QSocketNotifier;
class QtRussianTexts;

/// @brief How the program is put together; the defaults are the program's own, tests change
/// the driver, the folders and the timing.
struct ProgramOptions {
    /// The USB driver; it must outlive the program.
    IFtdiDriver* Driver = nullptr;
    /// The engine's transports and exchange log.
    TLinkSetup Link;
    /// Below 1 the worker's intervals run that much faster (tests).
    double TimeScale = 1.0;
    /// Folder of the settings file, with or without its separator; the program folder when empty.
    QString Folder;
    /// The autostart folder and the program file it names; the user's and the running program
    /// when empty.
    QString AutostartFolder;
    QString ProgramFile;
    /// The settings file's message boxes; a modal box when empty.
    std::function<void(const QString& Caption, const QString& Text)> ShowSetupsError;
    /// A failure met in a handler, shown once no step runs; a modal box when empty.
    DeferredErrorReport::Show ShowError;
    /// The unsupported-firmware message; a box posted after the step when empty.
    std::function<void(const QString& Caption, const QString& Text)> ShowVersionMessage;
    /// The settings and band dialogs' error boxes (caption, text); a modal box, opened once no
    /// step runs, when empty.
    std::function<void(const QString& Caption, const QString& Text)> ShowDialogError;
    /// Where a report goes in a close that nobody watches (a close signal, the session's end):
    /// one line on standard error when empty.
    std::function<void(const QString& Text)> ReportUnwatched;
    /// SIGTERM, SIGINT and SIGHUP close the window as its close box does. From the first program
    /// made so, these signals never end the process by their default action; a hang-up ignored
    /// from the start stays ignored, and an interrupt ignored from the start is taken only when a
    /// process sends it, not from the terminal's interrupt key.
    bool CloseOnSignals = false;
};

/// @brief The whole program, built in one place: the engine over the driver, the worker, the
/// settings, the event log, the autostart entry and the main window, wired together.
///
/// Destruction stops the worker and shuts the engine down (its queue thread and reader joined)
/// before any object they use dies.
class Program {
public:
    explicit Program(ProgramOptions Options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// What the event loop does first: shows the main window at its stored place.
    void Show();
    /// A close that nobody watches, asked by a close signal or the session's end: the close box's
    /// steps, then the end at once with status 0. A report goes to ReportUnwatched and never waits
    /// for a click, also one whose box a close of the user's has already opened.
    void CloseUnwatched();

    TfrmIO& Engine() { return *io_; }
    TWorker& Worker() { return *worker_; }
    SetupsStore& Store() { return *store_; }
    EventLog& Log() { return *log_; }
    IAutostart& Autostart() { return *autostart_; }
    DeferredErrorReport& Errors() { return *errors_; }
    TfrmQuandrel& MainWindow() { return *window_; }
    ExchangeWindow& Exchange() { return *exchange_; }
    TPollHandler& Poll() { return *poll_; }
    TMainWindowPollView& PollView() { return *pollView_; }
    TfrmSetup& SetupDialog() { return *setup_; }
    TfrmSetBands& BandDialog() { return *bands_; }

private:
    void WireWindow();
    void MakeDialogs();
    void WatchSignals();
    void EndUnwatched();
    void ReportUnwatched(const QString& Text);

    ProgramOptions options_;
    /// Goes last, after every window that shows Qt's texts.
    std::unique_ptr<QtRussianTexts> qtTexts_;
    std::unique_ptr<TfrmIO> io_;
    std::unique_ptr<TWorker> worker_;
    std::unique_ptr<SetupsStore> store_;
    std::unique_ptr<EventLog> log_;
    std::unique_ptr<IAutostart> autostart_;
    std::unique_ptr<DeferredErrorReport> errors_;
    std::unique_ptr<TfrmQuandrel> window_;
    std::unique_ptr<TMainWindowPollView> pollView_;
    std::unique_ptr<TWindowSetupDialogPoll> setupDialogPoll_;
    std::unique_ptr<TWindowBandDialogPoll> bandDialogPoll_;
    std::unique_ptr<TPollHandler> poll_;
    std::unique_ptr<ExchangeWindow> exchange_;
    std::unique_ptr<TfrmSetup> setup_;
    std::unique_ptr<TfrmSetBands> bands_;
    std::unique_ptr<QSocketNotifier> signals_;
    bool unwatched_ = false;
    /// The close has run: the event loop ends once its report is read.
    bool closed_ = false;
    bool ended_ = false;
};
