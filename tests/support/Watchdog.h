// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

/// @brief Ends the test program with a message when its scope outlives Bound: for a test whose
/// fault is a deadlock of the UI thread itself, which no UI timer can end.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds Bound, std::string What)
        : what_(std::move(What)), thread_([this, Bound] { Watch(Bound); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch(std::chrono::milliseconds Bound) {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, Bound, [this] { return done_; })) return;
        std::fprintf(stderr, "watchdog: %s: still blocked after %lld ms\n", what_.c_str(),
                     static_cast<long long>(Bound.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};
