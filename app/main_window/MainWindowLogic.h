// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevRecords.h"
#include "Setups.h"

#include <QMargins>
#include <QRect>
#include <QString>

#include <cstdint>
#include <span>

class TWorker;

/// The window's three states as the settings file stores them.
enum class TWindowState : std::uint8_t { Normal = 0, Minimized = 1, Maximized = 2 };

/// A stored state; anything above 2 counts as normal.
TWindowState StoredState(std::uint8_t FormState);

/// @brief The window's outer place (frame included), as the settings file keeps it.
struct TFormPlace {
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TFormPlace&) const = default;
};

/// The window's smallest outer size.
inline constexpr int kMinFormSize = 360;

/// The place stored in the settings.
TFormPlace StoredPlace(const TSetups& S);

/// @brief A screen as a window sees it: its whole area, and the part that windows may take (the
/// whole less panels and docks).
struct TScreenArea {
    QRect Geometry;
    QRect Available;
};

/// @brief Where a window is shown. Shown is the stored place, raised to the smallest size, never
/// larger than the available area of the screen it goes to (moved inside that area along an edge
/// that had to be cut), and, when it lies on no screen, moved to the primary screen's corner.
/// Moved says that last happened: the stored top and left are then kept (see PlaceToStore).
struct TShownPlace {
    TFormPlace Stored;
    TFormPlace Shown;
    bool Moved = false;
};
/// Any stored figures are taken, the extremes of a 32-bit integer included, without overflow.
TShownPlace PlaceToShow(const TFormPlace& Stored, std::span<const TScreenArea> Screens,
                        const TScreenArea& Primary);

/// The place to store for a window now at Current: the current place, except that a window the
/// user has not moved since it was shown off its stored place keeps its stored top and left.
TFormPlace PlaceToStore(const TFormPlace& Current, const TShownPlace& LastShown);

/// The window's inside for an outer place and the frame the window system adds (zero where it
/// adds or tells none); never smaller than one pixel.
QRect ClientRect(const TFormPlace& Outer, const QMargins& Frame);
/// The outer place of a window whose inside is Client.
TFormPlace OuterPlace(const QRect& Client, const QMargins& Frame);

/// Hiding stores the place in every state, the maximised one included.
void StoreOnHide(TSetups& S, const TFormPlace& Current, TWindowState State);
/// Closing stores the normal place (the place under the icon when minimised), except that a
/// maximised window leaves the stored place as it was; then the state.
void StoreOnClose(TSetups& S, const TFormPlace& Normal, TWindowState State);

/// Whether the detector is switched off at close.
bool PowerOffAtClose(bool PowerApp, int Channels, bool Powered);
/// Whether a click on the power control is taken: only while the worker polls.
bool PowerClickAccepted(TIOState State);

/// @brief The hidden key sequence that opens the exchange window: "KWPLZ", small letters counted
/// as capitals, nothing typed between its letters.
class TKeySequence {
public:
    static const QString kSequence;
    /// Takes one typed text; true when it completes the sequence (the buffer then starts over).
    bool Type(const QString& Text);
    /// What is kept: never more than the sequence needs.
    const QString& Keys() const { return SKeys; }

private:
    QString SKeys;
};

/// @brief The steps the start and close sequences run beside the worker and the settings.
class ILifecycleHost {
public:
    virtual ~ILifecycleHost() = default;
    virtual void FillSetupDialog() = 0;
    virtual void LogStart() = 0;
    virtual void LogExit() = 0;
    /// The hide control's click: stores the place, hides the window.
    virtual void HideWindow() = 0;
    virtual void UpdateAutostart() = 0;
    /// Stores the place and the state as a close does.
    virtual void StorePlace() = 0;
    virtual void WriteSetups() = 0;
    /// A step failed; the remaining steps still run.
    virtual void StepFailed(const QString& Text) = 0;
};

/// @brief The main window's first paint and close: each runs its steps once and in order, and a
/// step that fails stops none of those after it.
class TMainLifecycle {
public:
    TMainLifecycle(TWorker& W, TSetups& S, ILifecycleHost& Host);

    /// The start steps, which the window runs at its first show (minimised included, as an icon
    /// is never drawn): polling starts, the settings dialog is filled, the start line is written,
    /// and the window hides when it should start hidden. False when they ran before.
    bool FirstPaint();
    /// The close's steps. False, doing nothing, while a close runs (its power-off waits with the
    /// event loop running) or after one ran.
    bool Close();

    bool FStartProgram = true;
    bool Closing() const { return closing_; }
    bool Closed() const { return closed_; }

private:
    template <typename Fn> void Step(Fn&& F);

    TWorker& worker_;
    TSetups& setups_;
    ILifecycleHost& host_;
    bool closing_ = false;
    bool closed_ = false;
};
