// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-typed command of the exchange window, and the engine calls that send it outside the
// queue and clear the received-byte count.
#include "HandTyped.h"

#include "MyProcs.h"
#include "frmIO_.h"

#include <algorithm>

namespace {

bool IsBlankOrControl(QChar C) {
    return C.unicode() <= 0x20 || C.category() == QChar::Other_Control;
}

QString Trimmed(const QString& S) {
    qsizetype from = 0, to = S.size();
    while (from < to && IsBlankOrControl(S[from]))
        ++from;
    while (to > from && IsBlankOrControl(S[to - 1]))
        --to;
    return S.mid(from, to - from);
}

} // namespace

bool StrToBytes(const QString& Text, THandBytes& Buf, int& Count) {
    Count = 0;
    const QString text = Trimmed(Text).toUpper();
    if (text.isEmpty()) return true;
    // Every blank ends a token; the text is given one more so its last token ends too.
    const QList<QStringView> tokens = QStringView(text).split(QLatin1Char(' '));
    if (tokens.size() > static_cast<qsizetype>(Buf.size())) return false;
    for (const QStringView token : tokens)
        Buf[Count++] = static_cast<std::uint8_t>(HexToInt(Trimmed(token.toString())) & 0xFF);
    return true;
}

HandTypedResult HandTypedCmd(const QString& Text, TIOCmd& Cmd) {
    THandBytes bytes{};
    int count = 0;
    if (!StrToBytes(Text, bytes, count)) return HandTypedResult::TooLong;
    if (count < 2) return HandTypedResult::TooShort;
    Cmd = TIOCmd{};
    Cmd.Cmd = bytes[0];
    Cmd.NDev = bytes[1];
    Cmd.Size = count - 2;
    std::copy_n(bytes.begin() + 2, Cmd.Size, Cmd.Data.begin());
    Cmd.Ansf = false;
    return HandTypedResult::Ok;
}

bool TfrmIO::SendHandTyped(const TIOCmd& Cmd) {
    // Its lines and the parser's re-arm belong to the UI thread, like every shown send.
    if (!OnUiThread()) return false;
    return SendFrame(Cmd);
}

void TfrmIO::ClearRxBytes() {
    if (OnUiThread()) RxBytes = 0;
}
