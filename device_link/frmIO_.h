// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevLink.h"
#include "ExchangeView.h"
#include "FTDI_IO.h"
#include "IOCmd.h"
#include "LanSocket.h"
#include "LogFile.h"
#include "MsClock.h"
#include "UiSynchronizer.h"

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>


/// Entries of the command queue.
constexpr int kTurnSize = 32;
/// Answer time-out that a TOut of 0 stands for.
constexpr std::uint32_t kDefaultTOut = 500;

/// Target, baud rate and time-outs of the connect call.
constexpr const char* kDefaultTarget = "FTSERIAL";
constexpr int kDefaultBaudRate = 115200;
constexpr std::uint8_t kUsbLatencyMs = 2;
constexpr std::uint32_t kUsbTimeOutMs = 2;
constexpr int kLanConnectTimeOutMs = 500;
/// How long a TCP write may wait for the peer to take its bytes before the link is closed.
constexpr int kLanWriteTimeOutMs = 500;
/// Folder of the exchange log files inside the program folder.
constexpr const char* kLogFolder = "~Log";

/// @brief One record of the exchange log file: a command offered to the queue (Dir 0) or finished
/// by it (Dir 1). On disk 48 bytes, little-endian, with the pads that natural alignment gives.
struct TIOLogRec {
    static constexpr std::size_t kSize = 48;
    double DT = 0; ///< local time as days since 30.12.1899, the time of day as the fraction
    std::uint8_t Dir = 0;
    std::uint8_t NDev = 0;
    std::uint8_t Cmd = 0;
    std::int32_t Size = 0;
    bool Result = false;
    bool Ansf = false;
    std::int32_t AStep = 0;
    std::uint32_t TOut = 0;
    std::uint8_t Block = 0;
    std::array<std::uint8_t, 16> Data{}; ///< the first 16 payload bytes, whatever Size says

    static TIOLogRec Make(const TIOCmd& Cmd, std::uint8_t Dir, const QDateTime& When);
    /// The record's bytes; the pads are zero.
    std::array<std::uint8_t, kSize> Encode() const;
};

/// A local date and time in the OLE Automation date form.
double ToOleDate(const QDateTime& When);
/// The name of the exchange log file begun at When: "DD.MM.YYYY HH.MM.SS.log", never holding a
/// path separator.
QString LogFileName(const QDateTime& When);

/// @brief What the engine's transports and exchange log need from the program; tests replace it.
struct TLinkSetup {
    TFT_Timing Timing;                  ///< the USB reader's intervals
    QString AppPath;                    ///< program folder with its separator; empty: GetAppPath()
    std::function<QDateTime()> Now;     ///< local time of log names and records; empty: the clock
    TLogFile::WriteFn WriteLog;         ///< writes a log record; empty: ::write
    /// Finds the TCP endpoint of a host and port; empty: LanSocket::Resolve.
    std::function<std::optional<LanSocket::Endpoint>(const std::string& Host, int Port)> Resolve;
};

/// @brief The command queue: entry 0 is the head being sent or awaited, the rest wait in order.
struct TCmdTurn {
    std::array<TIOCmd, kTurnSize> Cmd{};
    std::array<TProcAnsfer, kTurnSize> ProcAnsfer{};
    /// Entries whose callback belongs to a SendAndWait that is still waiting: a merge must never
    /// replace them, or that caller would never return.
    std::array<bool, kTurnSize> Waited{};
    int Count = 0;
    int CRepeat = 0;         ///< time-outs of the head so far
    std::uint64_t TTout = 0; ///< deadline of the head's answer on the monotonic ms clock
    bool Wait = false;       ///< the head has been sent and its answer is awaited
};

/// @brief Holds the finished command of one SendAndWait call until the call takes it.
///
/// It needs no thread of its own: the flag is atomic, and the command is published before it.
class TIOThread {
public:
    /// The answer callback: keeps a copy of the finished command, then raises the flag.
    void OnAnsfer(TIOCmd Cmd) {
        fCmd = Cmd;
        FAnsfer.store(true, std::memory_order_release);
    }
    bool Answered() const { return FAnsfer.load(std::memory_order_acquire); }
    /// Valid once Answered() is true.
    const TIOCmd& Finished() const { return fCmd; }

private:
    std::atomic<bool> FAnsfer{false};
    TIOCmd fCmd;
};

/// @brief The queue thread: a queue step whenever the queue may have work, asleep otherwise.
///
/// Each step says how long the thread may sleep before the next one; Wake() cuts the sleep short
/// (a command queued, an answer parsed). So an idle queue costs nothing, and an event is served at
/// once instead of at the next tick of a fixed interval.
class TTurnThread {
public:
    /// How long to sleep after a step; empty: until woken.
    using Delay = std::optional<std::chrono::milliseconds>;

