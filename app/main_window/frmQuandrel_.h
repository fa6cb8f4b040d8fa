// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/GraphView.h"
#include "main_window/MainWindowLogic.h"
#include "main_window/TrayIcon.h"

#include <QLabel>
#include <QMargins>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class TWorker;

/// @brief A label of the top bar that acts as a button: lime under the mouse, aqua otherwise.
class TBarLabel final : public QLabel {
public:
    TBarLabel(const QString& Caption, QWidget* Parent);
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    void SetColour(const QColor& Colour);
};

/// @brief The top bar; a double click on it opens the exchange window.
class TTopBar final : public QWidget {
public:
    explicit TTopBar(QWidget* Parent);
    std::function<void()> OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
};

/// @brief Where the main window reaches the rest of the program; empty hooks do nothing.
struct TMainWindowHooks {
    /// The settings control and the tray's settings item: show the settings dialog, modeless.
    std::function<void()> ShowSetup;
    /// The top bar's double click and the hidden key sequence: show the exchange window.
    std::function<void()> ShowExchange;
    /// The start steps' third step: fill the settings dialog from the records.
    std::function<void()> UpdateSetupDialog;
    /// Each poll that got through is passed on to the settings dialog, then to the band dialog.
    std::function<void()> SetupDialogRunEvent;
    std::function<void()> BandDialogRunEvent;
    /// The event log's start and exit lines; false when a line was lost (Text says why).
    std::function<bool(QString& Text)> LogStart;
    std::function<bool(QString& Text)> LogExit;
    /// Adds or removes the autostart entry as the settings say.
    std::function<void()> UpdateAutostart;
    /// Writes the settings file.
    std::function<void()> WriteSetups;
    /// A failure met in a handler, shown later from the event loop.
    std::function<void(const QString& Text)> ReportError;
    /// The window has closed: the program ends.
    std::function<void()> Quit;
};

/// @brief The monitor's main window: the black window with its top bar (settings, battery, hide,
/// power), one graph per channel below it, and the tray icon.
///
/// Its rules live in TMainLifecycle, the placement functions, TKeySequence and GraphView; the
/// window forwards its events to them.
class TfrmQuandrel final : public QWidget, private ILifecycleHost {
public:
    static const QString kCaption;
    static const QString kPowerOn;
    static const QString kPowerOff;
    static constexpr int kDesignWidth = 795;
    static constexpr int kDesignHeight = 581;
    static constexpr int kBarHeight = 18;

    /// Tray: the platform's tray icon when null.
    TfrmQuandrel(TWorker& W, TSetups& S, std::unique_ptr<ITrayIcon> Tray = nullptr);
    ~TfrmQuandrel() override;

    TMainWindowHooks Hooks;

    // Graph view.
    GraphView& View() { return view_; }
    void CreateGraphs();
    /// Places the bar's controls and the graphs for the current size.
    void FormResize();
    void ResetView();
    void WorkerError();
    void SetPBat(std::int32_t P);
    std::int32_t PBat = 0;

    // What the poll handling shows.
    /// The power control's caption and visibility, repeated by the tray's power item.
    void SetPowerControl(const QString& Caption, bool Visible);
    ITrayIcon& Tray() { return *trIcon; }
    bool F_REQ_POWER_ON_OFF = false;
    bool F_START = true;

    // The window's own handlers.
    /// Shows the window (the first show). Every show of a hidden window, this one, the tray's
    /// and a restore request's alike, puts it at its stored place and state first (FormShow).
    void ShowFromSetups();
    /// The next show takes the design's client size, whatever frame the desktop adds, in place of
    /// the stored outer one: the settings hold defaults.
    void UseDesignSize() { designSize_ = true; }
    void setVisible(bool Visible) override;
    void lbHideClick();
    void lbPowerClick();
    void lbSetupClick();
    void mnuTrayShowClick();
    /// Closes as the close box does; a close already running or done is left alone.
    void RequestClose();
    void pnMainDblClick();

    TMainLifecycle& Lifecycle() { return lifecycle_; }
    const TKeySequence& Keys() const { return keys_; }
    /// The outer place and state now, as the settings store them.
    TFormPlace CurrentPlace() const;
    TWindowState CurrentState() const;
    /// The frame the window system adds around the inside: zero where it tells none.
    QMargins FrameMargins() const;
    /// False from a show until the window system has told the window's frame: a frame came, or
    /// the window was mapped without one.
    bool Placed() const { return !placing_; }

    // Controls, for the tests' look at them.
    QWidget* pnMain = nullptr;
    TBarLabel* lbPower = nullptr;
    TBarLabel* lbSetup = nullptr;
    TBarLabel* lbHide = nullptr;
    QLabel* lbBat = nullptr;
    std::array<QLabel*, 4> stBat{};

protected:
    void paintEvent(QPaintEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;

private:
    // ILifecycleHost
    void FillSetupDialog() override;
    void LogStart() override;
    void LogExit() override;
    void HideWindow() override;
    void UpdateAutostart() override;
    void StorePlace() override;
    void WriteSetups() override;
    void StepFailed(const QString& Text) override;

    void BuildControls();
    /// The start steps (TMainLifecycle::FirstPaint), once, after the first show.
    void StartSteps();
    void CloseWindow();
    /// FormShow: the stored place and state, the normal place first.
    void ApplyStoredPlace();
    /// Puts the window at the place last shown, for a frame of Frame.
    void PlaceWindow(const QMargins& Frame);
    /// Once the window system tells the frame of a window being shown, the inside is made to
    /// fit it, so the outer place is the one shown; a maximised state waits for this.
    void CheckFrame();
    void CheckFrameLater();
    /// The outer place to store now, in any state; and the normal one.
    TFormPlace PlaceNow();
    TFormPlace NormalPlaceNow();
    void ApplyMinimumSize();
    void ScDblClick(int Tag);
    void CallHook(const std::function<void()>& Hook);
    std::unique_ptr<IGraph> NewGraph(int Index);

    TWorker& worker_;
    TSetups& setups_;
    std::unique_ptr<ITrayIcon> trIcon;
    GraphView view_;
    TMainLifecycle lifecycle_;
    TKeySequence keys_;
    TShownPlace lastShown_;
    /// The frame last told by the window system; zero before it told one.
    QMargins frame_;
    bool placing_ = false;
    /// The place and state stored by the last hide.
    std::optional<std::pair<TFormPlace, TWindowState>> hiddenPlace_;
    bool frameCheckQueued_ = false;
    bool maximiseWhenPlaced_ = false;
    bool startQueued_ = false;
    bool designSize_ = false;
    bool closeAccepted_ = false;
};

/// The program's main window.
extern TfrmQuandrel* frmQuandrel;
