// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <map>
#include <string>

/// @brief What the process has used up to one moment: CPU time and context switches, in all and
/// per thread, as getrusage and /proc tell.
struct ProcessSample {
    struct Thread {
        std::string name;
        double cpuNs = 0;
        long voluntary = 0;
    };

    ProcessSample();

    std::chrono::steady_clock::time_point at;
    double cpuUs = 0;
    long voluntary = 0;
    long involuntary = 0;
    std::map<int, Thread> threads;
};

long RssKib();
long Threads();

/// Per thread, what it used between two samples; the UI thread's name starts with "ui:".
/// Threads started in between count from zero.
std::map<int, ProcessSample::Thread> ThreadUse(const ProcessSample& Start,
                                               const ProcessSample& End);
/// Adds one interval's use to a sum over several.
void AddThreadUse(std::map<int, ProcessSample::Thread>& Sum,
                  const std::map<int, ProcessSample::Thread>& Use);
/// One line per thread, busiest first, in % of a core and wake-ups per second over Seconds; the
/// keys are Prefix followed by thread1, thread2 and so on.
void PrintThreadUse(const std::map<int, ProcessSample::Thread>& Use, double Seconds,
                    const std::string& Prefix = std::string());
