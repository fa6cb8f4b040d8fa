// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibFtdiDriver.h"
#include "Program.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The single-instance check goes first, before any window.
    // The window's close ends the program; a hidden window is no reason to end it.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        LibFtdiDriver driver;
        ProgramOptions options;
        options.Driver = &driver;
        options.CloseOnSignals = true;
        Program program(std::move(options));
        program.Show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvandrel-monitor: %s\n", e.what());
        return 1;
    }
}
