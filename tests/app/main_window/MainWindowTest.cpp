// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppEventFilter.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "instance/SingleInstance.h"
#include "main_window/frmQuandrel_.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

/// A tray that remembers what it shows; Available says whether the desktop has one.
class FakeTray final : public ITrayIcon {
public:
    explicit FakeTray(bool HasTray) : hasTray(HasTray) {}
    bool Available() const override { return hasTray; }
    void SetVisible(bool V) override { visible = V; }
    void SetToolTip(const QString& T) override { tip = T; }
    // Caption and visibility are kept separately, so a test can check what ResetView sets for
    // each.
    void SetPowerItem(const QString& C, bool V) override {
        powerCaption = C;
        powerVisible = V;
    }
    QString PowerCaption() const override { return powerCaption; }
    bool PowerVisible() const override { return powerVisible; }
    void ShowBalloon(const QString& T) override { balloon = T; }

    bool hasTray;
    bool visible = false;
    QString tip, powerCaption, balloon;
    // Starts true, so a test can see ResetView hide it.
    bool powerVisible = true;
};

class MainWindow : public ::testing::Test {
protected:
    // The tray is moved into the window, and tray keeps a non-owning pointer to it. Each hook only
    // counts its calls, so quitting, the exchange window, the dialog fill and the settings write
    // are all observed without taking effect.
    explicit MainWindow(bool HasTray = true) {
        auto fake = std::make_unique<FakeTray>(HasTray);
        tray = fake.get();
        window = std::make_unique<TfrmQuandrel>(W, S, std::move(fake));
        window->Hooks.Quit = [this] { ++quits; };
        window->Hooks.ShowExchange = [this] { ++exchanges; };
        window->Hooks.UpdateSetupDialog = [this] { ++fills; };
        window->Hooks.WriteSetups = [this] { ++writes; };
        S.GraphInRow = 2;
        S.FormState = 0;
    }
    // The destructor body runs before members are destroyed, so the worker stops while the window
    // still exists.
    ~MainWindow() override { W.Stop(); }

    // TFormPlace and Place take Top before Left, while Qt's move takes x (left) first. So
    // move(200, 150) is stored as {150, 200, ...}.
    void Place(int Top, int Left, int Width, int Height, std::uint8_t State) {
        S.FormTop = Top;
        S.FormLeft = Left;
        S.FormWidth = Width;
        S.FormHeight = Height;
        S.FormState = State;
    }

    FakeDevLink link;
    TWorker W{link, std::make_unique<ManualPollTimer>()};
    TSetups S{};
    FakeTray* tray = nullptr;
    std::unique_ptr<TfrmQuandrel> window;
    int quits = 0, exchanges = 0, fills = 0, writes = 0;
};

TEST_F(MainWindow, ResetViewHidesThePowerControlsAndEmptiesTheGauge) {
    window->SetPBat(80);
    window->SetPowerControl(TfrmQuandrel::kPowerOff, true);
    EXPECT_EQ(tray->powerCaption, TfrmQuandrel::kPowerOff);
    window->setWindowTitle(QStringLiteral("x"));
    window->ResetView();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("\"КВАНДРЕЛ-58\""));
    EXPECT_EQ(window->lbBat->text(), QStringLiteral("0%"));
    EXPECT_EQ(window->lbPower->text(), QStringLiteral("Включить"));
    EXPECT_FALSE(window->lbPower->isVisibleTo(window.get()));
    EXPECT_EQ(tray->powerCaption, QStringLiteral("Включить"));
    EXPECT_FALSE(tray->powerVisible);
}

// The power control sits 103 pixels in from the bar's right edge, and the hide control 81 further
// left. At width 500 that puts the power control at x 397.
TEST_F(MainWindow, BarControlsFollowTheWidth) {
    Place(100, 100, 795, 581, 0);
    window->ShowFromSetups();
    const int bar = window->pnMain->width();
    EXPECT_EQ(bar, window->width());
    EXPECT_EQ(window->lbPower->x(), bar - 103);
    EXPECT_EQ(window->lbHide->x(), bar - 103 - 81);
    window->resize(500, 400);
    EXPECT_EQ(window->lbPower->x(), 500 - 103);
}

