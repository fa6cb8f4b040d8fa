// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTestSupport.h"
#include "dialogs/frmSetBands_.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace band_rules;

// The command code the tests count as a configuration write: Sent(kWriteInfo) picks those requests
// out of everything the fake link received.
constexpr int kWriteInfo = 5;

// Puts the band dialog over the fixture's own worker W, scripted Link and hand-ticked Timer from
// DialogWorker, so each test decides what the link answers and when the worker polls; error boxes
// land in Errors through Record.
class BandDialogTest : public ::testing::Test, public DialogWorker {
public:
    // Each row's name comes from S.BandNames, so the band table's captions are copied there first;
    // a name typed in a row is later written back into the same array.
    BandDialogTest() {
        for (int i = 0; i < kBandCount; ++i)
            S.BandNames[i].Assign(W.BandInfo[i].Caption);
        W.DevInfoRead = true; // a configuration has been read
        // ConfigurationWritten is counted in Rebuilds, so a test can tell an accepted write from a
        // refused one; the dialog is built last because it takes W, S and these hooks.
        BandDialogHooks H;
        H.ConfigurationWritten = [this] { ++Rebuilds; };
        H.ShowError = [this](const QString& C, const QString& T) { Record(C, T); };
        D = std::make_unique<TfrmSetBands>(W, S, H);
    }

    /// The configuration of bands 4 and 7 with every calibration byte set.
    TDevInfo Configured() {
        // Bands 4 and 7 are checked with LED numbers 1 and 3, which differ from the band table's
        // own, so a row that shows the table's number instead of the channel's would fail.
        BandSelection Sel;
        Sel.Checked[4] = Sel.Checked[7] = true;
        Sel.Leds[4] = 1;
        Sel.Leds[7] = 3;
        TDevInfo Base;
        Base.BatInfo.Mode = 0xF0; // bits the dialog has no box for
        // TBatInfo goes in record order: empty 150, recharge 170, warning 160, full 200, pulse and
        // average corrections 12 and 34, frequency corrector -10; its mode byte 0 does not win
        // over Base's 0xF0, whose bits 3..7 the builder keeps.
        return BuildDevInfo(Base, W.BandInfo, Sel, {false, true, false},
                            TBatInfo{150, 170, 160, 200, 12, 34, -10, 0});
    }

    // Every showing refills the controls from W's configuration, so a test changes W before
    // calling this, not after.
    void Open() {
        D->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(D.get()));
    }

    // Column 0 holds the band's name and its check box; column 1 holds its LED number as text.
    QTableWidgetItem* Name(int Row) const { return D->lvBands->item(Row, 0); }
    QString Led(int Row) const { return D->lvBands->item(Row, 1)->text(); }

    // The hidden sequence is read from keys sent to the OK button; toLatin1 means only Latin
    // letters reach it from here.
    void TypeOnOk(const QString& Text) {
        for (const QChar C : Text)
            QTest::keyClick(D->btnOK, C.toLatin1());
    }

    // Holds the band names the dialog stores; Rebuilds stays 0 until a write succeeds.
    TSetups S{};
    int Rebuilds = 0;
    std::unique_ptr<TfrmSetBands> D;
};

