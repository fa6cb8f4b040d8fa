// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyProcs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be 80-bit extended");

void SetBitOn(std::uint8_t& Flags, std::uint8_t N) {
    // A shift by 32 or more is undefined; such a bit lies outside the byte anyway.
    if (N >= 32) return;
    Flags = static_cast<std::uint8_t>(std::uint32_t{Flags} | (std::uint32_t{1} << N));
}

void SetBitOff(std::uint8_t& Flags, std::uint8_t N) {
    if (N >= 32) return;
    Flags = static_cast<std::uint8_t>(std::uint32_t{Flags} & ~(std::uint32_t{1} << N));
}

void PutBit(std::uint8_t& Flags, std::uint8_t N, bool Value) {
    if (Value)
        SetBitOn(Flags, N);
    else
        SetBitOff(Flags, N);
}

bool TestBit(std::int32_t Value, std::uint8_t N) {
    if (N >= 32) return false;
    return (static_cast<std::uint32_t>(Value) & (std::uint32_t{1} << N)) != 0;
}

std::int64_t FileSizeByName(const QString& FileName) {
    if (FileName.isEmpty()) return -1;
    QFileInfo info(FileName);
    if (!info.exists()) {
        // Wildcards: the first entry of the folder that matches, hidden ones and folders included.
        if (!info.fileName().contains(QLatin1Char('*')) &&
            !info.fileName().contains(QLatin1Char('?')))
            return -1;
        const QFileInfoList found = info.dir().entryInfoList(
            {info.fileName()},
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        if (found.isEmpty()) return -1;
        info = found.first();
    }
    return info.isDir() ? 0 : static_cast<std::int64_t>(info.size());
}

namespace {
// Blanks and control characters, every character up to and including the blank, off both ends.
QString TrimControls(const QString& S) {
    qsizetype first = 0;
    qsizetype last = S.size();
    while (first < last && S[first].unicode() <= ' ')
        ++first;
    while (last > first && S[last - 1].unicode() <= ' ')
        --last;
    return S.mid(first, last - first);
}
} // namespace

std::int32_t HexToInt(const QString& S) {
    QString text = S.left(255);
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    text = TrimControls(text);
    while (text.size() < 8)
        text.prepend(QLatin1Char('0'));

    std::uint32_t value = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        const char16_t c = text[i].unicode();
        std::uint32_t digit = 0; // anything but a hexadecimal digit still takes its 4 bits
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        value = (value << 4) + digit;
    }
    return static_cast<std::int32_t>(value);
}

namespace {
// Cuts the text before the first separator off Rest and pads it to two characters; a missing
// separator gives an empty part and leaves Rest whole.
QString CutPart(QString& Rest, QChar Separator) {
    QString part;
    const qsizetype at = Rest.indexOf(Separator);
    if (at >= 0) {
        part = Rest.left(at);
        Rest.remove(0, at + 1);
    }
    if (part.size() < 2) part.prepend(QLatin1Char('0'));
    return part;
}
} // namespace

void CutDateTimeTexts(const QString& LocaleDate, const QString& LocaleTime, QString& SDate,
                      QString& STime) {
    QString date = LocaleDate;
    const QString day = CutPart(date, QLatin1Char('.'));
    const QString month = CutPart(date, QLatin1Char('.'));
    SDate = day + QLatin1Char('.') + month + QLatin1Char('.') + date;

    QString time = LocaleTime;
    const QString hours = CutPart(time, QLatin1Char(':'));
    const QString minutes = CutPart(time, QLatin1Char(':'));
    if (time.size() < 2) time.prepend(QLatin1Char('0'));
    STime = hours + QLatin1Char('.') + minutes + QLatin1Char('.') + time;
}

void DateTimeToStrs(const QDateTime& DT, QString& SDate, QString& STime) {
    // The texts go into file names, so they come from fixed formats made of digits and the
    // separators the cutter expects, never from the user's locale (which may write slashes).
    CutDateTimeTexts(DT.date().toString(QStringLiteral("d.M.yyyy")),
                     DT.time().toString(QStringLiteral("H:mm:ss")), SDate, STime);
}

long double StrToReal(const QString& S) {
    const QString trimmed = TrimControls(S);

    // Check the whole form by hand: from_chars alone would accept "inf", "nan" or hexadecimal
    // digits and would stop quietly after a valid beginning.
    std::string text;
    text.reserve(static_cast<std::size_t>(trimmed.size()));
    for (const QChar ch : trimmed) {
        const char16_t c = ch.unicode();
        if (c > 0x7F) return 0;
        text.push_back(c == u',' ? '.' : static_cast<char>(c));
    }
    std::size_t pos = 0;
    auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        return pos - start;
    };
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t mantissaStart = pos;
    std::size_t mantissaDigits = digits();
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (digits() == 0) return 0;
    }
    if (pos != text.size()) return 0;

    long double value = 0;
    const char* begin = text.data() + mantissaStart;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // A number beyond the range of the format gives 0, like any text that is no number.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return negative ? -value : value;
}

QString ByteToHex(std::uint8_t B) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const QChar text[2] = {QChar(kDigits[B >> 4]), QChar(kDigits[B & 0x0F])};
    return QString(text, 2);
}

QString GetAppPath() {
    QString path =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

long double RoundHalfEven(long double X) {
    const long double Floor = std::floor(X);
    const long double Frac = X - Floor;
    if (Frac > 0.5L) return Floor + 1;
    if (Frac < 0.5L) return Floor;
    return std::fmod(Floor, 2.0L) == 0 ? Floor : Floor + 1;
}
