// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/Graph.h"

#include <qcustomplot.h>

#include <functional>

class ThresholdLine;

/// @brief A channel's graph drawn with QCustomPlot: a lime level line on black over the X values
/// -299 to 0, a fixed level scale 0 to 180 on the right (a level above it drawn on its top row),
/// the band's name on top and a red threshold line, over the level line, that the user drags with
/// the mouse.
///
/// No zoom, pan, grid, legend or axis labels. The level and threshold lines lie on a layer of
/// their own above the axes, so a poll redraws only that layer; the axes, ticks and title are
/// drawn again only when the size, the title or the background changes. Nothing is drawn while
/// the graph or its window is hidden or minimised; it catches up once when it is shown.
class ScopeGraph final : public QCustomPlot, public IGraph {
public:
    /// How close, in pixels, a press must come to the threshold line to take it.
    static constexpr int kGrabDistance = 4;

    ScopeGraph(int Index, QWidget* Parent, std::function<void(int Index)> OnDblClick);

    void SetTitle(const QString& Text) override;
    QString Title() const override;
    void SetThreshold(long double Y) override;
    long double Threshold() const override { return threshold_; }
    void SetThresholdVisible(bool Visible) override;
    bool ThresholdVisible() const override;
    void SetData(const THistory& X, const THistory& Y) override;
    void SetBackground(const QColor& Colour) override;
    QColor Background() const override { return background_; }
    void SetGeometry(const QRect& Place) override;
    QRect Geometry() const override { return geometry(); }
    void SetVisible(bool Visible) override;
    bool IsVisible() const override { return !isHidden(); }

    /// The threshold a drag to this pixel row gives: the level there, kept on the scale.
    long double DragValue(int PixelY) const;
    /// The pixel row the threshold line is drawn on.
    int ThresholdRow() const;

    /// Drawings so far: of the whole plot, and of the level and threshold layer alone.
    struct DrawCounts {
        int all = 0;
        int lines = 0;
    };
    const DrawCounts& Drawn() const { return drawn_; }

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    enum class Pending { None, Lines, All };
    /// Marks what changed and queues one drawing for the next pass of the event loop.
    void Invalidate(Pending What);
    void DrawPending();
    /// Whether a drawing could be seen: the graph and its window shown, the window not minimised.
    bool Drawable() const;
    /// Hands the levels set since the last drawing to the plot.
    void ApplyLevels();
    bool NearLine(double PixelY) const;

    int index_;
    std::function<void(int)> onDblClick_;
    QCPTextElement* title_ = nullptr;
    QCPGraph* level_ = nullptr;
    ThresholdLine* line_ = nullptr;
    QCPLayer* lines_ = nullptr;
    QSharedPointer<QCPAxisTickerFixed> xTicker_;
    THistory keys_{};
    THistory levels_{};
    bool levelsChanged_ = true;
    long double threshold_ = 0;
    QColor background_ = Qt::black;
    bool dragging_ = false;
    Pending pending_ = Pending::None;
    bool queued_ = false;
    DrawCounts drawn_;
};
