// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

/// Runs the UI thread's event loop until Pred holds or Bound has passed; true when Pred holds.
/// Pred is checked every millisecond by a timer, so nothing sleeps.
bool PumpUntil(const std::function<bool()>& Pred,
               std::chrono::milliseconds Bound = std::chrono::seconds(5));
