// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevLink.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

/// @brief A device link that answers send-and-wait calls from a script, for the worker's tests.
///
/// Like the real link, it keeps a copy of the request, lets whatever runs "inside the wait" use the
/// caller's record, and only then writes the finished command back over it.
class FakeDevLink : public IDevLink {
public:
    struct Reply {
        bool Answered = true;             ///< false: no frame in time (Result false)
        std::vector<std::uint8_t> Data;   ///< the answer's payload
        std::function<void()> DuringWait; ///< runs while the call waits, before the answer lands
    };

    static Reply Answer(std::vector<std::uint8_t> Data, std::function<void()> During = {}) {
        return {true, std::move(Data), std::move(During)};
    }
    static Reply Silence(std::function<void()> During = {}) {
        return {false, {}, std::move(During)};
    }

    /// Replies used first, in order.
    std::deque<Reply> Script;
    /// Answers once the script is used up; without one, the detector is silent.
    std::function<Reply(const TIOCmd& Request)> Responder;

    /// Whether a connect call opens the link.
    bool Plugged = true;
    bool Open = false;

    struct ConnectCall {
        std::string Target;
        bool ConnectFromUSB;
        int BaudRate;
        bool FWriteLog;
    };
    std::vector<ConnectCall> Connects;
    /// Every request, as it was handed over.
    std::vector<TIOCmd> Sent;

    bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                 bool FWriteLog) override;
    bool Connected() override { return Open; }
    bool SendAndWait(TIOCmd& Cmd) override;

    /// The command codes sent so far.
    std::vector<int> SentCodes() const;
};
