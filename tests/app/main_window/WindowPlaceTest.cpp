// SPDX-License-Identifier: GPL-3.0-or-later
// The placement rules of the main window: where a stored place is shown, what is stored again,
// and how the frame the window system adds counts.
#include "main_window/MainWindowLogic.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// One 1280x1024 screen with a 26-pixel panel at its bottom.
const TScreenArea kScreen{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 998)};
// A second, larger screen to its right, with a panel at its top.
const TScreenArea kRight{QRect(1280, 0, 1920, 1080), QRect(1280, 30, 1920, 1050)};

TShownPlace Show(const TFormPlace& Stored, std::vector<TScreenArea> Screens = {kScreen}) {
    return PlaceToShow(Stored, Screens, Screens.front());
}

TEST(PlaceToShow, APlaceOnTheScreenIsShownAsStored) {
    const TFormPlace stored{100, 50, 600, 500};
    const TShownPlace r = Show(stored);
    EXPECT_EQ(r.Shown, stored);
    EXPECT_FALSE(r.Moved);
    // Partly off the screen is still on it: the user may have put it there.
    EXPECT_EQ(Show({800, 1000, 600, 500}).Shown, (TFormPlace{800, 1000, 600, 500}));
    EXPECT_EQ(Show({-200, -100, 600, 500}).Shown, (TFormPlace{-200, -100, 600, 500}));
}

TEST(PlaceToShow, ASizeBelowTheLimitIsRaised) {
    EXPECT_EQ(Show({100, 50, 100, 20}).Shown, (TFormPlace{100, 50, 360, 360}));
    EXPECT_EQ(Show({100, 50, -5, 0}).Shown, (TFormPlace{100, 50, 360, 360}));
}

// Issue 19, item 4: a huge stored size opened a 32767-pixel window and was written back.
TEST(PlaceToShow, AStoredSizeLargerThanTheScreenIsShownAtMostAsLargeAsItsAvailableArea) {
    const TShownPlace r = Show({100, 50, 100000, 100000});
    EXPECT_EQ(r.Shown, (TFormPlace{0, 0, 1280, 998}));
    EXPECT_FALSE(r.Moved);
    // Only the edge that had to be cut moves.
    EXPECT_EQ(Show({100, 50, 600, 20000}).Shown, (TFormPlace{0, 50, 600, 998}));
    EXPECT_EQ(Show({100, 900, 5000, 500}).Shown, (TFormPlace{100, 0, 1280, 500}));
    // The screen that holds most of the window is the one it is fitted to.
    EXPECT_EQ(Show({100, 1500, 100000, 500}, {kScreen, kRight}).Shown,
              (TFormPlace{100, 1280, 1920, 500}));
    EXPECT_EQ(Show({0, 1300, 600, 5000}, {kScreen, kRight}).Shown,
              (TFormPlace{30, 1300, 600, 1050}));
}

TEST(PlaceToShow, APlaceOnNoScreenGoesToThePrimaryScreensCorner) {
    const TShownPlace r =
        PlaceToShow({-9000, -9000, 600, 400}, std::vector{kScreen, kRight}, kRight);
    EXPECT_EQ(r.Shown, (TFormPlace{30, 1280, 600, 400}));
    EXPECT_TRUE(r.Moved);
    EXPECT_EQ(Show({5000, 5000, 100000, 600}).Shown, (TFormPlace{0, 0, 1280, 600}));
}

// Issue 19, item 7: the screen test summed the stored left and width as 32-bit numbers (run
// under UndefinedBehaviorSanitizer).
TEST(PlaceToShow, StoredFiguresAtTheEndsOfTheIntegerRangeDoNotOverflow) {
    for (const TFormPlace stored :
         {TFormPlace{INT_MAX - 5, INT_MAX - 5, 600, 400},
          TFormPlace{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
          TFormPlace{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
          TFormPlace{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, TFormPlace{10, 10, INT_MAX, INT_MAX}}) {
        const TShownPlace r = Show(stored);
        EXPECT_GE(r.Shown.Left, 0) << stored.Left;
        EXPECT_GE(r.Shown.Top, 0);
        EXPECT_LE(r.Shown.Left + r.Shown.Width, 1280);
        EXPECT_LE(r.Shown.Top + r.Shown.Height, 998);
        EXPECT_GE(r.Shown.Width, kMinFormSize);
        EXPECT_GE(r.Shown.Height, kMinFormSize);
    }
}

TEST(PlaceToStore, AWindowShownOffItsStoredPlaceKeepsItUntilTheUserMovesIt) {
    const TShownPlace shown = Show({-9000, -9000, 600, 400});
    EXPECT_EQ(PlaceToStore({0, 0, 700, 500}, shown), (TFormPlace{-9000, -9000, 700, 500}));
    EXPECT_EQ(PlaceToStore({10, 20, 600, 400}, shown), (TFormPlace{10, 20, 600, 400}));
    // A size cut to the screen is stored as the user has it.
    const TShownPlace huge = Show({100, 50, 100000, 100000});
    EXPECT_EQ(PlaceToStore(huge.Shown, huge), (TFormPlace{0, 0, 1280, 998}));
}

// Issue 19, item 3: where the window system tells no frame, the frame counts as zero.
TEST(Frame, OuterPlaceAndInsideConvertBothWaysAndAFrameOfZeroChangesNothing) {
    const TFormPlace outer{100, 50, 600, 500};
    const QMargins frame(1, 20, 1, 5); // left, top, right, bottom
    EXPECT_EQ(ClientRect(outer, frame), QRect(51, 120, 598, 475));
    EXPECT_EQ(OuterPlace(QRect(51, 120, 598, 475), frame), outer);
    EXPECT_EQ(ClientRect(outer, QMargins()), QRect(50, 100, 600, 500));
    EXPECT_EQ(OuterPlace(QRect(40, 60, 900, 700), QMargins()), (TFormPlace{60, 40, 900, 700}));
    // A frame larger than the place leaves an inside of one pixel.
    EXPECT_EQ(ClientRect({0, 0, 10, 10}, QMargins(20, 20, 20, 20)).size(), QSize(1, 1));
}

TEST(StoreOnClose, NormalAndMinimisedStoreTheNormalPlaceMaximisedKeepsTheStoredOne) {
    TSetups s{};
    s.FormTop = 1, s.FormLeft = 2, s.FormWidth = 3, s.FormHeight = 4;
    StoreOnClose(s, {10, 20, 600, 500}, TWindowState::Maximized);
    EXPECT_EQ(StoredPlace(s), (TFormPlace{1, 2, 3, 4}));
    EXPECT_EQ(s.FormState, 2);
    StoreOnClose(s, {10, 20, 600, 500}, TWindowState::Minimized);
    EXPECT_EQ(StoredPlace(s), (TFormPlace{10, 20, 600, 500}));
    EXPECT_EQ(s.FormState, 1);
    StoreOnClose(s, {11, 21, 601, 501}, TWindowState::Normal);
    EXPECT_EQ(StoredPlace(s), (TFormPlace{11, 21, 601, 501}));
    EXPECT_EQ(s.FormState, 0);
}

} // namespace
