// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

const QString QtTrayIcon::kBalloonTitle = QStringLiteral("Внимание!");

QtTrayIcon::QtTrayIcon(const QIcon& Icon)
    : mnuTray(std::make_unique<QMenu>()), trIcon(std::make_unique<QSystemTrayIcon>(Icon)) {
    // Each handler is reached through a reference to the std::function member itself, so a handler
    // assigned after construction (all are empty here) is the one called; an empty handler does
    // nothing.
    const auto call = [](const std::function<void()>& Fn) {
        return [&Fn] {
            if (Fn) Fn();
        };
    };
    mnuTrayShow = mnuTray->addAction(QStringLiteral("Показать"));
    mnuTray->setDefaultAction(mnuTrayShow);
    mnuTray->addSeparator();
    mnuTrayOn = mnuTray->addAction(QStringLiteral("Включить"));
    mnuTray->addSeparator();
    mnuTraySetup = mnuTray->addAction(QStringLiteral("Настройка"));
    mnuTray->addSeparator();
    mnuTrayExit = mnuTray->addAction(QStringLiteral("Выход"));
    QObject::connect(mnuTrayShow, &QAction::triggered, call(OnShow));
    QObject::connect(mnuTrayOn, &QAction::triggered, call(OnPower));
    QObject::connect(mnuTraySetup, &QAction::triggered, call(OnSetup));
    QObject::connect(mnuTrayExit, &QAction::triggered, call(OnExit));
    // Only a double click shows the window; other activations are left to the context menu.
    QObject::connect(trIcon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason Reason) {
                         if (Reason == QSystemTrayIcon::DoubleClick && OnShow) OnShow();
                     });
    // The menu stays owned by mnuTray; trIcon is declared after it and so is destroyed first,
    // before its menu.
    trIcon->setContextMenu(mnuTray.get());
}

QtTrayIcon::~QtTrayIcon() {
    // Hiding first takes the icon out of the tray before the members go.
    trIcon->hide();
}

bool QtTrayIcon::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::SetVisible(bool Visible) {
    trIcon->setVisible(Visible);
}

void QtTrayIcon::SetToolTip(const QString& Text) {
    trIcon->setToolTip(Text);
}

void QtTrayIcon::SetPowerItem(const QString& Caption, bool Visible) {
    // The caption and visibility are set on the action itself, so PowerCaption and PowerVisible
    // read them back from it.
    mnuTrayOn->setText(Caption);
    mnuTrayOn->setVisible(Visible);
}

QString QtTrayIcon::PowerCaption() const {
    return mnuTrayOn->text();
}

bool QtTrayIcon::PowerVisible() const {
    return mnuTrayOn->isVisible();
}

void QtTrayIcon::ShowBalloon(const QString& Text) {
    // The text is kept even where the tray shows no balloon.
    lastBalloon_ = Text;
    trIcon->showMessage(kBalloonTitle, Text, QSystemTrayIcon::Warning);
}

QIcon MonitorIcon() {
    QIcon icon;
    // One pixmap for each common tray size, all drawing in fractions of the side: at 32 the frame
    // pen is 2 wide and the rounded square is inset by 1 with side 30.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        p.setPen(QPen(QColor(0, 255, 255), s / 16));
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(s / 32, s / 32, s - s / 16, s - s / 16), s / 8, s / 8);
        p.setPen(QPen(Qt::red, s / 16));
        // The threshold line at 38% of the height.
        p.drawLine(QPointF(s * 0.12, s * 0.38), QPointF(s * 0.88, s * 0.38));
        QPainterPath level;
        level.moveTo(s * 0.12, s * 0.80);
        const qreal ys[] = {0.70, 0.78, 0.55, 0.72, 0.28, 0.62, 0.74, 0.66};
        for (int i = 0; i < 8; ++i)
            level.lineTo(s * (0.12 + 0.76 * (i + 1) / 8), s * ys[i]);
        p.setPen(QPen(QColor(0, 255, 0), s / 14));
        p.setBrush(Qt::NoBrush);
        p.drawPath(level);
        // The painter ends before the pixmap is added, so the icon gets the finished picture.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
