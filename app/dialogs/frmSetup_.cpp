// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/frmSetup_.h"

#include "DevWorker.h"
#include "EventLog.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

using namespace setup_rules;

// The settings window's title; ResetForm sets it back.
const QString TfrmSetup::kCaption = QStringLiteral("Настройка");

namespace {
// Caption of every error box this dialog shows.
const QString kErrorCaption = QStringLiteral("Ошибка");

// A label at a fixed point, sized to its text and owned by Parent.
QLabel* Label(const QString& Text, QWidget* Parent, int X, int Y) {
    auto* L = new QLabel(Text, Parent);
    L->move(X, Y);
    L->adjustSize();
    return L;
}

/// Sets a flag for one scope and clears it at the end, as the fills do.
struct FlagScope {
    bool& Flag;
    // While the flag is set, the change handlers leave the stored options and the log alone.
    explicit FlagScope(bool& F) : Flag(F) { Flag = true; }
    // The flag is cleared when the scope ends, on every way out of it.
    ~FlagScope() { Flag = false; }
};
} // namespace

TfrmSetup::TfrmSetup(TWorker& Worker, TSetups& S, EventLog& Log, SetupDialogHooks Hooks,
                     QWidget* Parent)
    : QDialog(Parent), worker_(Worker), setups_(S), log_(Log), hooks_(std::move(Hooks)) {
    if (!hooks_.ShowError)
        hooks_.ShowError = [this](const QString& Caption, const QString& Text) {
            ShowErrorBox(this, Caption, Text, [this] { return worker_.InStep(); });
        };
    if (!hooks_.ChooseLogFile)
        hooks_.ChooseLogFile = [this](const QString& Title, const QString& Folder,
                                      const QString& Name, const QString& Filter) {
            QFileDialog D(this, Title, Folder, Filter);
            D.setAcceptMode(QFileDialog::AcceptOpen);
            D.setFileMode(QFileDialog::AnyFile);
            D.selectFile(Name);
            if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return QString();
            return D.selectedFiles().constFirst();
        };
    BuildControls();
    ResetForm();
    // The options are shown as stored from the start: a click before the first fill must not
    // copy blank boxes over them.
    UpdateFromSetups();
}

