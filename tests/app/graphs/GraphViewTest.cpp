// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/GraphView.h"
#include "DevWorker.h"
#include "EventPump.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "Pictures.h"
#include "Setups.h"
#include "graphs/ScopeGraph.h"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

/// A graph that only remembers what it was told; its destruction is counted.
class FakeGraph final : public IGraph {
public:
    // The shared set holds an index for exactly as long as its graph exists, so tests can see
    // which graphs the view made and freed.
    FakeGraph(int Index, std::set<int>& Alive) : index(Index), alive(Alive) { alive.insert(Index); }
    ~FakeGraph() override { alive.erase(index); }

    void SetTitle(const QString& Text) override { title = Text; }
    QString Title() const override { return title; }
    void SetThreshold(long double Y) override { threshold = Y; }
    long double Threshold() const override { return threshold; }
    void SetThresholdVisible(bool V) override { thresholdVisible = V; }
    bool ThresholdVisible() const override { return thresholdVisible; }
    void SetData(const THistory&, const THistory&) override {}
    void SetBackground(const QColor& C) override { background = C; }
    QColor Background() const override { return background; }
    void SetGeometry(const QRect& R) override { rect = R; }
    QRect Geometry() const override { return rect; }
    void SetVisible(bool V) override { visible = V; }
    bool IsVisible() const override { return visible; }

    int index;
    std::set<int>& alive;
    QString title;
    // These starting values differ from what the view sets, so a setter that was never called
    // shows up in the tests.
    long double threshold = -1;
    bool thresholdVisible = false;
    QColor background = Qt::black;
    QRect rect;
    bool visible = false;
};

class GraphViewTest : public ::testing::Test {
protected:
    // The default setups are built for a 795×581 window, with band captions taken from the worker.
    // Channel i's threshold is 10 + i, so channel 2 reads 12.
    GraphViewTest() {
        SetupsStore store(SetupsEnvironment{QString(),
                                            [this](int Band) { return W.GetBandCaption_(Band); },
                                            [] { return QSize(795, 581); }, nullptr, nullptr});
        store.DefaultSetups(S);
        for (int i = 0; i < kMaxChanels; ++i)
            W.DevSetup.L[i] = static_cast<std::uint8_t>(10 + i);
    }

    // Sets the channel count and gives channel i band i, so band and channel numbers match in
    // these tests.
    void Channels(int N) {
        W.DevInfo.Chanels.Size = static_cast<std::uint8_t>(N);
        for (int i = 0; i < N; ++i)
            W.DevInfo.Chanels.Ch[i].BandId = static_cast<std::uint8_t>(i);
    }
    // The cast is valid only because this fixture's factory makes FakeGraph objects.
    FakeGraph* G(int i) { return static_cast<FakeGraph*>(view.Graph(i)); }

    FakeDevLink link;
    TWorker W{link, std::make_unique<ManualPollTimer>()};
    TSetups S{};
    std::set<int> alive;
    int made = 0;
    // The factory counts every graph it makes, so a test can tell a reused graph from a newly made
    // one.
    GraphView view{W, S, [this](int i) {
                       ++made;
                       return std::make_unique<FakeGraph>(i, alive);
                   }};
};

// Graphs below the new count are kept as the same objects, only missing ones are made, and those
// above the count are freed. With the device powered, the threshold lines are visible.
TEST_F(GraphViewTest, RebuildKeepsGraphsAddsAndFreesAtTheChannelCount) {
    Channels(3);
    W.DevState.F_POWERED = true;
    view.CreateGraphs();
    EXPECT_EQ(alive, (std::set<int>{0, 1, 2}));
    IGraph* first = view.Graph(0);
    EXPECT_EQ(G(1)->title, QStringLiteral("LTE800-B20"));
    EXPECT_EQ(G(2)->threshold, 12);
    EXPECT_TRUE(G(2)->thresholdVisible);

    Channels(4);
    view.CreateGraphs();
    EXPECT_EQ(made, 4) << "one new graph";
    EXPECT_EQ(view.Graph(0), first);

    Channels(2);
    view.CreateGraphs();
    EXPECT_EQ(alive, (std::set<int>{0, 1}));
    EXPECT_EQ(view.Graph(2), nullptr);
    EXPECT_EQ(view.Graph(3), nullptr);
}