// The power label and the tray's power item share the handler.
TEST_F(MainWindow, PowerClickIsTakenOnlyWhilePolling) {
    // The same handler is reached from the label and from the tray's OnPower. The request flag is
    // reset before each state, so each state is checked on its own.
    const std::function<void()> clicks[] = {[&] { window->lbPowerClick(); }, tray->OnPower};
    for (const auto& click : clicks) {
        for (TIOState s :
             {iosUnconnect, iosGetVersion, iosGetSetup, iosRun, iosBadVersion, iosBadIO}) {
            window->F_REQ_POWER_ON_OFF = false;
            W.ioState = s;
            click();
            EXPECT_EQ(window->F_REQ_POWER_ON_OFF, s == iosRun) << int(s);
        }
    }
}

// Repaint and update after the start must not repeat the start steps. Pumping with a predicate
// that is never true simply runs the loop for 20 ms.
TEST_F(MainWindow, FirstPaintStartsPollingOnceFromTheEventLoop) {
    Place(50, 50, 600, 400, 0);
    window->ShowFromSetups();
    ASSERT_TRUE(PumpUntil([&] { return !window->Lifecycle().FStartProgram; }));
    EXPECT_TRUE(W.tmrIO->Enabled());
    window->repaint();
    window->update();
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(static_cast<ManualPollTimer*>(W.tmrIO.get())->Armed.size(), 1u);
}

// Hiding stores the place the window had at that moment, and showing from the tray puts it back
// there.
TEST_F(MainWindow, HideAndShowKeepThePlace) {
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{120, 80, 600, 400}));
    window->move(200, 150);
    window->lbHideClick();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(StoredPlace(S), (TFormPlace{150, 200, 600, 400}));
    EXPECT_EQ(S.FormState, 0);

    window->mnuTrayShowClick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{150, 200, 600, 400}));
}

// Zeroing the stored corner after the hide shows that OnExit writes back the place remembered at
// the hide, not what the settings hold.
TEST_F(MainWindow, ClosingFromTheTrayWhileHiddenStoresThePlaceOfTheHide) {
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    window->move(210, 160);
    window->lbHideClick();
    S.FormTop = S.FormLeft = 0;
    tray->OnExit();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{160, 210, 600, 400}));
    EXPECT_EQ(quits, 1);
}

TEST_F(MainWindow, HidingAMaximisedWindowStoresTheMaximisedPlaceAndState) {
    Place(120, 80, 600, 400, 2);
    window->ShowFromSetups();
    ASSERT_TRUE(window->isMaximized());
    const TFormPlace maximised = window->CurrentPlace();
    window->lbHideClick();
    EXPECT_EQ(S.FormState, 2);
    EXPECT_EQ(StoredPlace(S), maximised);
    window->mnuTrayShowClick();
    EXPECT_TRUE(window->isMaximized());
}

// Only states 0 to 2 are taken; 7 shows a normal window at the stored place.
TEST_F(MainWindow, AStoredStateAboveTwoShowsNormal) {
    Place(120, 80, 600, 400, 7);
    window->ShowFromSetups();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{120, 80, 600, 400}));
}

// Both sizes are raised to at least 360, at start and on a later resize.
TEST_F(MainWindow, StoredSizeBelowTheLimitIsRaised) {
    Place(120, 80, 100, 200, 0);
    window->ShowFromSetups();
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{120, 80, 360, 360}));
    window->resize(10, 10);
    EXPECT_GE(window->frameGeometry().width(), 360);
    EXPECT_GE(window->frameGeometry().height(), 360);
}

// The off-screen place is shown at the primary screen's top-left corner, but the stored figures
// are left as they were, so they survive the close unchanged.
TEST_F(MainWindow, APlaceOnNoScreenShowsOnThePrimaryAndIsNotWrittenBack) {
    Place(-9000, -9000, 600, 400, 0);
    window->ShowFromSetups();
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{primary.top(), primary.left(), 600, 400}));
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{-9000, -9000, 600, 400}));
}

