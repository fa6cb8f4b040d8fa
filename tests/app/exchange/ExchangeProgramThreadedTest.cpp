// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange window in the whole program, against the simulated detector through the real
// engine, its queue thread, the USB device with its reader thread and the fake driver.
#include "../SimProgramOptions.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeFtdiDriver.h"
#include "Pictures.h"
#include "Program.h"
#include "SimDetector.h"
#include "exchange/ExchangeWindow.h"
#include "main_window/frmQuandrel_.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class ExchangeProgramThreaded : public ::testing::Test {
protected:
    ExchangeProgramThreaded() {
        sim.SetChannelCount(3);
        sim.SetLevel(0, 0x20);
        sim.SetBattery(0x95, 1);
        driver.AddDevice(TWorker::kTarget);
        driver.AttachDetector(TWorker::kTarget, &sim);

        ProgramOptions options = SimProgramOptions(driver, folder, boxes);
        options.Link.Timing.LookInterval = 100ms;
        program = std::make_unique<Program>(std::move(options));
        // Whatever happens, nothing waits for the detector past this.
        ArmProgramBound(bound, *program, 60s);
    }
    ~ExchangeProgramThreaded() override { program->Exchange().hide(); }

    QStringList Lines() const { return program->Exchange().reLog->toPlainText().split('\n'); }
    bool HasLine(const QString& Line) const { return Lines().contains(Line); }
    bool HasLineEnding(const QString& End) const {
        for (const QString& line : Lines())
            if (line.endsWith(End)) return true;
        return false;
    }

    QTemporaryDir folder;
    SimDetector sim;
    FakeFtdiDriver driver;
    std::unique_ptr<Program> program;
    QTimer bound;
    std::vector<QString> boxes;
};

TEST_F(ExchangeProgramThreaded, AHandTypedVersionRequestShowsItsLinesAndTheAnswer) {
    // Nothing is painted: Qt would paint on pooled threads whose locks the race detector cannot
    // see. The worker starts as the main window's first paint would start it.
    program->Exchange().setUpdatesEnabled(false);
    program->Worker().Start();
    ASSERT_TRUE(PumpUntil([&] { return program->Worker().ioState == iosRun; }, 20s));
    // The worker stops, so the only traffic left is the hand-typed one; the link stays open.
    program->Worker().Stop();
    ASSERT_TRUE(PumpUntil([&] { return !program->Engine().InSendAndWait(); }));

    program->MainWindow().pnMainDblClick();
    ExchangeWindow& w = program->Exchange();
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.edDevName->text(), QString::fromLatin1(TWorker::kTarget));
    w.cbOutData->setChecked(true);
    w.cbInData->setChecked(true);
    const std::size_t before = sim.ReceivedCommands().size();
    w.edOut->setText(QStringLiteral("01 01"));
    w.btnOut->click();

    ASSERT_TRUE(PumpUntil([&] { return HasLineEnding(QStringLiteral("Cmd:01  [58 01]")); }))
        << w.reLog->toPlainText().toStdString();
    EXPECT_TRUE(HasLine(QStringLiteral("-->:F0 0F 01 00 01 00 55 ")));
    EXPECT_TRUE(HasLineEnding(QStringLiteral(": NDev:01 Cmd:01  []")));
    EXPECT_TRUE(w.reLog->toPlainText().contains(QStringLiteral("<--:C0 03 01 02 01 58 01 5B 55 ")))
        << w.reLog->toPlainText().toStdString();
    ASSERT_EQ(sim.ReceivedCommands().size(), before + 1);
    EXPECT_EQ(sim.ReceivedCommands().back().Cmd, 1);
    EXPECT_NE(w.stBytes->text(), QStringLiteral("0"));

    // Live traffic again, for the picture.
    w.cbOutData->setChecked(false);
    w.cbInData->setChecked(false);
    program->Worker().Start();
    ASSERT_TRUE(PumpUntil([&] { return Lines().size() >= 14; }, 20s));
#ifndef __SANITIZE_THREAD__
    // Painting the picture needs those pooled threads: it is taken in the other builds.
    w.setUpdatesEnabled(true);
    EXPECT_TRUE(SavePicture(w, QStringLiteral("exchange-window.png")));
#endif
    EXPECT_TRUE(boxes.empty());
}

} // namespace