void TfrmSetup::BuildControls() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(565, 315);
    setFont(DialogFont(11));

    auto* GroupBox1 = new QGroupBox(QStringLiteral("Устройство"), this);
    GroupBox1->setGeometry(8, 4, 273, 303);

    auto* GroupBox2 = new QGroupBox(QStringLiteral("Звук "), GroupBox1);
    GroupBox2->setGeometry(10, 18, 253, 84);
    Label(QStringLiteral("Громкость"), GroupBox2, 14, 28);
    // Volume and both delays have no change handlers: OnRunEvent reads them and writes the
    // detector setup.
    udVol = ArrowOnlySpinBox(0, kVolMax, GroupBox2);
    udVol->setGeometry(110, 22, 64, 26);
    udVol->setFont(DialogFont(13));
    rbSndNoice = new QRadioButton(QStringLiteral("Шум"), GroupBox2);
    rbSndNoice->setGeometry(14, 56, 60, 20);
    rbSndAlarm = new QRadioButton(QStringLiteral("Сигнал"), GroupBox2);
    rbSndAlarm->setGeometry(80, 56, 76, 20);
    rbSndOff = new QRadioButton(QStringLiteral("Отключить"), GroupBox2);
    rbSndOff->setGeometry(160, 56, 88, 20);
    // One group that also allows no radio checked, as at creation.
    auto* Sound = new QButtonGroup(this);
    for (QRadioButton* R : {rbSndNoice, rbSndAlarm, rbSndOff})
        Sound->addButton(R);

    auto* GroupBox4 = new QGroupBox(QStringLiteral("Задержка тревоги, сек "), GroupBox1);
    GroupBox4->setGeometry(10, 108, 253, 84);
    Label(QStringLiteral("Перед включением"), GroupBox4, 14, 26);
    udDelay1 = ArrowOnlySpinBox(0, kDelayMax, GroupBox4);
    udDelay1->setGeometry(160, 20, 64, 24);
    Label(QStringLiteral("Перед выключением"), GroupBox4, 14, 56);
    udDelay2 = ArrowOnlySpinBox(0, kDelayMax, GroupBox4);
    udDelay2->setGeometry(160, 50, 64, 24);

    auto* PowerApp = new WrappedCheckBox(
        QStringLiteral(
            "Включать устройство при запуске программы / выключать при выходе из программы"),
        GroupBox1);
    PowerApp->setGeometry(12, 200, 251, 44);
    // Only the inner check box is kept; its caption wraps and toggles it through WrappedCheckBox.
    cbPowerApp = PowerApp->Box();
    auto* PowerDev = new WrappedCheckBox(
        QStringLiteral("Включать устройство при внешнем питании / выключать при его отключении"),
        GroupBox1);
    PowerDev->setGeometry(12, 250, 251, 44);
    cbPowerDev = PowerDev->Box();

    auto* GroupBox5 = new QGroupBox(QStringLiteral("Приложение"), this);
    GroupBox5->setGeometry(289, 4, 268, 92);
    Label(QStringLiteral("Количество графиков в ряду"), GroupBox5, 12, 24);
    udGraphInRow = ArrowOnlySpinBox(kGraphInRowMin, 16, GroupBox5);
    udGraphInRow->setGeometry(196, 18, 60, 24);
    // The stored option is the same; here it starts the monitor with the user's desktop session.
    cbStartWin = new QCheckBox(QStringLiteral("Запускать при входе в систему"), GroupBox5);
    cbStartWin->setGeometry(12, 46, 240, 20);
    cbStartHide = new QCheckBox(QStringLiteral("Запускать скрытым"), GroupBox5);
    cbStartHide->setGeometry(12, 66, 240, 20);

    auto* GroupBox3 = new QGroupBox(QStringLiteral("Журнал событий"), this);
    GroupBox3->setGeometry(289, 100, 268, 142);
    cbLog = new QCheckBox(QStringLiteral("Вести журнал"), GroupBox3);
    cbLog->setGeometry(12, 20, 240, 20);
    cbNewLog = new QCheckBox(QStringLiteral("Создавать новый файл при запуске"), GroupBox3);
    cbNewLog->setGeometry(12, 40, 240, 20);
    Label(QStringLiteral("Файл:"), GroupBox3, 12, 68);
    edLogFileName = new QLineEdit(GroupBox3);
    edLogFileName->setGeometry(64, 64, 192, 22);
    // Both log fields are read-only: they change only through ShowLogFile or the standard settings
    // button.
    edLogFileName->setReadOnly(true);
    Label(QStringLiteral("Каталог:"), GroupBox3, 12, 94);
    edLogFileDir = new QLineEdit(GroupBox3);
    edLogFileDir->setGeometry(64, 90, 192, 22);
    edLogFileDir->setReadOnly(true);
    btnChoiseDir = PlainButton(QStringLiteral("Задать..."), GroupBox3);
    btnChoiseDir->setGeometry(166, 114, 90, 24);

    btnSetBands = PlainButton(QStringLiteral("Выбор частотных диапазонов..."), this);
    btnSetBands->setGeometry(289, 248, 268, 26);
    btnResetSetup = PlainButton(QStringLiteral("Установить стандартные настройки"), this);
    btnResetSetup->setGeometry(289, 281, 268, 26);

    // Each of these copies all the options at once through ChangeSetup; cbPowerDev is left out
    // because it belongs to the detector setup that OnRunEvent writes.
    for (QCheckBox* B : {cbPowerApp, cbStartWin, cbStartHide, cbNewLog})
        connect(B, &QCheckBox::toggled, this, [this] { ChangeSetup(); });
    for (QLineEdit* E : {edLogFileName, edLogFileDir})
        connect(E, &QLineEdit::textChanged, this, [this] { ChangeSetup(); });
    // The log box has its own handler, because it also switches the log on or off.
    connect(cbLog, &QCheckBox::toggled, this, [this] { cbLogClick(); });
    connect(udGraphInRow, &QSpinBox::valueChanged, this, [this] { edGraphInRowChange(); });
    connect(btnChoiseDir, &QPushButton::clicked, this, [this] { btnChoiseDirClick(); });
    connect(btnResetSetup, &QPushButton::clicked, this, [this] { btnResetSetupClick(); });
    connect(btnSetBands, &QPushButton::clicked, this, [this] { btnSetBandsClick(); });
}

