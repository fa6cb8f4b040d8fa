// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTestSupport.h"
#include "EventLog.h"
#include "dialogs/frmSetup_.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Command code that Sent() filters on to collect only the setup writes the dialog sends through
// the worker.
constexpr int kWriteSetup = 6;

/// A setup whose every byte is set: thresholds 1..16 and flag bits 3..7.
TDevSetup BusySetup(std::uint8_t LowFlags) {
    TDevSetup S;
    for (int i = 0; i < 16; ++i)
        S.L[i] = static_cast<std::uint8_t>(i + 1);
    S.Vol = 10;
    S.TDelay1 = 5;
    S.TDelay2 = 6;
    // The high five bits are always set, so a write that drops them shows up as a mismatch;
    // LowFlags is meant to fill bits 0..2 only, e.g. LowFlags 5 gives Flags 0xFD.
    S.Flags = static_cast<std::uint8_t>(0xF8 | LowFlags);
    return S;
}

// Each test builds its dialog through Make(), so every hook call is counted or recorded in the
// fields below, where the test body can check it.
class SetupDialogTest : public ::testing::Test, public DialogWorker {
protected:
    SetupDialogTest() {
        EXPECT_TRUE(Dir.isValid());
        // Set before any test body runs, so a test that never touches GraphInRow still starts from
        // a known value of 2.
        S.GraphInRow = 2;
    }

    std::unique_ptr<TfrmSetup> Make() {
        SetupDialogHooks H;
        H.RebuildGraphs = [this] { ++Rebuilds; };
        H.ShowBandDialog = [this] {
            ++BandShows;
            // Records whether the polling timer was running while the band dialog was up.
            // DuringBand lets a test act from inside that dialog.
            BandTimerOn = Timer->Enabled();
            if (DuringBand) DuringBand();
        };
        // Records each request and answers with Chosen, so an empty Chosen acts as a cancelled
        // file dialog.
        H.ChooseLogFile = [this](const QString& Title, const QString& Folder, const QString& Name,
                                 const QString&) {
            Asked.push_back({Title, Folder, Name});
            return Chosen;
        };
        H.ShowError = [this](const QString& C, const QString& T) { Record(C, T); };
        return std::make_unique<TfrmSetup>(W, S, Log, H);
    }

    /// Shows the worker's setup in a shown dialog, as the setup read and the main window do.
    void ShowWith(TfrmSetup& D, const TDevSetup& Setup) {
        W.DevSetup = Setup;
        W.DevSetupFlags = TDevSetupFlags::FromByte(Setup.Flags);
        D.UpdateFromSetups();
        D.ShowDialog();
    }

    QByteArray LogText() const {
        // Once the log is switched off FileInUse is empty, so LastLog, saved while the log was
        // open, names the file to read. A file that cannot be opened reads as empty text.
        QFile F(Log.FileInUse().isEmpty() ? LastLog : Log.FileInUse());
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }

    struct Ask {
        QString Title, Folder, Name;
    };
    QTemporaryDir Dir;
    TSetups S{};
    // The fixed clock makes every generated log file name predictable, and the trailing slash lets
    // the log append names directly to the temporary folder.
    EventLog Log{S, Dir.path() + QLatin1Char('/'),
                 [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); }};
    int Rebuilds = 0;
    int BandShows = 0;
    // Starts true so that a band dialog which never runs cannot pass the "timer was off" check by
    // accident.
    bool BandTimerOn = true;
    std::function<void()> DuringBand;
    QString Chosen;
    QString LastLog;
    std::vector<Ask> Asked;
};

