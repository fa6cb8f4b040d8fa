// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "poll/PollPorts.h"

class TfrmQuandrel;

/// @brief The main window, its graph view and its tray as the poll handling sees them.
class TMainWindowPollView final : public IPollView {
public:
    explicit TMainWindowPollView(TfrmQuandrel& Window) : window_(Window) {}

    IGraph* Graph(int i) override;
    THistory& History(int i) override;
    const THistory& HistoryX() const override;
    bool TakeFirstPoll() override;
    bool TakePowerRequest() override;
    void RebuildGraphs() override;
    void SetPBat(std::int32_t Percent) override;
    void SetCaption(const QString& Caption) override;
    void ShowPowerControl(const QString& Text) override;
    void ShowBalloonHint(const QString& Text) override;

    /// Balloons shown so far.
    int Balloons() const { return balloons_; }

private:
    TfrmQuandrel& window_;
    int balloons_ = 0;
};

/// @brief The settings dialog's share of the poll, through the main window's hooks.
class TWindowSetupDialogPoll final : public ISetupDialogPoll {
public:
    explicit TWindowSetupDialogPoll(TfrmQuandrel& Window) : window_(Window) {}
    void UpdateFromSetups() override;
    void OnRunEvent() override;

private:
    TfrmQuandrel& window_;
};

/// @brief The band dialog's share of the poll, through the main window's hooks.
class TWindowBandDialogPoll final : public IBandDialogPoll {
public:
    explicit TWindowBandDialogPoll(TfrmQuandrel& Window) : window_(Window) {}
    void OnRunEvent() override;

private:
    TfrmQuandrel& window_;
};
