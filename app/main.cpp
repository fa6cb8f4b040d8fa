// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibFtdiDriver.h"
#include "Program.h"
#include "instance/SingleInstance.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A second start asks the running monitor to come forward, beeps once and ends: it makes no
    // window, engine or USB object and reads or writes no settings.
    LocalSingleInstance instance;
    if (instance.AlreadyRunning()) {
        QApplication::beep();
        QCoreApplication::processEvents(); // the beep leaves before the display connection goes
        return 0;
    }
    // The window's close ends the program; a hidden window is no reason to end it.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        LibFtdiDriver driver;
        ProgramOptions options;
        options.Driver = &driver;
        options.CloseOnSignals = true;
        Program program(std::move(options));
        QObject::connect(&instance, &LocalSingleInstance::RestoreRequested,
                         &program.MainWindow(), [&program] { BringForward(&program.MainWindow()); });
        program.Show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvandrel-monitor: %s\n", e.what());
        return 1;
    }
}
