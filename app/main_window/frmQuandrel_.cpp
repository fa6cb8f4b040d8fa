// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/frmQuandrel_.h"

#include "Autostart.h"
#include "DevWorker.h"
#include "graphs/ScopeGraph.h"
#include "main_window/WindowFrame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <vector>

TfrmQuandrel* frmQuandrel = nullptr;

namespace {

const QColor kAqua(0, 255, 255);
const QColor kLime(0, 255, 0);
const QColor kSilver(192, 192, 192);

QFont TahomaFont(int PixelSize, bool Bold) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(PixelSize);
    font.setBold(Bold);
    return font;
}

void Fill(QWidget* W, const QColor& Colour) {
    QPalette palette = W->palette();
    palette.setColor(QPalette::Window, Colour);
    W->setPalette(palette);
    W->setAutoFillBackground(true);
}

} // namespace

TBarLabel::TBarLabel(const QString& Caption, QWidget* Parent) : QLabel(Caption, Parent) {
    QFont font = TahomaFont(13, true);
    font.setItalic(true);
    font.setUnderline(true);
    setFont(font);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetColour(kAqua);
}

void TBarLabel::SetColour(const QColor& Colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Colour);
    setPalette(palette);
}

void TBarLabel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && OnClick) {
        Event->accept();
        OnClick();
        return;
    }
    QLabel::mousePressEvent(Event);
}

void TBarLabel::enterEvent(QEnterEvent* Event) {
    SetColour(kLime);
    QLabel::enterEvent(Event);
}

void TBarLabel::leaveEvent(QEvent* Event) {
    SetColour(kAqua);
    QLabel::leaveEvent(Event);
}

TTopBar::TTopBar(QWidget* Parent) : QWidget(Parent) {}

void TTopBar::mouseDoubleClickEvent(QMouseEvent* Event) {
    // A double click on the battery or a control reaches the bar only because the child let it
    // pass; it is not the bar's own.
    if (childAt(Event->position().toPoint())) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (OnDblClick) OnDblClick();
}

const QString TfrmQuandrel::kCaption = QStringLiteral("\"КВАНДРЕЛ-58\"");
const QString TfrmQuandrel::kPowerOn = QStringLiteral("Включить");
const QString TfrmQuandrel::kPowerOff = QStringLiteral("Выключить");

TfrmQuandrel::TfrmQuandrel(TWorker& W, TSetups& S, std::unique_ptr<ITrayIcon> Tray)
    : QWidget(nullptr), worker_(W), setups_(S), trIcon(std::move(Tray)),
      view_(W, S, [this](int Index) { return NewGraph(Index); }), lifecycle_(W, S, *this) {
    setObjectName(QStringLiteral("frmQuandrel"));
    const QIcon icon = MonitorIcon();
    setWindowIcon(icon);
    if (!trIcon) trIcon = std::make_unique<QtTrayIcon>(icon);
    Fill(this, Qt::black);
    setFont(TahomaFont(11, false));
    resize(kDesignWidth, kDesignHeight);
    ApplyMinimumSize();
    BuildControls();
    setWindowTitle(kCaption);

    trIcon->OnShow = [this] { mnuTrayShowClick(); };
    trIcon->OnPower = [this] { lbPowerClick(); };
    trIcon->OnSetup = [this] { lbSetupClick(); };
    trIcon->OnExit = [this] { RequestClose(); };
    trIcon->SetToolTip(ApplicationTitle(QCoreApplication::applicationFilePath()));
    trIcon->SetVisible(true);
}

TfrmQuandrel::~TfrmQuandrel() {
    // The graphs go before the window's own children.
    for (auto& graph : view_.Sc)
        graph.reset();
    if (frmQuandrel == this) frmQuandrel = nullptr;
}

