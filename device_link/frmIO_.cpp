// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's life, the frame codec and the receive parser.
#include "frmIO_.h"

#include "MyProcs.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kTxHead0 = 0xF0;
constexpr std::uint8_t kTxHead1 = 0x0F;
constexpr std::uint8_t kRxHead0 = 0xC0;
constexpr std::uint8_t kRxHead1 = 0x03;
constexpr std::uint8_t kFrameEnd = 0x55;
constexpr std::int32_t kMaxSize = 255;
constexpr std::int32_t kMaxWaitData = static_cast<std::int32_t>(std::tuple_size_v<TData>);

/// Builds the transmit frame of Cmd (whose Size is known to be 0..255); returns its length.
std::int32_t EncodeFrame(const TIOCmd& Cmd, TBuff_Write& Frame) {
    const auto size = static_cast<std::uint8_t>(Cmd.Size);
    std::int32_t n = 0;
    Frame[n++] = kTxHead0;
    Frame[n++] = kTxHead1;
    Frame[n++] = Cmd.NDev;
    Frame[n++] = size;
    Frame[n++] = Cmd.Cmd;
    std::uint8_t cs = Cmd.NDev ^ size ^ Cmd.Cmd;
    for (std::int32_t i = 0; i < Cmd.Size; ++i) {
        Frame[n++] = Cmd.Data[i];
        cs ^= Cmd.Data[i];
    }
    Frame[n++] = cs;
    Frame[n++] = kFrameEnd;
    return n;
}

/// A traffic line: the mark, then every byte as two digits and a blank.
QString HexLine(const char* Mark, const std::uint8_t* Bytes, std::int32_t N) {
    QString line = QString::fromLatin1(Mark);
    line.reserve(line.size() + 3 * N);
    for (std::int32_t i = 0; i < N; ++i)
        line += ByteToHex(Bytes[i]) + QLatin1Char(' ');
    return line;
}

std::int32_t ClampChunk(std::int32_t N) {
    return std::clamp<std::int32_t>(N, 0, static_cast<std::int32_t>(kChunkSize));
}

} // namespace

TfrmIO::TfrmIO(std::shared_ptr<const IMsClock> Clock)
    : Clock(Clock ? std::move(Clock) : std::make_shared<SteadyMsClock>()),
      Sync(std::make_unique<UiSynchronizer>()), UiThread(std::this_thread::get_id()) {
    Init();
}

TfrmIO::TfrmIO(IFtdiDriver& Driver, TLinkSetup Setup, std::shared_ptr<const IMsClock> Clock)
    : TfrmIO(std::move(Clock)) {
    this->Setup = std::move(Setup);
    FTD = std::make_unique<TFT_Device>(
        Driver, *Sync, [this](TBuff_Read& Buff, std::int32_t& Size) { OnFTDIData(Buff, Size); },
        this->Setup.Timing);
}

TfrmIO::~TfrmIO() {
    Shutdown();
}

void TfrmIO::Start() {
    if (TurnThread || FStopped.load()) return;
    TurnThread = std::make_unique<TTurnThread>([this] {
        ProcessTurn();
        return TurnDelay();
    });
}

void TfrmIO::Shutdown() {
    FStopped.store(true);
    // Cancel before joining: the queue thread may be waiting on this very thread in a synchronous
    // call, and the join would never end.
    Sync->Cancel();
    if (!OnUiThread()) {
        StopThreads();
        return;
    }
    // Inside a call that a thread waits for, that thread is still held: it is joined once the
    // call has returned. Stopped and cancelled as it is, it does nothing more meanwhile.
    Sync->AfterCalls([this] { StopThreads(); });
}

void TfrmIO::StopThreads() {
    if (TurnThread) {
        TurnThread->Stop();
        TurnThread.reset();
    }
    if (FTD) FTD->Shutdown();
    if (OnUiThread()) StopReadTimer();
}

void TfrmIO::SetView(IExchangeView* View) {
    this->View = View;
}

void TfrmIO::SetVisible(bool Visible) {
    FVisible.store(Visible, std::memory_order_release);
}

// Traffic lines belong to the UI thread: a frame sent by the queue thread makes none, even when
// the window is shown at that moment.
bool TfrmIO::LinesAllowed() const {
    return std::this_thread::get_id() == UiThread && Visible() && View != nullptr;
}

