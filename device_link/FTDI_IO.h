// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FtdiDriver.h"
#include "IOCmd.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class UiSynchronizer;

/// @brief The device object's time intervals; tests shorten them.
struct TFT_Timing {
    /// How often the reader looks for a newly opened converter while none is open; an open wakes
    /// it at once, and a converter it has found is polled without delay.
    std::chrono::milliseconds LookInterval{1000};
    /// Longest wait for received bytes before the reader looks at the converter again. Bytes, a
    /// driver error, a close, a pause and a stop all end the wait at once; this bound is only a
    /// backstop, so it is long.
    std::chrono::milliseconds RxWaitBound{500};
    /// Pause between the pieces of a write that the driver takes in parts.
    std::chrono::milliseconds WritePause{1};
    /// Driver writes in a row that take no byte before a write gives up.
    int MaxIdleWrites = 1000;
    /// How the writing thread pauses between pieces; empty means sleeping for WritePause.
    std::function<void(std::chrono::milliseconds)> WritePauseFn;
};

/// @brief The reader: waits in the driver for the open converter's received bytes and has the UI
/// thread read and hand on every chunk of them. Nothing wakes it while nothing arrives.
class TFTDI_Thread {
public:
    /// Made paused: no thread and no driver call until the first Resume. PFT_Handle is the device
    /// object's handle, CallLock its one-driver-call-at-a-time exclusion.
    TFTDI_Thread(std::atomic<FtdiHandle>& PFT_Handle, TProcNewData CBProc, IFtdiDriver& Driver,
                 std::mutex& CallLock, UiSynchronizer& Sync, TFT_Timing Timing);
    ~TFTDI_Thread();
    TFTDI_Thread(const TFTDI_Thread&) = delete;
    TFTDI_Thread& operator=(const TFTDI_Thread&) = delete;

    /// Called from one thread at a time (the UI thread).
    void Resume();
    /// Asks the reader to pause at its next step and ends a wait for bytes under way; never waits
    /// for it (the reader may be waiting for the very thread that pauses it).
    void Suspend();
    /// Stops the loop and joins the thread. A step that the reader has asked the UI thread to run
    /// and that has not started yet is released and never runs.
    void Terminate();
    /// Makes the reader give up the handle it polls.
    void ForgetHandle() { FTHandle = 0; }
    FtdiHandle Handle() const { return FTHandle; }

private:
    void Execute();
    /// Runs in the UI thread; Handle is the one that the poll found bytes on.
    void ReadChunk(FtdiHandle Handle);
    /// Runs in the UI thread; closes Handle when it is still the device object's.
    void DropHandle(FtdiHandle Handle);
    /// False when the reader was told to stop.
    bool WaitWhilePaused();
    /// Ends the reader's wait for bytes on the handle it holds.
    void CancelWait();
    /// Waits for an open, a pause or a stop, at most LookInterval.
    void AwaitOpen();
    bool Sleep(std::chrono::milliseconds Interval);
    bool RunInUiThread(std::function<void()> Step);

    std::atomic<FtdiHandle> FTHandle{0};
    std::atomic<FtdiHandle>& PFTHandle;
    std::uint32_t NBytes = 0;
    TBuff_Read Buff_Read{};
    std::int32_t Size = 0;
    TProcNewData ProcNewData;

    IFtdiDriver& driver_;
    std::mutex& callLock_;
    UiSynchronizer& sync_;
    const TFT_Timing timing_;

    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    bool paused_ = true;
    bool terminated_ = false;
    bool inUiCall_ = false;
    std::thread thread_;
};

/// @brief One FTDI USB serial converter: listing, open by serial number, line settings, writes and
/// close, with the reader that delivers received bytes to a callback in the UI thread.
///
/// Made, opened, closed and set up in the UI thread; WriteFTDI may run in any one thread at a time.
/// Every driver call holds the object's exclusion for that call alone; a caller that also holds
/// the protocol engine's exclusion takes that one first.
class TFT_Device {
public:
    /// Driver and Sync must outlive the object. CBProc is called in the UI thread with each chunk.
    TFT_Device(IFtdiDriver& Driver, UiSynchronizer& Sync, TProcNewData CBProc,
               TFT_Timing Timing = {});
    /// Shuts down (see Shutdown) and closes the open converter.
    ~TFT_Device();
    TFT_Device(const TFT_Device&) = delete;
    TFT_Device& operator=(const TFT_Device&) = delete;

    /// Stops and joins the reader. Call it in the UI thread before the synchronizer dies. When the
    /// reader waits for the UI thread at that moment, the synchronizer is cancelled to release it:
    /// shutting down means the UI thread serves no further synchronous calls.
    void Shutdown();

    bool SetBaudRate(std::uint32_t BaudRate);
    bool SetDivisor(std::uint16_t Divisor);
    bool SetDataCharacteristics(std::uint8_t DataBits, std::uint8_t StopBits, std::uint8_t Parity);
    bool SetFlowControl(std::uint32_t FlowControl, std::uint8_t XonChar, std::uint8_t XoffChar);
    bool ResetDevice();
    bool SetDtr();
    bool ClrDtr();
    bool SetRts();
    bool ClrRts();
    bool GetModemStatus(bool& CTS, bool& DSR, bool& RI, bool& DCD);
    bool Connected() const { return F_Handle != 0; }
    /// Passed to the driver even when nothing is open (with the handle 0, which it refuses).
    bool SetTimeOuts(std::uint32_t ReadTimeOut, std::uint32_t WriteTimeOut);
    bool GetLatencyTimer(std::uint8_t& Latency);
    bool SetLatencyTimer(std::uint8_t Latency);
    bool GetBitMode(std::uint8_t& BitMode);
    bool SetBitMode(std::uint8_t Mask, std::uint8_t Enable);
    bool SetBuffSize(std::uint32_t InSize, std::uint32_t OutSize);
    bool GetStatus(std::uint32_t& RXBytes, std::uint32_t& TXBytes, std::uint32_t& EventStatus);
    bool WaitOnMask(std::uint32_t Mask);

    /// Fills the lists with the serial numbers and descriptions of the attached converters;
    /// returns how many entries both lists received.
    std::int32_t ListFTDI(QStringList& S_SN, QStringList& S_Des);
    /// Whether a converter with exactly this serial number is attached.
    bool FindFTDI(const std::string& SN);
    bool OpenFTDI(const std::string& SN);
    /// Always true.
    bool CloseFTDI();
    /// Writes WriteCount bytes of BuffWrite to the converter opened when the write began. False
    /// when nothing is open, on a driver error, when that converter is closed or replaced during
    /// the write, or when the driver keeps taking nothing; WriteCount then holds the bytes not
    /// written.
    bool WriteFTDI();

    TBuff_Write BuffWrite{};
    std::int32_t WriteCount = 0;
    std::int32_t WritenCount = 0;
    /// Status of the last driver call whose status is kept.
    std::atomic<std::uint32_t> Res{0};
    std::string FT_SN;

private:
    /// The common rule of the line and status operations: nothing open answers false without a
    /// call; otherwise Call(handle) runs under the exclusion and its status is kept.
    template <class Fn> bool HandleCall(Fn&& Call);
    void SetIOAChar(const std::string& Text);
    std::string GetIOAChar();

    std::atomic<FtdiHandle> F_Handle{0};
    std::array<char, 50> IOAChar{};
    IFtdiDriver& driver_;
    TFT_Timing timing_;
    std::mutex callLock_;
    std::unique_ptr<TFTDI_Thread> rdThread;
};
