// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/Graph.h"

#include <qcustomplot.h>

#include <functional>

/// @brief A channel's graph drawn with QCustomPlot: a lime level line on black over the X values
/// -299 to 0, a fixed level scale 0 to 180 on the right, the band's name on top and a red
/// threshold line the user drags with the mouse.
///
/// No zoom, pan, grid, legend or axis labels. Samples are redrawn once per SetData and not while
/// the graph is hidden; it catches up when it is shown.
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
    bool IsVisible() const override { return isVisible(); }

    /// The threshold a drag to this pixel row gives: the level there, kept on the scale.
    long double DragValue(int PixelY) const;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void Redraw();
    void MoveLine();

    int index_;
    std::function<void(int)> onDblClick_;
    QCPTextElement* title_ = nullptr;
    QCPItemStraightLine* line_ = nullptr;
    long double threshold_ = 0;
    QColor background_ = Qt::black;
    bool dragging_ = false;
    bool stale_ = false;
};