    explicit TTurnThread(std::function<Delay()> Step);
    ~TTurnThread();
    TTurnThread(const TTurnThread&) = delete;
    TTurnThread& operator=(const TTurnThread&) = delete;

    /// Makes the thread step again soon; a wake-up during a step is kept for after it. Any thread.
    void Wake();
    /// Asks the loop to end and joins it; a step in progress is finished first.
    void Stop();
    /// How many times the thread has come out of a sleep, woken or timed out.
    std::uint64_t Wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

    /// The pause after a step that threw, so that a step failing again and again cannot spin.
    static constexpr std::chrono::milliseconds kRetryDelay{10};

private:
    void Execute();

    std::function<Delay()> step_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool woken_ = false;
    std::atomic<std::uint64_t> wakeups_{0};
    std::thread thread_;
};

/// @brief The protocol engine of the exchange window: frame codec, receive parser, command queue
/// and the blocking send-and-wait.
///
/// Create, use and destroy it in the UI thread. It reaches the detector over the USB converter
/// (FTD, when made with a driver) or a TCP connection. The transport calls are virtual seams; a
/// subclass that overrides them must call Shutdown() in its own destructor, so that the queue
/// thread never calls into a half-destroyed object.
class TfrmIO : public IDevLink {
public:
    /// No USB device: a USB connect fails; TCP works.
    explicit TfrmIO(std::shared_ptr<const IMsClock> Clock = nullptr);
    /// FTD over Driver, which must outlive the engine.
    explicit TfrmIO(IFtdiDriver& Driver, TLinkSetup Setup = {},
                    std::shared_ptr<const IMsClock> Clock = nullptr);
    ~TfrmIO() override;
    TfrmIO(const TfrmIO&) = delete;
    TfrmIO& operator=(const TfrmIO&) = delete;

    /// Starts the queue thread. It steps the queue when a command is queued, an answer arrives or
    /// the head's deadline passes, and sleeps otherwise.
    void Start();
    /// Stops and joins the queue thread and the USB reader; every SendAndWait that waits or starts
    /// later returns False. Call it in the UI thread, after the last exchange and before the
    /// objects the transport uses die. Idempotent. Called from inside a call that the UI thread
    /// runs for the queue thread or the reader (an answer callback, a window update), it stops
    /// everything at once but joins the threads only when that call has returned: joining the
    /// thread that waits for it would never end. Never destroy the engine inside such a call.
    void Shutdown();

    /// The exchange window; null means no window, which counts as hidden.
    void SetView(IExchangeView* View);
    /// Whether the exchange window is shown; the window reports every change.
    void SetVisible(bool Visible);
    bool Visible() const { return FVisible.load(std::memory_order_acquire); }

    /// Closes the previous transport, then opens the USB converter with serial number Target at
    /// BaudRate (line settings left alone when it is 0 or less), or a TCP connection to host
    /// Target at port BaudRate; an empty Target means "FTSERIAL" over USB at 115200. FWriteLog
    /// starts a new exchange log file first; when it cannot be made, nothing is opened and the
    /// result is False. UI thread.
    bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                 bool FWriteLog) override;
    /// Whether the transport of the last connect is open; also colours the device name (handed
    /// to the UI thread without waiting when called from another thread).
    bool Connected() override;
    /// UI thread.
    virtual bool Disconnect();

    /// Before Start() nothing steps the queue: a command that expects an answer then waits until
    /// something else steps it (tests do so by hand) or Shutdown() ends the wait. The wait runs
    /// the UI event loop and sleeps until an event comes; it returns as soon as its command is
    /// finished. Needs the application object.
    bool SendAndWait(TIOCmd& Cmd) override;
    /// True while a SendAndWait call waits in the UI thread (its loop may run any handler).
    bool InSendAndWait() const { return NThread > 0; }
    /// Queues a copy of Cmd with its callback, or merges it into a waiting entry with the same
    /// device and command when RemoveDublicate is set. False when the queue is full.
    bool SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate);
    /// The exchange window's hand-typed send: Cmd is framed and written at once, outside the
    /// queue and the exchange log, with the traffic lines of any send. Nobody waits for an
    /// answer. False when it was not written or the caller is not the UI thread.
    bool SendHandTyped(const TIOCmd& Cmd);
    /// Zeroes the received-byte count when the exchange window clears its log. UI thread.
    void ClearRxBytes();

    QDateTime DTLastRX;       ///< local time of the last chunk received while the window is shown
    bool FRAWData = false;    ///< hand every chunk to ProcRAW
    bool FDisParsing = false; ///< skip the frame parser and the raw answer
    TProcRAW ProcRAW;         ///< raw-chunk callback
    std::atomic<std::uint8_t> nFirstTxZeros{0}; ///< zero bytes sent ahead of every USB frame
    std::atomic<bool> FWrLog{false};            ///< the last connect asked for an exchange log

