// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeView.h"
#include "exchange/TrafficLines.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TfrmIO;

/// @brief The exchange window: the engineer's view of the traffic with the detector, its counters
/// and the hand-typed send. Hidden at start; closing it only hides it.
///
/// It is the engine's view: while it is shown the engine hands it traffic lines and counters, and
/// it tells the engine of every show and hide. UI thread only.
class ExchangeWindow final : public QWidget, public IExchangeView {
    Q_OBJECT
public:
    /// Attaches itself to Io as its view; Io must outlive the window.
    explicit ExchangeWindow(TfrmIO& Io, std::shared_ptr<const IMsClock> Clock = nullptr,
                            QWidget* Parent = nullptr);
    ~ExchangeWindow() override;

    /// Shows the window modeless (and brings it forward when it is shown already).
    void ShowWindow();

    // IExchangeView
    bool OutDataChecked() const override;
    bool OutCmdChecked() const override;
    bool InDataChecked() const override;
    bool InCmdChecked() const override;
    void LogTxData(const QString& Line) override;
    void LogRxData(const QString& Line) override;
    void LogTxCmd(const TIOCmd& Cmd) override;
    void LogRxCmd(const TIOCmd& Cmd) override;
    void ShowRxBytes(std::int64_t Bytes) override;
    void ShowTurnCount(int Count) override;
    void ShowNThread(int NThread) override;
    void ShowDevName(const QString& Name) override;
    void ShowDevNameColor(std::uint32_t Rgb) override;

    // Handlers, public so tests can drive them as the user would.
    void FormShow();
    void reLogDblClick();
    void btnOutClick();
    void btnCancelClick();

    QLabel *Label1, *stBytes, *Label2, *stNThread, *Label3, *stTurn;
    QPlainTextEdit* reLog;
    QLineEdit* edOut;
    QPushButton* btnOut;
    QGroupBox* GroupBox1;
    QLineEdit* edDevName;
    QGroupBox *GroupBox2, *GroupBox3;
    QLabel *stOutData, *stOutCmd, *stInData, *stInCmd;
    QCheckBox *cbOutData, *cbOutCmd, *cbInData, *cbInCmd, *cbPause;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void AddLine(const QString& Line, const QLabel* ColourBox);

    TfrmIO& io_;
    TrafficLines lines_;
    bool centred_ = false;
};
