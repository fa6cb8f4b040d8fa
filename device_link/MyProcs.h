// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// Common helper routines: bits, hexadecimal text, the date and time texts of file names, decimal
// text with a comma or a point, a file's size and the program's folder. Stateless and re-entrant.

/// Sets or clears bit N of a flag byte; bit numbers of 8 and above change nothing.
void PutBit(std::uint8_t& Flags, std::uint8_t N, bool Value);
void SetBitOn(std::uint8_t& Flags, std::uint8_t N);
void SetBitOff(std::uint8_t& Flags, std::uint8_t N);
/// Bit N of a 32-bit value; bit numbers of 32 and above test false.
bool TestBit(std::int32_t Value, std::uint8_t N);

/// Size of the first entry the name matches, folders included (0); -1 when none.
std::int64_t FileSizeByName(const QString& FileName);
/// Hexadecimal text to an integer, read by exactly 8 digit places (see the implementation).
std::int32_t HexToInt(const QString& S);
/// Date text DD.MM.YYYY and time text HH.MM.SS of a local date and time.
void DateTimeToStrs(const QDateTime& DT, QString& SDate, QString& STime);
/// The cutting rule of DateTimeToStrs on the two locale texts it is given: the date cut at its
/// points, the time at its colons, each part padded to two characters, joined with points.
void CutDateTimeTexts(const QString& LocaleDate, const QString& LocaleTime, QString& SDate,
                      QString& STime);
/// Decimal text with a comma or a point; 0 when the whole text is not a number.
long double StrToReal(const QString& S);
/// Rounds to the nearest whole number, an exact half to the even neighbour, in extended precision
/// and whatever the floating-point environment says: the one rounding every computed real uses.
long double RoundHalfEven(long double X);
/// A byte as two upper-case hexadecimal digits.
QString ByteToHex(std::uint8_t B);
/// The running program's folder, ending with the path separator.
QString GetAppPath();
