// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimLanServer.h"

#include "SimDetector.h"

// The 1 ms timer runs Pump on the thread of the event loop, so rounds never overlap and need no
// lock.
SimLanServer::SimLanServer(SimDetector& Sim) : sim_(Sim) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Pump(); });
    timer_.start(1);
}

void SimLanServer::Pump() {
    // A reconnect replaces the connection the detector talks on.
    if (listener_.Accept(0)) {
        accepted_ = true;
        outbox_.clear(); // meant for the connection just replaced
    }
    if (!accepted_) return;
    if (reading_) {
        const auto bytes = listener_.Receive(4096, 0);
        if (!bytes.empty()) sim_.FromHost(bytes);
    }
    // Only due chunks come out, so Late answers wait in the detector; unsent bytes from earlier
    // rounds stay ahead of them.
    const auto answer = sim_.TakeAll();
    outbox_.insert(outbox_.end(), answer.begin(), answer.end());
    if (outbox_.empty()) return;
    const std::size_t sent = listener_.SendSome(outbox_.data(), outbox_.size(), 0);
    // Only what SendSome took is removed; the rest goes first next round.
    outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(sent));
    // The close waits for an empty outbox, so the whole answer reaches the host first.
    if (closeAfterAnswer_ && outbox_.empty()) {
        closeAfterAnswer_ = false;
        CloseClient();
    }
}