// A second RequestClose and close after the first one neither quit again nor write the settings
// again.
TEST_F(MainWindow, CloseRunsOnceStoresThePlaceAndQuits) {
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    window->move(300, 250);
    window->close();
    EXPECT_TRUE(window->Lifecycle().Closed());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray->visible);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(StoredPlace(S), (TFormPlace{250, 300, 600, 400}));
    window->RequestClose();
    window->close();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(writes, 1);
}

// A minimised close stores the normal place and keeps state 1, so the next start is minimised
// again.
TEST_F(MainWindow, ClosingWhileMinimisedStoresTheNormalPlace) {
    Place(120, 80, 600, 400, 1);
    window->ShowFromSetups();
    ASSERT_TRUE(window->isMinimized());
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{120, 80, 600, 400}));
    EXPECT_EQ(S.FormState, 1);
}

TEST_F(MainWindow, ClosingWhileMaximisedKeepsTheStoredPlace) {
    Place(120, 80, 600, 400, 2);
    window->ShowFromSetups();
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{120, 80, 600, 400}));
    EXPECT_EQ(S.FormState, 2);
}

// Key events go straight to the window. Shift carries no text and so does not break the sequence,
// and case does not matter.
TEST_F(MainWindow, TheHiddenKeySequenceShowsTheExchangeWindow) {
    const auto type = [&](Qt::Key Key, const QString& Text) {
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QCoreApplication::sendEvent(window.get(), &press);
    };
    type(Qt::Key_K, QStringLiteral("k"));
    // Shift alone brings a key with no text: it is no character.
    type(Qt::Key_Shift, QString());
    type(Qt::Key_W, QStringLiteral("W"));
    type(Qt::Key_P, QStringLiteral("p"));
    type(Qt::Key_L, QStringLiteral("L"));
    EXPECT_EQ(exchanges, 0);
    type(Qt::Key_Z, QStringLiteral("z"));
    EXPECT_EQ(exchanges, 1);
}

// The window is 795 wide, so x 300 on the bar falls between the battery and the hide control.
// Double-clicks on the bar's child controls must not open the exchange window.
TEST_F(MainWindow, OnlyTheBarsOwnDoubleClickShowsTheExchangeWindow) {
    Place(120, 80, 795, 400, 0);
    window->ShowFromSetups();
    struct Case {
        const char* Name;
        QWidget* Target;
        QPoint At;
        int Exchanges;
    };
    const auto centre = [](QWidget* W) { return W->rect().center(); };
    const Case cases[] = {
        {"battery text", window->lbBat, centre(window->lbBat), 0},
        {"first battery cell", window->stBat[0], centre(window->stBat[0]), 0},
        {"battery tip", window->stBat[3], centre(window->stBat[3]), 0},
        {"settings control", window->lbSetup, centre(window->lbSetup), 0},
        {"power control", window->lbPower, centre(window->lbPower), 0},
        {"bar between the battery and the hide control", window->pnMain, QPoint(300, 8), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        exchanges = 0;
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(c.At),
                        QPointF(c.Target->mapToGlobal(c.At)), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(c.Target, &dbl);
        EXPECT_EQ(exchanges, c.Exchanges);
    }
}

// A throwing hook is caught, and its message is passed to ReportError once per click, from the
// label and the tray alike.
TEST_F(MainWindow, AHookThatThrowsIsReportedAndGoesNoFurther) {
    std::vector<QString> reports;
    window->Hooks.ReportError = [&](const QString& Text) { reports.push_back(Text); };
    window->Hooks.ShowSetup = [] { throw std::runtime_error("no dialog"); };
    EXPECT_NO_THROW(window->lbSetupClick());
    EXPECT_NO_THROW(tray->OnSetup());
    EXPECT_EQ(reports,
              (std::vector<QString>{QStringLiteral("no dialog"), QStringLiteral("no dialog")}));
}

// Issue 19, item 3: where the window system tells no frame, moves and resizes were never stored.
TEST_F(MainWindow, WithoutAFrameAMoveAndAResizeAreStored) {
    // Without a frame, FrameMargins is empty, so the stored outer place equals the client
    // geometry.
    window->setWindowFlag(Qt::FramelessWindowHint);
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    // Known once the window is mapped without one.
    ASSERT_TRUE(PumpUntil([&] { return window->Placed(); }));
    EXPECT_EQ(window->FrameMargins(), QMargins());
    EXPECT_EQ(window->geometry(), QRect(80, 120, 600, 400));
    window->move(40, 60);
    window->resize(700, 500);
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{60, 40, 700, 500}));
}

