// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphs/GraphLayout.h"
#include "Setups.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// W and H give the size of the graph area without its bar, Count the number of graphs, and InRow
// the most graphs placed in one row.
struct LayoutCase {
    const char* name;
    int W, H, Count, InRow;
    /// Rectangles of the display positions, first to last.
    std::vector<QRect> Expected;
};

// Lets gtest name a failing case by its name rather than dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// The graph area lies below an 18-pixel bar; each position's four values are rounded on their own,
// half to even, from extended-precision products.
TEST_P(Layout, PlacesEveryDisplayPosition) {
    const LayoutCase& c = GetParam();
    // An identity order makes display position k use place k, so Expected lists places in display
    // order.
    Tbp order{};
    std::iota(order.begin(), order.end(), 0);
    std::array<TScPos, kGraphSlots> places{};
    LayoutGraphs(c.Count, c.InRow, order, places);
    ASSERT_EQ(static_cast<int>(c.Expected.size()), c.Count);
    for (int k = 0; k < c.Count; ++k)
        EXPECT_EQ(GraphRect(places[k], c.W, c.H, 18), c.Expected[k]) << "position " << k;
}

QRect R(int Left, int Top, int Width, int Height) {
    return QRect(Left, Top, Width, Height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{"ElevenInRowsOfTwo",
                   795,
                   563,
                   11,
                   2,
                   {R(0, 18, 398, 94), R(398, 18, 398, 94), R(0, 112, 398, 94),
                    R(398, 112, 398, 94), R(0, 206, 398, 94), R(398, 206, 398, 94),
                    R(0, 300, 398, 94), R(398, 300, 398, 94), R(0, 393, 398, 94),
                    R(398, 393, 398, 94), R(0, 487, 795, 94)}},
        LayoutCase{"FiveInRowsOfTwo",
                   795,
                   563,
                   5,
                   2,
                   {R(0, 18, 398, 188), R(398, 18, 398, 188), R(0, 206, 398, 188),
                    R(398, 206, 398, 188), R(0, 393, 795, 188)}},
        LayoutCase{"ThreeInOneRow",
                   795,
                   563,
                   3,
                   3,
                   {R(0, 18, 265, 563), R(265, 18, 265, 563), R(530, 18, 265, 563)}},
        LayoutCase{
            "MorePerRowThanGraphs", 795, 563, 2, 11, {R(0, 18, 398, 563), R(398, 18, 398, 563)}},
        // 5 x (1/6) x 795 lies just above 662.5 in extended precision (exactly 662.5 in double).
        LayoutCase{"SixInOneRowSixthColumnAt663",
                   795,
                   563,
                   6,
                   6,
                   {R(0, 18, 132, 563), R(132, 18, 132, 563), R(265, 18, 132, 563),
                    R(398, 18, 132, 563), R(530, 18, 132, 563), R(663, 18, 132, 563)}},
        LayoutCase{"OneGraph", 400, 300, 1, 2, {R(0, 18, 400, 300)}}),
    [](const auto& info) { return info.param.name; });

// The double product is exactly 662.5, and widening it afterwards keeps that value, so Near picks
// the even 662. Computing the whole product in long double lands just above the half and gives
// 663.
TEST(Layout, ExtendedPrecisionIsWhatTheSixthColumnNeeds) {
    // The same product in double lands on the half and rounds to the even 662.
    const double fc = 1.0 / 6;
    EXPECT_EQ(Near(static_cast<long double>(795 * (5 * fc))), 662);
    EXPECT_EQ(Near(795 * (5 * (1.0L / 6))), 663);
}

// With zero channels, LayoutGraphs writes no place, so a value set beforehand survives unchanged.
TEST(Layout, NoChannelsLeavesThePlacesAlone) {
    Tbp order{};
    std::array<TScPos, kGraphSlots> places{};
    places[0] = TScPos{0.25L, 0.5L, 0.25L, 0.5L};
    LayoutGraphs(0, 2, order, places);
    EXPECT_EQ(places[0], (TScPos{0.25L, 0.5L, 0.25L, 0.5L}));
}

// Keys[i] is channel i's sort key, and Expected[k] is the channel shown at display position k.
struct OrderCase {
    const char* name;
    std::vector<std::int32_t> Keys;
    std::vector<std::int32_t> Expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, SortsByKeyThenChannel) {
    const OrderCase& c = GetParam();
    Tbp order;
    // The -7 filler exposes any position past the key count that DisplayOrder writes by mistake.
    order.fill(-7);
    DisplayOrder(c.Keys, order);
    for (std::size_t k = 0; k < c.Expected.size(); ++k)
        EXPECT_EQ(order[k], c.Expected[k]) << "position " << k;
    for (std::size_t k = c.Expected.size(); k < order.size(); ++k)
        EXPECT_EQ(order[k], -7) << "untouched position " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Order,
    ::testing::Values(OrderCase{"DefaultKeys",
                                {kDefaultGraphOrder.begin(), kDefaultGraphOrder.end()},
                                {0, 2, 4, 3, 8, 1, 5, 10, 9, 7, 6}},
                      OrderCase{"TiesGoToTheLowerChannel", {3, 1, 1, 0}, {3, 1, 2, 0}},
                      OrderCase{"AllEqual", {4, 4, 4}, {0, 1, 2}},
                      OrderCase{"KeysAreSigned", {5, -1, 2}, {1, 2, 0}},
                      OrderCase{
                          "UnpickableKeysGoLastInChannelOrder", {300, 1, 255, 0}, {3, 1, 0, 2}},
                      OrderCase{"NoChannels", {}, {}}),
    [](const auto& info) { return info.param.name; });

// Sixteen channels have keys 15 down to 0. Only the eleven positions of Tbp are filled, from the
// first eleven channels, whose keys 15 to 5 reverse their order.
TEST(Order, MoreKeysThanPositionsFillOnlyThePositions) {
    std::vector<std::int32_t> keys(16);
    std::iota(keys.rbegin(), keys.rend(), 0);
    Tbp order{};
    DisplayOrder(keys, order);
    // Only the first eleven channels take part: their keys are 15 down to 5.
    EXPECT_EQ(order, (Tbp{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

// Each full 25 percent lights one more cell, up to four at 100 and above. Values below 0 or above
// 1000 light none.
TEST(BatteryGauge, CellsLitByPercentage) {
    const struct {
        std::int32_t P;
        int Lit;
    } cases[] = {{0, 0},  {24, 0},  {25, 1},   {49, 1}, {50, 2},   {74, 2}, {75, 3},
                 {99, 3}, {100, 4}, {1000, 4}, {-1, 0}, {1001, 0}, {57, 2}};
    for (const auto& c : cases) {
        const TBatteryCells cells = BatteryCells(c.P);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cells[i], i < c.Lit) << c.P << "% cell " << i;
    }
}

} // namespace
