// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphs/GraphTypes.h"

#include <QRect>

#include <array>
#include <cstdint>
#include <span>

/// A sort key that is taken, or that no search ever picks.
inline constexpr std::int32_t kTakenKey = 255;

/// The display order of Count channels (at most the length of Tbp) with these sort keys: each
/// position takes the channel with the smallest key left, the lowest index among equal keys; keys
/// compare as signed numbers. A key the search never picks (255 or more) leaves its channel for the
/// end, in channel order, so every channel gets one position. Entries past Count are left alone.
void DisplayOrder(std::span<const std::int32_t> Keys, Tbp& Order);

/// Places of the graphs of Count channels in rows of GraphInRow (1 or more), in display order:
/// row r's top is r x (1 / rows), column c's left c x (1 / columns in that row).
void LayoutGraphs(int Count, int GraphInRow, const Tbp& Order,
                  std::array<TScPos, kGraphSlots>& Places);

/// Whole number nearest to X, an exact half to the even neighbour.
int Near(long double X);

/// A graph's rectangle in the window: the graph area is W x H, below a bar BarHeight high.
QRect GraphRect(const TScPos& Pos, int W, int H, int BarHeight);

/// @brief Which of the battery's four cells are lit for a percentage.
using TBatteryCells = std::array<bool, 4>;
TBatteryCells BatteryCells(std::int32_t P);
