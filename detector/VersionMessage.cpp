// SPDX-License-Identifier: GPL-3.0-or-later
#include "VersionMessage.h"

#include "DeferredBox.h"
#include "MyProcs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

QString VersionMessageCaption() {
    return QStringLiteral("Внимание!");
}

QString VersionMessageText(std::uint8_t First, std::uint8_t Second) {
    return QStringLiteral("Версия ПО подключенного устройства не поддерживается: ") +
           ByteToHex(First) + QLatin1Char('.') + ByteToHex(Second) + QStringLiteral("\r\n") +
           QStringLiteral("   Поддерживается версия: ") + ByteToHex(0x58) + QLatin1Char('.') +
           ByteToHex(0x01);
}

namespace {

std::function<bool()>& VersionHold() {
    static std::function<bool()> Held;
    return Held;
}

void ShowVersionBox(const QString& Caption, const QString& Text) {
    QString Shown = Text;
    // A label draws the bare carriage return as a glyph; the line break is the line feed.
    Shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox Box(QMessageBox::Critical, Caption, Shown, QMessageBox::Ok);
    Box.exec();
}

} // namespace

void SetVersionMessageHold(std::function<bool()> Held) {
    VersionHold() = std::move(Held);
}

void PostVersionMessageBox(const QString& Caption, const QString& Text) {
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) return;
    // One box for the program, owned by the application object so it goes with it.
    static QPointer<DeferredBox> Box;
    if (!Box) {
        Box = new DeferredBox(
            ShowVersionBox,
            [] {
                const auto& Held = VersionHold();
                return Held && Held();
            },
            DeferredBox::WhileBusy::ShowLatestAfter, App);
    }
    Box->Post(Caption, Text);
}
