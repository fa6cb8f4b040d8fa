// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/// @brief TCP client of the LAN transport: connect with a time-out, bounded writes, polled reads.
///
/// Not a QTcpSocket on purpose: frames are written from the queue thread while the engine's lock
/// is held, and a socket bound to one thread's event loop cannot be written from there. Every call
/// is bounded in time, never raises SIGPIPE, and may come from any thread (one call at a time).
class LanSocket {
public:
    /// @brief An IPv4 address and port, both in host order.
    struct Endpoint {
        std::uint32_t Address = 0;
        std::uint16_t Port = 0;
    };

    LanSocket() = default;
    ~LanSocket();
    LanSocket(const LanSocket&) = delete;
    LanSocket& operator=(const LanSocket&) = delete;

    /// The endpoint of an IPv4 address or host name; none for an empty host, a port outside
    /// 1..65535 or a name that does not resolve. An address in numbers is taken as it stands; a
    /// name goes to the system resolver, and only the resolver bounds how long that takes, so
    /// call it where no lock is held.
    static std::optional<Endpoint> Resolve(const std::string& host, int port);
    /// Fails on a refusal or when the connection is not made within timeoutMs. An open socket is
    /// refused.
    bool Connect(const Endpoint& to, int timeoutMs);
    /// Resolve, then Connect; timeoutMs bounds the connect only.
    bool Connect(const std::string& host, int port, int timeoutMs);
    /// Closes the socket; true when it was open.
    bool Close();
    bool IsOpen() const;

    /// Writes all n bytes, waiting at most timeoutMs in all for room; false on an error or when the
    /// peer does not take the bytes in time (the socket is then in an unknown state: close it).
    bool Write(const std::uint8_t* data, std::size_t n, int timeoutMs);

    /// Moves what the socket holds into the input buffer without waiting. False on a socket error
    /// or when the peer has closed; bytes received before that stay buffered.
    bool Poll();
    std::size_t Available() const;
    /// Takes up to max bytes from the input buffer.
    std::size_t Read(std::uint8_t* dst, std::size_t max);

    /// Most bytes kept in the input buffer; beyond it the kernel's buffer and TCP's flow control
    /// hold back a peer that sends faster than the bytes are read.
    static constexpr std::size_t kMaxBuffered = 64 * 1024;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::vector<std::uint8_t> input_;
};
