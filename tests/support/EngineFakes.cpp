// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineFakes.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>

// Starts with FConnectFromUSB set; Writes() records which of the two write overrides the engine
// called, in each entry's Usb flag.
FakeLinkEngine::FakeLinkEngine(std::shared_ptr<const IMsClock> Clock) : TfrmIO(std::move(Clock)) {
    FConnectFromUSB = true;
}

FakeLinkEngine::~FakeLinkEngine() {
    // Shuts the engine down here rather than leaving it to the base: by the time the base
    // destructor runs, this object's overrides and members such as mutex_ and deliver_ are gone.
    Shutdown();
}

std::vector<FakeLinkEngine::Write> FakeLinkEngine::Writes() const {
    // Hands back a copy taken under the lock, so a test can inspect it while other threads keep
    // writing.
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<FakeLinkEngine::TurnRecord> FakeLinkEngine::TurnLog() const {
    std::lock_guard lock(mutex_);
    return turnLog_;
}

void FakeLinkEngine::SetResponder(std::function<Bytes(const Bytes&)> Responder) {
    {
        std::lock_guard lock(mutex_);
        responder_ = std::move(Responder);
    }
    // The timer is made once, on the first call, in the calling thread, so its ticks run in that
    // thread's event loop; later calls only swap the responder.
    if (!deliver_) {
        deliver_ = std::make_unique<QTimer>();
        QObject::connect(deliver_.get(), &QTimer::timeout, [this] { Deliver(); });
        deliver_->start(1);
    }
}

void FakeLinkEngine::HoldAnswers(bool Hold) {
    std::lock_guard lock(mutex_);
    hold_ = Hold;
}

void FakeLinkEngine::Deliver() {
    std::vector<Bytes> chunks;
    {
        std::lock_guard lock(mutex_);
        // While held, answers pile up in pending_ and all go out on the first tick after the hold
        // is lifted.
        if (hold_) return;
        // Takes every pending answer under the lock, then feeds them with the lock released, so
        // that anything the receive path leads into that takes mutex_ (such as Record) does not
        // block on this non-recursive mutex.
        chunks.swap(pending_);
    }
    for (const Bytes& c : chunks)
        Feed(c);
}

void FakeLinkEngine::Feed(const Bytes& Chunk) {
    TBuff_Read buff{};
    // A chunk longer than the read buffer is cut to the buffer's size; the extra bytes are
    // dropped.
    std::int32_t n = static_cast<std::int32_t>(std::min(Chunk.size(), buff.size()));
    std::copy_n(Chunk.begin(), n, buff.begin());
    OnFTDIData(buff, n);
}

bool FakeLinkEngine::Record(bool Usb, const TBuff_Write& Frame, std::int32_t Count) {
    // Taken before the lock so At marks when the write began, not when the lock was won.
    const auto at = std::chrono::steady_clock::now();
    Bytes frame(Frame.begin(), Frame.begin() + Count);
    std::lock_guard lock(mutex_);
    writes_.push_back({Usb, frame, at});
    // Each flag is read once, so whether an answer is queued, whether it throws and what it
    // returns all agree.
    const bool throws = WriteThrows.load();
    const bool ok = WriteOk.load();
    // A frame that did not go out gets no answer: a late one would meet the next command.
    if (responder_ && ok && !throws) {
        Bytes answer = responder_(frame);
        if (!answer.empty()) pending_.push_back(std::move(answer));
    }
    // Throws only after the frame is in writes_; the lock_guard releases the mutex as the
    // exception leaves.
    if (throws) throw std::runtime_error("transport failed");
    return ok;
}

bool FakeLinkEngine::WriteUSB(const TBuff_Write& Frame, std::int32_t Count) {
    return Record(true, Frame, Count);
}

bool FakeLinkEngine::WriteLan(const TBuff_Write& Frame, std::int32_t Count) {
    return Record(false, Frame, Count);
}

void FakeLinkEngine::LogTurnCmd(const TIOCmd& Cmd) {
    std::lock_guard lock(mutex_);
    turnLog_.push_back({0, Cmd, std::chrono::steady_clock::now()});
}

void FakeLinkEngine::LogTurnAnsfer(const TIOCmd& Cmd) {
    // Counts down: with FinishLogThrows at 2, the next two finished commands throw and the third
    // is recorded.
    if (const int n = FinishLogThrows.load(); n > 0) {
        FinishLogThrows = n - 1;
        throw std::runtime_error("log failed");
    }
    std::lock_guard lock(mutex_);
    turnLog_.push_back({1, Cmd, std::chrono::steady_clock::now()});
}

Bytes RxFrame(std::uint8_t NDev, std::uint8_t Cmd, const Bytes& Data) {
    const auto size = static_cast<std::uint8_t>(Data.size());
    Bytes f{0xC0, 0x03, NDev, size, Cmd};
    // The checksum XORs device, size, command and data, but not the C0 03 lead or the 55 tail:
    // NDev 1, Cmd 2, no data gives 1^0^2 = 3, so C0 03 01 00 02 03 55.
    std::uint8_t cs = NDev ^ size ^ Cmd;
    for (std::uint8_t b : Data) {
        f.push_back(b);
        cs ^= b;
    }
    f.push_back(cs);
    f.push_back(0x55);
    return f;
}

TIOCmd MakeCmd(std::uint8_t NDev, std::uint8_t Cmd, const Bytes& Data, bool Ansf) {
    TIOCmd c;
    c.NDev = NDev;
    c.Cmd = Cmd;
    c.Ansf = Ansf;
    // Size is the payload's length; the rest of Data stays as the default record has it.
    c.Size = static_cast<std::int32_t>(Data.size());
    std::copy(Data.begin(), Data.end(), c.Data.begin());
    return c;
}
