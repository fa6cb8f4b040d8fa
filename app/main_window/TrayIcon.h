// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

/// @brief The main window's tray icon with its menu: show (the default item), power, settings,
/// exit; a double click shows the window; balloons carry the title "Внимание!".
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;

    std::function<void()> OnShow;
    std::function<void()> OnPower;
    std::function<void()> OnSetup;
    std::function<void()> OnExit;

    /// Whether the desktop has a tray to put the icon in.
    virtual bool Available() const = 0;
    virtual void SetVisible(bool Visible) = 0;
    virtual void SetToolTip(const QString& Text) = 0;
    /// The power item repeats the power control's caption and visibility.
    virtual void SetPowerItem(const QString& Caption, bool Visible) = 0;
    virtual QString PowerCaption() const = 0;
    virtual bool PowerVisible() const = 0;
    /// A balloon with the warning icon.
    virtual void ShowBalloon(const QString& Text) = 0;
};

/// @brief The tray icon of the desktop's system tray.
class QtTrayIcon final : public ITrayIcon {
public:
    static const QString kBalloonTitle;

    explicit QtTrayIcon(const QIcon& Icon);
    ~QtTrayIcon() override;

    bool Available() const override;
    void SetVisible(bool Visible) override;
    void SetToolTip(const QString& Text) override;
    void SetPowerItem(const QString& Caption, bool Visible) override;
    QString PowerCaption() const override;
    bool PowerVisible() const override;
    void ShowBalloon(const QString& Text) override;

    QMenu* Menu() const { return mnuTray.get(); }
    /// The last balloon's text.
    const QString& LastBalloon() const { return lastBalloon_; }

private:
    std::unique_ptr<QMenu> mnuTray;
    std::unique_ptr<QSystemTrayIcon> trIcon;
    QAction* mnuTrayShow = nullptr;
    QAction* mnuTrayOn = nullptr;
    QAction* mnuTraySetup = nullptr;
    QAction* mnuTrayExit = nullptr;
    QString lastBalloon_;
};

/// The program's icon: a level line and a threshold line on a black screen.
QIcon MonitorIcon();
