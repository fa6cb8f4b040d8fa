// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine costs while it waits: the real device link and worker against the simulated
// detector behind a serial line at 19200 baud with a 2 ms latency timer. Prints the process's CPU
// time, wake-ups (voluntary context switches), threads and resident memory, per thread where
// /proc tells, and the poll cycle and the engine's own delay per exchange.
//
//   kv_bench [--mode idle|usbidle|poll|soak|program] [--seconds N] [--channels N] [--sample N]
//
// idle: no converter attached; usbidle: no converter attached, looked for through the real libusb
// driver; poll: a detector with N channels (11) polled; soak: poll mode printing resident memory
// and threads every --sample seconds; program: the whole program with N graphs, hidden, minimised
// and visible in turn.
#include "DevWorker.h"
#include "LibFtdiDriver.h"
#include "PollTimer.h"
#include "ProcessSample.h"
#include "ProgramBench.h"
#include "SimDetector.h"
#include "WireDriver.h"
#include "frmIO_.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    const auto at = static_cast<std::size_t>(P * static_cast<double>(V.size() - 1) + 0.5);
    return V[std::min(at, V.size() - 1)];
}

/// The worker's link, timing each exchange of the state poll.
class TimedLink final : public IDevLink {
public:
    TimedLink(IDevLink& Link, WireDriver& Driver) : link_(Link), driver_(Driver) {}
    bool Connect(const std::string& Target, bool FromUsb, int Baud, bool Log) override {
        return link_.Connect(Target, FromUsb, Baud, Log);
    }
    bool Connected() override { return link_.Connected(); }
    bool SendAndWait(TIOCmd& Cmd) override {
        const auto start = Clock::now();
        const bool ok = link_.SendAndWait(Cmd);
        const auto end = Clock::now();
        if (ok && Cmd.Cmd == 2 && measuring) {
            const auto poll = driver_.LastPoll();
            if (poll.written >= start && poll.answerReadable <= end) {
                // Ours: from the call to the write, and from the answer's last byte to the return.
                addedMs.push_back(Ms(poll.written - start) + Ms(end - poll.answerReadable));
                wireBytes = poll.requestBytes + poll.answerBytes;
            }
        }
        return ok;
    }

    bool measuring = false;
    std::vector<double> addedMs;
    std::size_t wireBytes = 0;

private:
    IDevLink& link_;
    WireDriver& driver_;
};

struct Options {
    std::string mode = "poll";
    double seconds = 0;
    int channels = 11;
    double sample = 30;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--mode")
            o.mode = value;
        else if (key == "--seconds")
            o.seconds = std::stod(value);
        else if (key == "--channels")
            o.channels = std::stoi(value);
        else if (key == "--sample")
            o.sample = std::stod(value);
    }
    if (o.seconds <= 0) o.seconds = o.mode == "soak" ? 600 : 30;
    return o;
}

/// The real libusb driver stands in for the simulated line: what the once-a-second look for a
/// converter costs on this machine, with none attached.
bool OverRealUsb(const Options& O) {
    return O.mode == "usbidle";
}

