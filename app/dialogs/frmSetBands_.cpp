// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/frmSetBands_.h"

#include "DevWorker.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace band_rules;

// The window title, also used when the dialog is looked up by its caption.
const QString TfrmSetBands::kCaption = QStringLiteral("Выбор частотных диапазонов");

namespace {
// Column of the checkable, editable band name.
constexpr int kNameColumn = 0;
// Column of the indicator number, changed only by keys handled in lvBandsKeyPress.
constexpr int kLedColumn = 1;

// Places a label at its own point, sized to its text, and a 37 by 21 edit at X, Y; only the edit
// is returned, the label belongs to Parent.
QLineEdit* Edit(const QString& Label, const QString& Text, QWidget* Parent, int LabelX, int LabelY,
                int X, int Y) {
    auto* L = new QLabel(Label, Parent);
    L->move(LabelX, LabelY);
    L->adjustSize();
    auto* E = new QLineEdit(Text, Parent);
    E->setGeometry(X, Y, 37, 21);
    return E;
}

QCheckBox* Check(const QString& Text, QWidget* Parent, int X, int Y, int W, int H) {
    auto* B = new QCheckBox(Text, Parent);
    B->setGeometry(X, Y, W, H);
    return B;
}
} // namespace

// Without a ShowError hook, errors go to a modal box that is put off while worker_.InStep() is
// true.
TfrmSetBands::TfrmSetBands(TWorker& Worker, TSetups& S, BandDialogHooks Hooks, QWidget* Parent)
    : QDialog(Parent), worker_(Worker), setups_(S), hooks_(std::move(Hooks)) {
    if (!hooks_.ShowError)
        hooks_.ShowError = [this](const QString& Caption, const QString& Text) {
            ShowErrorBox(this, Caption, Text, [this] { return worker_.InStep(); });
        };
    BuildControls();
    // Only the band list and the buttons are in view until the sequence is typed.
    setFixedSize(kNarrowWidth, kHeight);
}

void TfrmSetBands::BuildControls() {
    // Title and close button only: no minimise or maximise, and the size cannot be dragged.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(kCaption);
    setFont(DialogFont(11));

    lvBands = new QTableWidget(kBandCount, 2, this);
    lvBands->setGeometry(8, 8, 265, 265);
    lvBands->setHorizontalHeaderLabels({QStringLiteral("Диапазон"), QStringLiteral("Светодиод")});
    lvBands->setColumnWidth(kNameColumn, 189);
    lvBands->setColumnWidth(kLedColumn, 70);
    lvBands->verticalHeader()->hide();
    lvBands->verticalHeader()->setDefaultSectionSize(20);
    lvBands->horizontalHeader()->setHighlightSections(false);
    lvBands->setShowGrid(true);
    lvBands->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvBands->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the name column can be edited, because FormShow gives the LED items no ItemIsEditable
    // flag.
    lvBands->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::SelectedClicked);
    // Key presses on the table go through eventFilter first, so an indicator key is taken before
    // the table's own keyboard search.
    lvBands->installEventFilter(this);

    // A PlainButton: Enter does not press OK, so keys typed while OK has focus can feed the hidden
    // sequence.
    btnOK = PlainButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(8, 279, 97, 25);
    btnOK->installEventFilter(this);
    btnCancel = PlainButton(QStringLiteral("Отмена"), this);
    btnCancel->setGeometry(128, 279, 145, 25);

    // The extra group lies beyond the narrow width and stays disabled until btnOKKeyPress widens
    // the dialog.
    gbExtra = new QGroupBox(QStringLiteral("Дополнительно... "), this);
    gbExtra->setGeometry(296, 8, 401, 295);
    gbExtra->setEnabled(false);
    cbSkatMode = Check(QStringLiteral("Шкатулка"), gbExtra, 24, 16, 81, 17);
    cbSkatSoundFirst =
        Check(QStringLiteral("Шкатулка - шум при включении"), gbExtra, 24, 39, 193, 17);
    cbSuperMode = Check(QStringLiteral("Сверхбдительный режим"), gbExtra, 192, 16, 177, 17);

    auto* GroupBox1 = new QGroupBox(QStringLiteral("Калибровка батареи"), gbExtra);
    GroupBox1->setGeometry(24, 67, 353, 137);
    cbAvto = Check(QStringLiteral("Автообновление"), GroupBox1, 17, 23, 113, 17);
    edVBat = Edit(QStringLiteral("VBat"), QStringLiteral("0"), GroupBox1, 143, 24, 171, 21);
    edU = Edit(QStringLiteral("U, Вольт"), QStringLiteral("4.2"), GroupBox1, 249, 24, 299, 21);
    btnCalcBat = PlainButton(QStringLiteral("Вычислить"), GroupBox1);
    btnCalcBat->setGeometry(17, 48, 320, 25);
    edVEmpty = Edit(QStringLiteral("vEMPTY"), QStringLiteral("0"), GroupBox1, 32, 79, 32, 98);
    edVWarning = Edit(QStringLiteral("vWARNING"), QStringLiteral("0"), GroupBox1, 108, 79, 116, 98);
    edVRecharge =
        Edit(QStringLiteral("vRECHARGE"), QStringLiteral("0"), GroupBox1, 198, 79, 206, 98);
    edVFull = Edit(QStringLiteral("vFULL"), QStringLiteral("0"), GroupBox1, 288, 79, 288, 98);

    auto* GroupBox2 = new QGroupBox(QStringLiteral("Корректор уровней"), gbExtra);
    GroupBox2->setGeometry(24, 213, 353, 73);
    edVCorPulse = Edit(QStringLiteral("vCorPulse"), QStringLiteral("0"), GroupBox2, 28, 21, 32, 40);
    edVCorPulse->setToolTip(QStringLiteral("Добавляется к измеренному импульсному значению"));
    edVCorAvg = Edit(QStringLiteral("vCorAvg"), QStringLiteral("0"), GroupBox2, 115, 21, 116, 40);
    edVCorAvg->setToolTip(QStringLiteral("Вычитается из измеренного среднего значения"));
    edVFrqCor = Edit(QStringLiteral("vFRQ_CORR"), QStringLiteral("0"), GroupBox2, 187, 21, 199, 40);
    edVFrqCor->setToolTip(QStringLiteral("Корректировка частоты, МГц (добавляется к заданной)"));

    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, lvBands);
    setTabOrder(lvBands, gbExtra);
    // Focus starts on OK, so keys typed right after opening reach btnOK's filter.
    btnOK->setFocus();

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Auto-update runs the worker only while the box is checked, so the battery reading in
    // OnRunEvent stays current.
    connect(cbAvto, &QCheckBox::toggled, this, [this] { cbAvtoClick(); });
    connect(btnCalcBat, &QPushButton::clicked, this, [this] { btnCalcBatClick(); });
}