// The stored sizes are outer ones: the frame comes off the inside.
TEST_F(MainWindow, TheStoredOuterPlaceHoldsTheFrameAndComesBackUnchanged) {
    // The window's client rectangle is the stored outer one minus the frame. Storing adds the
    // frame back, so the figures come back unchanged.
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    const QMargins frame = window->FrameMargins();
    ASSERT_FALSE(frame.isNull()) << "the offscreen platform frames its windows";
    EXPECT_EQ(window->geometry(), ClientRect({120, 80, 600, 400}, frame));
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{120, 80, 600, 400}));
}

// Issue 19, item 4: a stored 100000x100000 opened a 32767-pixel window, and was written back.
TEST_F(MainWindow, AHugeStoredSizeIsShownAtMostScreenSizedAndStoredAsShown) {
    // The shown frame must fit the primary screen's available area, and what is stored on close is
    // the clamped size that was shown.
    Place(100, 50, 100000, 100000, 0);
    window->ShowFromSetups();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const TFormPlace shown = window->CurrentPlace();
    EXPECT_LE(shown.Width, avail.width());
    EXPECT_LE(shown.Height, avail.height());
    EXPECT_TRUE(avail.contains(window->frameGeometry()));
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), shown);
}

// Issue 19, item 7: figures at the end of the integer range overflowed the screen test.
TEST_F(MainWindow, AStoredPlaceAtTheEndOfTheIntegerRangeShowsOnThePrimaryAndIsKept) {
    // A corner at INT_MAX - 5 must not overflow the screen check; the window shows at the
    // available area's top-left, and the stored figures are kept.
    Place(INT_MAX - 5, INT_MAX - 5, 600, 400, 0);
    window->ShowFromSetups();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->frameGeometry().topLeft(), avail.topLeft());
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{INT_MAX - 5, INT_MAX - 5, 600, 400}));
}

// Issue 19, items 5 and 7: defaults (no file, or a failed read) show the design's client size,
// and what is stored is that size with the frame.
TEST_F(MainWindow, DefaultsShowTheDesignsClientSizeAtTheCornerAndStoreItWithTheFrame) {
    // After UseDesignSize, the design sizes are client sizes. The stored width and height then add
    // the frame's left and right, and top and bottom, margins.
    Place(0, 0, TfrmQuandrel::kDesignWidth, TfrmQuandrel::kDesignHeight, 0);
    window->UseDesignSize();
    window->ShowFromSetups();
    const QMargins frame = window->FrameMargins();
    EXPECT_EQ(window->geometry().size(),
              QSize(TfrmQuandrel::kDesignWidth, TfrmQuandrel::kDesignHeight));
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(0, 0));
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S),
              (TFormPlace{0, 0, TfrmQuandrel::kDesignWidth + frame.left() + frame.right(),
                          TfrmQuandrel::kDesignHeight + frame.top() + frame.bottom()}));
}

// Issue 19, item 2: the normal place first, so a maximised window keeps it underneath.
TEST_F(MainWindow, AMaximisedStartKeepsTheStoredNormalPlaceUnderneath) {
    // After leaving the maximised state, the window returns to the stored normal place, and
    // closing then stores that place with state 0.
    Place(120, 80, 600, 400, 2);
    window->ShowFromSetups();
    ASSERT_TRUE(PumpUntil([&] { return window->isMaximized(); }));
    window->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(PumpUntil([&] {
        return window->CurrentPlace() == TFormPlace{120, 80, 600, 400};
    })) << window->CurrentPlace().Left
        << "," << window->CurrentPlace().Top << " " << window->CurrentPlace().Width << "x"
        << window->CurrentPlace().Height;
    window->RequestClose();
    EXPECT_EQ(StoredPlace(S), (TFormPlace{120, 80, 600, 400}));
    EXPECT_EQ(S.FormState, 0);
}

