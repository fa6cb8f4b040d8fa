// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <thread>

/// Runs the UI thread's event loop until Pred holds or Bound has passed; true when Pred holds.
/// Pred is checked every millisecond by a timer, so nothing sleeps.
bool PumpUntil(const std::function<bool()>& Pred,
               std::chrono::milliseconds Bound = std::chrono::seconds(5));

/// Waits until Pred holds or Bound has passed, serving no event: for a UI thread that must stay
/// out of the event loop (a shutdown in progress). True when Pred holds.
template <class Pred>
bool SpinUntil(Pred pred, std::chrono::milliseconds Bound = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + Bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}
