// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The port is set to 0 so the kernel picks a free ephemeral port on 127.0.0.1. getsockname then
// reads the chosen port back into port_, which Port() hands to the client under test.
LoopbackListener::LoopbackListener() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    CloseClient();
    StopListening();
}

// The listening socket is polled for up to timeoutMs before accept4 is called, so the call never
// blocks past the deadline. Any earlier accepted connection is closed first, so at most one client
// descriptor is held at a time.
bool LoopbackListener::Accept(int timeoutMs) {
    pollfd p{listenFd_, POLLIN, 0};
    if (listenFd_ < 0 || ::poll(&p, 1, timeoutMs) <= 0) return false;
    CloseClient();
    clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return clientFd_ >= 0;
}

// Each send is non-blocking. When the peer's buffer is full (EAGAIN), the loop waits for POLLOUT
// until the shared deadline, then tries again. With timeoutMs 0 the remaining time is at most
// zero, so only what fits at once is sent. The return value is the byte count the kernel took.
std::size_t LoopbackListener::SendSome(const std::uint8_t* bytes, std::size_t n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (clientFd_ >= 0 && done < n) {
        const ssize_t w = ::send(clientFd_, bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // A send that returns 0, or any error other than a full buffer, ends the loop with the
        // count so far.
        if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // The remaining time is worked out again on each pass, so all waits together stay within
        // timeoutMs rather than timeoutMs per poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{clientFd_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    }
    return done;
}

bool LoopbackListener::Send(const std::vector<std::uint8_t>& bytes, int timeoutMs) {
    return SendSome(bytes.data(), bytes.size(), timeoutMs) == bytes.size();
}

// Each poll waits a fresh timeoutMs. The loop therefore returns once timeoutMs passes with nothing
// new, when max bytes are in, or when the peer closes or an error occurs.
std::vector<std::uint8_t> LoopbackListener::Receive(std::size_t max, int timeoutMs) {
    std::vector<std::uint8_t> out;
    pollfd p{clientFd_, POLLIN, 0};
    while (clientFd_ >= 0 && out.size() < max && ::poll(&p, 1, timeoutMs) > 0) {
        std::uint8_t buf[4096];
        // The read is capped at the room left, so out never grows past max.
        const ssize_t r = ::recv(clientFd_, buf, std::min(sizeof buf, max - out.size()), 0);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// Setting the descriptor to -1 makes a second call, and the destructor's call, do nothing.
void LoopbackListener::CloseClient() {
    if (clientFd_ >= 0) ::close(clientFd_);
    clientFd_ = -1;
}

void LoopbackListener::StopListening() {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void LoopbackListener::ShrinkReceiveBuffer() {
    const int small = 4096;
    ::setsockopt(clientFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

int LoopbackListener::ConnectingEndHere() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (clientFd_ < 0 || ::getpeername(clientFd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Entries whose names are not whole numbers, such as "." and "..", are skipped.
        // Descriptors that are not IPv4 sockets fail the checks below and are skipped too.
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in self{}, other{};
        socklen_t selfLen = sizeof self, otherLen = sizeof other;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&self), &selfLen) !=
                0 ||
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&other), &otherLen) !=
                0 ||
            self.sin_family != AF_INET || other.sin_family != AF_INET)
            continue;
        if (self.sin_port == peer.sin_port && self.sin_addr.s_addr == peer.sin_addr.s_addr &&
            ntohs(other.sin_port) == port_) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// The option is set on the listening socket, so connections accepted from now on start with the
// small buffer. A connection that is already accepted keeps its own buffer.
void LoopbackListener::ShrinkReceiveBufferOfNextConnection() {
    const int small = 4096;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}
