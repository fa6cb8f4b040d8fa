// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

/// Samples a graph shows: the last 300 polls, the oldest first.
using TPollHistory = std::array<std::int32_t, 300>;

/// @brief One channel's graph as the poll handling drives it.
class IPollGraph {
public:
    virtual ~IPollGraph() = default;
    /// Replaces every sample of the level line with the 300 pairs.
    virtual void SetXYData(const TPollHistory& X, const TPollHistory& Y) = 0;
    /// Moves the threshold line; it is then no longer "dragged".
    virtual void SetThreshold(double Y) = 0;
    virtual void SetThresholdVisible(bool Visible) = 0;
    /// Where the user left the threshold line, or nothing while it stays where the program put it.
    virtual std::optional<double> DraggedThreshold() const = 0;
    virtual void SetTitle(const QString& Text) = 0;
    /// The plot's background.
    virtual void SetBackground(const QColor& Color) = 0;
};

/// @brief The main window as the poll handling drives it: graphs, histories, top bar, tray.
///
/// Graph may return a different object, or none, after anything that runs the event loop: the
/// window rebuilds and frees graphs from its own handlers.
class IPollView {
public:
    virtual ~IPollView() = default;
    /// The graph of channel i, or null when the channel has none.
    virtual IPollGraph* Graph(int i) = 0;
    /// The level history of channel i, 0 to 15.
    virtual TPollHistory& History(int i) = 0;
    /// The X values all graphs share.
    virtual const TPollHistory& HistoryX() const = 0;
    /// Rebuilds the graphs for the worker's channel list, then places them.
    virtual void RebuildGraphs() = 0;
    virtual void SetPBat(std::int32_t Percent) = 0;
    virtual void SetCaption(const QString& Caption) = 0;
    /// The power control and the tray's power item get the text and are shown.
    virtual void ShowPowerControl(const QString& Text) = 0;
    /// The tray balloon with the program's warning title.
    virtual void ShowBalloonHint(const QString& Text) = 0;
    /// Draws what this poll changed on the graphs, once.
    virtual void Replot() = 0;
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
