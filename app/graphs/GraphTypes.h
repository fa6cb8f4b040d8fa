// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevRecords.h"

#include <array>
#include <cstdint>

/// Samples a graph shows: the oldest at index 0, the newest at index 299.
inline constexpr int kHistorySize = 300;

/// @brief A level history of one channel, or the X values every graph shares.
using THistory = std::array<std::int32_t, kHistorySize>;

/// @brief Channel indexes in display order, one per band.
using Tbp = std::array<std::int32_t, kBandCount>;

/// @brief The place of one graph as fractions of the graph area: top and height of its height,
/// left and width of its width.
struct TScPos {
    long double RelTop = 0;
    long double RelLeft = 0;
    long double RelHeight = 0;
    long double RelWidth = 0;
    bool operator==(const TScPos&) const = default;
};

/// Graph slots, places and histories: one per channel the configuration has room for.
inline constexpr int kGraphSlots = kMaxChanels;
/// The level scale of every graph.
inline constexpr int kLevelMin = 0;
inline constexpr int kLevelMax = 180;
