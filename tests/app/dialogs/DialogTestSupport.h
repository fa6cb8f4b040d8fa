// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DevWorker.h"
#include "FakeDevLink.h"
#include "ManualPollTimer.h"
#include "SimDetector.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

/// Answers a worker's request the way the simulated detector answers its frame.
inline FakeDevLink::Reply SimAnswer(SimDetector& Sim, const TIOCmd& Cmd) {
    std::vector<std::uint8_t> Frame{0xF0, 0x0F, Cmd.NDev, static_cast<std::uint8_t>(Cmd.Size),
                                    Cmd.Cmd};
    std::uint8_t Cs = Cmd.NDev ^ static_cast<std::uint8_t>(Cmd.Size) ^ Cmd.Cmd;
    for (int i = 0; i < Cmd.Size; ++i) {
        Frame.push_back(Cmd.Data[i]);
        Cs ^= Cmd.Data[i];
    }
    Frame.push_back(Cs);
    Frame.push_back(0x55);
    Sim.FromHost(Frame);
    const auto Out = Sim.TakeAll();
    if (Out.size() < 7) return FakeDevLink::Silence();
    const std::size_t Size = Out[3];
    return FakeDevLink::Answer({Out.begin() + 5, Out.begin() + 5 + static_cast<long>(Size)});
}

/// @brief A worker over a scripted link with a timer that ticks when told; every error box the
/// dialogs show is recorded.
class DialogWorker {
public:
    DialogWorker() : W(Link, std::unique_ptr<IPollTimer>(Timer = new ManualPollTimer)) {
        Link.Open = true;
        // A detector that takes every write.
        Link.Responder = [](const TIOCmd&) { return FakeDevLink::Answer({}); };
        W.OnError = [this] { ++Failures; };
    }

    /// The link answers as the simulated detector.
    void AnswerFromSim() {
        Link.Responder = [this](const TIOCmd& Cmd) { return SimAnswer(Sim, Cmd); };
    }

    /// Ticks until the worker polls, then N polls more.
    bool TickToPolling(int Polls) {
        W.Start();
        for (int i = 0; i < 10 && W.ioState != iosRun; ++i)
            Timer->Tick();
        if (W.ioState != iosRun) return false;
        for (int i = 0; i < Polls; ++i)
            Timer->Tick();
        return W.ioState == iosRun;
    }

    /// The requests with this command code.
    std::vector<TIOCmd> Sent(int Code) const {
        std::vector<TIOCmd> Out;
        for (const TIOCmd& C : Link.Sent)
            if (C.Cmd == Code) Out.push_back(C);
        return Out;
    }

    static std::vector<std::uint8_t> Payload(const TIOCmd& C) {
        return {C.Data.begin(), C.Data.begin() + C.Size};
    }

    void Record(const QString& Caption, const QString& Text) { Errors.emplace_back(Caption, Text); }

    SimDetector Sim;
    FakeDevLink Link;
    ManualPollTimer* Timer = nullptr;
    TWorker W;
    int Failures = 0;
    std::vector<std::pair<QString, QString>> Errors;
};
