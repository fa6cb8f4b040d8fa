// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/Graph.h"
#include "graphs/GraphTypes.h"

#include <QString>

#include <cstdint>

/// @brief The main window as the poll handling drives it: graphs, histories, top bar, tray.
///
/// Graph may return a different object, or none, after anything that runs the event loop: the
/// window rebuilds and frees graphs from its own handlers.
class IPollView {
public:
    virtual ~IPollView() = default;
    /// The graph of channel i, or null when the channel has none.
    virtual IGraph* Graph(int i) = 0;
    /// The level history of channel i, 0 to 15.
    virtual THistory& History(int i) = 0;
    /// The X values all graphs share.
    virtual const THistory& HistoryX() const = 0;
    /// True once, at the first poll after the program started.
    virtual bool TakeFirstPoll() = 0;
    /// True when the user asked to switch the detector since the last time; clears the request.
    virtual bool TakePowerRequest() = 0;
    /// Rebuilds the graphs for the worker's channel list, then places them.
    virtual void RebuildGraphs() = 0;
    virtual void SetPBat(std::int32_t Percent) = 0;
    virtual void SetCaption(const QString& Caption) = 0;
    /// The power control and the tray's power item get the text and are shown.
    virtual void ShowPowerControl(const QString& Text) = 0;
    /// The tray balloon with the program's warning title.
    virtual void ShowBalloonHint(const QString& Text) = 0;
};

/// @brief What a poll asks of the settings dialog.
class ISetupDialogPoll {
public:
    virtual ~ISetupDialogPoll() = default;
    /// Fills the controls from the worker's setup, its decoded flags and the program's settings.
    virtual void UpdateFromSetups() = 0;
    /// While the dialog is shown, writes the volume, delays or flags the user changed.
    virtual void OnRunEvent() = 0;
};

/// @brief What a poll asks of the band dialog.
class IBandDialogPoll {
public:
    virtual ~IBandDialogPoll() = default;
    /// Shows the detector's battery reading while the dialog updates on its own.
    virtual void OnRunEvent() = 0;
};
