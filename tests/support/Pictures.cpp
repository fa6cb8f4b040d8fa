// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A user who may not write the build tree (a test run as another user) still gets pictures, and
// the test still tests.
QString ChooseFolder() {
    const QString named = qEnvironmentVariable("KV_TEST_PICTURES");
    if (!named.isEmpty()) {
        QDir().mkpath(named);
        return named;
    }
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    if (QDir().mkpath(beside) && QFileInfo(beside).isWritable()) return beside;
    return QDir::tempPath();
}

} // namespace

QString PictureFolder() {
    static const QString folder = ChooseFolder();
    return folder;
}

::testing::AssertionResult SavePicture(QWidget& W, const QString& Name) {
    const QString path = QDir(PictureFolder()).filePath(Name);
    if (W.grab().save(path)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not save " << path.toStdString();
}