// The first showing has no channels, so no row is checked and each LED comes from the band table;
// the second showing proves the dialog refills rather than keeping what it showed before.
TEST_F(BandDialogTest, FillsFromTheConfigurationAtEveryShowing) {
    Open();
    for (int i = 0; i < kBandCount; ++i) {
        EXPECT_EQ(Name(i)->checkState(), Qt::Unchecked) << i;
        EXPECT_EQ(Led(i), QString::number(W.BandInfo[i].nLed)) << i;
    }
    EXPECT_EQ(D->edVEmpty->text(), "0");
    D->hide();

    W.DevInfo = Configured();
    W.ModeFlags = {false, true, false};
    Open();
    // Until the hidden sequence is typed the advanced group stays disabled and the dialog keeps
    // its narrow width.
    EXPECT_EQ(D->width(), TfrmSetBands::kNarrowWidth);
    EXPECT_FALSE(D->gbExtra->isEnabled());
    EXPECT_EQ(Name(4)->text(), "DCS1800");
    for (int i = 0; i < kBandCount; ++i)
        EXPECT_EQ(Name(i)->checkState(), (i == 4 || i == 7) ? Qt::Checked : Qt::Unchecked) << i;
    EXPECT_EQ(Led(4), "1");
    EXPECT_EQ(Led(7), "3");
    EXPECT_FALSE(D->cbSkatMode->isChecked());
    EXPECT_TRUE(D->cbSkatSoundFirst->isChecked());
    EXPECT_EQ(D->edVEmpty->text(), "150");
    EXPECT_EQ(D->edVWarning->text(), "160");
    EXPECT_EQ(D->edVRecharge->text(), "170");
    EXPECT_EQ(D->edVFull->text(), "200");
    EXPECT_EQ(D->edVCorPulse->text(), "12");
    EXPECT_EQ(D->edVCorAvg->text(), "34");
    EXPECT_EQ(D->edVFrqCor->text(), "-10");
}

// W.ModeFlags must match the flags Configured() was built with; otherwise the mode bits the dialog
// writes would differ and the byte comparison would fail on the mode byte alone.
TEST_F(BandDialogTest, OkWritesTheConfigurationAsShownByteForByte) {
    W.DevInfo = Configured();
    W.ModeFlags = {false, true, false};
    Open();
    QTest::mouseClick(D->btnOK, Qt::LeftButton);
    const auto Writes = Sent(kWriteInfo);
    ASSERT_EQ(Writes.size(), 1u);
    const auto Wire = Configured().Encode();
    // Reading the shown values back and building from them must reproduce every byte, including
    // the 0xF0 mode bits that have no box.
    EXPECT_EQ(Payload(Writes[0]), std::vector<std::uint8_t>(Wire.begin(), Wire.end()));
    EXPECT_EQ(D->result(), QDialog::Accepted);
    EXPECT_FALSE(D->isVisible());
    EXPECT_EQ(Rebuilds, 1);
    EXPECT_TRUE(Errors.empty());
}