// Table of sound-radio changes. A write must happen only when the dialog is visible and the chosen
// radio differs from the detector's flags. Bits 3..7 must come back as BusySetup left them.
TEST_F(SetupDialogTest, PollWritesWhatTheShownDialogChangedAndNothingElse) {
    struct Case {
        const char* Name;
        bool Shown;
        std::uint8_t DetectorBits; // bits 0..2 of the detector's flags
        QRadioButton* TfrmSetup::*Radio;
        int Written; // -1: no write; else bits 0..2 of the written flags
    };
    const Case Cases[] = {
        {"noise unchanged", true, 0, &TfrmSetup::rbSndNoice, -1},
        {"noise to alarm", true, 0, &TfrmSetup::rbSndAlarm, 1},
        {"noise to off", true, 0, &TfrmSetup::rbSndOff, 2},
        {"alarm to noise", true, 1, &TfrmSetup::rbSndNoice, 0},
        {"alarm unchanged, power bit kept", true, 5, &TfrmSetup::rbSndAlarm, -1},
        {"both bits shown as off, written with bit 0 clear", true, 3, &TfrmSetup::rbSndOff, 2},
        {"off to alarm, power bit kept", true, 6, &TfrmSetup::rbSndAlarm, 5},
        {"hidden: noise to alarm", false, 0, &TfrmSetup::rbSndAlarm, -1},
        {"hidden: noise to off", false, 0, &TfrmSetup::rbSndOff, -1},
        {"hidden: alarm to noise", false, 1, &TfrmSetup::rbSndNoice, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case starts with no recorded traffic, so the write count below belongs to this case
        // alone.
        Link.Sent.clear();
        auto D = Make();
        ShowWith(*D, BusySetup(C.DetectorBits));
        // Hidden cases change the radio after hiding, so the poll sees a change that a hidden
        // dialog must not send.
        if (!C.Shown) D->hide();
        (D.get()->*C.Radio)->setChecked(true);
        D->OnRunEvent();
        const auto Writes = Sent(kWriteSetup);
        if (C.Written < 0) {
            EXPECT_TRUE(Writes.empty());
            continue;
        }
        ASSERT_EQ(Writes.size(), 1u);
        // The expected setup differs from the detector's only in bits 0..2, e.g. case "off to
        // alarm" turns low bits 6 into 5, which keeps the power bit 4.
        TDevSetup Expected = BusySetup(static_cast<std::uint8_t>(C.Written));
        const auto Wire = Expected.Encode();
        EXPECT_EQ(Payload(Writes[0]), std::vector<std::uint8_t>(Wire.begin(), Wire.end()));
        EXPECT_EQ(W.DevSetup, Expected);
        // A second poll with nothing new must not write again, because the worker's stored setup
        // now equals the dialog's values.
        D->OnRunEvent();
        EXPECT_EQ(Sent(kWriteSetup).size(), 1u) << "the written setup is the worker's now";
    }
}

TEST_F(SetupDialogTest, NumbersAndPowerBoxAreWrittenWhenChanged) {
    auto D = Make();
    ShowWith(*D, BusySetup(0));
    D->udVol->stepBy(1);
    D->udDelay1->stepBy(-2);
    D->udDelay2->setValue(60);
    D->cbPowerDev->setChecked(true);
    D->OnRunEvent();
    ASSERT_EQ(Sent(kWriteSetup).size(), 1u);
    // The power box maps to flag bit 2, so the expected low bits are 4. The spinner steps give Vol
    // 10+1=11 and TDelay1 5-2=3.
    TDevSetup Expected = BusySetup(4);
    Expected.Vol = 11;
    Expected.TDelay1 = 3;
    Expected.TDelay2 = 60;
    // Decodes the wire bytes back into a setup rather than comparing raw bytes. The copy assumes
    // the payload is no longer than TWire.
    EXPECT_EQ(TDevSetup::Decode([&] {
                  TDevSetup::TWire Wire{};
                  const auto P = Payload(Sent(kWriteSetup)[0]);
                  std::copy(P.begin(), P.end(), Wire.begin());
                  return Wire;
              }()),
              Expected);
}

// The dialog is painted and shown before any setup has been read. Filling it from the first read
// must not count as a user change.
TEST_F(SetupDialogTest, ShownBeforeTheDetectorConnectsItWritesOnlyAfterAChange) {
    AnswerFromSim();
    SimDetector::Setup Setup{};
    for (int i = 0; i < 16; ++i)
        Setup[i] = static_cast<std::uint8_t>(0x40 + i);
    Setup[16] = 20; // volume
    Setup[17] = 4;  // delays
    Setup[18] = 9;
    Setup[19] = 0xE9; // alarm, and bits the dialog has no box for
    // Byte 19 has low bits 001, which the dialog shows as alarm. Its high bits must survive the
    // later write untouched.
    Sim.SetSetup(Setup);
    Sim.SetChannelCount(2);

    auto D = Make();
    W.OnNewSetup = [&] {
        W.DevSetupFlags = TDevSetupFlags::FromByte(W.DevSetup.Flags);
        D->UpdateFromSetups();
        return true;
    };
    W.OnRun = [&] {
        D->OnRunEvent();
        return true;
    };
    D->UpdateFromSetups(); // the first paint, before anything was read
    D->ShowDialog();
    // The later checks run only once the worker has reached steady polling.
    ASSERT_TRUE(TickToPolling(5));
    EXPECT_TRUE(Sent(kWriteSetup).empty());
    EXPECT_EQ(D->udVol->value(), 20);
    EXPECT_TRUE(D->rbSndAlarm->isChecked());

    // One arrow press lowers the volume from 20 to 19, the only byte expected to differ in the
    // detector afterwards.
    QTest::keyClick(D->udVol, Qt::Key_Down);
    // Several timer ticks give the worker its poll, which runs OnRunEvent through W.OnRun and
    // sends the write.
    Timer->Tick();
    Timer->Tick();
    Timer->Tick();
    ASSERT_EQ(Sent(kWriteSetup).size(), 1u);
    SimDetector::Setup Expected = Setup;
    Expected[16] = 19;
    EXPECT_EQ(Sim.GetSetup(), Expected);
}

// Values above the spinners' usual maximums (31 for volume, 60 for the first delay) must be
// displayed as they are and must never be clamped on the way back.
TEST_F(SetupDialogTest, DetectorValuesBeyondTheSpinnersAreShownAndWrittenBackUnchanged) {
    TDevSetup Wide = BusySetup(0);
    Wide.Vol = 40;
    Wide.TDelay1 = 90;
    Wide.TDelay2 = 255;
    auto D = Make();
    ShowWith(*D, Wide);
    EXPECT_EQ(D->udVol->text(), "40");
    EXPECT_EQ(D->udDelay1->text(), "90");
    D->OnRunEvent();
    // Displaying out-of-range values is not a change, so the poll writes nothing.
    EXPECT_TRUE(Sent(kWriteSetup).empty());

    // A radio change forces a write, which must carry 40, 90 and 255 unchanged.
    D->rbSndAlarm->setChecked(true);
    D->OnRunEvent();
    ASSERT_EQ(Sent(kWriteSetup).size(), 1u);
    EXPECT_EQ(W.DevSetup.Vol, 40);
    EXPECT_EQ(W.DevSetup.TDelay1, 90);
    EXPECT_EQ(W.DevSetup.TDelay2, 255);

    // A detector back in range brings the usual ranges back.
    ShowWith(*D, BusySetup(0));
    EXPECT_EQ(D->udVol->maximum(), 31);
    EXPECT_EQ(D->udDelay1->maximum(), 60);
}

// The spinner text is read-only: a typed "7" leaves 10 in place, while the up arrow still steps to
// 11 and updates the text.
TEST_F(SetupDialogTest, SpinnerTextCannotBeTypedButItsArrowsWork) {
    auto D = Make();
    ShowWith(*D, BusySetup(0));
    D->udVol->setFocus();
    QTest::keyClicks(D->udVol, "7");
    EXPECT_EQ(D->udVol->value(), 10);
    QTest::keyClick(D->udVol, Qt::Key_Up);
    EXPECT_EQ(D->udVol->value(), 11);
    EXPECT_EQ(D->udVol->text(), "11");
}

// The dialog's boxes reflect TSetups from construction, before UpdateFromSetups is ever called.
TEST_F(SetupDialogTest, OptionsAreShownAsStoredFromCreation) {
    S.StartWin = true;
    S.PowerApp = true;
    S.LogFileName.Assign(QStringLiteral("a.log"));
    S.GraphInRow = 4;
    auto D = Make();
    // The autostart option names what it does on this system; the stored option is the same.
    EXPECT_EQ(D->cbStartWin->text(), QStringLiteral("Запускать при входе в систему"));
    EXPECT_TRUE(D->cbStartWin->isChecked());
    // A click before the first paint's fill copies the boxes as stored, not blank ones.
    D->cbStartHide->setChecked(true);
    EXPECT_TRUE(S.StartWin);
    EXPECT_TRUE(S.PowerApp);
    EXPECT_TRUE(S.StartHide);
    EXPECT_EQ(S.LogFileName.Text(), "a.log");
    EXPECT_EQ(S.GraphInRow, 4);
    // Filling the graphs-per-row spinner at construction must not rebuild the graphs.
    EXPECT_EQ(Rebuilds, 0);
}

// While FUpdateFromSetup is true, box changes come from code and must not be copied back into
// TSetups.
TEST_F(SetupDialogTest, OptionBoxesCopyIntoTheRecordUnlessCodeFillsThem) {
    auto D = Make();
    D->cbPowerApp->setChecked(true);
    D->cbNewLog->setChecked(true);
    EXPECT_TRUE(S.PowerApp);
    EXPECT_TRUE(S.NewLogFile);

    S.PowerApp = false;
    D->UpdateFromSetups();
    EXPECT_FALSE(D->cbPowerApp->isChecked());
    S.StartWin = true; // stored elsewhere meanwhile; a fill must not overwrite it
    // Simulates a fill in progress, during which a box toggle is ignored and StartWin keeps the
    // value stored meanwhile.
    D->FUpdateFromSetup = true;
    D->cbStartHide->setChecked(true);
    D->FUpdateFromSetup = false;
    EXPECT_FALSE(S.StartHide);
    EXPECT_TRUE(S.StartWin);
}

TEST_F(SetupDialogTest, GraphsPerRowTakesEffectAtOnceAndOnlyFromTheUser) {
    S.GraphInRow = 5;
    auto D = Make();
    EXPECT_EQ(S.GraphInRow, 5);
    // The spinner allows at most 11 graphs per row.
    EXPECT_EQ(D->udGraphInRow->maximum(), 11);
    D->ShowDialog();
    EXPECT_EQ(Rebuilds, 0);
    // Only a user step stores the new count and rebuilds at once, here 5 to 6 with one rebuild.
    QTest::keyClick(D->udGraphInRow, Qt::Key_Up);
    EXPECT_EQ(S.GraphInRow, 6);
    EXPECT_EQ(Rebuilds, 1);
    S.GraphInRow = 3;
    // A fill from code updates the spinner to 3 without another rebuild.
    D->UpdateFromSetups();
    EXPECT_EQ(D->udGraphInRow->value(), 3);
    EXPECT_EQ(Rebuilds, 1);
}

TEST_F(SetupDialogTest, LogSwitchFillsNameAndFolderAndWritesItsLines) {
    auto D = Make();
    D->ShowDialog();
    D->cbLog->setChecked(true);
    EXPECT_TRUE(S.LogEnabled);
    // With no stored name, switching the log on names the file after the fixed clock and uses the
    // log's default folder.
    EXPECT_EQ(S.LogFileName.Text(), "06052024_070809.log");
    EXPECT_EQ(S.LogFileDir.Text(), Log.DefaultFolder());
    EXPECT_EQ(D->edLogFileName->text(), S.LogFileName.Text());
    EXPECT_EQ(D->edLogFileDir->text(), S.LogFileDir.Text());
    // While the log is on, the new-log box and the folder button are disabled so the file in use
    // cannot change under it.
    EXPECT_FALSE(D->cbNewLog->isEnabled());
    EXPECT_FALSE(D->btnChoiseDir->isEnabled());
    LastLog = Log.FileInUse();
    EXPECT_TRUE(LogText().endsWith("Активация журнала.\r\n"));

    // Switching off writes a closing line, closes the log and enables the new-log box again.
    D->cbLog->setChecked(false);
    EXPECT_FALSE(S.LogEnabled);
    EXPECT_EQ(Log.State(), LogState::Off);
    EXPECT_TRUE(LogText().endsWith("Деактивация журнала.\r\n"));
    EXPECT_TRUE(D->cbNewLog->isEnabled());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SetupDialogTest, LogLineThatFailsIsShown) {
    // A nested folder that does not exist makes the activation line fail to write. The failure
    // surfaces as one error naming the path.
    S.LogFileDir.Assign(Dir.path() + QStringLiteral("/missing/deeper"));
    auto D = Make();
    D->cbLog->setChecked(true);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].first, "Ошибка");
    EXPECT_TRUE(Errors[0].second.contains("missing")) << Errors[0].second.toStdString();
}

