// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTexts.h"
#include "Pictures.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

/// The texts of Qt's own file dialog, as the settings dialog opens it for the log file; with a
/// picture name, a picture of it is saved with the others.
std::string FileDialogTexts(const QString& Picture = QString()) {
    QTemporaryDir folder;
    QFile log(folder.filePath(QStringLiteral("events.log")));
    EXPECT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    QFileDialog dialog(nullptr, QStringLiteral("Задать каталог и имя файла..."), folder.path(),
                       QStringLiteral("Файлы журнала [*.log] (*.log);;Все файлы (*)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList texts;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (const auto* label = dialog.findChild<QLabel*>(QLatin1String(name)))
            texts << label->text();
    if (const auto* buttons = dialog.findChild<QDialogButtonBox*>())
        for (const QAbstractButton* button : buttons->buttons())
            texts << button->text();
    if (!Picture.isEmpty()) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(SavePicture(dialog, Picture));
    }
    return texts.join(QLatin1Char('|')).toStdString();
}

// Whatever the system's language, the file dialog speaks Russian while the program's Qt texts are
// in force, and Qt's own English once they are gone.
TEST(QtRussianTexts, FileDialogSpeaksRussianWhileInForce) {
    {
        QtRussianTexts texts;
        ASSERT_TRUE(texts.Installed()) << "Qt's Russian translations are missing";
        EXPECT_EQ(
            FileDialogTexts(QStringLiteral("log-file-dialog.png")),
            QStringLiteral("Перейти к:|&Имя файла:|Типы файлов:|&Открыть|Отмена").toStdString());
    }
    EXPECT_EQ(FileDialogTexts(), "Look in:|File &name:|Files of type:|&Open|Cancel");
}

} // namespace