// Checking row 2 gives three channels (bands 2, 4, 7). The flags {true, false, true} set bits 0
// and 2 over Base's kept 0xF0, giving 0xF5, and casket mode forces every channel's LED number to
// 4.
TEST_F(BandDialogTest, AWrittenConfigurationBringsItsModesAlong) {
    W.DevInfo = Configured();
    Open();
    TypeOnOk(QString(28, u'q'));
    D->cbSkatMode->setChecked(true);
    D->cbSuperMode->setChecked(true);
    D->lvBands->item(2, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(D->btnOK, Qt::LeftButton);
    ASSERT_EQ(Sent(kWriteInfo).size(), 1u);
    EXPECT_EQ(W.ModeFlags, (TModeFlags{true, false, true}));
    EXPECT_EQ(W.DevInfo.BatInfo.Mode, 0xF5);
    ASSERT_EQ(W.DevInfo.Chanels.Size, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(W.DevInfo.Chanels.Ch[i].nLed, 4) << "casket mode";
    EXPECT_EQ(Rebuilds, 1);
}

// Each case gives exactly one error box captioned "Ошибка" naming its cause. The dialog stays
// open, W's configuration is untouched and nothing is rebuilt. "write failed" still sends its one
// request, which gets no answer; every other case is refused before anything is sent.
TEST_F(BandDialogTest, OkRefusalsAndFailures) {
    struct Case {
        const char* Name;
        std::function<void(BandDialogTest&)> Arrange;
        QString Message;
        std::size_t Writes;
    };
    const Case Cases[] = {
        {"no band checked",
         [](BandDialogTest& T) {
             for (int i = 0; i < kBandCount; ++i)
                 T.Name(i)->setCheckState(Qt::Unchecked);
         },
         QStringLiteral("Включите хотя-бы один диапазон"), 0},
        {"write failed",
         [](BandDialogTest& T) {
             T.Link.Responder = [](const TIOCmd&) { return FakeDevLink::Silence(); };
         },
         QStringLiteral("Не удалось записать конфигурацию устройства"), 1},
        {"nothing read yet", [](BandDialogTest& T) { T.W.DevInfoRead = false; },
         QStringLiteral("Не удалось записать конфигурацию устройства"), 0},
        {"frequency corrector out of range",
         [](BandDialogTest& T) { T.D->edVFrqCor->setText(QStringLiteral("128")); },
         QStringLiteral("vFRQ_CORR"), 0},
        {"calibration byte out of range",
         [](BandDialogTest& T) { T.D->edVFull->setText(QStringLiteral("256")); },
         QStringLiteral("vFULL"), 0},
        {"calibration not a number",
         [](BandDialogTest& T) { T.D->edVCorAvg->setText(QStringLiteral("1e2")); },
         QStringLiteral("vCorAvg"), 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Link.Sent.clear();
        // A previous case may have left Silence in place, and the rejected cases expect a link
        // that would answer.
        Link.Responder = [](const TIOCmd&) { return FakeDevLink::Answer({}); };
        Errors.clear();
        // The "nothing read yet" case clears DevInfoRead, so it is set again for every case.
        W.DevInfoRead = true;
        W.DevInfo = Configured();
        const TDevInfo Before = W.DevInfo;
        Open();
        // The 80-character name ("Новое имя " plus 70 x) is stored cut to 64 characters even when
        // OK is refused.
        Name(3)->setText(QStringLiteral("Новое имя ") + QString(70, u'x'));
        C.Arrange(*this);
        QTest::mouseClick(D->btnOK, Qt::LeftButton);
        EXPECT_EQ(Sent(kWriteInfo).size(), C.Writes);
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0].first, "Ошибка");
        EXPECT_TRUE(Errors[0].second.contains(C.Message)) << Errors[0].second.toStdString();
        EXPECT_TRUE(D->isVisible()) << "the dialog stays open";
        EXPECT_EQ(W.DevInfo, Before);
        EXPECT_EQ(S.BandNames[3].Text(),
                  (QStringLiteral("Новое имя ") + QString(70, u'x')).left(64))
            << "names are stored whatever follows";
        EXPECT_EQ(Rebuilds, 0);
        // Hiding makes the next Open a new showing that refills every control.
        D->hide();
    }
}

// The second click starts no second write, but the names typed since the first one are kept.
TEST_F(BandDialogTest, ASecondOkDuringTheWriteStartsNoSecondWriteAndKeepsTheNewNames) {
    // The scripted answer to the first write runs its callback while that write is still under
    // way, renaming row 3 and clicking OK a second time from inside it.
    W.DevInfo = Configured();
    Open();
    Name(3)->setText(QStringLiteral("первое"));
    Link.Script.push_back(FakeDevLink::Answer({}, [this] {
        Name(3)->setText(QStringLiteral("второе"));
        QTest::mouseClick(D->btnOK, Qt::LeftButton);
    }));
    QTest::mouseClick(D->btnOK, Qt::LeftButton);
    EXPECT_EQ(Sent(kWriteInfo).size(), 1u);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(D->result(), QDialog::Accepted);
    EXPECT_EQ(S.BandNames[3].Text(), QStringLiteral("второе"));
}

// Once a configuration was read, a poll that failed since (the link lost, the worker stopped
// while the dialog is open) does not refuse OK: the write goes out and keeps the calibration read.
TEST_F(BandDialogTest, OkWritesAfterAFailedPollOnceAConfigurationWasRead) {
    // Here the configuration comes from the simulated detector: three channels and a vFULL byte of
    // 0xC0. kVFull skips the frequency and channel records and then three calibration bytes, the
    // order being empty, recharge, warning, full.
    W.DevInfoRead = false;
    Sim.SetChannelCount(3);
    SimDetector::Config Config = Sim.GetConfig();
    constexpr std::size_t kVFull = TFrqs::kWireSize + TChanelsInfo::kWireSize + 3;
    Config[kVFull] = 0xC0;
    Sim.SetConfig(Config);
    AnswerFromSim();
    ASSERT_TRUE(TickToPolling(1));
    EXPECT_TRUE(W.DevInfoRead);

    // With the link silent the next tick fails its poll, which counts one failure and leaves the
    // polling state.
    Link.Responder = [](const TIOCmd&) { return FakeDevLink::Silence(); };
    Timer->Tick();
    ASSERT_NE(W.ioState, iosRun);
    ASSERT_EQ(Failures, 1);
    W.Stop();
    // Every row then shows unchecked, so checking row 7 gives a write of one channel, for band 7.
    W.DevInfo.Chanels.Size = 0; // the failure's view reset
    // The write has to reach the simulated detector so that its stored configuration can be
    // decoded afterwards.
    AnswerFromSim();

    Open();
    Name(7)->setCheckState(Qt::Checked);
    QTest::mouseClick(D->btnOK, Qt::LeftButton);
    EXPECT_TRUE(Errors.empty()) << Errors.front().second.toStdString();
    ASSERT_EQ(Sent(kWriteInfo).size(), 1u);
    EXPECT_EQ(D->result(), QDialog::Accepted);
    const TDevInfo Written = TDevInfo::Decode(Sim.GetConfig());
    ASSERT_EQ(Written.Chanels.Size, 1);
    EXPECT_EQ(Written.Chanels.Ch[0].BandId, 7);
    // The calibration read before the failure is still in the dialog and is written back
    // unchanged.
    EXPECT_EQ(Written.BatInfo.vFULL, 0xC0);
}

TEST_F(BandDialogTest, PlusStepsTheSelectedBandsNumberInTheBandTable) {
    // Row 7 shows the channel's 3 while W.BandInfo[7].nLed is set to 1; '+' must step the table's
    // 1.
    W.DevInfo = Configured(); // row 7 shows the channel's 3, the band table holds its own
    W.BandInfo[7].nLed = 1;
    W.BandInfo[2].nLed = 3;
    Open();
    D->lvBands->setFocus();
    // With no row selected the key is not consumed and the band table is left alone.
    QTest::keyClick(D->lvBands, '+');
    EXPECT_EQ(W.BandInfo[2].nLed, 3) << "no row selected";

    D->lvBands->selectRow(2);
    // The number runs 0 to 4 and wraps: 3 becomes 4, then 0, then 1.
    for (const char* Expected : {"4", "0", "1"}) {
        QTest::keyClick(D->lvBands, '+');
        EXPECT_EQ(Led(2), Expected);
    }
    D->lvBands->selectRow(7);
    QTest::keyClick(D->lvBands, '+');
    EXPECT_EQ(Led(7), "2");
    QTest::mouseClick(D->btnCancel, Qt::LeftButton);
    EXPECT_EQ(D->result(), QDialog::Rejected);
    // Cancel does not undo '+', because each press already changed W.BandInfo itself.
    EXPECT_EQ(W.BandInfo[2].nLed, 1) << "Cancel keeps the band table's numbers";
    EXPECT_EQ(W.BandInfo[7].nLed, 2);

    W.ModeFlags.F_SKAT_MODE = true;
    Open();
    D->lvBands->selectRow(2);
    QTest::keyClick(D->lvBands, '+');
    // In casket mode every LED number is fixed at 4, so the key is refused.
    EXPECT_EQ(W.BandInfo[2].nLed, 1) << "casket mode";
}

// The count of typed letters survives a reject and a new showing: 10 before the reject plus 17 and
// 1 after make the 28 that open the group; 27 do not.
TEST_F(BandDialogTest, TypedSequenceOpensTheAdvancedGroupForGood) {
    Open();
    D->btnOK->setFocus();
    TypeOnOk(QString(10, u'q'));
    EXPECT_FALSE(D->gbExtra->isEnabled());
    D->reject();
    Open();
    TypeOnOk(QString(17, u'Q'));
    EXPECT_FALSE(D->gbExtra->isEnabled());
    TypeOnOk(QStringLiteral("q"));
    EXPECT_TRUE(D->gbExtra->isEnabled());
    EXPECT_EQ(D->width(), TfrmSetBands::kWideWidth);
    // Typing on the focused OK button never presses it.
    EXPECT_TRUE(Sent(kWriteInfo).empty());
    D->reject();
    Open();
    EXPECT_TRUE(D->gbExtra->isEnabled());
    EXPECT_EQ(D->width(), TfrmSetBands::kWideWidth);
}

// Return and Enter press nothing whichever of OK, Cancel or the table has focus; only Escape ends
// the dialog, as a reject.
TEST_F(BandDialogTest, EnterPressesNothingAndEscCancels) {
    W.DevInfo = Configured();
    Open();
    for (QWidget* Focus : std::initializer_list<QWidget*>{D->btnOK, D->btnCancel, D->lvBands}) {
        Focus->setFocus();
        QTest::keyClick(Focus, Qt::Key_Return);
        QTest::keyClick(Focus, Qt::Key_Enter);
    }
    EXPECT_TRUE(Sent(kWriteInfo).empty());
    EXPECT_TRUE(D->isVisible());
    QTest::keyClick(D->btnOK, Qt::Key_Escape);
    EXPECT_FALSE(D->isVisible());
    EXPECT_EQ(D->result(), QDialog::Rejected);
}

// OnRunEvent copies the worker's battery reading only while auto-update is on; the checkbox also
// starts and stops the worker's timer.
TEST_F(BandDialogTest, AutoUpdateRunsTheWorkerAndShowsTheReading) {
    Open();
    W.DevState.VBat = 187;
    D->OnRunEvent();
    EXPECT_EQ(D->edVBat->text(), "0");
    D->cbAvto->setChecked(true);
    EXPECT_TRUE(Timer->Enabled());
    D->OnRunEvent();
    EXPECT_EQ(D->edVBat->text(), "187");
    D->cbAvto->setChecked(false);
    EXPECT_FALSE(Timer->Enabled());

    // After Shutdown the checkbox no longer starts the worker's timer.
    D->Shutdown();
    EXPECT_FALSE(D->isVisible());
    D->cbAvto->setChecked(true);
    EXPECT_FALSE(Timer->Enabled()) << "no worker after the program closed";
}

// The 28 letters open the advanced group first. VBat 200 and U "4,2" (comma as decimal sign) give
// thresholds 157, 167, 190 and 200.
TEST_F(BandDialogTest, CalculationFillsTheFourThresholdsOrShowsWhyNot) {
    Open();
    TypeOnOk(QString(28, u'q'));
    D->edVBat->setText(QStringLiteral("200"));
    D->edU->setText(QStringLiteral("4,2"));
    QTest::mouseClick(D->btnCalcBat, Qt::LeftButton);
    EXPECT_EQ(D->edVEmpty->text(), "157");
    EXPECT_EQ(D->edVWarning->text(), "167");
    EXPECT_EQ(D->edVRecharge->text(), "190");
    EXPECT_EQ(D->edVFull->text(), "200");
    EXPECT_TRUE(Errors.empty());

    // A zero U is refused with one error box, and the four fields keep their last values.
    D->edU->setText(QStringLiteral("0"));
    D->edVBat->setText(QStringLiteral("105"));
    QTest::mouseClick(D->btnCalcBat, Qt::LeftButton);
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(D->edVEmpty->text(), "157");
    EXPECT_TRUE(Sent(kWriteInfo).empty());
}

} // namespace