bool TfrmIO::SendFrame(TIOCmd Cmd) {
    // A size that does not fit the size byte, or a raw answer that does not fit Data, would make
    // a frame the detector cannot read or let device bytes run past the answer record.
    if (Cmd.Size < 0 || Cmd.Size > kMaxSize || Cmd.szWaitData < 0 || Cmd.szWaitData > kMaxWaitData)
        return false;
    if (!Connected()) return false;

    std::lock_guard lock(TurnLock);
    MAX_REPEAT = Cmd.MaxRepeat == 0 ? 1 : Cmd.MaxRepeat;
    TBuff_Write frame{};
    const std::int32_t length = EncodeFrame(Cmd, frame);
    if (LinesAllowed()) {
        if (View->OutDataChecked()) View->LogTxData(HexLine("-->:", frame.data(), length));
        if (View->OutCmdChecked()) View->LogTxCmd(Cmd);
    }
    // Re-armed before the write, so no answer can arrive ahead of the reset.
    RxStep = 0;
    RXCmd.Size = 0;
    RXCmd.szWaitData = Cmd.szWaitData;
    return FConnectFromUSB.load() ? WriteUSB(frame, length) : WriteLan(frame, length);
}

void TfrmIO::OnFTDIData(TBuff_Read& Buff, std::int32_t& Size) {
    TBuff_Read chunk{};
    const std::int32_t n = ClampChunk(Size);
    std::copy_n(Buff.begin(), n, chunk.begin());
    ParseRx(chunk, n);
}

void TfrmIO::ParseRx(TBuff_Read Chunk, std::int32_t N) {
    const std::int32_t n = ClampChunk(N);
    // The local time is a system call; nothing reads it but the shown window, so a hidden one
    // does not pay for it on every chunk.
    if (LinesAllowed()) {
        DTLastRX = Now();
        if (View->InDataChecked()) View->LogRxData(HexLine("<--:", Chunk.data(), n));
        RxBytes += n;
        View->ShowRxBytes(RxBytes);
    }
    if (FRAWData && ProcRAW) ProcRAW(Chunk, n);
    if (FDisParsing) return;

    std::lock_guard lock(TurnLock);
    for (std::int32_t i = 0; i < n; ++i) {
        if (RXCmd.szWaitData != 0) {
            if (!StoreRawByte(Chunk[i])) break; // the rest of the chunk is dropped
        } else {
            ParseByte(Chunk[i]);
        }
    }
    // The queue thread sleeps until the head's deadline; an answer for it must not wait that long.
    if (FNewRx && CmdTurn.Wait) WakeTurn();
}

// One byte of a raw answer; false when the answer has ended and the chunk's tail is to be dropped.
bool TfrmIO::StoreRawByte(std::uint8_t B) {
    // The record may hold a count or a limit that did not come from the re-arm: an answer that
    // cannot end inside Data is dropped instead of written past it.
    if (RXCmd.Size < 0 || RXCmd.Size >= RXCmd.szWaitData || RXCmd.Size >= kMaxWaitData) {
        RXCmd.szWaitData = 0;
        return false;
    }
    RXCmd.Data[RXCmd.Size++] = B;
    if (RXCmd.Size != RXCmd.szWaitData) return true;
    FNewRx = true;
    RXCmd.szWaitData = 0;
    return false;
}

void TfrmIO::ParseByte(std::uint8_t B) {
    switch (RxStep) {
    case 0:
        if (B == kRxHead0) RxStep = 1;
        break;
    case 1:
        RxStep = B == kRxHead1 ? 2 : 0;
        break;
    case 2:
        RXCmd.NDev = B;
        RxCS = B;
        RxStep = 3;
        break;
    case 3:
        RxSize = B;
        RxCS ^= B;
        RXCmd.Size = 0;
        RxStep = 4;
        break;
    case 4:
        RXCmd.Cmd = B;
        RxCS ^= B;
        RxStep = RxSize == 0 ? 6 : 5;
        break;
    case 5:
        // A record overwritten between the size byte and here must not steer the write past the
        // frame (and so past Data): such a frame is dropped like a damaged one.
        if (RXCmd.Size < 0 || RXCmd.Size >= RxSize) {
            RxStep = 0;
            break;
        }
        RXCmd.Data[RXCmd.Size++] = B;
        RxCS ^= B;
        if (RXCmd.Size == RxSize) RxStep = 6;
        break;
    case 6:
        RxStep = B == RxCS ? 7 : 0;
        break;
    case 7:
        RxStep = 0;
        if (B != kFrameEnd) break;
        FNewRx = true;
        if (LinesAllowed() && View->InCmdChecked()) View->LogRxCmd(RXCmd);
        break;
    default:
        RxStep = 0;
        break;
    }
}
