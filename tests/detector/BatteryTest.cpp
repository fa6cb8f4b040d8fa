// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevRecords.h"

#include <gtest/gtest.h>

namespace {

// Cases are empty byte, full byte, reading, expected percent: 100, 200, 150 gives 50; readings
// past either end clamp to 0 or 100; reversed ends still give 50; equal ends give 0; 0, 8, 1 is
// 12.5 and rounds to 12, while 3 (37.5) rounds to 38.
TEST(BatteryCharge, ExamplesRoundHalfToEvenInExtendedPrecision) {
    struct Case {
        int vEMPTY, vFULL, VBat, q;
    };
    const Case Cases[] = {
        {100, 200, 150, 50}, {100, 200, 250, 100}, {100, 200, 90, 0},  {0, 8, 1, 12},
        {0, 8, 3, 38},       {0, 40, 23, 58},      {0, 200, 59, 29},   {200, 100, 150, 50},
        {200, 100, 250, 0},  {0, 0, 0, 0},         {0, 0, 255, 0},     {77, 77, 10, 0},
        {0, 8, 5, 62},       {0, 8, 7, 88},        {0, 255, 255, 100}, {255, 0, 0, 100},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(BatteryCharge(static_cast<std::uint8_t>(C.vEMPTY),
                                static_cast<std::uint8_t>(C.vFULL),
                                static_cast<std::uint8_t>(C.VBat)),
                  C.q)
            << C.vEMPTY << " " << C.vFULL << " " << C.VBat;
}

// Empty, bad and unknown give 0, discharge takes q, and charge keeps the larger of PBat and q but
// at most 99 (40 and 100 give 99). Recharge and full give 100; any other value keeps PBat.
TEST(BatteryPercent, FollowsTheBatteryState) {
    struct Case {
        int State, PBat, q, Expected;
    };
    const Case Cases[] = {
        {BAT_EMPTY, 50, 70, 0},
        {BAT_DISCHARGE, 90, 40, 40},
        {BAT_CHARGE, 40, 35, 40},
        {BAT_CHARGE, 40, 100, 99},
        {BAT_CHARGE, 100, 20, 99},
        {BAT_CHARGE, 10, 60, 60},
        {BAT_RECHARGE, 10, 20, 100},
        {BAT_FULL, 10, 20, 100},
        {BAT_BAD, 60, 70, 0},
        {BAT_UNCNOW, 60, 70, 0},
        {7, 60, 10, 60},
        {9, 33, 90, 33},
        {255, 33, 90, 33},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(NextBatteryPercent(static_cast<TBatState>(C.State), C.PBat, C.q), C.Expected)
            << "state " << C.State << " PBat " << C.PBat << " q " << C.q;
}

} // namespace
