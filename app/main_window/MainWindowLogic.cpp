// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/MainWindowLogic.h"

#include "DevWorker.h"

#include <algorithm>
#include <exception>

// Values 0, 1 and 2 map straight onto the enum; a stored 7, for example, reads as Normal.
TWindowState StoredState(std::uint8_t FormState) {
    return FormState <= 2 ? static_cast<TWindowState>(FormState) : TWindowState::Normal;
}

TFormPlace StoredPlace(const TSetups& S) {
    // The braces follow TFormPlace's member order: top, left, width, height.
    return {S.FormTop, S.FormLeft, S.FormWidth, S.FormHeight};
}

namespace {

/// A rectangle in 64-bit figures: stored places may lie anywhere a 32-bit integer reaches, and
/// their far edges past it.
struct TSpan64 {
    std::int64_t Left, Top, Right, Bottom; // Right and Bottom one past the last pixel
};

// The sums are taken in 64 bits: a stored left of INT_MAX with width 360 gives a right edge beyond
// the int range.
TSpan64 Span(std::int64_t Left, std::int64_t Top, std::int64_t Width, std::int64_t Height) {
    return {Left, Top, Left + Width, Top + Height};
}

TSpan64 Span(const QRect& R) {
    return Span(R.left(), R.top(), R.width(), R.height());
}

std::int64_t OverlapArea(const TSpan64& A, const TSpan64& B) {
    const std::int64_t w = std::min(A.Right, B.Right) - std::max(A.Left, B.Left);
    const std::int64_t h = std::min(A.Bottom, B.Bottom) - std::max(A.Top, B.Top);
    // Rectangles that only touch or miss each other give zero: A's right at 100 and B's left at
    // 100 make w zero.
    return w > 0 && h > 0 ? w * h : 0;
}

/// One axis of the shown place: Size cut to the available Length, and the start moved inside
/// the available span when the size had to be cut.
void FitAxis(int& Start, int& Size, int AvailStart, int AvailLength) {
    // Nothing changes when there is no length to fit in or the size already fits.
    if (AvailLength <= 0 || Size <= AvailLength) return;
    Size = std::max(AvailLength, kMinFormSize);
    // With AvailStart 0 and AvailLength 300, Size is raised to 360 and last is -60, so Start is
    // clamped to 0: the window starts at the available edge and overhangs the far side.
    const std::int64_t last = std::int64_t{AvailStart} + AvailLength - Size;
    Start =
        static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(Start, last), AvailStart));
}

} // namespace

TShownPlace PlaceToShow(const TFormPlace& Stored, std::span<const TScreenArea> Screens,
                        const TScreenArea& Primary) {
    // Stored is kept unchanged beside Shown so PlaceToStore can give back the stored top and left.
    TShownPlace r{Stored, Stored, false};
    r.Shown.Width = std::max(Stored.Width, kMinFormSize);
    r.Shown.Height = std::max(Stored.Height, kMinFormSize);
    const TSpan64 place = Span(r.Shown.Left, r.Shown.Top, r.Shown.Width, r.Shown.Height);
    // The screen that holds the largest part of the window.
    const TScreenArea* screen = nullptr;
    // A screen must overlap the window by at least one pixel to be chosen; on equal overlaps the
    // first screen listed wins, as the comparison is strict.
    std::int64_t best = 0;
    for (const TScreenArea& s : Screens) {
        const std::int64_t area = OverlapArea(place, Span(s.Geometry));
        if (area > best) {
            best = area;
            screen = &s;
        }
    }
    // With no overlapping screen, or none listed, the window goes to the primary's available
    // corner, else its whole corner; when both are invalid the position stays and Moved stays
    // false.
    if (!screen) {
        screen = &Primary;
        const QRect corner = Primary.Available.isValid() ? Primary.Available : Primary.Geometry;
        if (corner.isValid()) {
            r.Shown.Left = corner.left();
            r.Shown.Top = corner.top();
            r.Moved = true;
        }
    }
    // The fit uses the chosen screen's available area, falling back to its whole geometry.
    const QRect avail = screen->Available.isValid() ? screen->Available : screen->Geometry;
    if (avail.isValid()) {
        FitAxis(r.Shown.Left, r.Shown.Width, avail.left(), avail.width());
        FitAxis(r.Shown.Top, r.Shown.Height, avail.top(), avail.height());
    }
    return r;
}

