// SPDX-License-Identifier: GPL-3.0-or-later
// The test entry: a QApplication on the offscreen platform, so tests may make widgets and run
// event loops without a display.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64, "long double must be 80-bit extended");

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
