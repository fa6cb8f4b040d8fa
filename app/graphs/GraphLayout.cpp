// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/GraphLayout.h"

#include "MyProcs.h"

#include <algorithm>

void DisplayOrder(std::span<const std::int32_t> Keys, Tbp& Order) {
    const int n = std::min<int>(static_cast<int>(Keys.size()), static_cast<int>(Order.size()));
    std::array<std::int32_t, std::tuple_size_v<Tbp>> keys{};
    std::array<bool, std::tuple_size_v<Tbp>> placed{};
    std::copy_n(Keys.begin(), n, keys.begin());
    for (int k = 0; k < n; ++k) {
        // The search starts at kTakenKey, so only keys below 255 can be picked. The strict
        // comparison keeps the lowest index among equal keys.
        std::int32_t min = kTakenKey;
        std::int32_t pick = kTakenKey;
        for (int j = 0; j < n; ++j) {
            if (keys[j] < min) {
                min = keys[j];
                pick = j;
            }
        }
        // For example, keys {3, 300, 1} give the order 2, 0 and then 1, which is taken by this
        // fallback.
        if (pick == kTakenKey) {
            // Only keys the search never picks are left: the first channel not yet placed.
            pick = static_cast<std::int32_t>(std::find(placed.begin(), placed.begin() + n, false) -
                                             placed.begin());
        }
        Order[k] = pick;
        // Marking the key as taken keeps the next search from picking the same channel again.
        keys[pick] = kTakenKey;
        placed[pick] = true;
    }
}

void LayoutGraphs(int Count, int GraphInRow, const Tbp& Order,
                  std::array<TScPos, kGraphSlots>& Places) {
    const int n = std::min<int>(Count, static_cast<int>(Order.size()));
    if (n <= 0) return;
    const int inRow = std::max(GraphInRow, 1);
    // The row count rounds up: 5 graphs at 2 per row give 3 rows. The last row then holds 1 graph,
    // so its width fraction is 1.
    const int rows = n / inRow + (n % inRow != 0 ? 1 : 0);
    const long double fr = 1.0L / rows;
    int k = 0;
    for (int r = 0; r < rows; ++r) {
        const int cnt = std::min(inRow, n - k);
        const long double fc = 1.0L / cnt;
        for (int c = 0; c < cnt; ++c, ++k) {
            const int slot = Order[k];
            // A slot outside the graph slots is skipped, but k still advances, so the later graphs
            // keep their places.
            if (slot < 0 || slot >= kGraphSlots) continue;
            Places[slot] = TScPos{r * fr, c * fc, fr, fc};
        }
    }
}

int Near(long double X) {
    // For example, 2.5 rounds to 2 and 3.5 to 4.
    return static_cast<int>(RoundHalfEven(X));
}

QRect GraphRect(const TScPos& Pos, int W, int H, int BarHeight) {
    const long double w = W;
    const long double h = H;
    // BarHeight shifts only the top, so the height stays a fraction of H alone.
    return QRect(Near(w * Pos.RelLeft), Near(h * Pos.RelTop) + BarHeight, Near(w * Pos.RelWidth),
                 Near(h * Pos.RelHeight));
}

TBatteryCells BatteryCells(std::int32_t P) {
    // For example, 60 lights the first two cells.
    if (P < 25 || P > 1000) return {false, false, false, false};
    return {true, P >= 50, P >= 75, P >= 100};
}