// The standard-settings button clears every option and the log name and folder, and stops the log.
// It keeps GraphInRow and leaves the detector write to the next poll.
TEST_F(SetupDialogTest, StandardSettings) {
    S.GraphInRow = 4;
    S.StartWin = S.StartHide = S.PowerApp = S.NewLogFile = true;
    S.LogFileDir.Assign(Dir.path());
    S.LogFileName.Assign(QStringLiteral("x.log"));
    auto D = Make();
    TDevSetup Setup = BusySetup(7);
    Setup.Vol = 30;
    ShowWith(*D, Setup);
    D->cbLog->setChecked(true);
    LastLog = Log.FileInUse();

    QTest::mouseClick(D->btnResetSetup, Qt::LeftButton);
    EXPECT_FALSE(S.StartWin || S.StartHide || S.PowerApp || S.NewLogFile || S.LogEnabled);
    EXPECT_EQ(S.LogFileName.Len, 0);
    EXPECT_EQ(S.LogFileDir.Len, 0);
    EXPECT_EQ(S.GraphInRow, 4);
    EXPECT_TRUE(LogText().endsWith("Деактивация журнала.\r\n"));
    EXPECT_TRUE(Sent(kWriteSetup).empty()) << "written by the next poll";

    D->OnRunEvent();
    ASSERT_EQ(Sent(kWriteSetup).size(), 1u);
    // Standard detector values are volume 15, both delays 3 and low flag bits 0. Thresholds and
    // flag bits 3..7 stay as the detector had them.
    TDevSetup Expected = BusySetup(0);
    Expected.Vol = 15;
    Expected.TDelay1 = 3;
    Expected.TDelay2 = 3;
    EXPECT_EQ(W.DevSetup, Expected);
}

