// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/BasicPoll.h"

#include "DevWorker.h"
#include "main_window/frmQuandrel_.h"

#include <algorithm>

BasicPoll::BasicPoll(TWorker& W, TfrmQuandrel& Window) : worker_(W), window_(Window) {}

// Turns the stored setup and battery mode bytes into their flag records first, so the graphs
// rebuilt next and the layout for the current window size see the new setup; it always reports
// success.
bool BasicPoll::WorkerNewSetup() {
    worker_.DevSetupFlags = TDevSetupFlags::FromByte(worker_.DevSetup.Flags);
    worker_.ModeFlags = TModeFlags::FromByte(worker_.DevInfo.BatInfo.Mode);
    window_.CreateGraphs();
    window_.FormResize();
    return true;
}

bool BasicPoll::WorkerRun() {
    GraphView& view = window_.View();
    const TDevState& state = worker_.DevState;
    const int n = view.ChannelCount();
    // Without new data from the device no history moves and no graph is handed data.
    if (state.F_NEW_DATA) {
        for (int i = 0; i < n; ++i) {
            THistory& h = view.Hs[i];
            if (state.F_POWERED) {
                // Each history moves one place towards its front and the band's newest level goes
                // at its back, so the oldest sample drops out: [a,b,c,d,e] with level x becomes
                // [b,c,d,e,x]. Unpowered, the graph is handed its unchanged history.
                std::move(h.begin() + 1, h.end(), h.begin());
                h.back() = state.Band[i].Level;
            }
            if (IGraph* g = view.Graph(i)) g->SetData(view.Hx, h);
        }
    }
    window_.SetPBat(state.PBat);
    window_.setWindowTitle(TfrmQuandrel::kCaption +
                           (state.F_POWERED ? QStringLiteral(" ВКЛЮЧЕН.")
                                            : QStringLiteral(" ВЫКЛЮЧЕН.")));
    // The control offers the opposite of the present state: a powered detector shows the
    // switch-off caption.
    window_.SetPowerControl(state.F_POWERED ? TfrmQuandrel::kPowerOff : TfrmQuandrel::kPowerOn,
                            true);
    for (int i = 0; i < n; ++i)
        if (IGraph* g = view.Graph(i)) g->SetThresholdVisible(state.F_POWERED);
    return true;
}