// Reset frees every graph, zeroes the histories and the channel count, and turns off the one-graph
// view, while keeping its index. Hx is left running from -299 to 0.
TEST_F(GraphViewTest, ResetFreesEveryGraphZeroesHistoriesAndTheChannelCount) {
    Channels(5);
    view.CreateGraphs();
    view.Hs[3][299] = 77;
    view.F_FullScreen = true;
    view.N_FullScreen = 3;
    view.Reset();
    EXPECT_TRUE(alive.empty());
    EXPECT_EQ(W.DevInfo.Chanels.Size, 0);
    EXPECT_EQ(view.Hs[3][299], 0);
    EXPECT_FALSE(view.F_FullScreen);
    EXPECT_EQ(view.N_FullScreen, 3);
    EXPECT_EQ(view.Hx.front(), -299);
    EXPECT_EQ(view.Hx.back(), 0);
}

// A double-click toggles the one-graph view, and Place then shows only graph 7, filling the whole
// area. A second double-click brings the grid back.
TEST_F(GraphViewTest, OneGraphAloneAndBack) {
    Channels(11);
    view.CreateGraphs();
    view.Place(795, 563, 18);
    view.ScDblClick(7);
    view.Place(795, 563, 18);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(G(i)->visible, i == 7) << i;
    EXPECT_EQ(G(7)->rect, QRect(0, 18, 795, 563));

    view.ScDblClick(7);
    view.Place(795, 563, 18);
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(G(i)->visible) << i;
    // Band 7 has key 9: display position 9, row 4, right column.
    EXPECT_EQ(G(7)->rect, QRect(398, 393, 398, 94));
}

// The chosen graph 4 is freed by the rebuild to three channels. Place then clears the one-graph
// flag and shows the grid.
TEST_F(GraphViewTest, OneGraphViewOfAGraphThatIsGoneFallsBackToTheGrid) {
    Channels(5);
    view.CreateGraphs();
    view.ScDblClick(4);
    Channels(3);
    view.CreateGraphs();
    view.Place(795, 563, 18);
    EXPECT_FALSE(view.F_FullScreen);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(G(i)->visible) << i;
}

// Place does not make graphs, so channels 2 to 5, which have none, are skipped.
TEST_F(GraphViewTest, ChannelsWithoutGraphsAreSkipped) {
    // A configuration write grew the list without a rebuild.
    Channels(2);
    view.CreateGraphs();
    Channels(6);
    view.Place(795, 563, 18);
    EXPECT_EQ(alive, (std::set<int>{0, 1}));
    EXPECT_TRUE(G(0)->visible);
}

// Sixteen channels, one of them on band 200, which has no table entry. At most eleven graphs are
// made, one per band.
TEST_F(GraphViewTest, SixteenChannelsAndBandsOutsideTheTableStayInsideEveryTable) {
    Channels(16);
    W.DevInfo.Chanels.Ch[1].BandId = 200;
    view.CreateGraphs();
    view.Place(795, 563, 18);
    // One graph per band at most.
    EXPECT_EQ(alive.size(), 11u);
    // Named as the alarm text names it, after a rebuild as after a threshold read.
    EXPECT_EQ(G(1)->title, QStringLiteral("200"));
    // The title of a rebuilt graph matches ChannelName, the name the alarm text uses.
    EXPECT_EQ(G(1)->title, ChannelName(W, S, 1));
    // The unknown band sorts after every known one.
    EXPECT_EQ(view.gp[10], 1);
    std::set<int> positions(view.gp.begin(), view.gp.end());
    EXPECT_EQ(positions.size(), 11u) << "every channel gets one position";
}

