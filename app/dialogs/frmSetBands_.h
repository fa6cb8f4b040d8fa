// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogs/BandRules.h"
#include "dialogs/DialogSupport.h"
#include "poll/PollPorts.h"

#include <QDialog>

#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TWorker;

/// @brief What the band dialog needs from the rest of the program.
struct BandDialogHooks {
    /// The configuration was written: the graphs follow its channels.
    std::function<void()> ConfigurationWritten;
    /// An error box; a modal one that waits while a worker step runs when empty.
    ShowErrorFn ShowError;
};

/// @brief The band dialog: which bands become the detector's channels, their names and indicator
/// numbers, and behind a typed sequence the calibration and special modes; OK writes the
/// configuration. Shown modally while the worker is stopped.
class TfrmSetBands : public QDialog, public IBandDialogPoll {
public:
    TfrmSetBands(TWorker& Worker, TSetups& S, BandDialogHooks Hooks = {},
                 QWidget* Parent = nullptr);

    static const QString kCaption;
    static constexpr int kNarrowWidth = 282;
    static constexpr int kWideWidth = 708;
    static constexpr int kHeight = 311;

    /// After a poll: shows the detector's battery reading while auto-update is checked.
    void OnRunEvent() override;
    /// The program is closing: the dialog closes and starts the worker no more.
    void Shutdown();

    QTableWidget* lvBands;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QGroupBox* gbExtra;
    QCheckBox* cbSkatMode;
    QCheckBox* cbSkatSoundFirst;
    QCheckBox* cbSuperMode;
    QCheckBox* cbAvto;
    QLineEdit* edVBat;
    QLineEdit* edU;
    QPushButton* btnCalcBat;
    QLineEdit* edVEmpty;
    QLineEdit* edVWarning;
    QLineEdit* edVRecharge;
    QLineEdit* edVFull;
    QLineEdit* edVCorPulse;
    QLineEdit* edVCorAvg;
    QLineEdit* edVFrqCor;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildControls();
    void FormShow();
    bool lvBandsKeyPress(QChar Key);
    void btnOKKeyPress(QChar Key);
    void btnOKClick();
    void cbAvtoClick();
    void btnCalcBatClick();
    void Error(const QString& Text);

    TWorker& worker_;
    TSetups& setups_;
    BandDialogHooks hooks_;
    band_rules::HiddenSequence SKeys;
    band_rules::BandOk ok_;
    bool closing_ = false;
};
