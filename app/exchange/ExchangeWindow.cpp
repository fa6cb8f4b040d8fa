// SPDX-License-Identifier: GPL-3.0-or-later
#include "exchange/ExchangeWindow.h"

#include "HandTyped.h"
#include "frmIO_.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCharFormat>

namespace {

constexpr QRgb kFuchsia = 0xFF00FF;
constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kTeal = 0x008080;
constexpr QRgb kGreen = 0x008000;

QLabel* MakeLabel(QWidget* Parent, const QString& Text, int X, int Y, int W, int H) {
    auto* label = new QLabel(Text, Parent);
    label->setGeometry(X, Y, W, H);
    return label;
}

/// A static text with a single border, centred.
QLabel* MakeCounter(QWidget* Parent, const QString& Text, int X, int Y, int W, int H) {
    QLabel* label = MakeLabel(Parent, Text, X, Y, W, H);
    label->setFrameShape(QFrame::Box);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

/// A sunken box whose colour is that of one kind of traffic line.
QLabel* MakeColourBox(QWidget* Parent, QRgb Colour, int X, int Y) {
    QLabel* box = MakeLabel(Parent, QString(), X, Y, 16, 13);
    box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(Colour));
    box->setPalette(palette);
    return box;
}

QCheckBox* MakeCheckBox(QWidget* Parent, const QString& Text, bool Checked, int X, int Y, int W) {
    auto* box = new QCheckBox(Text, Parent);
    box->setGeometry(X, Y, W, 17);
    box->setChecked(Checked);
    return box;
}

QPushButton* MakeButton(QWidget* Parent, const QString& Text, int X, int Y, int W, int H) {
    auto* button = new QPushButton(Text, Parent);
    button->setGeometry(X, Y, W, H);
    button->setAutoDefault(false);
    return button;
}

/// One kind of traffic line on a side box: its colour, colour box and check box.
struct LineKind {
    QRgb colour;
    QLabel*& box;
    QCheckBox*& check;
};

/// The transmit or receive box: the data lines (unchecked at start) above the decoded ones
/// (checked at start).
QGroupBox* MakeSideBox(QWidget* Parent, const QString& Title, int Y, LineKind Data, LineKind Cmd) {
    auto* group = new QGroupBox(Title, Parent);
    group->setGeometry(480, Y, 153, 66);
    Data.box = MakeColourBox(group, Data.colour, 9, 20);
    Data.check = MakeCheckBox(group, QStringLiteral("Контроль данных"), false, 32, 18, 121);
    Cmd.box = MakeColourBox(group, Cmd.colour, 9, 43);
    Cmd.check = MakeCheckBox(group, QStringLiteral("Контроль команд"), true, 32, 41, 121);
    return group;
}

} // namespace

