// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDevLink.h"

#include <algorithm>

bool FakeDevLink::Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                          bool FWriteLog) {
    Connects.push_back({Target, ConnectFromUSB, BaudRate, FWriteLog});
    Open = Plugged;
    return Open;
}

bool FakeDevLink::SendAndWait(TIOCmd& Cmd) {
    // The copy is taken before DuringWait runs, so anything the callback does to the caller's Cmd
    // is overwritten at the end.
    TIOCmd Finished = Cmd;
    Sent.push_back(Cmd);
    Reply R;
    if (!Script.empty()) {
        R = std::move(Script.front());
        Script.pop_front();
    } else if (Responder) {
        R = Responder(Cmd);
    } else {
        R.Answered = false;
    }
    if (R.DuringWait) R.DuringWait();

    // A closed link fails even a scripted answer; on failure Data and Size keep the request's
    // values.
    Finished.Result = Open && R.Answered;
    if (Finished.Result) {
        // A reply longer than the record's Data is cut to fit, and Size is set to what was copied.
        const auto n = std::min(R.Data.size(), Finished.Data.size());
        std::copy_n(R.Data.begin(), n, Finished.Data.begin());
        Finished.Size = static_cast<std::int32_t>(n);
    }
    Cmd = Finished;
    return Cmd.Result;
}

std::vector<int> FakeDevLink::SentCodes() const {
    std::vector<int> Codes;
    for (const TIOCmd& C : Sent)
        Codes.push_back(C.Cmd);
    return Codes;
}