void TfrmSetup::ResetForm() {
    // Runs under the flag, so the cleared boxes are not copied into the stored options; the sound
    // radios and the log box are left as they are.
    FlagScope Scope(FUpdateFromSetup);
    udVol->setValue(0);
    udDelay1->setValue(0);
    udDelay2->setValue(0);
    udGraphInRow->setMaximum(kGraphInRowMax);
    udGraphInRow->setValue(kDefaultGraphInRow);
    for (QCheckBox* B : {cbStartWin, cbStartHide, cbPowerApp, cbPowerDev})
        B->setChecked(false);
    setWindowTitle(kCaption);
}

DeviceControls TfrmSetup::ReadDeviceControls() const {
    DeviceControls C;
    C.Vol = udVol->value();
    C.TDelay1 = udDelay1->value();
    C.TDelay2 = udDelay2->value();
    // Checked in order Off, Alarm, Noise; None when no radio is checked, which SetupToWrite treats
    // as Noise.
    C.Sound = rbSndOff->isChecked()     ? SoundMode::Off
              : rbSndAlarm->isChecked() ? SoundMode::Alarm
              : rbSndNoice->isChecked() ? SoundMode::Noise
                                        : SoundMode::None;
    C.PowerDev = cbPowerDev->isChecked();
    return C;
}

void TfrmSetup::ShowDeviceControls(const DeviceControls& C) {
    switch (C.Sound) {
    case SoundMode::Off:
        rbSndOff->setChecked(true);
        break;
    case SoundMode::Alarm:
        rbSndAlarm->setChecked(true);
        break;
    case SoundMode::Noise:
    // None has no radio of its own and shows as Noise.
    case SoundMode::None:
        rbSndNoice->setChecked(true);
        break;
    }
    cbPowerDev->setChecked(C.PowerDev);
    // A detector value beyond the usual range is shown as it is, so that it is written back
    // unchanged rather than clipped to the range.
    const auto Show = [](QSpinBox* Box, int Max, int Value) {
        // For example, a stored volume of 40 raises the maximum to 40 and shows 40; a later volume
        // of 10 brings the maximum back to 31.
        Box->setMaximum(std::max(Max, Value));
        Box->setValue(Value);
    };
    Show(udVol, kVolMax, C.Vol);
    Show(udDelay1, kDelayMax, C.TDelay1);
    Show(udDelay2, kDelayMax, C.TDelay2);
}

void TfrmSetup::UpdateFromSetups() {
    // Under the flag, so the values put in the boxes here are not copied back or written as
    // changes.
    FlagScope Scope(FUpdateFromSetup);
    ShowDeviceControls(ControlsFromSetup(worker_.DevSetup, worker_.DevSetupFlags));
    const AppOptions O = OptionsFromSetups(setups_);
    cbPowerApp->setChecked(O.PowerApp);
    udGraphInRow->setValue(setups_.GraphInRow);
    cbStartWin->setChecked(O.StartWin);
    cbStartHide->setChecked(O.StartHide);
    cbLog->setChecked(O.LogEnabled);
    cbNewLog->setChecked(O.NewLogFile);
    edLogFileName->setText(O.LogFileName);
    edLogFileDir->setText(O.LogFileDir);
}

void TfrmSetup::ChangeSetup() {
    // Fills set the boxes one by one, and copying then would store half-old options.
    if (FUpdateFromSetup) return;
    AppOptions O;
    O.StartWin = cbStartWin->isChecked();
    O.StartHide = cbStartHide->isChecked();
    O.PowerApp = cbPowerApp->isChecked();
    O.LogEnabled = cbLog->isChecked();
    O.NewLogFile = cbNewLog->isChecked();
    O.LogFileName = edLogFileName->text();
    O.LogFileDir = edLogFileDir->text();
    // Qualified, because the member of the same name hides the namespace function.
    setup_rules::ChangeSetup(setups_, O);
}

void TfrmSetup::edGraphInRowChange() {
    // Stores the new count and has the graphs rebuilt, except while a fill sets the value.
    if (FUpdateFromSetup) return;
    setups_.GraphInRow = udGraphInRow->value();
    if (hooks_.RebuildGraphs) hooks_.RebuildGraphs();
}

void TfrmSetup::cbLogClick() {
    // The enabled state follows the box even during a fill: while logging, the new-file option and
    // the file choice are locked.
    const bool On = cbLog->isChecked();
    cbNewLog->setEnabled(!On);
    btnChoiseDir->setEnabled(!On);
    if (FUpdateFromSetup) return;
    // The options are stored before the log is switched, so the switch sees the new setting.
    ChangeSetup();
    if (On) {
        const bool Ok = log_.SwitchOn();
        // The fields are refreshed from the stored record after the switch and stored again, and
        // only then is a failure reported.
        ShowLogFile(setups_.LogFileDir.Text(), setups_.LogFileName.Text());
        if (!Ok) Error(log_.LastError());
    } else if (!log_.SwitchOff()) {
        Error(log_.LastError());
    }
}

