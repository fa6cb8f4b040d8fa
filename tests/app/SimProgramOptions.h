// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Program.h"

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

/// The whole program as its tests run it: over the given driver, with its files in Folder, the
/// worker at a twentieth of its intervals, and every message box's text collected in Boxes.
inline ProgramOptions SimProgramOptions(IFtdiDriver& Driver, const QTemporaryDir& Folder,
                                        std::vector<QString>& Boxes) {
    using namespace std::chrono_literals;
    ProgramOptions options;
    options.Driver = &Driver;
    // Well past the 500 ms time-out, so the first version read after a connect goes
    // unanswered, as with the real reader.
    options.Link.Timing.LookInterval = 800ms;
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
