// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange window over the engine with a fake transport, on a clock that moves only when told.
#include "exchange/ExchangeWindow.h"
#include "EngineFakes.h"
#include "ManualClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

// Each test gets its own clock, starting at tick 5000, shared by the fake engine and the window.
// Members are built in declaration order, so the clock must stay above the two members that take
// it.
class ExchangeWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(5000);
    FakeLinkEngine io{clock};
    ExchangeWindow w{io, clock};

    ~ExchangeWindowTest() override { w.hide(); }

    // Splitting an empty QString gives one empty string, so an empty log is mapped to an empty
    // list here and the tests can check isEmpty.
    QStringList Lines() const {
        const QString text = w.reLog->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    /// The colour of line N of the log as 0xRRGGBB.
    QRgb ColourOf(int N) const {
        // Only the first fragment of block N is read, so one line is taken to carry one colour.
        // The alpha byte is masked off to compare with plain 0xRRGGBB constants.
        const QTextBlock block = w.reLog->document()->findBlockByNumber(N);
        return block.begin().fragment().charFormat().foreground().color().rgb() & 0xFFFFFF;
    }
    // One sent command, then 31 ticks later its answer with two payload bytes. Shown with the
    // command boxes on, this gives two lines and a byte count of 9.
    void Poll() {
        io.SendFrame(MakeCmd(1, 2));
        clock->Advance(31);
        io.Feed(RxFrame(1, 2, {0x05, 0xA0}));
    }
};

// ShowWindow sets the sent base at tick 5000, so the send at 5200 reads 00200. The answer reads
// 00031, measured from that sent line.
TEST_F(ExchangeWindowTest, DefaultBoxesShowOnePollAsARedAndAGreenLine) {
    w.ShowWindow();
    clock->Advance(200);
    Poll();
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("00200: NDev:01 Cmd:02  []"),
                                    QStringLiteral("00031: NDev:01 Cmd:02  [05 A0]")}));
    EXPECT_EQ(ColourOf(0), 0xFF0000u);
    EXPECT_EQ(ColourOf(1), 0x008000u);
    // The sent frame is 7 bytes and the received one 9, and the count is 9, so only received bytes
    // are counted.
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("9"));
}

// With only the data boxes on, raw frames are logged byte by byte, and no decoded command lines
// appear.
TEST_F(ExchangeWindowTest, ByteLinesInTheirColoursAndNeverAsMarkup) {
    w.cbOutData->setChecked(true);
    w.cbInData->setChecked(true);
    w.cbOutCmd->setChecked(false);
    w.cbInCmd->setChecked(false);
    w.ShowWindow();
    io.SendFrame(MakeCmd(1, 2));
    // These three bytes hold no frame, so they show up only as a received chunk line.
    io.Feed({0x3C, 0x62, 0x3E}); // no frame: a chunk line only
    io.Feed(RxFrame(1, 2));
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("-->:F0 0F 01 00 02 03 55 "),
                                    QStringLiteral("<--:3C 62 3E "),
                                    QStringLiteral("<--:C0 03 01 00 02 03 55 ")}));
    EXPECT_EQ(ColourOf(0), 0xFF00FFu);
    EXPECT_EQ(ColourOf(1), 0x008080u);
    // A line that looks like markup stays the text it is.
    w.LogRxData(QStringLiteral("<--:<b>x</b>"));
    EXPECT_EQ(Lines().last(), QStringLiteral("<--:<b>x</b>"));
}

// While the window is hidden, traffic is neither logged nor counted. Hiding also tells the engine,
// which io.Visible() reflects.
TEST_F(ExchangeWindowTest, AHiddenWindowMakesNoLinesAndCountsNoBytes) {
    Poll();
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("0"));

    w.ShowWindow();
    Poll();
    EXPECT_EQ(Lines().size(), 2);
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("9"));

    // Hidden by its cancel button, then shown again: an empty log and a count from zero.
    w.btnCancel->click();
    EXPECT_FALSE(io.Visible());
    Poll();
    // Showing the window again starts from an empty log and a zero count, although a poll happened
    // while it was hidden.
    w.ShowWindow();
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("0"));
    io.Feed({0x00});
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("1"));
}

// The window is shown at 5000 and sends at 5200. The paused poll sends at 5300, and the next send
// is at 5400. It reads 00200, so paused traffic neither logs lines nor moves the sent base.
TEST_F(ExchangeWindowTest, PauseDropsLinesAndKeepsTheTimeBases) {
    w.ShowWindow();
    clock->Advance(200);
    io.SendFrame(MakeCmd(1, 2));
    w.cbPause->setChecked(true);
    clock->Advance(100);
    Poll();
    w.cbPause->setChecked(false);
    EXPECT_EQ(Lines().size(), 1);
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("9")); // counted all the same
    clock->Advance(69);
    io.SendFrame(MakeCmd(1, 2));
    EXPECT_EQ(Lines().last(), QStringLiteral("00200: NDev:01 Cmd:02  []"));
}

