// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the decoders of stored and received records: the settings file's record,
// the detector's configuration, setup and state answer, and the worker that takes them from the
// link in any order and of any length. Each is held to a property: what is decoded and encoded
// again keeps the bytes it should, and nothing decoded indexes past a table.
#include "DevRecords.h"
#include "DevWorker.h"
#include "FuzzInput.h"
#include "ManualPollTimer.h"
#include "Setups.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

void Check(bool Holds) {
    if (!Holds) __builtin_trap();
}

template <class T> bool SameBytes(const T& A, const T& B) {
    return std::memcmp(&A, &B, sizeof(T)) == 0;
}

// The settings check replaces only fields the program cannot work with; every other byte of the
// record, padding and the bytes after each text included, reaches the next close unchanged.
void SettingsRecord(FuzzInput& In) {
    TSetups read{};
    In.Take(reinterpret_cast<std::uint8_t*>(&read), sizeof read);
    SetupsEnvironment env;
    env.Folder = QStringLiteral("/nonexistent/");
    const TBandInfo bands = DefaultBandInfo();
    env.BandCaption = [&bands](int Band) { return bands.at(Band).Caption; };
    env.FormSize = [] { return QSize(811, 620); };
    env.ShowError = [](const QString&, const QString&) { __builtin_trap(); };
    env.Now = [] { return QDateTime(QDate(2021, 3, 7), QTime(9, 5, 7)); };
    SetupsStore store(env);

    TSetups checked = read;
    store.CheckSetups(checked);

    Check(checked.GraphInRow >= 1 && checked.GraphInRow <= kSetupsBandCount);
    Check(checked.LogFileName.Valid() && checked.LogFileDir.Valid());
    for (int b = 0; b < kSetupsBandCount; ++b) {
        Check(checked.BandNames[b].Valid());
        Check(checked.GraphOrder[b] < kGraphOrderTaken);
        Check(checked.BandNames[b].Text().size() <= 64);
    }
    // Field by field: a field in range is kept to the byte.
    TSetups expect = checked;
    std::memcpy(expect.Padding, read.Padding, sizeof read.Padding);
    expect.FormTop = read.FormTop;
    expect.FormLeft = read.FormLeft;
    expect.FormWidth = read.FormWidth;
    expect.FormHeight = read.FormHeight;
    expect.FormState = read.FormState;
    expect.StartWin = read.StartWin;
    expect.StartHide = read.StartHide;
    expect.PowerApp = read.PowerApp;
    expect.LogEnabled = read.LogEnabled;
    expect.NewLogFile = read.NewLogFile;
    if (read.GraphInRow >= 1 && read.GraphInRow <= kSetupsBandCount)
        expect.GraphInRow = read.GraphInRow;
    if (read.LogFileName.Valid() && FileSystemTakesName(read.LogFileName.Text()))
        expect.LogFileName = read.LogFileName;
    if (read.LogFileDir.Valid()) expect.LogFileDir = read.LogFileDir;
    for (int b = 0; b < kSetupsBandCount; ++b) {
        if (read.BandNames[b].Valid()) expect.BandNames[b] = read.BandNames[b];
        if (read.GraphOrder[b] < kGraphOrderTaken) expect.GraphOrder[b] = read.GraphOrder[b];
    }
    Check(SameBytes(expect, checked));

    // A checked record passes the check unchanged.
    TSetups again = checked;
    store.CheckSetups(again);
    Check(SameBytes(again, checked));
}

// The wire records decode every byte into a field and encode it back in place.
void WireRecords(FuzzInput& In) {
    TDevInfo::TWire info{};
    In.Take(info.data(), info.size());
    const TDevInfo decoded = TDevInfo::Decode(info);
    Check(decoded.Encode() == info);
    if (decoded.FitsDataModel()) {
        const TBandInfo bands = DefaultBandInfo();
        for (int i = 0; i < decoded.Chanels.Size; ++i)
            Check(!bands[decoded.Chanels.Ch[i].BandId].Caption.isEmpty());
    }
    std::uint8_t mode = decoded.BatInfo.Mode;
    TModeFlags::FromByte(mode).ToByte(mode);
    Check(mode == decoded.BatInfo.Mode);

    TDevSetup::TWire setup{};
    In.Take(setup.data(), setup.size());
    const TDevSetup s = TDevSetup::Decode(setup);
    Check(s.Encode() == setup);
    std::uint8_t flags = s.Flags;
    TDevSetupFlags::FromByte(flags).ToByte(flags);
    Check(flags == s.Flags);
}

