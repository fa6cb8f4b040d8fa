// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/ScopeGraph.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

const QColor kLime(0, 255, 0);

/// The plot clips every layerable to its axis rect moved up one row, which leaves out the bottom
/// row, where a level of 0 lies: the lines take that row back.
QRect LinesClip(const QRect& AxisRect) {
    return AxisRect.adjusted(0, 0, 0, 1);
}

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

/// The X tick step for a graph this wide: the finest of 50, 100, 150 and 300 whose labels keep a
/// blank or more between them on the axis (the graph less the level scale's labels).
double XTickStep(int Width, const QFont& LabelFont) {
    const QFontMetrics metrics(LabelFont);
    const int axis = Width - metrics.horizontalAdvance(QStringLiteral("180")) - 15;
    const int label = metrics.horizontalAdvance(QStringLiteral("-300 "));
    for (const int step : {50, 100, 150})
        if (axis * step >= label * kHistorySize) return step;
    return kHistorySize;
}

} // namespace

/// @brief The level line: a plot graph that may draw on the plot's bottom row.
class LevelLine final : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

protected:
    QRect clipRect() const override { return LinesClip(QCPGraph::clipRect()); }
};

/// @brief The threshold line, one pixel row across the plot, kept on the rows of the level scale
/// whatever its level, so a threshold above the scale shows (and can be taken) at the top edge.
class ThresholdLine final : public QCPAbstractItem {
public:
    explicit ThresholdLine(QCustomPlot* Plot) : QCPAbstractItem(Plot) {
        setAntialiased(false);
        setSelectable(false);
    }

    double Level = 0;

    int Row() const {
        const QCPAxis* axis = mParentPlot->yAxis2;
        const double top = axis->coordToPixel(kLevelMax);
        const double bottom = axis->coordToPixel(kLevelMin);
        return static_cast<int>(std::lround(std::clamp(axis->coordToPixel(Level), top, bottom)));
    }

    double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }

protected:
    QRect clipRect() const override { return LinesClip(QCPAbstractItem::clipRect()); }

    void draw(QCPPainter* Painter) override {
        const QRect plot = mParentPlot->axisRect()->rect();
        const int row = Row();
        Painter->setPen(QPen(Qt::red, 1));
        Painter->drawLine(QLine(plot.left(), row, plot.right(), row));
    }
};

ScopeGraph::ScopeGraph(int Index, QWidget* Parent, std::function<void(int)> OnDblClick)
    : QCustomPlot(Parent), index_(Index), onDblClick_(std::move(OnDblClick)) {
    setObjectName(QStringLiteral("Sc%1").arg(Index));
    setFocusPolicy(Qt::NoFocus);
    setInteractions(QCP::Interactions());
    // Drawings land on the screen with the window's next paint, all graphs in one.
    setPlottingHint(QCP::phImmediateRefresh, false);
    setBackground(QBrush(background_));
    axisRect()->setBackground(QBrush(background_));
    legend->setVisible(false);

    StyleAxis(xAxis, true);
    StyleAxis(yAxis, false);
    StyleAxis(yAxis2, true);
    StyleAxis(xAxis2, false);
    xTicker_ = QSharedPointer<QCPAxisTickerFixed>::create();
    xTicker_->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    xAxis->setTicker(xTicker_);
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

    // The lines change with every poll; the rest only with the size, title or background. Their
    // own buffer, above everything else, lets a poll redraw just them over the axes.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    addLayer(QStringLiteral("lines"), layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    lines_ = layer(QStringLiteral("lines"));
    lines_->setMode(QCPLayer::lmBuffered);

    level_ = new LevelLine(xAxis, yAxis2);
    level_->setPen(QPen(kLime, 1));
    level_->setAntialiased(false);
    level_->setAdaptiveSampling(false);
    level_->setLayer(lines_);
    // Added after the level line, so it lies over it: the user must find the threshold to drag it,
    // at 0 over a detector that reads nothing as well.
    line_ = new ThresholdLine(this);
    line_->setLayer(lines_);
    line_->setVisible(false);

    // Whatever draws the whole plot (a resize, the first showing) draws the newest levels, and
    // nothing is left to draw after it.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        ApplyLevels();
        pending_ = Pending::None;
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] { ++drawn_.all; });
}

void ScopeGraph::SetTitle(const QString& Text) {
    if (title_->text() == Text) return;
    title_->setText(Text);
    Invalidate(Pending::All);
}

QString ScopeGraph::Title() const {
    return title_->text();
}

void ScopeGraph::SetThreshold(long double Y) {
    threshold_ = Y;
    dragging_ = false;
    line_->Level = static_cast<double>(Y);
    Invalidate(Pending::Lines);
}

