// SPDX-License-Identifier: GPL-3.0-or-later
// Connect, disconnect, the USB and TCP transports, the TCP read timer and the exchange log file.
#include "frmIO_.h"

#include "MyProcs.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

namespace {

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;
constexpr std::uint8_t kNoParity = 0;

template <class T> void PutLE(std::uint8_t* At, T Value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(Value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        At[i] = static_cast<std::uint8_t>(u & 0xFF);
        u = static_cast<U>(u >> 8);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Exchange log file

double ToOleDate(const QDateTime& When) {
    static const QDate kEpoch(1899, 12, 30);
    const QDateTime local = When.toLocalTime();
    return static_cast<double>(kEpoch.daysTo(local.date())) +
           static_cast<double>(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

QString LogFileName(const QDateTime& When) {
    QString date, time;
    DateTimeToStrs(When, date, time);
    QString name = date + QLatin1Char(' ') + time + QStringLiteral(".log");
    // The name goes straight into a path: a separator would put the file somewhere else.
    name.replace(QLatin1Char('/'), QLatin1Char('.'));
    name.replace(QLatin1Char('\\'), QLatin1Char('.'));
    return name;
}

TIOLogRec TIOLogRec::Make(const TIOCmd& Cmd, std::uint8_t Dir, const QDateTime& When) {
    TIOLogRec r;
    r.DT = ToOleDate(When);
    r.Dir = Dir;
    r.NDev = Cmd.NDev;
    r.Cmd = Cmd.Cmd;
    r.Size = Cmd.Size;
    r.Result = Cmd.Result;
    r.Ansf = Cmd.Ansf;
    r.AStep = Cmd.AStep;
    r.TOut = Cmd.TOut;
    r.Block = Cmd.Block;
    std::copy_n(Cmd.Data.begin(), r.Data.size(), r.Data.begin());
    return r;
}

std::array<std::uint8_t, TIOLogRec::kSize> TIOLogRec::Encode() const {
    static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
    std::array<std::uint8_t, kSize> b{};
    PutLE(&b[0], std::bit_cast<std::uint64_t>(DT));
    b[8] = Dir;
    b[9] = NDev;
    b[10] = Cmd;
    PutLE(&b[12], Size);
    b[16] = Result ? 1 : 0;
    b[17] = Ansf ? 1 : 0;
    PutLE(&b[20], AStep);
    PutLE(&b[24], TOut);
    b[28] = Block;
    std::copy(Data.begin(), Data.end(), b.begin() + 29);
    return b;
}

QDateTime TfrmIO::Now() const {
    return Setup.Now ? Setup.Now() : QDateTime::currentDateTime();
}

// Called with TurnLock held, so no record is being appended while the file changes.
bool TfrmIO::OpenLogFile() {
    FileLog.Close();
    const QString root = Setup.AppPath.isEmpty() ? GetAppPath() : Setup.AppPath;
    const QString folder = QDir(root).filePath(QString::fromLatin1(kLogFolder));
    if (!QDir().mkpath(folder)) return false;
    return FileLog.Open(QDir(folder).filePath(LogFileName(Now())));
}

void TfrmIO::WriteLogRec(const TIOCmd& Cmd, std::uint8_t Dir) {
    std::lock_guard lock(TurnLock);
    if (!FWrLog.load() || !FileLog.IsOpen()) return;
    const auto bytes = TIOLogRec::Make(Cmd, Dir, Now()).Encode();
    // Unbuffered, so a process that ends without closing the file loses nothing. A record that
    // cannot be written is dropped; the queue goes on.
    FileLog.Append(bytes.data(), bytes.size(), Setup.WriteLog);
}

void TfrmIO::LogTurnCmd(const TIOCmd& Cmd) {
    WriteLogRec(Cmd, 0);
}

void TfrmIO::LogTurnAnsfer(const TIOCmd& Cmd) {
    WriteLogRec(Cmd, 1);
}

// ---------------------------------------------------------------------------------------------
// Connect, disconnect, link state

void TfrmIO::Init() {
    tmrReadLan = std::make_unique<QTimer>();
    tmrReadLan->setInterval(1);
    QObject::connect(tmrReadLan.get(), &QTimer::timeout, tmrReadLan.get(),
                     [this] { tmrReadLanTimer(); });
}

void TfrmIO::InUi(std::function<void()> Fn) {
    if (OnUiThread())
        Fn();
    else
        Sync->Post(std::move(Fn));
}

bool TfrmIO::Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                     bool FWriteLog) {
    Disconnect();
    bool logReady;
    {
        std::lock_guard lock(TurnLock);
        FWrLog = FWriteLog;
        logReady = !FWriteLog || OpenLogFile();
    }
    if (!logReady) {
        // Nothing is opened: the caller asked for a logged connection and gets none. The name
        // still shows the link just closed.
        qWarning("exchange log file could not be created; not connecting");
        Connected();
        return false;
    }
    std::string target = Target;
    bool usb = ConnectFromUSB;
    int baud = BaudRate;
    if (target.empty()) {
        target = kDefaultTarget;
        usb = true;
        baud = kDefaultBaudRate;
    }
    FConnectFromUSB = usb;
    STarget = target;
    bool result;
    if (usb) {
        result = ConnectUSB(baud);
    } else {
        LanDisconnect();
        LanConnect(STarget, baud);
        result = Connected(); // repaints the name, which still shows the link just closed
    }
    if (View) View->ShowDevName(QString::fromStdString(STarget));
    return result;
}

// Every exit goes through Connected(), which repaints the name: it still shows the link that the
// connect has just closed.
bool TfrmIO::ConnectUSB(int BaudRate) {
    if (!FTD || !FTD->OpenFTDI(STarget)) return Connected();
    bool set = true;
    if (BaudRate > 0)
        set = FTD->SetBaudRate(static_cast<std::uint32_t>(BaudRate)) &&
              FTD->SetDataCharacteristics(kDataBits, kStopBits, kNoParity);
    set = set && FTD->SetLatencyTimer(kUsbLatencyMs) && FTD->SetTimeOuts(kUsbTimeOutMs, kUsbTimeOutMs);
    // A converter at the wrong speed would pass for an open link that never answers.
    if (!set) FTD->CloseFTDI();
    return Connected();
}

bool TfrmIO::Disconnect() {
    if (!Connected()) return true;
    if (FConnectFromUSB.load()) return FTD ? FTD->CloseFTDI() : true;
    LanDisconnect();
    return true;
}

bool TfrmIO::Connected() {
    const bool open = FConnectFromUSB.load() ? (FTD && FTD->Connected()) : LanConnected.load();
    ShowDevNameState(open);
    return open;
}

void TfrmIO::ShowDevNameState(bool Open) {
    DevNameOpen = Open;
    const auto apply = [this] {
        DevNamePosted = false;
        if (View) View->ShowDevNameColor(DevNameOpen.load() ? kDevNameOpen : kDevNameClosed);
    };
    if (OnUiThread()) {
        apply();
        return;
    }
    // One hand-over at a time carries the newest state: a poll every few milliseconds must not
    // pile up events in the UI thread.
    if (!DevNamePosted.exchange(true)) Sync->Post(apply);
}

// ---------------------------------------------------------------------------------------------
// Writes, with TurnLock held

bool TfrmIO::WriteUSB(const TBuff_Write& Frame, std::int32_t Count) {
    if (!Connected() || !FTD) return false;
    const std::int32_t zeros = nFirstTxZeros.load();
    if (Count < 0 || zeros + Count > static_cast<std::int32_t>(FTD->BuffWrite.size())) return false;
    std::fill_n(FTD->BuffWrite.begin(), zeros, std::uint8_t{0});
    std::copy_n(Frame.begin(), Count, FTD->BuffWrite.begin() + zeros);
    FTD->WriteCount = zeros + Count;
    return FTD->WriteFTDI();
}

bool TfrmIO::WriteLan(const TBuff_Write& Frame, std::int32_t Count) {
    if (!Connected()) return false;
    if (Count < 0 || Count > static_cast<std::int32_t>(Frame.size())) return false;
    std::lock_guard lock(TurnLock);
    // Bounded: a peer that stops reading costs one time-out, then the link is closed.
    if (idC.Write(Frame.data(), static_cast<std::size_t>(Count), kLanWriteTimeOutMs)) return true;
    LanDisconnect();
    return false;
}

// ---------------------------------------------------------------------------------------------
// TCP connection and read timer

bool TfrmIO::LanConnect(const std::string& Host, int Port) {
    // Looking up a host name can take seconds, bounded only by the resolver: it happens before
    // TurnLock is taken, so the queue thread is not held up meanwhile. An address in numbers
    // needs no lookup.
    const auto to = Setup.Resolve ? Setup.Resolve(Host, Port) : LanSocket::Resolve(Host, Port);
    std::lock_guard lock(TurnLock);
    if (LanConnected.load()) LanDisconnect();
    ++LanGeneration;
    const bool open = to && idC.Connect(*to, kLanConnectTimeOutMs);
    LanConnected = open;
    if (open)
        tmrReadLan->start();
    else
        tmrReadLan->stop();
    return open;
}

void TfrmIO::LanDisconnect() {
    std::lock_guard lock(TurnLock);
    if (idC.Close()) idCDisconnected();
}

void TfrmIO::idCDisconnected() {
    LanConnected = false;
    // From the queue thread the switch-off is handed over; by the time it runs, a new connection
    // may have switched the timer on, and that one must keep reading.
    const std::uint64_t generation = LanGeneration.load();
    InUi([this, generation] {
        if (LanGeneration.load() == generation) StopReadTimer();
    });
}

bool TfrmIO::ReadTimerOn() const {
    return tmrReadLan && tmrReadLan->isActive();
}

void TfrmIO::StopReadTimer() {
    if (tmrReadLan) tmrReadLan->stop();
}

void TfrmIO::tmrReadLanTimer() {
    if (!LanConnected.load() || !ReadTimerOn()) return;
    tmrReadLan->stop();
    const std::uint64_t generation = LanGeneration.load();
    // Nothing may cross the event loop: whatever fails closes the link as a failed read does.
    const auto fail = [this, generation](const char* Why) {
        qWarning("TCP receive failed: %s", Why);
        if (LanGeneration.load() != generation) return;
        try {
            LanDisconnect();
        } catch (...) {
        }
        StopReadTimer();
    };
    try {
        TBuff_Read chunk{};
        bool open;
        std::size_t n;
        {
            std::lock_guard lock(TurnLock);
            open = idC.Poll();
            n = idC.Read(chunk.data(), chunk.size());
        }
        if (open) {
            if (n > 0) ParseRx(chunk, static_cast<std::int32_t>(n));
            if (LanConnected.load()) tmrReadLan->start();
            return;
        }
        // The peer has closed or the socket failed: what came before is still the detector's
        // answer. A handler that reconnected meanwhile keeps its new link.
        while (n > 0 && LanGeneration.load() == generation) {
            ParseRx(chunk, static_cast<std::int32_t>(n));
            std::lock_guard lock(TurnLock);
            n = idC.Read(chunk.data(), chunk.size());
        }
        if (LanGeneration.load() == generation) LanDisconnect();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown error");
    }
}
