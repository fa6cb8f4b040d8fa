// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the receive path: chunks of any bytes and any count, sends that re-arm the
// parser (well-formed or not), answer records overwritten between frames, raw answers and queue
// steps, in any order. Every write must stay inside the answer record.
#include "ExchangeView.h"
#include "FuzzInput.h"
#include "MsClock.h"
#include "frmIO_.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

class FuzzClock final : public IMsClock {
public:
    std::uint64_t NowMs() const override { return now.load(); }
    std::atomic<std::uint64_t> now{0xFFFFFF00u};
};

class AllLinesView final : public IExchangeView {
public:
    bool OutDataChecked() const override { return true; }
    bool OutCmdChecked() const override { return true; }
    bool InDataChecked() const override { return true; }
    bool InCmdChecked() const override { return true; }
    void LogTxData(const QString& Line) override { chars += Line.size(); }
    void LogRxData(const QString& Line) override { chars += Line.size(); }
    void LogTxCmd(const TIOCmd& Cmd) override { chars += Cmd.Size; }
    void LogRxCmd(const TIOCmd& Cmd) override { chars += Cmd.Size; }
    void ShowRxBytes(std::int64_t) override {}
    void ShowTurnCount(int) override {}
    void ShowNThread(int) override {}
    void ShowDevName(const QString& Name) override { chars += Name.size(); }
    void ShowDevNameColor(std::uint32_t) override {}
    std::int64_t chars = 0;
};

class FuzzEngine final : public TfrmIO {
public:
    explicit FuzzEngine(std::shared_ptr<const IMsClock> Clock) : TfrmIO(std::move(Clock)) {}
    ~FuzzEngine() override { Shutdown(); }

    using TfrmIO::FConnectFromUSB;
    using TfrmIO::FNewRx;
    using TfrmIO::OnFTDIData;
    using TfrmIO::ProcessTurn;
    using TfrmIO::RXCmd;
    using TfrmIO::RxStep;
    using TfrmIO::SendFrame;

    bool open = true;
    bool Connected() override { return open; }

protected:
    bool WriteUSB(const TBuff_Write&, std::int32_t Count) override { return Count % 5 != 0; }
    bool WriteLan(const TBuff_Write&, std::int32_t) override { return true; }
};

TIOCmd FuzzCmd(FuzzInput& In) {
    TIOCmd c;
    c.NDev = In.Byte();
    c.Cmd = In.Byte();
    // Mostly within the data model, sometimes anything at all.
    c.Size = In.Byte() & 1 ? In.Int16() : In.Byte();
    c.szWaitData = In.Byte() & 1 ? In.Int16() : In.Byte() & 0x0F;
    c.MaxRepeat = In.Byte() & 3;
    c.Ansf = In.Byte() & 1;
    c.TOut = In.Byte();
    In.Take(c.Data.data(), In.Byte());
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzInput in(Data, Size);
    auto clock = std::make_shared<FuzzClock>();
    FuzzEngine io(clock);
    AllLinesView view;
    io.SetView(&view);
    std::int64_t rawBytes = 0;
    io.ProcRAW = [&](TBuff_Read&, std::int32_t Sz) { rawBytes += Sz; };

    constexpr int kMaxShownSteps = 4;
    int shownSteps = 0;
    while (!in.Empty()) {
        switch (in.Byte() % 7) {
        case 0: { // a chunk; the count may lie about the bytes, the bytes never pass the buffer
            TBuff_Read buff{};
            const std::size_t len =
                in.Take(buff.data(), std::min<std::size_t>(in.Int16() & 0x0FFF, buff.size()));
            std::int32_t count = in.Byte() & 1 ? static_cast<std::int32_t>(len) : in.Int16() * 4;
            io.OnFTDIData(buff, count);
            break;
        }
        case 1:
            io.SendFrame(FuzzCmd(in));
            break;
        case 2: // the answer record overwritten between frames
            io.RXCmd.Size = in.Int16();
            if (in.Byte() & 1) io.RXCmd.szWaitData = in.Int16();
            break;
        case 3: {
            const std::uint8_t f = in.Byte();
            // Traffic lines cost far more than the parse: the window is shown only now and then,
            // and for a few steps per input at most, so the run's time goes to the parser while
            // the line path still gets covered.
            io.SetVisible((f & 0xE1) == 0xE1 && shownSteps < kMaxShownSteps);
            io.FDisParsing = f & 2;
            io.FRAWData = f & 4;
            io.open = !(f & 8);
            io.FConnectFromUSB = f & 16;
            break;
        }
        case 4: {
            TIOCmd c = FuzzCmd(in);
            io.SendTurn(
                c, [](TIOCmd) {}, in.Byte() & 1);
            break;
        }
        case 5:
            clock->now += in.Byte();
            io.ProcessTurn();
            break;
        case 6: { // a valid answer frame in two parts, the record perhaps overwritten between
            TBuff_Read frame{};
            const std::uint8_t n = in.Byte();
            frame[0] = 0xC0, frame[1] = 0x03, frame[2] = in.Byte(), frame[3] = n;
            frame[4] = in.Byte();
            std::uint8_t cs = frame[2] ^ n ^ frame[4];
            for (int i = 0; i < n; ++i)
                cs ^= (frame[5 + i] = in.Byte());
            frame[5 + n] = cs, frame[6 + n] = 0x55;
            const std::int32_t length = 7 + n;
            std::int32_t first = in.Byte() % (length + 1);
            std::int32_t rest = length - first;
            io.OnFTDIData(frame, first);
            if (in.Byte() & 1) io.RXCmd.Size = in.Int16();
            TBuff_Read tail{};
            std::memcpy(tail.data(), frame.data() + first, rest);
            io.OnFTDIData(tail, rest);
            break;
        }
        }
        if (io.RxStep < 0 || io.RxStep > 7) __builtin_trap();
        if (io.Visible() && ++shownSteps >= kMaxShownSteps) io.SetVisible(false);
    }
    return 0;
}