// A state answer of any length for any channel count: stored whole or not at all, and never
// into a channel past the count.
void StateAnswer(FuzzInput& In) {
    const int n = static_cast<std::int8_t>(In.Byte());
    std::vector<std::uint8_t> answer(In.Byte() % 48);
    answer.resize(In.Take(answer.data(), answer.size()));
    TDevState before;
    for (std::size_t i = 0; i < before.Band.size(); ++i)
        before.Band[i] = {static_cast<std::uint8_t>(0xA0 + i), true};
    before.VBat = 0x5A;
    before.PBat = 57;
    TDevState state = before;
    const bool ok = DecodeStateAnswer(answer, n, state);
    if (!ok) {
        Check(state == before);
        return;
    }
    Check(n >= 0 && n <= kMaxChanels);
    Check(answer.size() == 3 || answer.size() == 2 * static_cast<std::size_t>(n) + 3);
    const int stored = answer.size() == 3 ? 0 : n;
    for (int i = stored; i < kMaxChanels; ++i)
        Check(state.Band[i] == before.Band[i]);
    const std::int32_t q = BatteryCharge(In.Byte(), In.Byte(), state.VBat);
    Check(q >= 0 && q <= 100);
    const std::int32_t p = NextBatteryPercent(state.BatState, before.PBat, q);
    Check(p >= 0 && p <= 100);
}

// A link whose every answer, its length included, comes from the input.
class FuzzLink final : public IDevLink {
public:
    explicit FuzzLink(FuzzInput& In) : in_(In) {}
    bool Connect(const std::string&, bool, int, bool) override { return true; }
    bool Connected() override { return in_.Byte() != 0xFF; }
    bool SendAndWait(TIOCmd& Cmd) override {
        const std::uint8_t how = in_.Byte();
        Cmd.Size = how & 1 ? in_.Int16() : in_.Byte();
        const std::size_t fill = std::min<std::size_t>(in_.Byte(), Cmd.Data.size());
        in_.Take(Cmd.Data.data(), fill);
        Cmd.Result = (how & 6) != 0;
        return Cmd.Result;
    }

private:
    FuzzInput& in_;
};

// The worker through its states, the windows' handlers reading what it decoded as they do.
void WorkerRecords(FuzzInput& In) {
    FuzzLink link(In);
    auto timer = std::make_unique<ManualPollTimer>();
    ManualPollTimer& tick = *timer;
    TWorker w(link, std::move(timer));
    int levels = 0;
    auto readChannels = [&w, &levels] {
        Check(w.DevInfo.FitsDataModel());
        for (int i = 0; i < w.DevInfo.Chanels.Size; ++i) {
            Check(!w.BandInfo[w.DevInfo.Chanels.Ch[i].BandId].Caption.isEmpty());
            levels += w.DevState.Band[i].Level;
        }
        return true;
    };
    w.OnNewSetup = readChannels;
    w.OnRun = readChannels;
    w.Start();
    for (int steps = 0; steps < 64 && !In.Empty(); ++steps) {
        switch (In.Byte() % 6) {
        case 0:
        case 1:
        case 2:
            tick.Tick();
            break;
        case 3:
            w.GetLevels();
            break;
        case 4: {
            TDevSetup s = w.DevSetup;
            s.Vol = In.Byte();
            w.WriteDevSetup(s);
            break;
        }
        case 5:
            w.PowerOnOff(In.Byte() & 1);
            break;
        }
        Check(w.ioState <= iosBadIO);
        Check(w.DevInfo.FitsDataModel());
        Check(w.DevState.PBat >= 0 && w.DevState.PBat <= 100);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzInput in(Data, Size);
    switch (in.Byte() % 4) {
    case 0:
        SettingsRecord(in);
        break;
    case 1:
        WireRecords(in);
        break;
    case 2:
        StateAnswer(in);
        break;
    case 3:
        WorkerRecords(in);
        break;
    }
    return 0;
}