// The tray's "Показать" restores a minimised window, shown or hidden to the tray. Issue 25, item 5:
// without a window manager Qt alone holds the window minimised; hidden in that state, it must come
// back both shown and restored.
TEST_F(MainWindow, AStoredMinimisedStateStartsMinimisedAndTheTraysShowRestoresIt) {
    // The loop runs twice, first with the window shown and then hidden to the tray. Each time the
    // tray's show must leave the window visible, not minimised, and back at the stored place.
    Place(120, 80, 600, 400, 1);
    window->ShowFromSetups();
    EXPECT_TRUE(window->isMinimized());
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden to the tray" : "shown");
        if (!window->isMinimized()) window->setWindowState(Qt::WindowMinimized);
        ASSERT_TRUE(window->isMinimized());
        if (hidden) {
            window->lbHideClick();
            ASSERT_FALSE(window->isVisible());
            EXPECT_EQ(S.FormState, 1);
        }
        window->mnuTrayShowClick();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        ASSERT_TRUE(PumpUntil([&] { return window->Placed(); }));
        EXPECT_EQ(window->CurrentPlace(), (TFormPlace{120, 80, 600, 400}));
    }
}

// Issue 19, item 6: a second start left a window hidden in the tray hidden.
TEST_F(MainWindow, ARestoreRequestShowsAWindowHiddenInTheTrayAsTheTraysShowDoes) {
    // BringForward must bring a tray-hidden window back, not minimised, at the place it had at the
    // hide.
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    window->move(200, 150);
    window->lbHideClick();
    ASSERT_FALSE(window->isVisible());
    BringForward(window.get());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->CurrentPlace(), (TFormPlace{150, 200, 600, 400}));
}

// Issue 26, item 1: a window started minimised is not drawn until the user restores it, yet it
// must watch the detector from the start. On a desktop that draws nothing, the start steps come
// with the first show in every stored state.
class MainWindowStartState : public MainWindow, public ::testing::WithParamInterface<int> {};

// The filter's predicate matches every paint to the window or its children. So the start steps,
// the fill and the armed timer must come from the first show in every stored state, and later
// paints must not repeat them.
TEST_P(MainWindowStartState, StartStepsComeWithTheFirstShowWithoutAPaint) {
    const auto state = static_cast<std::uint8_t>(GetParam());
    AppEventFilter noPaint([&](QObject* Receiver, QEvent* E) {
        auto* widget = qobject_cast<QWidget*>(Receiver);
        return E->type() == QEvent::Paint && widget &&
               (widget == window.get() || window->isAncestorOf(widget));
    });
    Place(120, 80, 600, 400, state);
    window->ShowFromSetups();
    ASSERT_TRUE(PumpUntil([&] { return !window->Lifecycle().FStartProgram; }));
    EXPECT_TRUE(W.tmrIO->Enabled());
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(window->isMinimized(), state == 1);
    // Paints that come later start nothing again.
    window->repaint();
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(static_cast<ManualPollTimer*>(W.tmrIO.get())->Armed.size(), 1u);
}

// One instantiation per stored state: 0 normal, 1 minimised, 2 maximised.
INSTANTIATE_TEST_SUITE_P(Normal, MainWindowStartState, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Minimised, MainWindowStartState, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Maximised, MainWindowStartState, ::testing::Values(2));

class MainWindowWithoutTray : public MainWindow {
protected:
    MainWindowWithoutTray() : MainWindow(false) {}
};

// With no tray available, hiding minimises a still-visible window instead, and the stored place
// stays as it was.
TEST_F(MainWindowWithoutTray, HideMinimisesInstead) {
    Place(120, 80, 600, 400, 0);
    window->ShowFromSetups();
    window->lbHideClick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(StoredPlace(S), (TFormPlace{120, 80, 600, 400}));
}

} // namespace