void TfrmQuandrel::BuildControls() {
    auto* bar = new TTopBar(this);
    pnMain = bar;
    pnMain->setObjectName(QStringLiteral("pnMain"));
    pnMain->setGeometry(0, 0, width(), kBarHeight);
    Fill(pnMain, Qt::black);
    pnMain->setFont(TahomaFont(13, true));
    bar->OnDblClick = [this] { pnMainDblClick(); };

    lbPower = new TBarLabel(kPowerOn, pnMain);
    lbPower->setObjectName(QStringLiteral("lbPower"));
    lbPower->setGeometry(528, -1, 103, 16);
    lbPower->OnClick = [this] { lbPowerClick(); };
    lbSetup = new TBarLabel(QStringLiteral("Настройка"), pnMain);
    lbSetup->setObjectName(QStringLiteral("lbSetup"));
    lbSetup->setGeometry(12, -1, 80, 16);
    lbSetup->OnClick = [this] { lbSetupClick(); };
    lbHide = new TBarLabel(QStringLiteral("Скрыть"), pnMain);
    lbHide->setObjectName(QStringLiteral("lbHide"));
    lbHide->setGeometry(441, -1, 81, 16);
    lbHide->OnClick = [this] { lbHideClick(); };

    lbBat = new QLabel(QStringLiteral("0%"), pnMain);
    lbBat->setObjectName(QStringLiteral("lbBat"));
    lbBat->setGeometry(153, 1, 48, 16);
    lbBat->setFont(TahomaFont(13, true));
    QPalette text = lbBat->palette();
    text.setColor(QPalette::WindowText, kAqua);
    lbBat->setPalette(text);

    const QRect cells[4] = {{110, 3, 10, 14}, {120, 3, 10, 14}, {130, 3, 10, 14}, {141, 5, 6, 10}};
    for (int i = 0; i < 4; ++i) {
        QLabel* cell = new QLabel(pnMain);
        cell->setObjectName(QStringLiteral("stBat%1").arg(i));
        cell->setGeometry(cells[i]);
        cell->setFrameStyle(QFrame::Box | QFrame::Plain);
        cell->setLineWidth(1);
        QPalette palette = cell->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        cell->setPalette(palette);
        Fill(cell, i == 0 ? kLime : kSilver);
        stBat[i] = cell;
    }
}

std::unique_ptr<IGraph> TfrmQuandrel::NewGraph(int Index) {
    return std::make_unique<ScopeGraph>(Index, this, [this](int Tag) { ScDblClick(Tag); });
}

// --- graph view ---------------------------------------------------------------------------

void TfrmQuandrel::CreateGraphs() {
    view_.CreateGraphs();
}

void TfrmQuandrel::FormResize() {
    const int barWidth = pnMain->width();
    lbPower->move(barWidth - lbPower->width(), lbPower->y());
    lbHide->move(barWidth - lbHide->width() - lbPower->width(), lbHide->y());
    view_.Place(width(), height() - pnMain->height(), pnMain->height());
}

void TfrmQuandrel::ScDblClick(int Tag) {
    view_.ScDblClick(Tag);
    FormResize();
}

void TfrmQuandrel::ResetView() {
    setWindowTitle(kCaption);
    view_.Reset();
    FormResize();
    SetPBat(0);
    SetPowerControl(kPowerOn, false);
}

void TfrmQuandrel::WorkerError() {
    ResetView();
}

void TfrmQuandrel::SetPBat(std::int32_t P) {
    PBat = P;
    lbBat->setText(QString::number(P) + QLatin1Char('%'));
    const TBatteryCells lit = BatteryCells(P);
    for (int i = 0; i < 4; ++i)
        Fill(stBat[i], lit[i] ? kLime : kSilver);
}

void TfrmQuandrel::SetPowerControl(const QString& Caption, bool Visible) {
    lbPower->setText(Caption);
    trIcon->SetPowerItem(lbPower->text(), Visible);
    lbPower->setVisible(Visible);
}

// --- place and state ----------------------------------------------------------------------

QMargins TfrmQuandrel::FrameMargins() const {
    // While the window system reframes the window its frame rectangle may be empty for a moment.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins m(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (!outer.isValid() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return {};
    return m;
}

void TfrmQuandrel::ApplyMinimumSize() {
    setMinimumSize(std::max(kMinFormSize - frame_.left() - frame_.right(), 1),
                   std::max(kMinFormSize - frame_.top() - frame_.bottom(), 1));
}

TFormPlace TfrmQuandrel::CurrentPlace() const {
    return OuterPlace(geometry(), FrameMargins());
}

TWindowState TfrmQuandrel::CurrentState() const {
    if (windowState() & Qt::WindowMinimized) return TWindowState::Minimized;
    if (windowState() & Qt::WindowMaximized) return TWindowState::Maximized;
    return TWindowState::Normal;
}

void TfrmQuandrel::ShowFromSetups() {
    if (!isVisible()) show();
}

