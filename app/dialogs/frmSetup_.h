// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogs/DialogSupport.h"
#include "dialogs/SetupRules.h"
#include "poll/PollPorts.h"

#include <QDialog>

#include <functional>

class EventLog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TWorker;

/// @brief What the settings dialog needs from the rest of the program.
struct SetupDialogHooks {
    /// Lays the graphs out again for the worker's channels and the new graphs per row.
    std::function<void()> RebuildGraphs;
    /// Shows the band dialog modally.
    std::function<void()> ShowBandDialog;
    /// The log file dialog: title, initial folder, proposed name, filter; the chosen path, or
    /// empty when cancelled. A standard file dialog when empty.
    std::function<QString(const QString& Title, const QString& Folder, const QString& Name,
                          const QString& Filter)>
        ChooseLogFile;
    /// An error box; a modal one that waits while a worker step runs when empty.
    ShowErrorFn ShowError;
};

/// @brief The settings dialog: the detector's sound, delays and power switching, written at the
/// next poll while the dialog is shown, and the program's options, copied into the settings record
/// at once. Shown modeless; hidden, never destroyed, by Esc or its close box.
class TfrmSetup : public QDialog, public ISetupDialogPoll {
public:
    TfrmSetup(TWorker& Worker, TSetups& S, EventLog& Log, SetupDialogHooks Hooks = {},
              QWidget* Parent = nullptr);

    static const QString kCaption;

    /// Set while code fills the controls: the change handlers then copy nothing.
    bool FUpdateFromSetup = false;

    /// Fills every control from the worker's setup and from the settings record.
    void UpdateFromSetups() override;
    /// The controls' values at creation; the settings record is left alone.
    void ResetForm();
    /// After a poll: writes the detector values that differ from the detector's, only while shown.
    void OnRunEvent() override;
    /// Copies the program options and the log name and folder into the settings record.
    void ChangeSetup();
    /// Shows the dialog, taking nothing its controls report meanwhile for a user's change.
    void ShowDialog();
    /// The program is closing: the dialog hides and starts the worker no more.
    void Shutdown();

    // Controls, named as the program's developers know them; tests drive them directly.
    QSpinBox* udVol;
    QRadioButton* rbSndNoice;
    QRadioButton* rbSndAlarm;
    QRadioButton* rbSndOff;
    QSpinBox* udDelay1;
    QSpinBox* udDelay2;
    QCheckBox* cbPowerApp;
    QCheckBox* cbPowerDev;
    QSpinBox* udGraphInRow;
    QCheckBox* cbStartWin;
    QCheckBox* cbStartHide;
    QCheckBox* cbLog;
    QCheckBox* cbNewLog;
    QLineEdit* edLogFileName;
    QLineEdit* edLogFileDir;
    QPushButton* btnChoiseDir;
    QPushButton* btnSetBands;
    QPushButton* btnResetSetup;

private:
    void BuildControls();
    DeviceControls ReadDeviceControls() const;
    void ShowDeviceControls(const DeviceControls& C);
    void cbLogClick();
    void edGraphInRowChange();
    void btnResetSetupClick();
    void btnSetBandsClick();
    void btnChoiseDirClick();
    /// Shows a log folder and name and copies both into the settings record.
    void ShowLogFile(const QString& Dir, const QString& Name);
    void Error(const QString& Text);

    TWorker& worker_;
    TSetups& setups_;
    EventLog& log_;
    SetupDialogHooks hooks_;
    bool closing_ = false;
};