TFormPlace PlaceToStore(const TFormPlace& Current, const TShownPlace& LastShown) {
    TFormPlace r = Current;
    // Only a window still exactly at the corner it was moved to gets its stored top and left back;
    // a move of even one pixel makes the current place the one stored, and width and height are
    // always the current ones.
    if (LastShown.Moved && Current.Left == LastShown.Shown.Left &&
        Current.Top == LastShown.Shown.Top) {
        r.Left = LastShown.Stored.Left;
        r.Top = LastShown.Stored.Top;
    }
    return r;
}

QRect ClientRect(const TFormPlace& Outer, const QMargins& Frame) {
    // A frame as wide as the outer place or wider gives a one-pixel inside instead of a negative
    // size.
    return QRect(Outer.Left + Frame.left(), Outer.Top + Frame.top(),
                 std::max(Outer.Width - Frame.left() - Frame.right(), 1),
                 std::max(Outer.Height - Frame.top() - Frame.bottom(), 1));
}

TFormPlace OuterPlace(const QRect& Client, const QMargins& Frame) {
    // The inverse of ClientRect; the braces again put top before left.
    return {Client.top() - Frame.top(), Client.left() - Frame.left(),
            Client.width() + Frame.left() + Frame.right(),
            Client.height() + Frame.top() + Frame.bottom()};
}

void StoreOnHide(TSetups& S, const TFormPlace& Current, TWindowState State) {
    S.FormTop = Current.Top;
    S.FormLeft = Current.Left;
    S.FormHeight = Current.Height;
    S.FormWidth = Current.Width;
    S.FormState = static_cast<std::uint8_t>(State);
}

void StoreOnClose(TSetups& S, const TFormPlace& Normal, TWindowState State) {
    // The state is written in every case, the place only when not maximised.
    if (State != TWindowState::Maximized) {
        S.FormHeight = Normal.Height;
        S.FormWidth = Normal.Width;
        S.FormTop = Normal.Top;
        S.FormLeft = Normal.Left;
    }
    S.FormState = static_cast<std::uint8_t>(State);
}

bool PowerOffAtClose(bool PowerApp, int Channels, bool Powered) {
    // Zero channels in the device information means nothing is switched off, whatever the setting.
    return PowerApp && Channels != 0 && Powered;
}

bool PowerClickAccepted(TIOState State) {
    return State == iosRun;
}

const QString TKeySequence::kSequence = QStringLiteral("KWPLZ");

bool TKeySequence::Type(const QString& Text) {
    bool matched = false;
    for (QChar c : Text) {
        // Only the ASCII small letters are raised by 32 to capitals; every other character is kept
        // as typed, so "kwplz" matches.
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
        SKeys.append(c);
        // After a match the buffer starts empty; several matches in one text still return a single
        // true.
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

// Every exception stops at the step: a std::exception's text is turned from the local 8-bit
// encoding, anything else gives an empty text, which the window's StepFailed does not report.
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
    // The worker starts before the dialog is filled and the start line written.
    if (!FStartProgram || closing_ || closed_) return false;
    Step([&] { worker_.Start(); });
    // The flag clears after the worker's start whether or not it threw, so a failed start is not
    // tried again.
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
    // Set before any step, so a close reached again from the event loop while the power-off waits
    // returns false.
    closing_ = true;
    Step([&] { worker_.Stop(); });
    Step([&] { host_.LogExit(); });
    Step([&] {
        // The power-off comes after the worker's stop; the settings are written last so they hold
        // the place stored just before.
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
