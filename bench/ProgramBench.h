// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The whole monitor as a user runs it: the program over the simulated detector behind the serial
/// line, with Channels graphs on the offscreen platform, polled five times a second. Once polling,
/// it runs its main window hidden (in the tray), minimised and visible in turn, three rounds of
/// Seconds / 3 each, and prints per state the CPU time in % of a core and the wake-ups per second,
/// of the process and per thread. Returns the process's exit code.
int RunProgramBench(double Seconds, int Channels);
