// SPDX-License-Identifier: GPL-3.0-or-later
#include "LanSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up: a wait cut short by a signal goes on for what is left, and a fraction of a
// millisecond left must not end it before its deadline.
int RemainingMs(Clock::time_point deadline) {
    // Rounding up means 0.3 ms left becomes 1, so the wait still runs; a deadline already past
    // gives 0, and poll then only checks.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the events on fd until the deadline; true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    // After an interrupted poll the time left is taken again from the same deadline, so signals
    // never stretch the total wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Copies the first IPv4 result only; AI_NUMERICHOST makes the lookup accept address text alone and
// never consult the resolver.
bool LookUp(const std::string& host, int flags, in_addr& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

} // namespace

LanSocket::~LanSocket() { Close(); }

std::optional<LanSocket::Endpoint> LanSocket::Resolve(const std::string& host, int port) {
    // A port past 16 bits would wrap onto another one.
    if (host.empty() || port < 1 || port > 65535) return std::nullopt;
    in_addr a{};
    // The numeric try comes first, so an address in numbers never waits on the resolver.
    if (!LookUp(host, AI_NUMERICHOST, a) && !LookUp(host, 0, a)) return std::nullopt;
    return Endpoint{ntohl(a.s_addr), static_cast<std::uint16_t>(port)};
}

bool LanSocket::Connect(const std::string& host, int port, int timeoutMs) {
    const auto to = Resolve(host, port);
    return to && Connect(*to, timeoutMs);
}

bool LanSocket::Connect(const Endpoint& to, int timeoutMs) {
    std::lock_guard lock(mutex_);
    // A second Connect on an open socket fails rather than dropping the live connection.
    if (fd_ >= 0 || to.Port == 0) return false;
    // The deadline is set before the socket exists, so socket creation and the connect wait
    // together stay within timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(to.Address);
    addr.sin_port = htons(to.Port);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // A non-blocking connect reports EINPROGRESS; the outcome is read from SO_ERROR once the
    // socket is writable. err starts at ETIMEDOUT, so a wait that runs out counts as a failure.
    if (r != 0 && errno == EINPROGRESS) {
        int err = ETIMEDOUT;
        socklen_t len = sizeof err;
        if (WaitFor(fd, POLLOUT, deadline)) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err == 0 ? 0 : -1;
    }
    if (r != 0) {
        ::close(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // frames are small and latency counts
    fd_ = fd;
    // Bytes buffered from an earlier connection are dropped so they cannot be parsed as this
    // peer's.
    input_.clear();
    return true;
}

bool LanSocket::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    input_.clear();
    return true;
}

bool LanSocket::IsOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool LanSocket::Write(const std::uint8_t* data, std::size_t n, int timeoutMs) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    // One deadline covers every partial send, so a peer taking a few bytes at a time cannot
    // stretch the write past timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < n) {
        // MSG_DONTWAIT keeps waiting inside WaitFor, where it is bounded.
        const ssize_t w = ::send(fd_, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd_, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool LanSocket::Poll() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    std::uint8_t chunk[4096];
    // room caps each recv so the buffer never passes kMaxBuffered: with 62 KiB buffered, at most 2
    // KiB is read.
    while (input_.size() < kMaxBuffered) {
        const std::size_t room = std::min(sizeof chunk, kMaxBuffered - input_.size());
        const ssize_t r = ::recv(fd_, chunk, room, MSG_DONTWAIT);
        if (r > 0) {
            input_.insert(input_.end(), chunk, chunk + r);
        } else if (r == 0) {
            return false; // the peer closed
        } else if (errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the socket is drained, which is success; any other error is a failure.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    // Reached when the buffer is full; unread bytes stay in the kernel until Read makes room.
    return true;
}

std::size_t LanSocket::Available() const {
    std::lock_guard lock(mutex_);
    return input_.size();
}

std::size_t LanSocket::Read(std::uint8_t* dst, std::size_t max) {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(max, input_.size());
    std::copy_n(input_.begin(), n, dst);
    // Consumed bytes leave the front, so the next Read starts at the oldest byte not yet taken.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}
