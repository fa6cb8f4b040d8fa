// SPDX-License-Identifier: GPL-3.0-or-later
#include "poll/MainWindowPollView.h"

#include "main_window/frmQuandrel_.h"

#include <utility>

// The graph may be null, and the window may replace or free it from its own handlers, so callers
// ask again after anything that runs the event loop.
IGraph* TMainWindowPollView::Graph(int i) {
    return window_.View().Graph(i);
}

THistory& TMainWindowPollView::History(int i) {
    // Returns a reference into the view's own history storage, so the poll handler's shifts and
    // zero fills change the data the graphs are fed afterwards.
    return window_.View().Hs.at(i);
}

const THistory& TMainWindowPollView::HistoryX() const {
    return window_.View().Hx;
}

bool TMainWindowPollView::TakeFirstPoll() {
    // std::exchange hands back the old flag and leaves it false, so only the first call after
    // F_START was set returns true.
    return std::exchange(window_.F_START, false);
}

bool TMainWindowPollView::TakePowerRequest() {
    // The request is read and cleared in one step, so each power click is served by one poll only.
    return std::exchange(window_.F_REQ_POWER_ON_OFF, false);
}

void TMainWindowPollView::RebuildGraphs() {
    window_.CreateGraphs();
    // The graphs are created before the layout runs, so FormResize places the new set.
    window_.FormResize();
}

void TMainWindowPollView::SetPBat(std::int32_t Percent) {
    window_.SetPBat(Percent);
}

void TMainWindowPollView::SetCaption(const QString& Caption) {
    window_.setWindowTitle(Caption);
}

void TMainWindowPollView::ShowPowerControl(const QString& Text) {
    window_.SetPowerControl(Text, true);
}

void TMainWindowPollView::ShowBalloonHint(const QString& Text) {
    // Counted before the tray is asked, so every request shows in Balloons().
    ++balloons_;
    window_.Tray().ShowBalloon(Text);
}

void TWindowSetupDialogPoll::UpdateFromSetups() {
    // An empty hook means no dialog is wired yet, and the step does nothing.
    if (window_.Hooks.UpdateSetupDialog) window_.Hooks.UpdateSetupDialog();
}

void TWindowSetupDialogPoll::OnRunEvent() {
    if (window_.Hooks.SetupDialogRunEvent) window_.Hooks.SetupDialogRunEvent();
}

void TWindowBandDialogPoll::OnRunEvent() {
    if (window_.Hooks.BandDialogRunEvent) window_.Hooks.BandDialogRunEvent();
}
