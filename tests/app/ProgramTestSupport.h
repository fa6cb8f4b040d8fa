// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevWorker.h"
#include "Program.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

/// Saves a picture of the window beside the test program.
inline void SavePicture(QWidget& W, const QString& Name) {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/") + Name;
    EXPECT_TRUE(W.grab().save(path)) << path.toStdString();
}

/// The program over the fake driver with the worker at a twentieth of its intervals, its files in
/// Folder, and every message box it would show recorded in Boxes.
inline ProgramOptions SimProgramOptions(IFtdiDriver& Driver, const QTemporaryDir& Folder,
                                        std::vector<QString>& Boxes) {
    using namespace std::chrono_literals;
    ProgramOptions options;
    options.Driver = &Driver;
    // Well past the 500 ms time-out, so the first version read after a connect goes unanswered,
    // as with the real reader.
    options.Link.Timing.LookInterval = 800ms;
    options.Link.Timing.PollInterval = 1ms;
    options.TimeScale = 0.05;
    options.Folder = Folder.path();
    options.AutostartFolder = Folder.filePath(QStringLiteral("autostart"));
    options.ProgramFile = Folder.filePath(QStringLiteral("kvandrel-monitor"));
    const auto box = [&Boxes](const QString&, const QString& Text) { Boxes.push_back(Text); };
    options.ShowSetupsError = box;
    options.ShowVersionMessage = box;
    options.ShowDialogError = box;
    options.ShowError = [&Boxes](const QString& Text) { Boxes.push_back(Text); };
    return options;
}
