// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessSample.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string ReadFile(const std::string& Path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(Path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long StatusField(const std::string& Status, const std::string& Key) {
    // Finds "Key:" and parses the integer after the colon, skipping leading blanks, e.g. "VmRSS:\t
    // 1234 kB" gives 1234; an absent key gives 0.
    const auto at = Status.find(Key + ":");
    if (at == std::string::npos) return 0;
    return std::strtol(Status.c_str() + at + Key.size() + 1, nullptr, 10);
}

std::map<int, ProcessSample::Thread> SampleThreads() {
    std::map<int, ProcessSample::Thread> threads;
    const QDir tasks("/proc/self/task");
    // One directory per thread of this process, named by its thread id.
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string dir = "/proc/self/task/" + tid.toStdString();
        ProcessSample::Thread t;
        t.name = ReadFile(dir + "/comm");
        // comm ends in a newline, which is stripped from the name.
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        // strtod reads only the first field of schedstat, the thread's CPU time in nanoseconds.
        t.cpuNs = std::strtod(ReadFile(dir + "/schedstat").c_str(), nullptr);
        t.voluntary = StatusField(ReadFile(dir + "/status"), "voluntary_ctxt_switches");
        threads[tid.toInt()] = t;
    }
    return threads;
}

} // namespace

ProcessSample::ProcessSample() : at(std::chrono::steady_clock::now()), threads(SampleThreads()) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system time in microseconds, e.g. 1 s 250000 µs user and 0 s 500000 µs system give
    // 1.75e6.
    cpuUs = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    voluntary = u.ru_nvcsw;
    involuntary = u.ru_nivcsw;
}

long RssKib() {
    return StatusField(ReadFile("/proc/self/status"), "VmRSS");
}

long Threads() {
    return StatusField(ReadFile("/proc/self/status"), "Threads");
}

std::map<int, ProcessSample::Thread> ThreadUse(const ProcessSample& Start,
                                               const ProcessSample& End) {
    std::map<int, ProcessSample::Thread> use;
    for (const auto& [tid, t] : End.threads) {
        const auto before = Start.threads.find(tid);
        const ProcessSample::Thread zero;
        const ProcessSample::Thread& s = before != Start.threads.end() ? before->second : zero;
        // The thread whose id equals the process id is the main thread and gets "ui:"; a thread
        // absent at Start counts from zero, and one gone by End is left out.
        use[tid] = {tid == getpid() ? std::string("ui:") + t.name : t.name, t.cpuNs - s.cpuNs,
                    t.voluntary - s.voluntary};
    }
    return use;
}

void AddThreadUse(std::map<int, ProcessSample::Thread>& Sum,
                  const std::map<int, ProcessSample::Thread>& Use) {
    for (const auto& [tid, t] : Use) {
        // operator[] starts an unseen thread at zero; the name is taken from the latest use.
        ProcessSample::Thread& s = Sum[tid];
        s.name = t.name;
        s.cpuNs += t.cpuNs;
        s.voluntary += t.voluntary;
    }
}

void PrintThreadUse(const std::map<int, ProcessSample::Thread>& Use, double Seconds,
                    const std::string& Prefix) {
    struct Row {
        std::string name;
        double cpu;
        double wakeups;
    };
    std::vector<Row> rows;
    for (const auto& [tid, t] : Use)
        rows.push_back(
            {t.name, t.cpuNs / 1e9 / Seconds * 100, static_cast<double>(t.voluntary) / Seconds});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Busiest waker first; ties go to the higher CPU share.
        return a.wakeups != b.wakeups ? a.wakeups > b.wakeups : a.cpu > b.cpu;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Keys number the rows from 1 in sorted order, so a thread's key can change between
        // prints.
        const std::string key = Prefix + "thread" + std::to_string(i + 1);
        std::printf("%-24s %-16s cpu %.3f %%  wakeups %.1f/s\n", key.c_str(), rows[i].name.c_str(),
                    rows[i].cpu, rows[i].wakeups);
    }
}
