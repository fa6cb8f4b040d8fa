// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/MainWindowLogic.h"

#include "DevWorker.h"

#include <algorithm>
#include <exception>

TWindowState StoredState(std::uint8_t FormState) {
    return FormState <= 2 ? static_cast<TWindowState>(FormState) : TWindowState::Normal;
}

TFormPlace StoredPlace(const TSetups& S) {
    return {S.FormTop, S.FormLeft, S.FormWidth, S.FormHeight};
}

TShownPlace PlaceToShow(const TFormPlace& Stored, std::span<const QRect> Screens,
                        const QRect& Primary) {
    TShownPlace r{Stored, Stored, false};
    r.Shown.Width = std::max(Stored.Width, kMinFormSize);
    r.Shown.Height = std::max(Stored.Height, kMinFormSize);
    const QRect place(r.Shown.Left, r.Shown.Top, r.Shown.Width, r.Shown.Height);
    const bool onScreen = std::any_of(Screens.begin(), Screens.end(), [&](const QRect& Screen) {
        return Screen.intersects(place);
    });
    if (!onScreen && Primary.isValid()) {
        r.Shown.Left = Primary.left();
        r.Shown.Top = Primary.top();
        r.Moved = true;
    }
    return r;
}

TFormPlace PlaceToStore(const TFormPlace& Current, const TShownPlace& LastShown) {
    TFormPlace r = Current;
    if (LastShown.Moved && Current.Left == LastShown.Shown.Left &&
        Current.Top == LastShown.Shown.Top) {
        r.Left = LastShown.Stored.Left;
        r.Top = LastShown.Stored.Top;
    }
    return r;
}

void StoreOnHide(TSetups& S, const TFormPlace& Current, TWindowState State) {
    S.FormTop = Current.Top;
    S.FormLeft = Current.Left;
    S.FormHeight = Current.Height;
    S.FormWidth = Current.Width;
    S.FormState = static_cast<std::uint8_t>(State);
}

void StoreOnClose(TSetups& S, const TFormPlace& Current, const TFormPlace& Normal,
                  TWindowState State) {
    if (State != TWindowState::Maximized) {
        const TFormPlace& p = State == TWindowState::Minimized ? Normal : Current;
        S.FormHeight = p.Height;
        S.FormWidth = p.Width;
        S.FormTop = p.Top;
        S.FormLeft = p.Left;
    }
    S.FormState = static_cast<std::uint8_t>(State);
}

bool PowerOffAtClose(bool PowerApp, int Channels, bool Powered) {
    return PowerApp && Channels != 0 && Powered;
}

bool PowerClickAccepted(TIOState State) {
    return State == iosRun;
}

const QString TKeySequence::kSequence = QStringLiteral("KWPLZ");

bool TKeySequence::Type(const QString& Text) {
    bool matched = false;
    for (QChar c : Text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
        SKeys.append(c);
        if (SKeys.contains(kSequence)) {
            SKeys.clear();
            matched = true;
            continue;
        }
        // A new match always ends at the newest character, so only the last four characters
        // can still begin one.
        if (SKeys.size() >= kSequence.size()) SKeys.remove(0, SKeys.size() - kSequence.size() + 1);
    }
    return matched;
}

TMainLifecycle::TMainLifecycle(TWorker& W, TSetups& S, ILifecycleHost& Host)
    : worker_(W), setups_(S), host_(Host) {}

template <typename Fn> void TMainLifecycle::Step(Fn&& F) {
    try {
        F();
    } catch (const std::exception& e) {
        host_.StepFailed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        host_.StepFailed(QString());
    }
}

bool TMainLifecycle::FirstPaint() {
    if (!FStartProgram || closing_ || closed_) return false;
    Step([&] { worker_.Start(); });
    FStartProgram = false;
    Step([&] { host_.FillSetupDialog(); });
    Step([&] { host_.LogStart(); });
    Step([&] {
        if (setups_.StartHide) host_.HideWindow();
    });
    return true;
}

bool TMainLifecycle::Close() {
    if (closing_ || closed_) return false;
    closing_ = true;
    Step([&] { worker_.Stop(); });
    Step([&] { host_.LogExit(); });
    Step([&] {
        if (PowerOffAtClose(setups_.PowerApp, worker_.DevInfo.Chanels.Size,
                            worker_.DevState.F_POWERED))
            worker_.PowerOnOff(false);
    });
    Step([&] { host_.UpdateAutostart(); });
    Step([&] { host_.StorePlace(); });
    Step([&] { host_.WriteSetups(); });
    closing_ = false;
    closed_ = true;
    return true;
}