void TfrmSetBands::showEvent(QShowEvent* Event) {
    // A restore from minimised is the same showing: the user's edits stay. Only a show by the
    // program is a new showing, as in the exchange window.
    if (!Event->spontaneous()) FormShow();
    QDialog::showEvent(Event);
}

void TfrmSetBands::FormShow() {
    // Every item is created afresh at each showing; setItem replaces the item of the last showing,
    // so names, checks and LEDs left by a cancelled showing are dropped.
    const BandRows Rows = FillRows(worker_.DevInfo, worker_.BandInfo, worker_.ModeFlags, setups_);
    for (int i = 0; i < kBandCount; ++i) {
        auto* Name = new QTableWidgetItem(Rows[i].Name);
        Name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                       Qt::ItemIsUserCheckable);
        Name->setCheckState(Rows[i].Checked ? Qt::Checked : Qt::Unchecked);
        lvBands->setItem(i, kNameColumn, Name);
        auto* Led = new QTableWidgetItem(QString::number(Rows[i].Led));
        Led->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        lvBands->setItem(i, kLedColumn, Led);
    }
    // No row is selected after a fill, so a key press in lvBandsKeyPress sees row -1 until the
    // user picks one.
    lvBands->clearSelection();
    lvBands->setCurrentItem(nullptr);

    cbSkatMode->setChecked(worker_.ModeFlags.F_SKAT_MODE);
    cbSkatSoundFirst->setChecked(worker_.ModeFlags.F_SKAT_SOUND_FIRST);
    cbSuperMode->setChecked(worker_.ModeFlags.F_SUPERMODE);
    // The seven calibration fields are filled from the detector's battery info as texts.
    const CalibrationTexts C = CalibrationToTexts(worker_.DevInfo.BatInfo);
    edVEmpty->setText(C.vEMPTY);
    edVWarning->setText(C.vWARNING);
    edVRecharge->setText(C.vRECHARGE);
    edVFull->setText(C.vFULL);
    edVCorPulse->setText(C.vCorPulse);
    edVCorAvg->setText(C.vCorAvg);
    edVFrqCor->setText(C.vFRQ_CORR);
}

