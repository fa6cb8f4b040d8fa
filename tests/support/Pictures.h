// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

/// Where the whole-program tests save their pictures: the folder KV_TEST_PICTURES names, else
/// "pictures" beside the test program when the running user may write there, else the temporary
/// folder.
QString PictureFolder();

/// Saves a picture of W as Name in PictureFolder(); a failure names the path.
::testing::AssertionResult SavePicture(QWidget& W, const QString& Name);
