// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Setups.h"
#include "graphs/Graph.h"
#include "graphs/GraphLayout.h"
#include "graphs/GraphTypes.h"

#include <array>
#include <memory>

class TWorker;

/// The display name of channel Chanel: its band's name from the settings; a band outside the
/// table is named by its number. The graph's title and the alarm text both use it.
QString ChannelName(const TWorker& W, const TSetups& S, int Chanel);

/// @brief The main window's graphs: one per channel, their places, the display order, the level
/// histories and the one-graph view. No widget of its own: graphs come from the factory.
///
/// Every routine reads the worker's channel count when it starts and addresses only graphs that
/// exist, since any of them may run inside another's exchange wait.
class GraphView {
public:
    GraphView(TWorker& W, const TSetups& S, TGraphFactory Factory);

    std::array<std::unique_ptr<IGraph>, kGraphSlots> Sc;
    std::array<TScPos, kGraphSlots> SCpos{};
    std::array<THistory, kGraphSlots> Hs{};
    THistory Hx{};
    Tbp gp{};
    bool F_FullScreen = false;
    std::int32_t N_FullScreen = 0;

    /// Creates the graphs the channels lack, frees those beyond them, then sets titles, thresholds,
    /// display order and places.
    void CreateGraphs();
    /// Shows and places the graphs in a graph area W x H below a bar BarHeight high.
    void Place(int W, int H, int BarHeight);
    /// Toggles the one-graph view of graph Tag; the caller places the graphs again.
    void ScDblClick(int Tag);
    /// One-graph view off, histories zero, the worker's channel count zero, graphs freed.
    void Reset();
    /// The graph of channel i, or null when it has none.
    IGraph* Graph(int i) const;
    /// The channels the graphs may serve: the worker's count, bounded by the slots.
    int ChannelCount() const;
    /// The channels that have a graph after a rebuild: at most one per band.
    int ServedCount() const;

private:
    TWorker& worker_;
    const TSetups& setups_;
    TGraphFactory factory_;
};
