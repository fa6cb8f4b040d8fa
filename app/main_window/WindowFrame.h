// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

#include <optional>

class QWindow;

/// @brief The frame a window manager puts around a top-level window, asked of the X server
/// itself: zero while the window is not framed (not yet, or never, as with no window manager).
///
/// Qt keeps what it last learnt of the frame until the window is next configured; a window shown
/// again after a hide is mapped before that happens, so Qt's figure may then still be the one it
/// had while the window was withdrawn. Nothing (no value) where the platform is not X11 or the
/// window has no platform window yet: the caller takes Qt's own figure then.
std::optional<QMargins> X11FrameMargins(const QWindow* Window);
