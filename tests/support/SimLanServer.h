// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LoopbackListener.h"

#include <QTimer>

#include <cstdint>
#include <vector>

class SimDetector;

/// @brief A simulated detector behind a loopback TCP listener, pumped by a 1 ms timer of the UI
/// thread: it takes the newest connection, hands the host's bytes to the detector and sends back
/// the detector's answers as they fall due. No thread of its own, and a pump never waits: answers
/// that the host has no room for yet wait for a later round.
class SimLanServer {
public:
    /// Sim must outlive the server.
    explicit SimLanServer(SimDetector& Sim);

    int Port() const { return listener_.Port(); }
    /// One round: accept a waiting connection, take the host's bytes, send the due answers.
    void Pump();
    /// Off: the host's bytes stay in the socket, as with a peer that stops reading.
    void SetReading(bool On) { reading_ = On; }
    /// Raw bytes to the host.
    bool Send(const std::vector<std::uint8_t>& Bytes) { return listener_.Send(Bytes); }
    /// The host sees the peer close.
    void CloseClient() {
        listener_.CloseClient();
        accepted_ = false;
        outbox_.clear();
    }
    /// The host sees the peer close as soon as the next answer has been sent.
    void CloseAfterNextAnswer() { closeAfterAnswer_ = true; }
    bool Accepted() const { return accepted_; }
    LoopbackListener& Listener() { return listener_; }

private:
    SimDetector& sim_;
    LoopbackListener listener_;
    QTimer timer_;
    bool accepted_ = false;
    bool reading_ = true;
    bool closeAfterAnswer_ = false;
    std::vector<std::uint8_t> outbox_;
};