// Each choice starts from a stored "/old/old.log", which must be offered as the dialog's start. A
// rejected choice must leave both stored and shown values alone.
TEST_F(SetupDialogTest, LogFileChoice) {
    struct Case {
        const char* Name;
        QString Chosen;
        bool Stored;
    };
    const QString Base = Dir.path();
    // Rejections cover text outside the settings code page, a name over 128 characters, a name
    // over 255 UTF-8 bytes, and a folder over 255 characters.
    const Case Cases[] = {
        {"plain", Base + QStringLiteral("/logs/журнал.log"), true},
        {"cancelled", QString(), false},
        {"folder the code page lacks", QStringLiteral("/home/josé/a.log"), false},
        {"name the code page lacks", Base + QStringLiteral("/a✓.log"), false},
        {"name too long", Base + QLatin1Char('/') + QString(129, u'n'), false},
        {"name too long for the file system", Base + QLatin1Char('/') + QString(128, u'ж'), false},
        {"folder too long", QLatin1Char('/') + QString(255, u'd') + QStringLiteral("/a.log"),
         false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        S.LogFileName.Assign(QStringLiteral("old.log"));
        S.LogFileDir.Assign(QStringLiteral("/old"));
        Errors.clear();
        Asked.clear();
        auto D = Make();
        Chosen = C.Chosen;
        QTest::mouseClick(D->btnChoiseDir, Qt::LeftButton);
        ASSERT_EQ(Asked.size(), 1u);
        EXPECT_EQ(Asked[0].Title, "Задать каталог и имя файла...");
        EXPECT_EQ(Asked[0].Folder, "/old");
        EXPECT_EQ(Asked[0].Name, "old.log");
        if (C.Stored) {
            EXPECT_EQ(S.LogFileDir.Text(), Base + QStringLiteral("/logs"));
            EXPECT_EQ(S.LogFileName.Text(), QStringLiteral("журнал.log"));
            EXPECT_EQ(D->edLogFileDir->text(), S.LogFileDir.Text());
            EXPECT_EQ(D->edLogFileName->text(), S.LogFileName.Text());
            EXPECT_TRUE(Errors.empty());
        } else {
            EXPECT_EQ(S.LogFileDir.Text(), "/old");
            EXPECT_EQ(S.LogFileName.Text(), "old.log");
            EXPECT_EQ(D->edLogFileDir->text(), "/old");
            // A cancel (empty choice) is silent. Every refused choice reports exactly one error.
            EXPECT_EQ(Errors.size(), C.Chosen.isEmpty() ? 0u : 1u);
        }
    }
}

// With nothing stored, the dialog proposes the default folder and a clock-based name. A cancel
// still stores the folder but leaves the name empty.
TEST_F(SetupDialogTest, LogFileChoiceWithNothingStoredProposesWithoutStoringAName) {
    auto D = Make();
    Chosen.clear();
    QTest::mouseClick(D->btnChoiseDir, Qt::LeftButton);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Folder, Log.DefaultFolder());
    EXPECT_EQ(Asked[0].Name, "06052024_070809.log");
    EXPECT_EQ(S.LogFileName.Len, 0);
    EXPECT_EQ(S.LogFileDir.Text(), Log.DefaultFolder());
}

