// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevWorker.h"
#include "Program.h"
#include "frmIO_.h"
#include "main_window/frmQuandrel_.h"

#include <QApplication>

#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <vector>

/// The whole program as its tests run it: over the given driver, with its files in Folder, the
/// worker at a twentieth of its intervals, and every message box's text collected in Boxes.
inline ProgramOptions SimProgramOptions(IFtdiDriver& Driver, const QTemporaryDir& Folder,
                                        std::vector<QString>& Boxes) {
    ProgramOptions options;
    options.Driver = &Driver;
    // The reader keeps its own look interval: a new converter must be polled without waiting for
    // it, as the first exchange after a connect follows at once.
    options.TimeScale = 0.05;
    options.Folder = Folder.path();
    options.AutostartFolder = Folder.filePath(QStringLiteral("autostart"));
    options.ProgramFile = Folder.filePath(QStringLiteral("kvandrel-monitor"));
    const auto box = [&Boxes](const QString&, const QString& Text) { Boxes.push_back(Text); };
    options.ShowSetupsError = box;
    options.ShowError = [&Boxes](const QString& Text) { Boxes.push_back(Text); };
    options.ShowVersionMessage = box;
    options.ShowDialogError = box;
    return options;
}

/// Bounds a whole-program test: when Bound runs out, nothing waits for the detector any more and a
/// dialog still open is closed, so a broken test fails instead of running for ever.
inline void ArmProgramBound(QTimer& Bound, Program& P, std::chrono::milliseconds After) {
    Bound.setSingleShot(true);
    // A fixture that makes its program anew arms the same timer again: only the newest counts.
    QObject::disconnect(&Bound, &QTimer::timeout, nullptr, nullptr);
    // Ends with the program's window too, should the program go before the timer.
    QObject::connect(&Bound, &QTimer::timeout, &P.MainWindow(), [&P] {
        P.Worker().Stop();
        P.Engine().Shutdown();
        if (QWidget* Modal = QApplication::activeModalWidget()) Modal->close();
    });
    Bound.start(After);
}

/// How many graphs the main window holds.
inline int GraphCount(Program& P) {
    int n = 0;
    for (const auto& g : P.MainWindow().View().Sc)
        n += g != nullptr;
    return n;
}
