// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "poll/PollPorts.h"

#include "DevWorker.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QString>

#include <array>
#include <memory>
#include <utility>
#include <vector>

/// @brief A graph that remembers what it was given and fails the test when used after it was
/// freed (freed graphs are kept aside, so the check works in every build).
class FakeGraph : public IGraph {
public:
    explicit FakeGraph(int Chanel) : chanel(Chanel) {}

    void SetTitle(const QString& Text) override {
        Use("SetTitle");
        title = Text;
    }
    QString Title() const override { return Use("Title"), title; }
    void SetThreshold(long double Y) override {
        Use("SetThreshold");
        threshold = Y;
        dragged = false;
    }
    long double Threshold() const override { return Use("Threshold"), threshold; }
    void SetThresholdVisible(bool Visible) override {
        Use("SetThresholdVisible");
        thresholdVisible = Visible;
    }
    bool ThresholdVisible() const override { return Use("ThresholdVisible"), thresholdVisible; }
    void SetData(const THistory& X, const THistory& Y) override {
        Use("SetData");
        xs = X;
        ys = Y;
        ++feeds;
    }
    void SetBackground(const QColor& Color) override {
        Use("SetBackground");
        background = Color;
    }
    QColor Background() const override { return Use("Background"), background; }
    void SetGeometry(const QRect& Place) override { Use("SetGeometry"), place = Place; }
    QRect Geometry() const override { return Use("Geometry"), place; }
    void SetVisible(bool Visible) override { Use("SetVisible"), visible = Visible; }
    bool IsVisible() const override { return Use("IsVisible"), visible; }

    /// The user drags the threshold line.
    void Drag(long double Y) {
        threshold = Y;
        dragged = true;
    }

    const int chanel;
    bool alive = true;
    THistory xs{};
    THistory ys{};
    int feeds = 0;
    long double threshold = 0;
    bool dragged = false;
    bool thresholdVisible = false;
    QString title;
    QColor background = QColor(0, 0, 0);
    QRect place;
    bool visible = false;

private:
    void Use(const char* What) const {
        if (!alive) ADD_FAILURE() << What << " on the freed graph of channel " << chanel;
    }
};

/// @brief The main window as the poll handling sees it, with the graph view's rebuild and reset.
class FakeView : public IPollView {
public:
    static constexpr int kMaxGraphs = 11;

    explicit FakeView(TWorker& W) : worker(W) {
        for (int j = 0; j < 300; ++j)
            hx[j] = j - 299;
    }

    IGraph* Graph(int i) override { return i >= 0 && i < 16 ? graphs[i].get() : nullptr; }
    FakeGraph* At(int i) { return graphs[i].get(); }
    THistory& History(int i) override { return hs.at(i); }
    const THistory& HistoryX() const override { return hx; }
    void RebuildGraphs() override {
        ++rebuilds;
        Rebuild();
    }
    void SetPBat(std::int32_t Percent) override { pBat = Percent; }
    void SetCaption(const QString& Caption) override { caption = Caption; }
    void ShowPowerControl(const QString& Text) override {
        powerText = Text;
        powerShown = true;
    }
    void ShowBalloonHint(const QString& Text) override { balloons.push_back(Text); }
    bool TakeFirstPoll() override { return std::exchange(firstPoll, false); }
    bool TakePowerRequest() override { return std::exchange(powerRequest, false); }

    /// Graphs for the worker's channels as the graph view builds them: missing ones made, surplus
    /// ones freed, thresholds from the setup.
    void Rebuild() {
        const int n = worker.DevInfo.Chanels.Size;
        for (int i = 0; i < 16; ++i) {
            if (i < n && i < kMaxGraphs) {
                if (!graphs[i]) graphs[i] = std::make_unique<FakeGraph>(i);
                graphs[i]->SetThreshold(worker.DevSetup.L[i]);
                graphs[i]->SetThresholdVisible(worker.DevState.F_POWERED);
            } else {
                Free(i);
            }
        }
    }
    /// The view after a failure: no graphs, zero histories, no channels.
    void Reset() {
        ++resets;
        caption = QStringLiteral("\"КВАНДРЕЛ-58\"");
        for (auto& H : hs)
            H.fill(0);
        worker.DevInfo.Chanels.Size = 0;
        Rebuild();
        pBat = 0;
        powerShown = false;
    }
    void Free(int i) {
        if (!graphs[i]) return;
        graphs[i]->alive = false;
        freed.push_back(std::move(graphs[i]));
    }
    int GraphCount() const {
        int c = 0;
        for (const auto& G : graphs)
            c += G != nullptr;
        return c;
    }

    TWorker& worker;
    std::array<std::unique_ptr<FakeGraph>, 16> graphs;
    std::vector<std::unique_ptr<FakeGraph>> freed;
    std::array<THistory, 16> hs{};
    THistory hx{};
    int rebuilds = 0;
    int resets = 0;
    bool firstPoll = true;
    bool powerRequest = false;
    std::int32_t pBat = -1;
    QString caption;
    QString powerText;
    bool powerShown = false;
    std::vector<QString> balloons;
};

/// @brief A dialog's poll hooks that count their calls and can run something inside them.
class FakeSetupDialog : public ISetupDialogPoll {
public:
    void UpdateFromSetups() override { ++updates; }
    void OnRunEvent() override {
        ++runEvents;
        if (During) During();
    }
    int updates = 0;
    int runEvents = 0;
    std::function<void()> During;
};

class FakeBandDialog : public IBandDialogPoll {
public:
    void OnRunEvent() override { ++runEvents; }
    int runEvents = 0;
};