void Print(const char* Key, double Value, const char* Format = "%.2f") {
    std::printf("%-24s ", Key);
    std::printf(Format, Value);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options opt = Parse(argc, argv);
#ifdef KV_BENCH_PROGRAM
    if (opt.mode == "program") return RunProgramBench(opt.seconds, opt.channels);
#endif
    const bool attached = opt.mode != "idle" && !OverRealUsb(opt);

    SimDetector sim;
    sim.SetChannelCount(static_cast<std::uint8_t>(opt.channels));
    for (int c = 0; c < opt.channels; ++c)
        sim.SetLevel(c, static_cast<std::uint8_t>(0x20 + c));
    sim.SetBattery(0x95, 1);
    sim.SetFlag(SimDetector::kFlagPowered, true);
    WireDriver driver(attached ? &sim : nullptr, TWorker::kTarget, TWorker::kBaudRate,
                      std::chrono::milliseconds(kUsbLatencyMs));

    LibFtdiDriver usb;
    TfrmIO io(OverRealUsb(opt) ? static_cast<IFtdiDriver&>(usb) : driver);
    io.Start();
    TimedLink link(io, driver);
    TWorker W(link, std::make_unique<QtPollTimer>());
    int runs = 0;
    W.OnRun = [&] {
        ++runs;
        return true;
    };
    W.OnNewSetup = [] { return true; };
    W.OnError = [] {};
    W.Start();

    // Warm-up: until the worker polls, or a few seconds with nothing attached.
    const auto warmUpEnd = Clock::now() + std::chrono::seconds(attached ? 30 : 3);
    QEventLoop warmUp;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (Clock::now() >= warmUpEnd || (attached && runs >= 5)) warmUp.quit();
    });
    check.start(50);
    warmUp.exec();
    check.stop();
    if (attached && runs < 5) {
        std::fprintf(stderr, "the worker never reached polling\n");
        return 1;
    }

    // Room for every poll of the run (five a second at most), so the records grow no heap.
    const auto expected = static_cast<std::size_t>(opt.seconds * 5) + 100;
    driver.ClearPollWrites(expected);
    link.addedMs.reserve(expected);
    link.measuring = true;
    const ProcessSample start;
    const long rssStart = RssKib();
    std::vector<std::pair<double, long>> soak;
    QTimer sampler;
    if (opt.mode == "soak") {
        std::printf("%-10s %-10s %s\n", "elapsed_s", "rss_kib", "threads");
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const double t = std::chrono::duration<double>(Clock::now() - start.at).count();
            soak.emplace_back(t, RssKib());
            std::printf("%-10.0f %-10ld %ld\n", t, soak.back().second, Threads());
            std::fflush(stdout);
        });
        sampler.start(static_cast<int>(opt.sample * 1000));
    }
    QTimer::singleShot(static_cast<int>(opt.seconds * 1000), &app, [&] { app.quit(); });
    app.exec();
    sampler.stop();
    const ProcessSample end;
    link.measuring = false;
    const long rssEnd = RssKib();
    const long threads = Threads();
    W.Stop();
    io.Shutdown();

    const double wall = std::chrono::duration<double>(end.at - start.at).count();
    std::printf("%-24s %s\n", "mode", opt.mode.c_str());
    Print("seconds", wall, "%.1f");
    Print("cpu_percent", (end.cpuUs - start.cpuUs) / 1e6 / wall * 100, "%.3f");
    Print("wakeups_per_s", static_cast<double>(end.voluntary - start.voluntary) / wall, "%.1f");
    Print("preempted_per_s", static_cast<double>(end.involuntary - start.involuntary) / wall,
          "%.1f");
    Print("threads", static_cast<double>(threads), "%.0f");
    Print("rss_kib", static_cast<double>(rssEnd), "%.0f");
    Print("rss_growth_kib", static_cast<double>(rssEnd - rssStart), "%.0f");

    if (attached) {
        std::vector<double> cycles;
        const auto writes = driver.PollWrites();
        for (std::size_t i = 1; i < writes.size(); ++i)
            cycles.push_back(Ms(writes[i] - writes[i - 1]));
        const double wireMs = Ms(driver.ByteTime() * link.wireBytes);
        const double ideal = TWorker::kPollIntervalMs + wireMs + Ms(driver.Latency());
        Print("polls", static_cast<double>(cycles.size()), "%.0f");
        Print("cycle_median_ms", Percentile(cycles, 0.5));
        Print("cycle_p95_ms", Percentile(cycles, 0.95));
        Print("cycle_ideal_ms", ideal);
        Print("added_delay_median_ms", Percentile(link.addedMs, 0.5), "%.3f");
        Print("added_delay_p95_ms", Percentile(link.addedMs, 0.95), "%.3f");
    }

    // Per thread, busiest first. Threads started within the run count from zero.
    PrintThreadUse(ThreadUse(start, end), wall);
    return 0;
}
