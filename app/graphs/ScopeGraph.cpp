// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/ScopeGraph.h"

#include <algorithm>
#include <cmath>

namespace {

const QColor kLime(0, 255, 0);

void StyleAxis(QCPAxis* Axis, bool Shown) {
    Axis->setVisible(Shown);
    Axis->grid()->setVisible(false);
    Axis->grid()->setSubGridVisible(false);
    Axis->setLabel(QString());
    Axis->setBasePen(QPen(Qt::white));
    Axis->setTickPen(QPen(Qt::white));
    Axis->setSubTickPen(QPen(Qt::white));
    Axis->setTickLabelColor(Qt::white);
}

} // namespace

ScopeGraph::ScopeGraph(int Index, QWidget* Parent, std::function<void(int)> OnDblClick)
    : QCustomPlot(Parent), index_(Index), onDblClick_(std::move(OnDblClick)) {
    setObjectName(QStringLiteral("Sc%1").arg(Index));
    setFocusPolicy(Qt::NoFocus);
    setInteractions(QCP::Interactions());
    setBackground(QBrush(background_));
    axisRect()->setBackground(QBrush(background_));
    legend->setVisible(false);

    StyleAxis(xAxis, true);
    StyleAxis(yAxis, false);
    StyleAxis(yAxis2, true);
    StyleAxis(xAxis2, false);
    xAxis->setRange(-kHistorySize, 0);
    yAxis2->setRange(kLevelMin, kLevelMax);
    yAxis->setRange(kLevelMin, kLevelMax);

    plotLayout()->insertRow(0);
    title_ = new QCPTextElement(this, QString());
    QFont titleFont(QStringLiteral("Arial"));
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setTextColor(Qt::white);
    plotLayout()->addElement(0, 0, title_);

    QCPGraph* level = addGraph(xAxis, yAxis2);
    level->setPen(QPen(kLime, 1));
    level->setAdaptiveSampling(false);

    line_ = new QCPItemStraightLine(this);
    line_->setClipAxisRect(axisRect());
    line_->setPen(QPen(Qt::red, 1));
    line_->setSelectable(false);
    for (QCPItemPosition* end : {line_->point1, line_->point2})
        end->setAxes(xAxis, yAxis2);
    line_->setVisible(false);
    MoveLine();
}

void ScopeGraph::SetTitle(const QString& Text) {
    if (title_->text() == Text) return;
    title_->setText(Text);
    Redraw();
}

QString ScopeGraph::Title() const {
    return title_->text();
}

void ScopeGraph::SetThreshold(long double Y) {
    threshold_ = Y;
    dragging_ = false;
    MoveLine();
    Redraw();
}

void ScopeGraph::SetThresholdVisible(bool Visible) {
    if (line_->visible() == Visible) return;
    line_->setVisible(Visible);
    if (!Visible) dragging_ = false;
    Redraw();
}

bool ScopeGraph::ThresholdVisible() const {
    return line_->visible();
}

void ScopeGraph::SetData(const THistory& X, const THistory& Y) {
    QVector<double> keys(kHistorySize);
    QVector<double> values(kHistorySize);
    for (int i = 0; i < kHistorySize; ++i) {
        keys[i] = X[i];
        values[i] = Y[i];
    }
    graph(0)->setData(keys, values, true);
    Redraw();
}

void ScopeGraph::SetBackground(const QColor& Colour) {
    if (background_ == Colour) return;
    background_ = Colour;
    setBackground(QBrush(Colour));
    axisRect()->setBackground(QBrush(Colour));
    Redraw();
}

void ScopeGraph::SetGeometry(const QRect& Place) {
    if (geometry() == Place) return;
    // Fewer level labels on a low graph, so they never run into each other.
    yAxis2->ticker()->setTickCount(std::clamp(Place.height() / 40, 2, 9));
    setGeometry(Place);
}

void ScopeGraph::SetVisible(bool Visible) {
    if (isVisible() != Visible) setVisible(Visible);
}

long double ScopeGraph::DragValue(int PixelY) const {
    const long double y = yAxis2->pixelToCoord(PixelY);
    return std::clamp<long double>(y, kLevelMin, kLevelMax);
}

void ScopeGraph::MoveLine() {
    const double y = static_cast<double>(threshold_);
    line_->point1->setCoords(-kHistorySize, y);
    line_->point2->setCoords(0, y);
}

void ScopeGraph::Redraw() {
    // Drawing costs; a hidden graph (or one in a hidden window) waits until it is shown.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    replot(QCustomPlot::rpQueuedReplot);
}

void ScopeGraph::showEvent(QShowEvent* Event) {
    QCustomPlot::showEvent(Event);
    if (stale_) Redraw();
}

void ScopeGraph::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && line_->visible()) {
        const double lineY = yAxis2->coordToPixel(static_cast<double>(threshold_));
        if (std::abs(Event->position().y() - lineY) <= kGrabDistance) {
            dragging_ = true;
            Event->accept();
            return;
        }
    }
    QCustomPlot::mousePressEvent(Event);
}

void ScopeGraph::mouseMoveEvent(QMouseEvent* Event) {
    if (dragging_) {
        threshold_ = DragValue(qRound(Event->position().y()));
        MoveLine();
        Redraw();
        Event->accept();
        return;
    }
    const double lineY = yAxis2->coordToPixel(static_cast<double>(threshold_));
    const bool near = line_->visible() && std::abs(Event->position().y() - lineY) <= kGrabDistance;
    setCursor(near ? Qt::SizeVerCursor : Qt::ArrowCursor);
    QCustomPlot::mouseMoveEvent(Event);
}

void ScopeGraph::mouseReleaseEvent(QMouseEvent* Event) {
    if (dragging_ && Event->button() == Qt::LeftButton) {
        dragging_ = false;
        Event->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(Event);
}

void ScopeGraph::mouseDoubleClickEvent(QMouseEvent* Event) {
    dragging_ = false;
    QCustomPlot::mouseDoubleClickEvent(Event);
    if (onDblClick_) onDblClick_(index_);
}