// Whether a graph is hidden does not depend on whether its window is shown: a graph made while the
// window is in the tray stays out of the one-graph view once the window comes back.
TEST_F(GraphViewTest, AGraphMadeWhileTheWindowIsHiddenStaysOutOfTheOneGraphView) {
    // Real ScopeGraph widgets in a parent window, so visibility is what Qt reports rather than a
    // flag.
    QWidget window;
    window.resize(795, 581);
    GraphView shown(W, S, [&](int i) { return std::make_unique<ScopeGraph>(i, &window, nullptr); });
    const auto widget = [&](int i) { return dynamic_cast<ScopeGraph*>(shown.Graph(i)); };
    Channels(3);
    shown.CreateGraphs();
    shown.Place(795, 563, 18);
    window.show();
    shown.ScDblClick(1);
    shown.Place(795, 563, 18);

    // Graph 3 is made while the window is hidden. After the window is shown again, it must stay
    // hidden in the one-graph view, and only graph 1 shows.
    window.hide();
    Channels(4);
    shown.CreateGraphs();
    shown.Place(795, 563, 18);
    window.show();
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(widget(i), nullptr);
        EXPECT_EQ(widget(i)->isVisible(), i == 1) << i;
    }
    EXPECT_EQ(widget(1)->geometry(), QRect(0, 18, 795, 563));

    shown.ScDblClick(1);
    shown.Place(795, 563, 18);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(widget(i)->isVisible()) << i;
    // Once the grid is back, graph 3, made while the window was hidden, sits at the rectangle of
    // its place.
    EXPECT_EQ(widget(3)->geometry(), GraphRect(shown.SCpos[3], 795, 563, 18));
}

// Eleven graphs three to a row in a 600-pixel window, levels of 0 and thresholds of 200: each shows
// its level line on its bottom row and its threshold line on the row of the scale's top.
TEST_F(GraphViewTest, ElevenNarrowGraphsShowLevelZeroAndAThresholdAboveTheScale) {
    // The window is 418 pixels high: an 18-pixel bar above a 400-pixel graph area, with three
    // graphs to a row. The thresholds of 200 lie above the scale, so each threshold line sits at
    // the scale's top.
    QWidget window;
    window.resize(600, 418);
    QPalette black = window.palette();
    black.setColor(QPalette::Window, Qt::black);
    window.setPalette(black);
    window.setAutoFillBackground(true);
    GraphView shown(W, S, [&](int i) { return std::make_unique<ScopeGraph>(i, &window, nullptr); });
    S.GraphInRow = 3;
    Channels(11);
    W.DevSetup.L.fill(200);
    W.DevState.F_POWERED = true;
    shown.CreateGraphs();
    shown.Place(600, 400, 18);
    window.show();
    for (int i = 0; i < 11; ++i)
        shown.Graph(i)->SetData(shown.Hx, shown.Hs[i]);
    // The queued events are run before the window is grabbed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(SavePicture(window, QStringLiteral("graphs-3-per-row-600.png")));
    for (int i = 0; i < 11; ++i) {
        auto* graph = dynamic_cast<ScopeGraph*>(shown.Graph(i));
        ASSERT_NE(graph, nullptr);
        // Pixel rows come from the right axis mapping, offset by each graph's position in the
        // window. The sampled column is the middle of the plot area.
        const QRect plot = graph->axisRect()->rect().translated(graph->pos());
        const int bottom = graph->pos().y() + qRound(graph->yAxis2->coordToPixel(0));
        const int top = graph->pos().y() + qRound(graph->yAxis2->coordToPixel(kLevelMax));
        const int middle = plot.center().x();
        // Green at level 0 on the bottom row, and red on the row of the scale's top for the
        // threshold.
        EXPECT_EQ(image.pixel(middle, bottom), qRgb(0, 255, 0)) << i;
        EXPECT_EQ(image.pixel(middle, top), qRgb(255, 0, 0)) << i;
    }
}