void TfrmSetup::OnRunEvent() {
    // Checked on every run event while the window is shown; a hidden window writes nothing.
    if (!isVisible()) return;
    if (const auto DS = SetupToWrite(worker_.DevSetup, ReadDeviceControls()))
        worker_.WriteDevSetup(*DS);
}

void TfrmSetup::btnResetSetupClick() {
    // Not under the flag: each box that turns off runs its handler, so the options are stored and
    // a running log is switched off through cbLogClick.
    const DeviceControls C = StandardDeviceControls();
    udVol->setValue(C.Vol);
    rbSndNoice->setChecked(true);
    udDelay1->setValue(C.TDelay1);
    udDelay2->setValue(C.TDelay2);
    for (QCheckBox* B : {cbPowerApp, cbPowerDev, cbStartWin, cbStartHide, cbLog, cbNewLog})
        B->setChecked(false);
    edLogFileName->clear();
    edLogFileDir->clear();
    // The stored log texts are cleared directly as well; the device values reach the detector at
    // the next OnRunEvent.
    setups_.LogFileName.Assign(QString());
    setups_.LogFileDir.Assign(QString());
}

void TfrmSetup::btnSetBandsClick() {
    // The worker is stopped while the band dialog is shown and started again afterwards, unless
    // the program began closing meanwhile.
    worker_.Stop();
    if (hooks_.ShowBandDialog) hooks_.ShowBandDialog();
    if (!closing_) worker_.Start();
}

void TfrmSetup::btnChoiseDirClick() {
    const QString Title = QStringLiteral("Задать каталог и имя файла...");
    QString Folder = setups_.LogFileDir.Text();
    if (Folder.isEmpty()) {
        Folder = log_.DefaultFolder();
        QDir().mkdir(Folder); // a failure shows when the log is written
        // A folder the settings cannot hold unchanged is not stored: the empty folder already
        // stands for the default one.
        if (LogTextRefusal(Folder, kLogFileDirCapacity, QString()).isEmpty())
            setups_.LogFileDir.Assign(Folder);
    }
    QString Name = setups_.LogFileName.Text();
    // With no stored name, the chooser suggests the log's name for a new file.
    if (Name.isEmpty()) Name = log_.LogNewFileName();
    const QString Path = hooks_.ChooseLogFile(
        Title, Folder, Name, QStringLiteral("Файлы журнала [*.log] (*.log);;Все файлы (*)"));
    if (Path.isEmpty()) return;

    const QFileInfo Chosen(Path);
    // The chosen path is split into a cleaned absolute folder and a bare file name.
    const QString Dir = QDir::cleanPath(Chosen.absolutePath());
    const QString File = Chosen.fileName();
    QString Refusal = LogTextRefusal(Dir, kLogFileDirCapacity, QStringLiteral("Каталог журнала"));
    // The folder is checked first, so its refusal is the one shown when both fail.
    if (Refusal.isEmpty()) Refusal = LogFileNameRefusal(File);
    if (!Refusal.isEmpty()) {
        Error(Refusal);
        return;
    }
    ShowLogFile(Dir, File);
}

void TfrmSetup::ShowLogFile(const QString& Dir, const QString& Name) {
    // Both fields first: a copy after only one of them would store the other's old text.
    {
        FlagScope Scope(FUpdateFromSetup);
        edLogFileDir->setText(Dir);
        edLogFileName->setText(Name);
    }
    // One copy after both fields are set stores the folder and the name together.
    ChangeSetup();
}

void TfrmSetup::ShowDialog() {
    // Under the flag, so no change signal raised while the window is shown is copied into the
    // options.
    FlagScope Scope(FUpdateFromSetup);
    show();
    raise();
    activateWindow();
}

void TfrmSetup::Shutdown() {
    // Marks closing before hiding, so a later band-dialog return does not start the worker.
    closing_ = true;
    hide();
}

void TfrmSetup::Error(const QString& Text) {
    // The constructor always fills ShowError, so it is set here.
    hooks_.ShowError(kErrorCaption, Text);
}
