// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeView.h"
#include "frmIO_.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

using Bytes = std::vector<std::uint8_t>;

/// @brief An exchange window that records every line and counter it is given (UI thread only).
class RecordingView final : public IExchangeView {
public:
    bool OutData = false; // the boxes as the window starts
    bool OutCmd = true;
    bool InData = false;
    bool InCmd = true;
    /// Runs at the start of the calls that the queue thread makes through the UI thread (the
    /// queue counter and the lines of a send), e.g. to probe which locks are free at that moment.
    std::function<void()> Probe;

    std::vector<QString> TxData, RxData;
    std::vector<TIOCmd> TxCmd, RxCmd;
    std::vector<std::int64_t> RxBytes;
    std::vector<int> TurnCounts, NThreads;
    std::vector<QString> DevNames;
    std::vector<std::uint32_t> DevNameColors;
    /// Set when a call comes from any thread but the one that made the view.
    std::atomic<bool> CalledOffItsThread{false};

    bool OutDataChecked() const override { return Probed(OutData); }
    bool OutCmdChecked() const override { return Probed(OutCmd); }
    bool InDataChecked() const override { return InData; }
    bool InCmdChecked() const override { return InCmd; }
    void LogTxData(const QString& Line) override { TxData.push_back(Probed(Line)); }
    void LogRxData(const QString& Line) override { RxData.push_back(Line); }
    void LogTxCmd(const TIOCmd& Cmd) override { TxCmd.push_back(Probed(Cmd)); }
    void LogRxCmd(const TIOCmd& Cmd) override { RxCmd.push_back(Cmd); }
    void ShowRxBytes(std::int64_t N) override { RxBytes.push_back(N); }
    void ShowTurnCount(int N) override { TurnCounts.push_back(Probed(N)); }
    void ShowNThread(int N) override { NThreads.push_back(N); }
    void ShowDevName(const QString& Name) override {
        CheckThread();
        DevNames.push_back(Name);
    }
    void ShowDevNameColor(std::uint32_t Rgb) override {
        CheckThread();
        DevNameColors.push_back(Rgb);
    }

private:
    void CheckThread() {
        if (std::this_thread::get_id() != thread_) CalledOffItsThread = true;
    }
    const std::thread::id thread_ = std::this_thread::get_id();

    template <class V> const V& Probed(const V& Value) const {
        if (Probe) Probe();
        return Value;
    }
};

/// @brief The engine over a fake transport that records every frame written and can answer it
/// the way the USB reader would: from the UI thread, one chunk at a time.
class FakeLinkEngine final : public TfrmIO {
public:
    explicit FakeLinkEngine(std::shared_ptr<const IMsClock> Clock = nullptr);
    ~FakeLinkEngine() override;

    using TfrmIO::CmdTurn;
    using TfrmIO::DeleteFromTurn;
    using TfrmIO::FConnectFromUSB;
    using TfrmIO::FNewRx;
    using TfrmIO::MAX_REPEAT;
    using TfrmIO::NThread;
    using TfrmIO::OnFTDIData;
    using TfrmIO::ParseRx;
    using TfrmIO::ProcessTurn;
    using TfrmIO::RxBytes;
    using TfrmIO::RXCmd;
    using TfrmIO::RxStep;
    using TfrmIO::SendFrame;
    using TfrmIO::TurnLock;
    using TfrmIO::TurnWakeups;

    std::atomic<bool> Open{true};    ///< what Connected reports
    std::atomic<bool> WriteOk{true}; ///< what a write reports
    std::atomic<bool> WriteThrows{false}; ///< a write records its frame, then throws
    /// How many of the next records of a finished command throw instead of being written.
    std::atomic<int> FinishLogThrows{0};

    struct Write {
        bool Usb;
        Bytes Frame;
        std::chrono::steady_clock::time_point At; ///< when the write began
    };
    struct TurnRecord {
        int Dir; ///< 0: offered to the queue; 1: finished by it
        TIOCmd Cmd;
        std::chrono::steady_clock::time_point At;
    };
    std::vector<Write> Writes() const;
    std::vector<TurnRecord> TurnLog() const;

    /// Answers every later write that succeeds with what Responder returns for its frame (nothing
    /// when empty).
    /// Call in the UI thread; the answers reach the receive path through a 1 ms UI timer.
    void SetResponder(std::function<Bytes(const Bytes& Frame)> Responder);
    /// While held, answers wait undelivered.
    void HoldAnswers(bool Hold);

    /// One received chunk through the reader's callback. UI thread.
    void Feed(const Bytes& Chunk);

    bool Connected() override { return Open.load(); }

protected:
    bool WriteUSB(const TBuff_Write& Frame, std::int32_t Count) override;
    bool WriteLan(const TBuff_Write& Frame, std::int32_t Count) override;
    void LogTurnCmd(const TIOCmd& Cmd) override;
    void LogTurnAnsfer(const TIOCmd& Cmd) override;

private:
    bool Record(bool Usb, const TBuff_Write& Frame, std::int32_t Count);
    void Deliver();

    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    std::vector<TurnRecord> turnLog_;
    std::function<Bytes(const Bytes&)> responder_;
    std::vector<Bytes> pending_;
    bool hold_ = false;
    std::unique_ptr<QTimer> deliver_;
};

/// @brief The real engine with its transports, its inner parts opened up for tests.
class LinkEngine final : public TfrmIO {
public:
    using TfrmIO::TfrmIO;
    ~LinkEngine() override { Shutdown(); }

    using TfrmIO::CmdTurn;
    using TfrmIO::idC;
    using TfrmIO::LanConnected;
    using TfrmIO::LanDisconnect;
    using TfrmIO::ProcessTurn;
    using TfrmIO::ReadTimerOn;
    using TfrmIO::SendFrame;
    using TfrmIO::STarget;
    using TfrmIO::Tag;
    using TfrmIO::tmrReadLanTimer;
    using TfrmIO::TurnLock;
};

/// A receive frame C0 03, device, size, command, data, checksum, 55.
Bytes RxFrame(std::uint8_t NDev, std::uint8_t Cmd, const Bytes& Data = {});
/// A command record with its payload.
TIOCmd MakeCmd(std::uint8_t NDev, std::uint8_t Cmd, const Bytes& Data = {}, bool Ansf = true);