TEST_F(SetupDialogTest, EscHidesAndEnterPressesNoButton) {
    S.StartWin = true;
    auto D = Make();
    ShowWith(*D, BusySetup(0));
    // Return and Enter on a focused button must not trigger it, so no file dialog, band dialog or
    // reset happens.
    for (QPushButton* B : {D->btnChoiseDir, D->btnSetBands, D->btnResetSetup}) {
        B->setFocus();
        QTest::keyClick(B, Qt::Key_Return);
        QTest::keyClick(B, Qt::Key_Enter);
    }
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(BandShows, 0);
    EXPECT_TRUE(S.StartWin) << "standard settings were not pressed";
    EXPECT_TRUE(D->isVisible());

    D->udVol->setFocus();
    // Escape hides the dialog but keeps the spinner value; nothing is reverted.
    QTest::keyClick(D->udVol, Qt::Key_Escape);
    EXPECT_FALSE(D->isVisible());
    EXPECT_EQ(D->udVol->value(), 10);
}

// Clicking the band button stops the polling timer while the band dialog is open and restarts it
// afterwards.
TEST_F(SetupDialogTest, BandButtonStopsTheWorkerAroundTheBandDialog) {
    auto D = Make();
    W.Start();
    QTest::mouseClick(D->btnSetBands, Qt::LeftButton);
    EXPECT_EQ(BandShows, 1);
    // The timer was off while the band dialog showed and is on again once it closed.
    EXPECT_FALSE(BandTimerOn);
    EXPECT_TRUE(Timer->Enabled());

    // The program closes while the band dialog is open: the worker stays stopped.
    DuringBand = [&] {
        W.Stop();
        D->Shutdown();
    };
    QTest::mouseClick(D->btnSetBands, Qt::LeftButton);
    // A stop and shutdown from inside the band dialog wins over the restart that would otherwise
    // follow.
    EXPECT_FALSE(Timer->Enabled());
}

} // namespace
