// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/GraphView.h"

#include "DevWorker.h"

#include <algorithm>

GraphView::GraphView(TWorker& W, const TSetups& S, TGraphFactory Factory)
    : worker_(W), setups_(S), factory_(std::move(Factory)) {
    for (int i = 0; i < kHistorySize; ++i)
        Hx[i] = i - (kHistorySize - 1);
}

int GraphView::ChannelCount() const {
    return std::min<int>(worker_.DevInfo.Chanels.Size, kGraphSlots);
}

IGraph* GraphView::Graph(int i) const {
    return i >= 0 && i < kGraphSlots ? Sc[i].get() : nullptr;
}

namespace {

/// The band of channel i when it names one of the bands, else -1.
int BandOf(const TWorker& W, int i) {
    const int band = W.DevInfo.Chanels.Ch[i].BandId;
    return band < kSetupsBandCount ? band : -1;
}

} // namespace

QString ChannelName(const TWorker& W, const TSetups& S, int Chanel) {
    const int band = W.DevInfo.Chanels.Ch[Chanel].BandId;
    if (band >= kSetupsBandCount) return QString::number(band);
    return S.BandNames[band].Text();
}

int GraphView::ServedCount() const {
    // One graph per band at most; channels past that have none.
    return std::min<int>(ChannelCount(), kBandCount);
}

void GraphView::CreateGraphs() {
    // Each step reads the channel count afresh: a graph's creation may run the event loop.
    std::array<std::int32_t, kBandCount> keys{};
    int n = ServedCount();
    for (int i = 0; i < n; ++i) {
        const int band = BandOf(worker_, i);
        keys[i] = band >= 0 ? setups_.GraphOrder[band] : kTakenKey;
        if (!Sc[i] && factory_) Sc[i] = factory_(i);
    }

    for (int i = ServedCount(); i < kGraphSlots; ++i) {
        // The slot is cleared before the graph goes, so nothing reaches a graph being freed.
        std::unique_ptr<IGraph> gone = std::move(Sc[i]);
        gone.reset();
    }

    n = std::min(ServedCount(), n);
    DisplayOrder(std::span<const std::int32_t>(keys.data(), n), gp);

    for (int i = 0, m = ServedCount(); i < m; ++i) {
        IGraph* g = Sc[i].get();
        if (!g) continue;
        g->SetTitle(ChannelName(worker_, setups_, i));
        g->SetThreshold(worker_.DevSetup.L[i]);
        g->SetThresholdVisible(worker_.DevState.F_POWERED);
    }

    if (n > 0) LayoutGraphs(n, setups_.GraphInRow, gp, SCpos);
}

void GraphView::Place(int W, int H, int BarHeight) {
    const int n = ServedCount();
    if (n <= 0) return;
    if (F_FullScreen) {
        IGraph* alone = N_FullScreen < n ? Graph(N_FullScreen) : nullptr;
        if (!alone) {
            // The graph shown alone is gone: back to the grid.
            F_FullScreen = false;
        } else {
            for (int i = 0; i < n; ++i)
                if (IGraph* g = Graph(i)) g->SetVisible(i == N_FullScreen);
            alone->SetGeometry(QRect(0, BarHeight, W, H));
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        IGraph* g = Graph(i);
        if (!g) continue;
        g->SetVisible(true);
        g->SetGeometry(GraphRect(SCpos[i], W, H, BarHeight));
    }
}

void GraphView::ScDblClick(int Tag) {
    F_FullScreen = !F_FullScreen;
    N_FullScreen = Tag;
}

void GraphView::Reset() {
    F_FullScreen = false;
    for (THistory& h : Hs)
        h.fill(0);
    worker_.DevInfo.Chanels.Size = 0;
    CreateGraphs();
}
