// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IOCmd.h"

#include <QString>

#include <cstdint>

/// @brief What the protocol engine needs of the exchange window: its check boxes, traffic lines
/// and counters.
///
/// Every call comes in the UI thread; the queue thread reaches it through a synchronous call. The
/// traffic lines and counters come only while the engine has been told that the window is shown
/// (TfrmIO::SetVisible); the device name and its colour come whether it is shown or not.
class IExchangeView {
public:
    virtual ~IExchangeView() = default;

    // The four check boxes that switch the kinds of traffic line.
    virtual bool OutDataChecked() const = 0; ///< cbOutData: sent frame lines
    virtual bool OutCmdChecked() const = 0;  ///< cbOutCmd: decoded sent command lines
    virtual bool InDataChecked() const = 0;  ///< cbInData: received chunk lines
    virtual bool InCmdChecked() const = 0;   ///< cbInCmd: decoded received frame lines

    /// A finished sent frame line ("-->:" and the frame's bytes).
    virtual void LogTxData(const QString& Line) = 0;
    /// A finished received chunk line ("<--:" and the chunk's bytes).
    virtual void LogRxData(const QString& Line) = 0;
    /// The command record being sent; the window decodes it into a line.
    virtual void LogTxCmd(const TIOCmd& Cmd) = 0;
    /// The answer record the parser has just completed.
    virtual void LogRxCmd(const TIOCmd& Cmd) = 0;

    virtual void ShowRxBytes(std::int64_t Bytes) = 0; ///< stBytes
    virtual void ShowTurnCount(int Count) = 0;        ///< stTurn
    virtual void ShowNThread(int NThread) = 0;        ///< stNThread

    /// edDevName: the target of the last connect call.
    virtual void ShowDevName(const QString& Name) = 0;
    /// The font colour of edDevName as 0xRRGGBB (kDevNameOpen or kDevNameClosed).
    virtual void ShowDevNameColor(std::uint32_t Rgb) = 0;
};

/// Colour of the device name while the link is open: green.
constexpr std::uint32_t kDevNameOpen = 0x008000;
/// Colour of the device name while the link is closed: red.
constexpr std::uint32_t kDevNameClosed = 0xFF0000;
