// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// @brief A TCP listener on 127.0.0.1 with an ephemeral port, for tests of the LAN transport.
/// Blocking calls are bounded by their time-outs, so a test can never hang on it.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }
    /// Accepts one pending connection; false when none came within timeoutMs.
    bool Accept(int timeoutMs);
    /// Sends what the peer takes within timeoutMs (0: only what fits at once); the count sent.
    std::size_t SendSome(const std::uint8_t* bytes, std::size_t n, int timeoutMs);
    /// Sends all bytes to the accepted peer; false when they do not all go within timeoutMs.
    bool Send(const std::vector<std::uint8_t>& bytes, int timeoutMs = 2000);
    /// Receives what arrives within timeoutMs, up to max bytes.
    std::vector<std::uint8_t> Receive(std::size_t max, int timeoutMs);
    /// Closes the accepted connection (the client then sees the peer close).
    void CloseClient();
    /// Stops listening: later connects are refused.
    void StopListening();
    /// Shrinks the accepted socket's receive buffer so a peer that does not read fills it fast.
    void ShrinkReceiveBuffer();
    /// Shrinks the receive buffer of the connections made from now on: the window they offer
    /// never exceeds what they hold, so nothing sent to a peer that does not read is dropped and
    /// sent again later.
    void ShrinkReceiveBufferOfNextConnection();
    /// The descriptor of the accepted connection's other end when this process made it; -1
    /// otherwise.
    int ConnectingEndHere() const;

private:
    int listenFd_ = -1;
    int clientFd_ = -1;
    int port_ = 0;
};
