// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramBench.h"

#include "DevWorker.h"
#include "ProcessSample.h"
#include "Program.h"
#include "SimDetector.h"
#include "WireDriver.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

/// Runs the event loop for Span.
void Run(std::chrono::milliseconds Span) {
    // Runs a nested loop, so the program's timers and queued events keep being served while the
    // bench waits; the single shot ends only this loop.
    QEventLoop loop;
    QTimer::singleShot(Span, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until Done holds or Bound has passed; true when it holds.
bool RunUntil(const std::function<bool()>& Done, std::chrono::seconds Bound) {
    // Done is checked on a 100 ms timer, so a wait ends up to 100 ms after Done first holds and
    // never sooner than the first tick. Done is asked once more after the loop, so the result
    // reflects the moment the loop ended.
    const auto end = Clock::now() + Bound;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (Done() || Clock::now() >= end) loop.quit();
    });
    check.start(100);
    loop.exec();
    return Done();
}

// Counts only non-null entries of Sc, so empty graph slots do not count towards Channels.
int GraphCount(Program& P) {
    int n = 0;
    for (const auto& g : P.MainWindow().View().Sc)
        n += g != nullptr;
    return n;
}

/// One state of the main window and what the process used in it.
struct State {
    const char* name;
    std::function<void(TfrmQuandrel&)> enter;
    // seconds, cpuUs and wakeups add up over every round of the state; wakeups are voluntary
    // context switches.
    double seconds = 0;
    double cpuUs = 0;
    long wakeups = 0;
    std::map<int, ProcessSample::Thread> threads;
};

} // namespace

int RunProgramBench(double Seconds, int Channels) {
    // The application must not quit on its own while the window is hidden or minimised; the bench
    // ends only by returning.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's folder, autostart entry and program file all live here and go away with
    // folder.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    SimDetector sim;
    sim.SetChannelCount(static_cast<std::uint8_t>(Channels));
    // Channel c gets level 20 + 12c, for example 20 for channel 0 and 140 for channel 10; the cast
    // keeps the value modulo 256.
    for (int c = 0; c < Channels; ++c)
        sim.SetLevel(c, static_cast<std::uint8_t>(20 + 12 * c));
    SimDetector::Setup setup{};
    for (int c = 0; c < 16; ++c)
        setup[c] = static_cast<std::uint8_t>(120 + c);
    sim.SetSetup(setup);
    sim.SetBattery(0x95, 1);
    sim.SetFlag(SimDetector::kFlagPowered | SimDetector::kFlagNewData, true);
    WireDriver driver(&sim, TWorker::kTarget, TWorker::kBaudRate,
                      std::chrono::milliseconds(kUsbLatencyMs));

    // Message boxes are printed to stderr instead of shown, so nothing waits for a click on the
    // offscreen platform.
    const auto report = [](const QString& Text) {
        std::fprintf(stderr, "box: %s\n", qPrintable(Text));
    };
    ProgramOptions options;
    options.Driver = &driver;
    options.Folder = folder.path();
    options.AutostartFolder = folder.filePath(QStringLiteral("autostart"));
    options.ProgramFile = folder.filePath(QStringLiteral("kvandrel-monitor"));
    options.ShowError = report;
    const auto box = [report](const QString&, const QString& Text) { report(Text); };
    options.ShowSetupsError = box;
    options.ShowVersionMessage = box;
    options.ShowDialogError = box;
    Program program(std::move(options));
    TfrmQuandrel& window = program.MainWindow();
    program.Show();

    // Measuring starts only once the worker polls and every channel has its graph; after 30 s
    // without that, the exit code is 1.
    if (!RunUntil(
            [&] { return program.Worker().ioState == iosRun && GraphCount(program) == Channels; },
            std::chrono::seconds(30))) {
        std::fprintf(stderr, "the program never reached polling with %d graphs\n", Channels);
        return 1;
    }
    // Two more seconds let startup work settle before the first state.
    Run(std::chrono::seconds(2));

    // hide() is what the tray's hide does; the offscreen platform has no tray to fall back from.
    // A user minimises a shown window: shown from hidden, the window takes its stored state first.
    State states[] = {
        {"hidden", [](TfrmQuandrel& W) { W.hide(); }, 0, 0, 0, {}},
        {"minimised",
         [](TfrmQuandrel& W) {
             W.showNormal();
             W.showMinimized();
         },
         0,
         0,
         0,
         {}},
        {"visible", [](TfrmQuandrel& W) { W.showNormal(); }, 0, 0, 0, {}},
    };
    constexpr int kRounds = 3;
    // Each state gets Seconds / 3 per round, for example 10000 ms at Seconds 30; the cast
    // truncates any fraction of a millisecond.
    const auto span = std::chrono::milliseconds(static_cast<long>(Seconds * 1000 / kRounds));
    // Room for every poll of the run, so the record grows no heap while it is measured.
    driver.ClearPollWrites(static_cast<std::size_t>((Seconds + 3 * kRounds) * 3 * 5) + 100);
    // Taken after the clear, so polls_per_s divides the polls by the time they were recorded in,
    // settling seconds included.
    const auto begun = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (State& s : states) {
            s.enter(window);
            // What the change itself costs (a first drawing after showing) is not the state's.
            Run(std::chrono::seconds(1));
            // Sampled only after the settling second, so the interval covers the state alone.
            const ProcessSample start;
            Run(span);
            const ProcessSample end;
            // Reports but does not stop the run when the minimised state was lost during the span.
            if (std::string_view(s.name) == "minimised" && !window.isMinimized())
                std::fprintf(stderr, "the window did not stay minimised\n");
            s.seconds += std::chrono::duration<double>(end.at - start.at).count();
            s.cpuUs += end.cpuUs - start.cpuUs;
            s.wakeups += end.voluntary - start.voluntary;
            // Per-interval use is summed by thread id, so one thread's rounds add up.
            AddThreadUse(s.threads, ThreadUse(start, end));
        }
    }

    std::printf("%-24s %s\n", "mode", "program");
    std::printf("%-24s %d\n", "graphs", GraphCount(program));
    std::printf("%-24s %.2f\n", "polls_per_s",
                static_cast<double>(driver.PollWrites().size()) /
                    std::chrono::duration<double>(Clock::now() - begun).count());
    double cpu[3] = {};
    for (int i = 0; i < 3; ++i) {
        const State& s = states[i];
        // Microseconds to seconds, then a share of one core: 1.5e6 µs over 30 s gives 5 %.
        cpu[i] = s.cpuUs / 1e6 / s.seconds * 100;
        const std::string prefix = std::string(s.name) + ".";
        std::printf("%-24s %.3f\n", (prefix + "cpu_percent").c_str(), cpu[i]);
        std::printf("%-24s %.1f\n", (prefix + "wakeups_per_s").c_str(),
                    static_cast<double>(s.wakeups) / s.seconds);
        PrintThreadUse(s.threads, s.seconds, prefix);
    }
    // How many times the hidden state's CPU the minimised state costs.
    std::printf("%-24s %.2f\n", "minimised_over_hidden", cpu[1] / cpu[0]);
    // Extra cost of being visible, in percentage points of a core.
    std::printf("%-24s %.3f\n", "visible_minus_hidden", cpu[2] - cpu[0]);
    return 0;
}
