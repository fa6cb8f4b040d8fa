// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/GraphTypes.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

/// @brief One channel's scrolling level graph as the view and the poll handling drive it: a level
/// line over the last 300 polls, a title, a background and a draggable threshold line.
class IGraph {
public:
    virtual ~IGraph() = default;
    virtual void SetTitle(const QString& Text) = 0;
    virtual QString Title() const = 0;
    /// The threshold line at Y as given, also outside the level scale; only a drag is clamped.
    virtual void SetThreshold(long double Y) = 0;
    /// Where the threshold line is: as last set, or where the user dragged it.
    virtual long double Threshold() const = 0;
    virtual void SetThresholdVisible(bool Visible) = 0;
    virtual bool ThresholdVisible() const = 0;
    /// Replaces the samples; the graph redraws once, and not while it or its window is hidden or
    /// minimised.
    virtual void SetData(const THistory& X, const THistory& Y) = 0;
    /// The plot's background (black; grey in the alarm blink).
    virtual void SetBackground(const QColor& Colour) = 0;
    virtual QColor Background() const = 0;
    virtual void SetGeometry(const QRect& Place) = 0;
    virtual QRect Geometry() const = 0;
    /// The graph's own visibility, whether or not its window is shown now.
    virtual void SetVisible(bool Visible) = 0;
    virtual bool IsVisible() const = 0;
};

/// Makes the graph of channel Index; a double click on it calls OnDblClick(Index).
using TGraphFactory = std::function<std::unique_ptr<IGraph>(int Index)>;
