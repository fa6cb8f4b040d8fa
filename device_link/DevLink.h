// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IOCmd.h"

#include <string>

/// @brief What the detector worker needs of the device link: connect, link state, one blocking exchange.
class IDevLink {
public:
    virtual ~IDevLink() = default;
    /// Opens the transport: a serial number for USB (BaudRate is the line speed) or a host for TCP
    /// (BaudRate is the port). True when the chosen transport is open.
    virtual bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                         bool FWriteLog) = 0;
    virtual bool Connected() = 0;
    /// Queues a copy of Cmd and keeps the UI event loop running until it is finished; Cmd then holds
    /// the finished command and the result is its Result. UI thread only.
    virtual bool SendAndWait(TIOCmd& Cmd) = 0;
};