void ScopeGraph::SetThresholdVisible(bool Visible) {
    if (line_->visible() == Visible) return;
    line_->setVisible(Visible);
    if (!Visible) dragging_ = false;
    Invalidate(Pending::Lines);
}

bool ScopeGraph::ThresholdVisible() const {
    return line_->visible();
}

void ScopeGraph::SetData(const THistory& X, const THistory& Y) {
    // Only kept here: the plot gets them when it draws, and a hidden graph does not draw.
    keys_ = X;
    levels_ = Y;
    levelsChanged_ = true;
    Invalidate(Pending::Lines);
}

void ScopeGraph::ApplyLevels() {
    if (!levelsChanged_) return;
    levelsChanged_ = false;
    QSharedPointer<QCPGraphDataContainer> data = level_->data();
    if (data->size() != kHistorySize) {
        QVector<QCPGraphData> samples(kHistorySize);
        data->set(samples, true);
    }
    // In place, so a poll allocates nothing here; the X values are the shared ascending ones.
    // The detector reports up to 255 on a scale that ends at 180: a stronger level is drawn on the
    // top row rather than off the plot, while the kept levels stay as they came.
    auto sample = data->begin();
    for (int i = 0; i < kHistorySize; ++i, ++sample) {
        sample->key = keys_[i];
        sample->value = std::clamp(levels_[i], kLevelMin, kLevelMax);
    }
}

void ScopeGraph::SetBackground(const QColor& Colour) {
    if (background_ == Colour) return;
    background_ = Colour;
    setBackground(QBrush(Colour));
    axisRect()->setBackground(QBrush(Colour));
    Invalidate(Pending::All);
}

void ScopeGraph::SetGeometry(const QRect& Place) {
    if (geometry() != Place) setGeometry(Place);
}

void ScopeGraph::resizeEvent(QResizeEvent* Event) {
    // Fewer level labels on a low graph, fewer X labels on a narrow one, so they never run into
    // each other; the X range stays -300 to 0. The plot draws itself anew on the resize.
    yAxis2->ticker()->setTickCount(std::clamp(Event->size().height() / 40, 2, 9));
    xTicker_->setTickStep(XTickStep(Event->size().width(), xAxis->tickLabelFont()));
    QCustomPlot::resizeEvent(Event);
}

void ScopeGraph::SetVisible(bool Visible) {
    // The graph's own state, whether or not its window is shown now.
    if (isHidden() == Visible) setVisible(Visible);
}

long double ScopeGraph::DragValue(int PixelY) const {
    const long double y = yAxis2->pixelToCoord(PixelY);
    return std::clamp<long double>(y, kLevelMin, kLevelMax);
}

int ScopeGraph::ThresholdRow() const {
    return line_->Row();
}

bool ScopeGraph::NearLine(double PixelY) const {
    return line_->visible() && std::abs(PixelY - line_->Row()) <= kGrabDistance;
}

bool ScopeGraph::Drawable() const {
    return isVisible() && !window()->isMinimized();
}

void ScopeGraph::Invalidate(Pending What) {
    pending_ = std::max(pending_, What);
    if (queued_ || !Drawable()) return;
    queued_ = true;
    // Every change of one poll comes before the event loop runs again: one drawing for all.
    QMetaObject::invokeMethod(this, &ScopeGraph::DrawPending, Qt::QueuedConnection);
}

void ScopeGraph::DrawPending() {
    queued_ = false;
    if (pending_ == Pending::None || !Drawable()) return;
    if (pending_ == Pending::All || drawn_.all == 0) {
        replot(QCustomPlot::rpQueuedRefresh);
        return;
    }
    pending_ = Pending::None;
    ApplyLevels();
    const int all = drawn_.all;
    // Falls back to drawing the whole plot when the other buffers are out of date.
    lines_->replot();
    if (drawn_.all == all) ++drawn_.lines;
}

void ScopeGraph::showEvent(QShowEvent* Event) {
    QCustomPlot::showEvent(Event);
    // Shown again, also when its window comes back from minimised: what changed meanwhile.
    if (pending_ != Pending::None) Invalidate(pending_);
}

void ScopeGraph::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && NearLine(Event->position().y())) {
        dragging_ = true;
        Event->accept();
        return;
    }
    QCustomPlot::mousePressEvent(Event);
}

void ScopeGraph::mouseMoveEvent(QMouseEvent* Event) {
    if (dragging_) {
        threshold_ = DragValue(qRound(Event->position().y()));
        line_->Level = static_cast<double>(threshold_);
        Invalidate(Pending::Lines);
        Event->accept();
        return;
    }
    setCursor(NearLine(Event->position().y()) ? Qt::SizeVerCursor : Qt::ArrowCursor);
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