protected:
    // Transport seams. WriteUSB and WriteLan run in whichever thread sends, with TurnLock held.
    virtual bool WriteUSB(const TBuff_Write& Frame, std::int32_t Count);
    virtual bool WriteLan(const TBuff_Write& Frame, std::int32_t Count);
    // Exchange log records: the offered command (UI thread) and the finished head (queue thread),
    // both called with TurnLock held.
    virtual void LogTurnCmd(const TIOCmd& Cmd);
    virtual void LogTurnAnsfer(const TIOCmd& Cmd);

    bool SendFrame(TIOCmd Cmd);
    void OnFTDIData(TBuff_Read& Buff, std::int32_t& Size);
    void ParseRx(TBuff_Read Chunk, std::int32_t N);

    void ProcessTurn();
    /// How long the queue thread may sleep after a step; empty: until something wakes it.
    TTurnThread::Delay TurnDelay();
    /// How often the queue thread has come out of a sleep; 0 while it does not run.
    std::uint64_t TurnWakeups() const;
    void DeleteFromTurn();
    void DoSend();
    void DoAnsfer(const TProcAnsfer& Proc, const TIOCmd& Cmd);
    void ShowTurnCount();

    // TCP transport; LanConnect, LanDisconnect's caller and the read tick run in the UI thread,
    // LanDisconnect also in the queue thread after a failed write.
    bool LanConnect(const std::string& Host, int Port);
    void LanDisconnect();
    void idCDisconnected();
    void tmrReadLanTimer();
    bool ReadTimerOn() const;
    void StopReadTimer();

    /// The one re-entrant exclusion of the shared state below. Lock order: TurnLock first, then
    /// the USB device's own. Never held while one thread waits for the other.
    std::recursive_mutex TurnLock;

    // Shared with the queue thread, under TurnLock.
    std::int32_t RxStep = 0;
    std::int32_t RxSize = 0;
    std::uint8_t RxCS = 0;
    TIOCmd RXCmd;
    bool FNewRx = false;
    std::int32_t MAX_REPEAT = 0;
    TCmdTurn CmdTurn;

    std::int64_t RxBytes = 0; ///< UI thread only; 64 bits so a long session cannot overflow it
    bool TurnBusy = false;    ///< queue thread only
    int NThread = 0;          ///< UI thread only
    int Tag = 0;              ///< its low byte becomes Block of every finished command
    std::atomic<bool> FConnectFromUSB{false};
    std::string STarget;                  ///< target of the last connect; UI thread only
    std::atomic<bool> LanConnected{false};
    LanSocket idC;                        ///< opened, closed, written and read under TurnLock

private:
    bool LinesAllowed() const;
    bool RunInUi(std::function<void()> Fn);
    void ParseByte(std::uint8_t B);
    bool StoreRawByte(std::uint8_t B);
    bool SendTurnEntry(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate, bool Waited);
    void StepWaiting();
    void StepSend(bool Visible);
    void Finish(std::unique_lock<std::recursive_mutex>& Lock);
    void ShowNThread();
    void WakeTurn();
    void WaitForAnswer(const TIOThread& Waiter);
    void StopThreads();

    std::shared_ptr<const IMsClock> Clock;
    std::unique_ptr<UiSynchronizer> Sync;
    std::unique_ptr<TTurnThread> TurnThread;
    IExchangeView* View = nullptr;
    std::atomic<bool> FVisible{false};
    std::atomic<bool> FStopped{false};
    const std::thread::id UiThread;

    void Init();
    bool OnUiThread() const { return std::this_thread::get_id() == UiThread; }
    /// Runs Fn now in the UI thread, or hands it to the UI thread without waiting.
    void InUi(std::function<void()> Fn);
    void ShowDevNameState(bool Open);
    bool ConnectUSB(int BaudRate);
    bool OpenLogFile();
    void WriteLogRec(const TIOCmd& Cmd, std::uint8_t Dir);
    QDateTime Now() const;

    TLinkSetup Setup;
    // Declared after Sync, which the reader uses: it dies first.
    std::unique_ptr<TFT_Device> FTD;
    std::unique_ptr<QTimer> tmrReadLan;
    /// Counts TCP connects, so a timer switch-off handed over for an older connection is ignored.
    std::atomic<std::uint64_t> LanGeneration{0};
    std::atomic<bool> DevNameOpen{false};
    std::atomic<bool> DevNamePosted{false};
    TLogFile FileLog; ///< under TurnLock
};