// SetThreshold keeps 200 although it is above the scale. DragValue clamps a pixel above the plot
// to kLevelMax and one below it to kLevelMin, and maps an inner pixel back to within 1 of its
// level.
TEST(ScopeGraphTest, ThresholdAboveTheScaleKeepsItsValueOnlyADragIsClamped) {
    QWidget parent;
    parent.resize(400, 300);
    ScopeGraph graph(0, &parent, nullptr);
    graph.setGeometry(0, 0, 400, 300);
    parent.show();
    graph.replot();
    graph.SetThreshold(200);
    EXPECT_EQ(graph.Threshold(), 200);
    EXPECT_EQ(graph.DragValue(-50), kLevelMax);
    EXPECT_EQ(graph.DragValue(1000), kLevelMin);
    const long double mid = graph.DragValue(graph.yAxis2->coordToPixel(90));
    EXPECT_NEAR(static_cast<double>(mid), 90, 1);
}

// A press on the line, a move and a release carry the threshold to the level under the mouse.
TEST(ScopeGraphTest, DragMovesTheLineWithTheMouse) {
    QWidget parent;
    parent.resize(400, 300);
    ScopeGraph graph(3, &parent, nullptr);
    graph.setGeometry(0, 0, 400, 300);
    parent.show();
    graph.replot();
    graph.SetThreshold(100);
    graph.SetThresholdVisible(true);
    const QPointF on(200, graph.yAxis2->coordToPixel(100));
    const QPointF to(200, graph.yAxis2->coordToPixel(50));
    QMouseEvent press(QEvent::MouseButtonPress, on, on, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&graph, &press);
    QCoreApplication::sendEvent(&graph, &move);
    QCoreApplication::sendEvent(&graph, &release);
    EXPECT_NEAR(static_cast<double>(graph.Threshold()), 50, 1);

    // Far from the line a press takes nothing.
    const QPointF away(200, graph.yAxis2->coordToPixel(150));
    // A press away from the line does not grab it, so the following move leaves the threshold at
    // 50.
    QMouseEvent press2(QEvent::MouseButtonPress, away, away, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent move2(QEvent::MouseMove, on, on, Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&graph, &press2);
    QCoreApplication::sendEvent(&graph, &move2);
    EXPECT_NEAR(static_cast<double>(graph.Threshold()), 50, 1);
}

// A poll's changes draw the graph once; a hidden graph draws nothing until it is shown.
TEST(ScopeGraphTest, DrawsOncePerPollAndNotWhileHidden) {
    QWidget parent;
    parent.resize(400, 300);
    ScopeGraph graph(0, &parent, nullptr);
    graph.setGeometry(0, 0, 400, 300);
    int draws = 0;
    // Every replot is counted, so the test can tell how often the graph draws.
    QObject::connect(&graph, &QCustomPlot::afterReplot, [&] { ++draws; });
    THistory x{}, y{};
    const auto poll = [&](int Level) {
        y.back() = Level;
        graph.SetData(x, y);
        graph.SetThreshold(Level);
        graph.SetTitle(QString::number(Level));
        graph.SetBackground(Level % 2 ? Qt::gray : Qt::black);
    };

    // Whatever the plot does on its own when it is made is over first.
    PumpUntil([] { return false; }, std::chrono::milliseconds(30));
    draws = 0;
    // Each poll calls four setters, and three polls while the parent is hidden draw nothing.
    for (int i = 0; i < 3; ++i)
        poll(i);
    PumpUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(draws, 0) << "hidden";

    parent.show();
    ASSERT_TRUE(PumpUntil([&] { return draws >= 1; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(30));
    const int shown = draws;
    // One more poll while shown adds exactly one draw, although it changes data, threshold, title
    // and background.
    poll(7);
    PumpUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(draws, shown + 1);
}

} // namespace