// The double-click at 5250 resets only the sent base. The received line at 5280 still counts from
// the send at 5200 (80), and the next send counts from 5250 (30).
TEST_F(ExchangeWindowTest, DoubleClickClearsLogCountAndTheSentBaseOnly) {
    w.ShowWindow();
    clock->Advance(200);
    io.SendFrame(MakeCmd(1, 2));
    io.Feed(RxFrame(1, 2));
    clock->Advance(50);
    w.reLogDblClick();
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("0"));
    clock->Advance(30);
    io.Feed(RxFrame(1, 2));
    EXPECT_EQ(Lines().last().left(5), QStringLiteral("00080")); // from the sent line
    EXPECT_EQ(w.stBytes->text(), QStringLiteral("7"));
    io.SendFrame(MakeCmd(1, 2));
    EXPECT_EQ(Lines().last().left(5), QStringLiteral("00030")); // from the clearing
}

// Typed text is read as space-separated hex bytes, and runs of spaces are accepted. A single byte
// or empty text writes nothing.
TEST_F(ExchangeWindowTest, SendButtonSendsTheTypedCommandOrNothing) {
    w.ShowWindow();
    struct Case {
        const char* text;
        Bytes frame; // empty: nothing is written
    } cases[] = {
        {"00 00 00", {0xF0, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x55}},
        {"02  01", {0xF0, 0x0F, 0x00, 0x01, 0x02, 0x01, 0x02, 0x55}},
        {"01", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::size_t before = io.Writes().size();
        w.edOut->setText(QString::fromLatin1(c.text));
        w.btnOut->click();
        if (c.frame.empty()) {
            EXPECT_EQ(io.Writes().size(), before) << c.text;
        } else {
            ASSERT_EQ(io.Writes().size(), before + 1) << c.text;
            EXPECT_EQ(io.Writes().back().Frame, c.frame) << c.text;
        }
    }
    // More bytes than a command holds: refused, nothing written.
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("AA");
    w.edOut->setText(many.join(QLatin1Char(' ')));
    const std::size_t before = io.Writes().size();
    w.btnOut->click();
    EXPECT_EQ(io.Writes().size(), before);
    EXPECT_TRUE(io.TurnLog().empty());
}

TEST_F(ExchangeWindowTest, TheCloseBoxOnlyHidesIt) {
    int lastClosed = 0;
    // The connection goes with the test: a later test's last window must not count into this one.
    QObject context;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &context, [&] { ++lastClosed; });
    w.ShowWindow();
    EXPECT_TRUE(io.Visible());
    // The return value of close() is not relied on; only the resulting hidden state is.
    EXPECT_TRUE(w.close() || !w.isVisible());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(io.Visible());
    // A close that only hides never counts as the last window closing, so the program keeps
    // running.
    EXPECT_EQ(lastClosed, 0);
    // And it comes back as it was left, ready to log.
    w.ShowWindow();
    io.SendFrame(MakeCmd(1, 2));
    EXPECT_EQ(Lines().size(), 1);
}

// Sixty lines overflow the view, so the scroll bar has a range. A view at the bottom keeps
// following new lines, but one scrolled back keeps its place.
TEST_F(ExchangeWindowTest, ALogThatShowsItsEndFollowsItAndOneScrolledBackStays) {
    w.ShowWindow();
    QScrollBar* bar = w.reLog->verticalScrollBar();
    for (int i = 0; i < 60; ++i)
        io.SendFrame(MakeCmd(1, 2));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(3);
    io.SendFrame(MakeCmd(1, 2));
    EXPECT_EQ(bar->value(), 3);
}

TEST_F(ExchangeWindowTest, CountersAndDeviceName) {
    w.ShowWindow();
    w.ShowTurnCount(3);
    w.ShowNThread(1);
    w.ShowDevName(QStringLiteral("QUAN26"));
    w.ShowDevNameColor(kDevNameClosed);
    EXPECT_EQ(w.stTurn->text(), QStringLiteral("3"));
    EXPECT_EQ(w.stNThread->text(), QStringLiteral("1"));
    EXPECT_EQ(w.edDevName->text(), QStringLiteral("QUAN26"));
    // The device name colour is read from the Text role of the edit's palette, masked to 0xRRGGBB.
    EXPECT_EQ(w.edDevName->palette().color(QPalette::Text).rgb() & 0xFFFFFF, kDevNameClosed);
}

} // namespace