void TfrmQuandrel::setVisible(bool Visible) {
    if (Visible && !isVisible()) ApplyStoredPlace();
    QWidget::setVisible(Visible);
    if (Visible) CheckFrame();
}

void TfrmQuandrel::ApplyStoredPlace() {
    std::vector<TScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    const QScreen* primary = QGuiApplication::primaryScreen();
    const TScreenArea primaryArea =
        primary ? TScreenArea{primary->geometry(), primary->availableGeometry()} : TScreenArea{};
    lastShown_ = PlaceToShow(StoredPlace(setups_), screens, primaryArea);
    if (designSize_) {
        lastShown_.Shown.Width = kDesignWidth + frame_.left() + frame_.right();
        lastShown_.Shown.Height = kDesignHeight + frame_.top() + frame_.bottom();
    }
    // The normal place first, so a maximised window keeps it underneath; the maximised state
    // follows once the frame is known (CheckFrame).
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        setWindowState(windowState() &
                       ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    ApplyMinimumSize();
    PlaceWindow(frame_);
    placing_ = true;
    const TWindowState state = StoredState(setups_.FormState);
    maximiseWhenPlaced_ = state == TWindowState::Maximized;
    // A window that starts minimised is mapped as an icon; the start steps come with the show
    // all the same (showEvent).
    if (state == TWindowState::Minimized) setWindowState(windowState() | Qt::WindowMinimized);
}

void TfrmQuandrel::PlaceWindow(const QMargins& Frame) {
    const QRect client = ClientRect(lastShown_.Shown, Frame);
    if (!testAttribute(Qt::WA_WState_Created)) {
        // Before the platform window exists, a position given includes the frame: the window
        // system puts the frame's corner there, whatever frame it adds.
        move(lastShown_.Shown.Left, lastShown_.Shown.Top);
        resize(client.size());
    } else {
        setGeometry(client);
    }
}

void TfrmQuandrel::CheckFrame() {
    if (!placing_) return;
    // The window system tells the frame when it frames the window, before mapping it; a window
    // mapped without one has none (no window manager, or one that adds no frame). A window
    // started as an icon is left alone until the user restores it: a window manager may take a
    // change of its size for a request to restore it.
    const QMargins frame = FrameMargins();
    const QWindow* handle = windowHandle();
    const bool exposed = handle && handle->isExposed();
    if (!exposed && (frame.isNull() || (windowState() & Qt::WindowMinimized))) return;
    if (frame.isNull()) {
        // Shown again after a hide, the window may be mapped before Qt has learnt its new frame:
        // the X server says whether one is there.
        const std::optional<QMargins> x11 = X11FrameMargins(handle);
        if (x11 && !x11->isNull()) return;
    }
    placing_ = false;
    if (designSize_) {
        designSize_ = false;
        lastShown_.Shown.Width = kDesignWidth + frame.left() + frame.right();
        lastShown_.Shown.Height = kDesignHeight + frame.top() + frame.bottom();
    }
    if (frame != frame_) {
        frame_ = frame;
        ApplyMinimumSize();
        if (!(windowState() & Qt::WindowMaximized)) PlaceWindow(frame_);
    }
    if (maximiseWhenPlaced_) {
        maximiseWhenPlaced_ = false;
        if (!(windowState() & Qt::WindowMinimized))
            setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TfrmQuandrel::CheckFrameLater() {
    // Events may come from inside the window's own geometry changes: the check runs after them.
    if (!placing_ || frameCheckQueued_) return;
    frameCheckQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        frameCheckQueued_ = false;
        CheckFrame();
    });
}

TFormPlace TfrmQuandrel::PlaceNow() {
    CheckFrame();
    // Until the frame is known the window's own figures leave it out: the place meant is the one
    // it was shown at.
    return placing_ ? lastShown_.Shown : CurrentPlace();
}

TFormPlace TfrmQuandrel::NormalPlaceNow() {
    CheckFrame();
    if (placing_) return lastShown_.Shown;
    // Minimised, the window keeps its normal inside (and the frame it had) under the icon.
    const QMargins frame = FrameMargins();
    return OuterPlace(normalGeometry(), frame.isNull() ? frame_ : frame);
}

void TfrmQuandrel::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    CheckFrameLater();
}

void TfrmQuandrel::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    CheckFrameLater();
}

void TfrmQuandrel::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    pnMain->setGeometry(0, 0, width(), kBarHeight);
    FormResize();
    CheckFrameLater();
}

