// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

/// Caption of the unsupported-firmware message.
QString VersionMessageCaption();
/// Text of the unsupported-firmware message for the version bytes the detector reported.
QString VersionMessageText(std::uint8_t First, std::uint8_t Second);

/// Shows the message as a modal error box once control is back in the event loop, so the caller
/// (the worker's tick) never blocks inside a box. While one such box is open, further ones are
/// dropped: the worker goes on ticking behind it and may meet the same detector again.
void PostVersionMessageBox(const QString& Caption, const QString& Text);
