// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TWorker;
class TfrmQuandrel;

/// @brief The worker's two success events as far as the window needs them to move: a new setup
/// rebuilds the graphs, a poll scrolls the levels in and shows battery and power state.
class BasicPoll {
public:
    BasicPoll(TWorker& W, TfrmQuandrel& Window);

    bool WorkerNewSetup();
    bool WorkerRun();

private:
    TWorker& worker_;
    TfrmQuandrel& window_;
};
