// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

/// Caption of the unsupported-firmware message.
QString VersionMessageCaption();
/// Text of the unsupported-firmware message for the version bytes the detector reported.
QString VersionMessageText(std::uint8_t First, std::uint8_t Second);

/// Shows the message as a modal error box once control is back in the event loop and nothing
/// holds it, so the caller (the worker's tick) never blocks inside a box and no box opens inside
/// a step's wait. One box at a time: a message that comes while the box is open (the worker goes
/// on ticking behind it and may meet another detector) opens once it is closed, the latest one
/// only.
void PostVersionMessageBox(const QString& Caption, const QString& Text);
/// What holds the box: true while a worker step or an exchange waits. Never held when empty.
void SetVersionMessageHold(std::function<bool()> Held);