ExchangeWindow::ExchangeWindow(TfrmIO& Io, std::shared_ptr<const IMsClock> Clock, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      io_(Io), lines_(std::move(Clock)) {
    setWindowTitle(QStringLiteral("Обмен данными"));
    // Tahoma 8 pt at 96 dpi; where it is missing, a narrow face keeps the texts inside their
    // fixed places.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(644, 305);

    Label1 = MakeLabel(this, QStringLiteral("Принято байт:"), 8, 8, 74, 13);
    stBytes = MakeLabel(this, QStringLiteral("0"), 88, 8, 57, 17);
    Label2 = MakeLabel(this, QStringLiteral("Потоков:"), 151, 8, 47, 13);
    stNThread = MakeCounter(this, QString(), 204, 8, 37, 17);
    Label3 = MakeLabel(this, QStringLiteral("Команд в очереди [0..31]:"), 303, 9, 134, 13);
    stTurn = MakeCounter(this, QStringLiteral("00"), 440, 8, 25, 17);

    reLog = new QPlainTextEdit(this);
    reLog->setGeometry(8, 31, 457, 236);
    reLog->setReadOnly(true);
    reLog->setUndoRedoEnabled(false);
    reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(11);
    reLog->setFont(mono);
    reLog->viewport()->installEventFilter(this);

    edOut = new QLineEdit(QStringLiteral("00 00 00"), this);
    edOut->setGeometry(8, 276, 361, 21);
    edOut->setToolTip(QStringLiteral("[Cmd] [AdrH] [AdrL] [D0..D63]"));
    edOut->setPlaceholderText(QStringLiteral("[Cmd] [Adr] [D0..D63]"));
    btnOut = MakeButton(this, QStringLiteral("Отправить"), 375, 273, 90, 24);

    GroupBox1 = new QGroupBox(QStringLiteral("Имя устройства"), this);
    GroupBox1->setGeometry(480, 0, 153, 49);
    edDevName = new QLineEdit(GroupBox1);
    edDevName->setGeometry(12, 16, 132, 21);
    edDevName->setReadOnly(true);

    GroupBox2 = MakeSideBox(this, QStringLiteral("Передача "), 55, {kFuchsia, stOutData, cbOutData},
                            {kRed, stOutCmd, cbOutCmd});
    GroupBox3 = MakeSideBox(this, QStringLiteral("Прием "), 127, {kTeal, stInData, cbInData},
                            {kGreen, stInCmd, cbInCmd});

    cbPause = MakeCheckBox(this, QStringLiteral("ПАУЗА"), false, 492, 199, 141);
    btnCancel = MakeButton(this, QStringLiteral("Отмена"), 480, 253, 153, 36);

    connect(btnOut, &QPushButton::clicked, this, [this] { btnOutClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    io_.SetView(this);
}

ExchangeWindow::~ExchangeWindow() {
    io_.SetVisible(false);
    io_.SetView(nullptr);
}

void ExchangeWindow::ShowWindow() {
    if (!centred_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        centred_ = true;
    }
    show();
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

bool ExchangeWindow::OutDataChecked() const {
    return cbOutData->isChecked();
}
bool ExchangeWindow::OutCmdChecked() const {
    return cbOutCmd->isChecked();
}
bool ExchangeWindow::InDataChecked() const {
    return cbInData->isChecked();
}
bool ExchangeWindow::InCmdChecked() const {
    return cbInCmd->isChecked();
}

void ExchangeWindow::AddLine(const QString& Line, const QLabel* ColourBox) {
    if (cbPause->isChecked()) return;
    QTextCharFormat format;
    format.setForeground(ColourBox->palette().color(QPalette::Window));
    reLog->setCurrentCharFormat(format);
    // Plain text: a line is never read as markup, whatever it starts with. A view that shows its
    // end keeps following it.
    reLog->appendPlainText(Line);
}

void ExchangeWindow::LogTxData(const QString& Line) {
    AddLine(Line, stOutData);
}

void ExchangeWindow::LogRxData(const QString& Line) {
    AddLine(Line, stInData);
}

void ExchangeWindow::LogTxCmd(const TIOCmd& Cmd) {
    // Tested before the line is made, so a pause leaves the time bases as they were.
    if (cbPause->isChecked()) return;
    AddLine(lines_.TxCmdLine(Cmd), stOutCmd);
}

void ExchangeWindow::LogRxCmd(const TIOCmd& Cmd) {
    if (cbPause->isChecked()) return;
    AddLine(lines_.RxCmdLine(Cmd), stInCmd);
}

void ExchangeWindow::ShowRxBytes(std::int64_t Bytes) {
    stBytes->setText(QString::number(Bytes));
}

void ExchangeWindow::ShowTurnCount(int Count) {
    stTurn->setText(QString::number(Count));
}

void ExchangeWindow::ShowNThread(int NThread) {
    stNThread->setText(QString::number(NThread));
}

void ExchangeWindow::ShowDevName(const QString& Name) {
    edDevName->setText(Name);
}

void ExchangeWindow::ShowDevNameColor(std::uint32_t Rgb) {
    QPalette palette = edDevName->palette();
    palette.setColor(QPalette::Text, QColor::fromRgb(static_cast<QRgb>(Rgb)));
    edDevName->setPalette(palette);
}

void ExchangeWindow::FormShow() {
    reLogDblClick();
}

void ExchangeWindow::reLogDblClick() {
    reLog->clear();
    io_.ClearRxBytes();
    stBytes->setText(QStringLiteral("0"));
    lines_.Clear();
}

void ExchangeWindow::btnOutClick() {
    TIOCmd cmd;
    // Too few bytes send nothing; too many are refused rather than cut.
    if (HandTypedCmd(edOut->text(), cmd) != HandTypedResult::Ok) return;
    io_.SendHandTyped(cmd);
}

void ExchangeWindow::btnCancelClick() {
    hide();
}

void ExchangeWindow::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // A window restored from the task bar was never hidden: its log stays.
    if (Event->spontaneous()) return;
    io_.SetVisible(true);
    FormShow();
}

void ExchangeWindow::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    // A minimised window still counts as shown.
    if (Event->spontaneous()) return;
    io_.SetVisible(false);
}

void ExchangeWindow::closeEvent(QCloseEvent* Event) {
    // The close box only hides: the window lives as long as the program, and its closing must
    // never count as the last window closed.
    Event->ignore();
    hide();
}

bool ExchangeWindow::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == reLog->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
        reLogDblClick();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
