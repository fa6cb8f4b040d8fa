// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimLanServer.h"

#include "SimDetector.h"

SimLanServer::SimLanServer(SimDetector& Sim) : sim_(Sim) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Pump(); });
    timer_.start(1);
}

void SimLanServer::Pump() {
    // A reconnect replaces the connection the detector talks on.
    if (listener_.Accept(0)) accepted_ = true;
    if (!accepted_) return;
    if (reading_) {
        const auto bytes = listener_.Receive(4096, 0);
        if (!bytes.empty()) sim_.FromHost(bytes);
    }
    const auto answer = sim_.TakeAll();
    if (!answer.empty()) listener_.Send(answer);
}
