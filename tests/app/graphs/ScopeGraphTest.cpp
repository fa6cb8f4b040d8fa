// SPDX-License-Identifier: GPL-3.0-or-later
// What a graph shows, read from its pixels: the level line, the threshold line, the X labels.
#include "graphs/ScopeGraph.h"
#include "Pictures.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kLime = qRgb(0, 255, 0);

/// A graph shown alone in a window of its size.
class ScopeGraphPixels : public ::testing::Test {
protected:
    void Make(int Width, int Height) {
        window.resize(Width, Height);
        graph = new ScopeGraph(0, &window, nullptr);
        graph->setGeometry(0, 0, Width, Height);
        window.show();
        THistory x{};
        for (int i = 0; i < kHistorySize; ++i)
            x[i] = i - (kHistorySize - 1);
        hx = x;
    }

    /// The graph as it is on the screen once the queued drawing is done.
    QImage Shot() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    void Levels(int Level) {
        THistory y{};
        y.fill(Level);
        graph->SetData(hx, y);
    }

    /// Pixel rows inside the plot that hold any pixel with more red than green and blue.
    std::vector<int> RedRows(const QImage& Image) const {
        std::vector<int> rows;
        const QRect plot = graph->axisRect()->rect();
        for (int y = 0; y < Image.height(); ++y) {
            for (int x = plot.left() + 1; x < plot.right(); ++x) {
                const QColor c = Image.pixelColor(x, y);
                if (c.red() > 30 && c.green() < 30 && c.blue() < 30) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    }

    /// Pixels of the colour on row y across the plot.
    int Count(const QImage& Image, int Y, QRgb Colour) const {
        const QRect plot = graph->axisRect()->rect();
        int n = 0;
        for (int x = plot.left(); x <= plot.right(); ++x)
            n += Image.pixel(x, Y) == Colour;
        return n;
    }

    /// A 400 × 200 graph of one level across its history, with the threshold line shown at
    /// Threshold when there is one, as it is on the screen; saved as Name to be looked at.
    QImage Drawn(const QString& Name, int Level, std::optional<long double> Threshold = {}) {
        Make(400, 200);
        Levels(Level);
        if (Threshold) graph->SetThreshold(*Threshold);
        graph->SetThresholdVisible(Threshold.has_value());
        QImage image = Shot();
        EXPECT_TRUE(SavePicture(*graph, Name));
        return image;
    }

    /// Pixels of the colour across the plot on the row of a level; a level between two rows may
    /// be drawn on either, so the fuller of the two counts.
    int CountAtLevel(const QImage& Image, int Level, QRgb Colour) const {
        const double y = graph->yAxis2->coordToPixel(Level);
        return std::max(Count(Image, static_cast<int>(std::floor(y)), Colour),
                        Count(Image, static_cast<int>(std::ceil(y)), Colour));
    }

    QWidget window;
    ScopeGraph* graph = nullptr;
    THistory hx{};
};

// A detector that reads 0 (or is off) draws a line along the bottom of the plot, over the axis.
TEST_F(ScopeGraphPixels, ALevelOfZeroIsDrawnOverTheAxis) {
    Make(400, 200);
    Levels(0);
    const QImage image = Shot();
    EXPECT_TRUE(SavePicture(*graph, QStringLiteral("graph-level-0.png")));
    const QRect plot = graph->axisRect()->rect();
    const int bottom = static_cast<int>(graph->yAxis2->coordToPixel(0));
    EXPECT_GE(Count(image, bottom, kLime), plot.width() - 2) << "row " << bottom;
}

struct LevelCase {
    int level;
    /// The level whose row the line is drawn on.
    int row;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.level;
}

class LevelLine : public ScopeGraphPixels, public ::testing::WithParamInterface<LevelCase> {};

// The detector reports levels up to 255 on a scale that ends at 180: a level above the scale is
// drawn along the top row, where the user sees the strongest signal, and nothing leaves the plot.
TEST_P(LevelLine, IsDrawnOnTheScaleAndAboveItOnTheTopRow) {
    const LevelCase c = GetParam();
    const QImage image = Drawn(QStringLiteral("graph-level-%1.png").arg(c.level), c.level);
    const QRect plot = graph->axisRect()->rect();
    // One row of lime, and none elsewhere; a level between two rows may go to either.
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const int n = Count(image, y, kLime);
        if (n >= plot.width() - 2) {
            rows.push_back(y);
        } else {
            EXPECT_EQ(n, 0) << "row " << y;
        }
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(std::abs(rows[0] - graph->yAxis2->coordToPixel(c.row)), 1) << "row " << rows[0];
    if (c.row == kLevelMax) {
        EXPECT_EQ(rows[0], qRound(graph->yAxis2->coordToPixel(kLevelMax)));
    }
}

INSTANTIATE_TEST_SUITE_P(ScopeGraph, LevelLine,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{90, 90},
                                           LevelCase{179, 179}, LevelCase{180, 180},
                                           LevelCase{181, 180}, LevelCase{200, 180},
                                           LevelCase{255, 180}));

// Only the drawing stops at the top: the graph hands on what it was given as it was, so a level
// that falls back under the scale is drawn where it lies.
TEST_F(ScopeGraphPixels, ALevelAboveTheScaleThenBackUnderItIsDrawnWhereItLies) {
    Make(400, 200);
    THistory y{};
    y.fill(200);
    for (int i = kHistorySize / 2; i < kHistorySize; ++i)
        y[i] = 60;
    graph->SetData(hx, y);
    const QImage image = Shot();
    const QRect plot = graph->axisRect()->rect();
    EXPECT_NEAR(CountAtLevel(image, kLevelMax, kLime), plot.width() / 2, 4);
    EXPECT_NEAR(CountAtLevel(image, 60, kLime), plot.width() / 2, 4);
}

struct StackCase {
    const char* what;
    int level;
    /// None: the line is hidden.
    std::optional<long double> threshold;
    /// The level whose row is looked at, and the colour that row has across the plot.
    int row;
    QRgb colour;
};

void PrintTo(const StackCase& c, std::ostream* os) {
    *os << c.what;
}

class LinesMeet : public ScopeGraphPixels, public ::testing::WithParamInterface<StackCase> {};

// The threshold line lies over the level line, so the user always finds it to drag it, at 0 over
// a detector that reads nothing as well; the level line shows wherever no threshold line lies.
TEST_P(LinesMeet, TheThresholdLineLiesOverTheLevelLine) {
    const StackCase c = GetParam();
    const QImage image =
        Drawn(QStringLiteral("graph-meet-level-%1-threshold-%2.png")
                  .arg(c.level)
                  .arg(c.threshold ? QString::number(static_cast<double>(*c.threshold))
                                   : QStringLiteral("hidden")),
              c.level, c.threshold);
    const QRect plot = graph->axisRect()->rect();
    const int row = qRound(graph->yAxis2->coordToPixel(c.row));
    EXPECT_GE(Count(image, row, c.colour), plot.width() - 2) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    ScopeGraph, LinesMeet,
    ::testing::Values(StackCase{"threshold 0 over level 0", 0, 0, 0, kRed},
                      StackCase{"threshold 100 over level 100", 100, 100, 100, kRed},
                      StackCase{"threshold above the scale over a level above it", 200, 255,
                                kLevelMax, kRed},
                      StackCase{"level 0 under a threshold of 100", 0, 100, 0, kLime},
                      StackCase{"level 0 under a hidden threshold", 0, std::nullopt, 0, kLime}),
    [](const ::testing::TestParamInfo<StackCase>& Info) {
        std::string name;
        for (const char* p = Info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

struct ThresholdCase {
    long double threshold;
    /// Where the line is drawn: on the level's row, or on the row of the scale's top or bottom.
    enum { Level, Top, Bottom } row;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << static_cast<double>(c.threshold);
}

class ThresholdLine : public ScopeGraphPixels,
                      public ::testing::WithParamInterface<ThresholdCase> {};

// One crisp row of pure red across the plot, on the level's row; above the scale, on the row of
// its top. The graph keeps the value it was given.
TEST_P(ThresholdLine, IsOneRedRowInsideThePlot) {
    const ThresholdCase c = GetParam();
    Make(400, 200);
    Levels(20);
    graph->SetThreshold(c.threshold);
    graph->SetThresholdVisible(true);
    const QImage image = Shot();
    const QRect plot = graph->axisRect()->rect();
    const long double at[] = {c.threshold, kLevelMax, kLevelMin};
    const int expected = qRound(graph->yAxis2->coordToPixel(static_cast<double>(at[c.row])));
    EXPECT_EQ(RedRows(image), std::vector<int>{expected});
    EXPECT_GE(Count(image, expected, kRed), plot.width() - 2);
    EXPECT_EQ(graph->Threshold(), c.threshold);
}

INSTANTIATE_TEST_SUITE_P(ScopeGraph, ThresholdLine,
                         ::testing::Values(ThresholdCase{0, ThresholdCase::Bottom},
                                           ThresholdCase{100, ThresholdCase::Level},
                                           ThresholdCase{170, ThresholdCase::Level},
                                           ThresholdCase{100.5L, ThresholdCase::Level},
                                           ThresholdCase{180, ThresholdCase::Top},
                                           ThresholdCase{200, ThresholdCase::Top},
                                           ThresholdCase{255, ThresholdCase::Top}));

TEST_F(ScopeGraphPixels, ALineAboveTheScaleIsTakenAtTheTopEdgeAndKeptUnlessMoved) {
    Make(400, 200);
    graph->SetThreshold(200);
    graph->SetThresholdVisible(true);
    Shot();
    EXPECT_TRUE(SavePicture(*graph, QStringLiteral("graph-threshold-200.png")));
    const QPointF top(200, graph->yAxis2->coordToPixel(kLevelMax));
    QMouseEvent press(QEvent::MouseButtonPress, top, top, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, top, top, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(graph, &press);
    QCoreApplication::sendEvent(graph, &release);
    EXPECT_EQ(graph->Threshold(), 200) << "a click without a move changes nothing";

    const QPointF to(200, graph->yAxis2->coordToPixel(90));
    QMouseEvent press2(QEvent::MouseButtonPress, top, top, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, {});
    QMouseEvent release2(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(graph, &press2);
    QCoreApplication::sendEvent(graph, &move);
    QCoreApplication::sendEvent(graph, &release2);
    EXPECT_NEAR(static_cast<double>(graph->Threshold()), 90, 1);
}

/// Drawings since the last look: of the whole plot, and of the lines alone.
struct Drawings {
    int all = 0;
    int lines = 0;
    bool operator==(const Drawings&) const = default;
};

void PrintTo(const Drawings& d, std::ostream* os) {
    *os << "{all " << d.all << ", lines " << d.lines << "}";
}

class ScopeGraphDrawing : public ScopeGraphPixels {
protected:
    /// One poll as the poll handling makes it: new levels, the rest as it was.
    void Poll(int Level) {
        Levels(Level);
        graph->SetThreshold(150);
        graph->SetThresholdVisible(true);
        graph->SetTitle(QStringLiteral("GSM850"));
        graph->SetBackground(Qt::black);
    }
    /// What was drawn since the last call, once the event loop has run.
    Drawings Since() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const ScopeGraph::DrawCounts now = graph->Drawn();
        const Drawings d{now.all - last.all, now.lines - last.lines};
        last = now;
        return d;
    }
    /// The newest level is the one on the screen.
    void ShowsLevel(int Level) {
        const QImage image = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int row = static_cast<int>(graph->yAxis2->coordToPixel(Level));
        EXPECT_GE(Count(image, row, kLime), graph->axisRect()->width() - 2) << "level " << Level;
    }
    ScopeGraph::DrawCounts last;
};

// A poll draws only the lines, once; the axes and title are drawn again only when they change.
TEST_F(ScopeGraphDrawing, APollDrawsTheLinesOnceAndTheRestOnlyWhenItChanges) {
    Make(400, 300);
    Poll(10);
    Since();
    Poll(20);
    EXPECT_EQ(Since(), (Drawings{0, 1}));
    ShowsLevel(20);
    Poll(30);
    graph->SetThreshold(40);
    graph->SetThresholdVisible(false);
    EXPECT_EQ(Since(), (Drawings{0, 1}));

    graph->SetTitle(QStringLiteral("DECT"));
    Poll(50);
    graph->SetTitle(QStringLiteral("DECT"));
    EXPECT_EQ(Since(), (Drawings{1, 0}));
    graph->SetBackground(Qt::gray);
    EXPECT_EQ(Since(), (Drawings{1, 0}));
    graph->SetGeometry(QRect(0, 0, 300, 200));
    EXPECT_EQ(Since(), (Drawings{1, 0}));
    ShowsLevel(50);
}

// Hidden or minimised, the graph draws nothing; shown again it draws once, with the newest levels.
TEST_F(ScopeGraphDrawing, NothingWhileHiddenOrMinimisedOneDrawingWhenShownAgain) {
    Make(400, 300);
    Poll(10);
    Since();

    const std::function<void()> hide[] = {[&] { window.hide(); }, [&] { window.showMinimized(); }};
    const std::function<void()> show[] = {[&] { window.show(); }, [&] { window.showNormal(); }};
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "hidden" : "minimised");
        hide[way]();
        for (int level = 20; level <= 60; level += 20)
            Poll(level + way);
        graph->SetTitle(QStringLiteral("DECT%1").arg(way));
        EXPECT_EQ(Since(), (Drawings{0, 0}));
        show[way]();
        const Drawings shown = Since();
        EXPECT_EQ(shown.all + shown.lines, 1);
        ShowsLevel(60 + way);
        EXPECT_EQ(Since(), (Drawings{0, 0}));
    }

    // A graph of its own hidden (another shown alone) waits as well.
    graph->SetVisible(false);
    Poll(90);
    EXPECT_EQ(Since(), (Drawings{0, 0}));
    graph->SetVisible(true);
    const Drawings shown = Since();
    EXPECT_EQ(shown.all + shown.lines, 1);
    ShowsLevel(90);
}

/// Columns of the X labels' band that hold text, as runs [first, last].
std::vector<std::pair<int, int>> LabelRuns(const QImage& Image, int Top, int Bottom) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < Image.width(); ++x) {
        bool ink = false;
        for (int y = Top; y <= Bottom && !ink; ++y)
            ink = qGray(Image.pixel(x, y)) > 60;
        if (!ink) continue;
        // A gap narrower than a blank does not part two labels.
        if (!runs.empty() && x - runs.back().second <= 3)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

class XLabels : public ScopeGraphPixels, public ::testing::WithParamInterface<int> {};

// Whatever the width, the X labels stand apart and the axis still spans -300 to 0.
TEST_P(XLabels, StandApartAtEveryWidth) {
    const int width = GetParam();
    Make(width, 150);
    Levels(50);
    const QImage image = Shot();
    EXPECT_TRUE(SavePicture(*graph, QStringLiteral("graph-width-%1.png").arg(width)));
    const QRect plot = graph->axisRect()->rect();
    // Below the ticks, to the widget's bottom.
    const auto runs = LabelRuns(image, plot.bottom() + 6, image.height() - 1);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(graph->xAxis->tickVectorLabels().size()))
        << "labels run into each other";
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i].first - runs[i - 1].second, 8) << "labels " << i - 1 << " and " << i;
    EXPECT_EQ(graph->xAxis->range().lower, -300);
    EXPECT_EQ(graph->xAxis->range().upper, 0);
}

INSTANTIATE_TEST_SUITE_P(ScopeGraph, XLabels, ::testing::Values(120, 200, 265, 398, 795));

} // namespace
