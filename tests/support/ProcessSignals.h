// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

/// One mask line ("SigCgt", "SigIgn") of a process's status, bit N-1 for signal N.
inline std::uint64_t SignalMask(qint64 Pid, const char* Line) {
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(Line) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    return 0;
}

constexpr std::uint64_t SignalBit(int Signal) {
    return std::uint64_t{1} << (Signal - 1);
}