bool TfrmSetBands::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        // Only keys that produce text are looked at; arrows and other keys without text pass on to
        // the widget.
        const QString Text = static_cast<QKeyEvent*>(Event)->text();
        // A key LedKey accepts is consumed; any other key goes on to the table for navigation or
        // editing.
        if (Watched == lvBands && Text.size() == 1 && lvBandsKeyPress(Text[0])) return true;
        // Characters are fed to the sequence but the event is not consumed, so the space bar still
        // presses OK.
        if (Watched == btnOK)
            for (const QChar C : Text)
                btnOKKeyPress(C);
    }
    return QDialog::eventFilter(Watched, Event);
}

bool TfrmSetBands::lvBandsKeyPress(QChar Key) {
    const auto Selected = lvBands->selectionModel()->selectedRows();
    // The first selected row, or -1 when none is selected.
    const int Row = Selected.isEmpty() ? -1 : Selected.constFirst().row();
    if (!LedKey(Key, Row, worker_.ModeFlags, worker_.BandInfo)) return false;
    // The cell is refreshed from worker_.BandInfo[Row].nLed after LedKey accepts the key, so it
    // shows what the worker record now holds.
    lvBands->item(Row, kLedColumn)->setText(QString::number(worker_.BandInfo[Row].nLed));
    return true;
}

void TfrmSetBands::btnOKKeyPress(QChar Key) {
    // Feed returns true only when the sequence is complete; only then does the dialog widen and
    // the extra group become usable.
    if (!SKeys.Feed(Key)) return;
    setFixedSize(kWideWidth, kHeight);
    gbExtra->setEnabled(true);
}

void TfrmSetBands::btnOKClick() {
    OkInput In;
    // A row without items falls back to the stored band name, unchecked, with LED 0; LED text that
    // is not a number also gives 0.
    for (int i = 0; i < kBandCount; ++i) {
        const QTableWidgetItem* Name = lvBands->item(i, kNameColumn);
        const QTableWidgetItem* Led = lvBands->item(i, kLedColumn);
        In.Names[i] = Name ? Name->text() : setups_.BandNames[i].Text();
        In.Selection.Checked[i] = Name && Name->checkState() == Qt::Checked;
        In.Selection.Leds[i] = static_cast<std::uint8_t>(Led ? Led->text().toInt() : 0);
    }
    In.Modes.F_SKAT_MODE = cbSkatMode->isChecked();
    In.Modes.F_SKAT_SOUND_FIRST = cbSkatSoundFirst->isChecked();
    In.Modes.F_SUPERMODE = cbSuperMode->isChecked();
    In.Calibration = {edVEmpty->text(),    edVWarning->text(), edVRecharge->text(), edVFull->text(),
                      edVCorPulse->text(), edVCorAvg->text(),  edVFrqCor->text()};
    // ok_.Run checks the input and writes; only a Written outcome closes the dialog, and any other
    // outcome leaves it open with its edits, silently when Message is empty.
    const OkResult R = ok_.Run(worker_, setups_, In);
    if (R.Outcome == OkOutcome::Written) {
        if (hooks_.ConfigurationWritten) hooks_.ConfigurationWritten();
        accept();
        return;
    }
    if (!R.Message.isEmpty()) Error(R.Message);
}

void TfrmSetBands::cbAvtoClick() {
    if (cbAvto->isChecked()) {
        // After Shutdown, checking the box no longer starts the worker, though unchecking still
        // stops it.
        if (!closing_) worker_.Start();
    } else {
        worker_.Stop();
    }
}

void TfrmSetBands::OnRunEvent() {
    if (!cbAvto->isChecked()) return;
    // Five times a second: the field is touched only when the reading changed.
    const QString Text = QString::number(worker_.DevState.VBat);
    if (edVBat->text() != Text) edVBat->setText(Text);
}

void TfrmSetBands::btnCalcBatClick() {
    // Value is empty when the inputs cannot be used; then only the error is shown and the four
    // thresholds keep their texts.
    const auto R = CalcBatThresholds(edVBat->text(), edU->text());
    if (!R.Value) {
        Error(R.Error);
        return;
    }
    edVEmpty->setText(QString::number(R.Value->vEMPTY));
    edVWarning->setText(QString::number(R.Value->vWARNING));
    edVRecharge->setText(QString::number(R.Value->vRECHARGE));
    edVFull->setText(QString::number(R.Value->vFULL));
}

void TfrmSetBands::Shutdown() {
    // The flag is set before reject so that nothing run while the dialog closes can start the
    // worker again.
    closing_ = true;
    if (isVisible()) reject();
}

void TfrmSetBands::Error(const QString& Text) {
    // The constructor always fills ShowError, so it is set here.
    hooks_.ShowError(kErrorCaption, Text);
}
