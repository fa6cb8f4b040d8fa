// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyProcs.h"

QString ByteToHex(std::uint8_t B) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const QChar text[2] = {QChar(kDigits[B >> 4]), QChar(kDigits[B & 0x0F])};
    return QString(text, 2);
}
