// SPDX-License-Identifier: GPL-3.0-or-later
#include "VersionMessage.h"

#include "MyProcs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

QString VersionMessageCaption() {
    return QStringLiteral("Внимание!");
}

QString VersionMessageText(std::uint8_t First, std::uint8_t Second) {
    return QStringLiteral("Версия ПО подключенного устройства не поддерживается: ") +
           ByteToHex(First) + QLatin1Char('.') + ByteToHex(Second) + QStringLiteral("\r\n") +
           QStringLiteral("   Поддерживается версия: ") + ByteToHex(0x58) + QLatin1Char('.') +
           ByteToHex(0x01);
}

void PostVersionMessageBox(const QString& Caption, const QString& Text) {
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) return;
    QMetaObject::invokeMethod(
        App,
        [Caption, Text] {
            static bool Showing = false;
            if (Showing) return;
            Showing = true;
            QString Shown = Text;
            // A label draws the bare carriage return as a glyph; the line break is the line feed.
            Shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            QMessageBox Box(QMessageBox::Critical, Caption, Shown, QMessageBox::Ok);
            Box.exec();
            Showing = false;
        },
        Qt::QueuedConnection);
}