// --- start steps and close -----------------------------------------------------------------

void TfrmQuandrel::paintEvent(QPaintEvent* Event) {
    QWidget::paintEvent(Event);
    CheckFrameLater();
}

void TfrmQuandrel::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // The start steps come with the first show, not the first paint: a window started as an icon
    // is not drawn until the user restores it, and it must watch the detector all the same. They
    // exchange with the detector and may open boxes, so they run from the event loop.
    if (lifecycle_.FStartProgram && !startQueued_) {
        startQueued_ = true;
        QTimer::singleShot(0, this, [this] { StartSteps(); });
    }
}

void TfrmQuandrel::StartSteps() {
    CheckFrame();
    lifecycle_.FirstPaint();
}

void TfrmQuandrel::closeEvent(QCloseEvent* Event) {
    if (closeAccepted_) {
        Event->accept();
        return;
    }
    if (!lifecycle_.Close()) {
        // A close runs already (its power-off waits with the event loop running); it ends it.
        Event->ignore();
        return;
    }
    Event->accept();
    CloseWindow();
}

void TfrmQuandrel::RequestClose() {
    if (closeAccepted_ || !lifecycle_.Close()) return;
    hide();
    CloseWindow();
}

void TfrmQuandrel::CloseWindow() {
    closeAccepted_ = true;
    trIcon->SetVisible(false);
    if (Hooks.Quit) Hooks.Quit();
}

void TfrmQuandrel::FillSetupDialog() {
    if (Hooks.UpdateSetupDialog) Hooks.UpdateSetupDialog();
}

void TfrmQuandrel::LogStart() {
    QString error;
    if (Hooks.LogStart && !Hooks.LogStart(error)) StepFailed(error);
}

void TfrmQuandrel::LogExit() {
    QString error;
    if (Hooks.LogExit && !Hooks.LogExit(error)) StepFailed(error);
}

void TfrmQuandrel::HideWindow() {
    lbHideClick();
}

void TfrmQuandrel::UpdateAutostart() {
    if (Hooks.UpdateAutostart) Hooks.UpdateAutostart();
}

void TfrmQuandrel::StorePlace() {
    // A window hidden in the tray keeps the place and state it had when it was hidden; the window
    // system may have moved the withdrawn window since.
    if (!isVisible()) {
        if (hiddenPlace_) StoreOnHide(setups_, hiddenPlace_->first, hiddenPlace_->second);
        return;
    }
    StoreOnClose(setups_, PlaceToStore(NormalPlaceNow(), lastShown_), CurrentState());
}

void TfrmQuandrel::WriteSetups() {
    if (Hooks.WriteSetups) Hooks.WriteSetups();
}

void TfrmQuandrel::CallHook(const std::function<void()>& Hook) {
    // Called from mouse, key and tray handlers: nothing may leave through the event loop.
    try {
        if (Hook) Hook();
    } catch (const std::exception& e) {
        StepFailed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        StepFailed(QStringLiteral("?"));
    }
}

void TfrmQuandrel::StepFailed(const QString& Text) {
    if (Hooks.ReportError && !Text.isEmpty()) Hooks.ReportError(Text);
}

// --- controls -----------------------------------------------------------------------------

void TfrmQuandrel::lbHideClick() {
    hiddenPlace_.emplace(PlaceToStore(PlaceNow(), lastShown_), CurrentState());
    StoreOnHide(setups_, hiddenPlace_->first, hiddenPlace_->second);
    // Without a tray there would be no way back to a hidden window.
    if (trIcon->Available())
        hide();
    else
        showMinimized();
}

void TfrmQuandrel::lbPowerClick() {
    if (PowerClickAccepted(worker_.ioState)) F_REQ_POWER_ON_OFF = true;
}

void TfrmQuandrel::lbSetupClick() {
    CallHook(Hooks.ShowSetup);
}

void TfrmQuandrel::mnuTrayShowClick() {
    // A hidden window comes back at its stored place (setVisible); then out of the minimised
    // state, in front, with the focus.
    if (!isVisible()) show();
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TfrmQuandrel::pnMainDblClick() {
    CallHook(Hooks.ShowExchange);
}

void TfrmQuandrel::keyPressEvent(QKeyEvent* Event) {
    // The key is not consumed: it goes on as if nothing had looked at it.
    if (keys_.Type(Event->text())) pnMainDblClick();
    QWidget::keyPressEvent(Event);
}
