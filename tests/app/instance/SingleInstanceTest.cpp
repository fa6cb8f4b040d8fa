// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance check: its name rule, and real processes of a small program that makes the
// same check, each test in a runtime folder of its own.
#include "instance/SingleInstance.h"
#include "EventPump.h"
#include "ProcessSignals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

TEST(InstanceName, EveryByteOfTheFileNameAsTwoUpperCaseDigits) {
    struct Case {
        const char* what;
        QByteArray fileName;
        const char* name;
    } cases[] = {
        {"ASCII", "Monitor.exe", "4D6F6E69746F722E657865"},
        {"windows-1251 bytes", "\xCC\xEE\xED\xE8\xF2\xEE\xF0.exe", "CCEEEDE8F2EEF02E657865"},
        {"case kept", "MONITOR.EXE", "4D4F4E49544F522E455845"},
        {"empty", "", ""},
        {"a zero byte and a byte above 7F", QByteArray("a\0\xFF", 3), "6100FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstanceName(c.fileName), QString::fromLatin1(c.name)) << c.what;
}

TEST(MeetingPath, TheNameWhenItFitsAShortHashOfItWhenNot) {
    const QString shortName = InstanceName("kvandrel-monitor");
    EXPECT_EQ(MeetingPath("/run/user/1000", shortName, ".sock", 107),
              "/run/user/1000/" + shortName.toLatin1() + ".sock");
    EXPECT_EQ(MeetingPath("/run/user/1000/", shortName, ".sock", 107),
              "/run/user/1000/" + shortName.toLatin1() + ".sock");

    const QString longName = InstanceName(QByteArray(60, 'x'));
    const QByteArray hashed = MeetingPath("/run/user/1000", longName, ".sock", 107);
    EXPECT_LE(hashed.size(), 107);
    EXPECT_TRUE(hashed.startsWith("/run/user/1000/kv-")) << hashed.constData();
    // Still one meeting point per program name.
    EXPECT_EQ(hashed, MeetingPath("/run/user/1000", longName, ".sock", 107));
    EXPECT_NE(hashed,
              MeetingPath("/run/user/1000", InstanceName(QByteArray(60, 'y')), ".sock", 107));

    // A file name longer than a folder entry may be is hashed too.
    const QByteArray lock = MeetingPath("/tmp", InstanceName(QByteArray(200, 'x')), ".lock", 4095);
    EXPECT_TRUE(lock.startsWith("/tmp/kv-")) << lock.constData();
    // A folder too long for even the hash: no path.
    EXPECT_TRUE(MeetingPath(QByteArray(100, 'd'), shortName, ".sock", 107).isEmpty());
}

/// A runtime folder that only this user may enter, as the session's is.
class RuntimeFolder {
public:
    RuntimeFolder() { ::chmod(QFile::encodeName(dir_.path()).constData(), 0700); }
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

/// One run of the probe program: the check, then "first" or "second", then restore reports.
class ProbeRun {
public:
    /// TempFolder: the probe's TMPDIR, where it makes its own runtime folder when Folder will not
    /// do; the test's own when empty.
    ProbeRun(const QString& Folder, const QString& Program = QStringLiteral(KV_INSTANCE_PROBE),
             const QString& TempFolder = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Folder);
        if (!TempFolder.isEmpty()) env.insert(QStringLiteral("TMPDIR"), TempFolder);
        process_.setProcessEnvironment(env);
        process_.start(Program, {});
    }
    ~ProbeRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    /// Waits until its output holds Text or it has ended.
    bool WaitFor(const QByteArray& Text, std::chrono::milliseconds Bound = 10s) {
        const auto end = std::chrono::steady_clock::now() + Bound;
        while (!Output().contains(Text)) {
            if (process_.state() == QProcess::NotRunning) return Output().contains(Text);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            process_.waitForReadyRead(static_cast<int>(left.count()));
        }
        return true;
    }
    bool Runs() { return WaitFor("first"); }
    /// Refused: said so and ended at once with 0.
    bool Refused() {
        if (process_.state() != QProcess::NotRunning) process_.waitForFinished(10000);
        return process_.state() == QProcess::NotRunning &&
               process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0 &&
               Output().contains("second") && !Output().contains("first");
    }
    /// Ends it as the user would and gives every line it wrote.
    QByteArray Quit() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
        return Output();
    }
    void KillHard() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
    }
    bool Ended() { return process_.state() == QProcess::NotRunning; }
    QByteArray Output() {
        out_ += process_.readAllStandardOutput();
        return out_;
    }

private:
    QProcess process_;
    QByteArray out_;
};

TEST(SingleInstanceProcesses, ASecondStartEndsAtOnceAndAsksTheFirstOnceToComeForward) {
    RuntimeFolder folder;
    ProbeRun first(folder.Path());
    ASSERT_TRUE(first.Runs());
    ProbeRun second(folder.Path());
    EXPECT_TRUE(second.Refused()) << second.Output().constData();
    ASSERT_TRUE(first.WaitFor("restore 1"));
    const QByteArray out = first.Quit();
    EXPECT_EQ(out.count("restore"), 1) << out.constData();
}

TEST(SingleInstanceProcesses, AFirstInstanceKilledHardNeverBlocksTheNextStart) {
    RuntimeFolder folder;
    {
        ProbeRun first(folder.Path());
        ASSERT_TRUE(first.Runs());
        first.KillHard();
    }
    ProbeRun next(folder.Path());
    ASSERT_TRUE(next.Runs()) << next.Output().constData();
    // The dead instance's socket is gone too: the new first instance takes the requests.
    ProbeRun later(folder.Path());
    EXPECT_TRUE(later.Refused());
    EXPECT_TRUE(next.WaitFor("restore 1"));
}

TEST(SingleInstanceProcesses, EightStartedAtOnceLeaveOne) {
    RuntimeFolder folder;
    std::vector<std::unique_ptr<ProbeRun>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::make_unique<ProbeRun>(folder.Path()));
    int running = 0, refused = 0;
    for (auto& run : runs) {
        // Either it says it runs and goes on, or it says it is refused and ends.
        ASSERT_TRUE(run->WaitFor("first") || run->WaitFor("second")) << run->Output().constData();
        if (run->Output().contains("first") && !run->Ended())
            ++running;
        else if (run->Refused())
            ++refused;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(refused, 7);
}

TEST(SingleInstanceProcesses, ACopyUnderAnotherFileNameRunsBesideIt) {
    RuntimeFolder folder;
    QTemporaryDir bin;
    const QString copy = bin.filePath(QStringLiteral("other-monitor"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_INSTANCE_PROBE), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(QStringLiteral(KV_INSTANCE_PROBE))));

    ProbeRun original(folder.Path());
    ASSERT_TRUE(original.Runs());
    ProbeRun other(folder.Path(), copy);
    EXPECT_TRUE(other.Runs()) << other.Output().constData();
    // Each still keeps its own second start out.
    ProbeRun otherAgain(folder.Path(), copy);
    EXPECT_TRUE(otherAgain.Refused());
    EXPECT_TRUE(other.WaitFor("restore 1"));
    EXPECT_EQ(original.Quit().count("restore"), 0);
}

mode_t ModeOf(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode : 0;
}

uid_t OwnerOf(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_uid : 0;
}

/// The user nobody, to whom root can give a folder.
constexpr uid_t kNobody = 65534;

// A runtime folder that is not the user's own and private (as after su or sudo -E, or a shared
// folder) is never met in: the probes make a private one of their own and still exclude each
// other.
TEST(RuntimeFolderThreaded, AnUnusableRuntimeFolderGivesWayToAPrivateOne) {
    RuntimeFolder base;
    RuntimeFolder temp;
    const QString fallback = temp.Path() + QStringLiteral("/") +
                             QFileInfo(LocalSingleInstance::FallbackRuntimeFolder()).fileName();
    QFile plainFile(base.Path() + QStringLiteral("/a-file"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const auto folder = [&](const char* Name, mode_t Mode) {
        const QString path = base.Path() + QLatin1Char('/') + QLatin1String(Name);
        EXPECT_TRUE(QDir().mkdir(path));
        ::chmod(QFile::encodeName(path).constData(), Mode);
        return path;
    };
    const QString open = folder("open-to-others", 0777);
    const QString group = folder("open-to-the-group", 0770);
    const QString readOnly = folder("read-only", 0500);
    const QString sharedTmp = folder("shared-tmp", 01777);
    const QString othersOwn = folder("another-users", 0700);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(othersOwn).constData(), kNobody, kNobody), 0);
    }

    struct Case {
        const char* what;
        QString folder;
    } cases[] = {
        {"another user's, 0700", othersOwn},
        {"open to all with the sticky bit, 1777", sharedTmp},
        {"unset", QString()},
        {"missing", base.Path() + QStringLiteral("/missing")},
        {"a file", plainFile.fileName()},
        {"others may enter", open},
        {"the group may enter", group},
        {"not writable", readOnly},
    };
    for (const Case& c : cases) {
        // Only root can give a folder away.
        if (c.folder == othersOwn && !root) continue;
        ProbeRun one(c.folder, QStringLiteral(KV_INSTANCE_PROBE), temp.Path());
        ASSERT_TRUE(one.Runs()) << c.what;
        ProbeRun two(c.folder, QStringLiteral(KV_INSTANCE_PROBE), temp.Path());
        EXPECT_TRUE(two.Refused()) << c.what << ": " << two.Output().constData();
        EXPECT_TRUE(one.WaitFor("restore 1")) << c.what;
        EXPECT_EQ(ModeOf(fallback) & 07777, 0700u) << c.what;
        EXPECT_EQ(OwnerOf(fallback), ::geteuid()) << c.what;
    }
    for (const QString& shared : {open, sharedTmp, othersOwn})
        EXPECT_TRUE(QDir(shared).isEmpty()) << "met in " << shared.toStdString();
}

// When the private folder of its own cannot be had either (its name is taken by something that is
// not the user's private folder, which is left as it is), the program starts without the check.
TEST(RuntimeFolderThreaded, NoPrivateFolderAtAllLetsTheProgramStart) {
    RuntimeFolder base;
    const QString open = base.Path() + QStringLiteral("/open-to-others");
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    const QString leaf = QFileInfo(LocalSingleInstance::FallbackRuntimeFolder()).fileName();
    const bool root = ::geteuid() == 0;

    struct Case {
        const char* what;
        std::function<bool(const QString& Path)> make;
        mode_t mode;
    } cases[] = {
        {"a folder others may enter",
         [](const QString& Path) {
             return QDir().mkdir(Path) && ::chmod(QFile::encodeName(Path).constData(), 0750) == 0;
         },
         S_IFDIR | 0750},
        {"a link to a private folder",
         [&](const QString& Path) { return QFile::link(base.Path(), Path); }, S_IFLNK | 0777},
        {"a file",
         [](const QString& Path) {
             QFile file(Path);
             return file.open(QIODevice::WriteOnly) &&
                    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
         },
         S_IFREG | 0600},
        {"another user's private folder",
         [&](const QString& Path) {
             return root && QDir().mkdir(Path) &&
                    ::chmod(QFile::encodeName(Path).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(Path).constData(), kNobody, kNobody) == 0;
         },
         S_IFDIR | 0700},
    };
    for (const Case& c : cases) {
        RuntimeFolder temp;
        const QString taken = temp.Path() + QLatin1Char('/') + leaf;
        if (!c.make(taken)) {
            EXPECT_FALSE(root) << c.what << ": could not be prepared";
            continue;
        }
        ProbeRun one(open, QStringLiteral(KV_INSTANCE_PROBE), temp.Path());
        ProbeRun two(open, QStringLiteral(KV_INSTANCE_PROBE), temp.Path());
        EXPECT_TRUE(one.Runs()) << c.what;
        EXPECT_TRUE(two.Runs()) << c.what;
        EXPECT_EQ(ModeOf(taken), c.mode) << c.what;
        EXPECT_TRUE(QDir(open).isEmpty()) << c.what;
    }
}

// The runtime folder's periodic clean-up passes over files with the sticky bit: a monitor that
// runs for days keeps its lock and its socket.
TEST(RuntimeFolderThreaded, TheLockAndTheSocketCarryTheStickyBit) {
    RuntimeFolder folder;
    ProbeRun first(folder.Path());
    ASSERT_TRUE(first.Runs());
    for (const char* suffix : {".lock", ".sock"}) {
        const QString path = QFile::decodeName(MeetingPath(QFile::encodeName(folder.Path()),
                                                           InstanceName("instance_probe"), suffix,
                                                           LocalSingleInstance::kSocketPathMax));
        const mode_t mode = ModeOf(path);
        EXPECT_NE(mode, 0u) << suffix << " missing";
        EXPECT_TRUE(mode & S_ISVTX) << suffix;
        EXPECT_EQ(mode & 077, 0u) << suffix;
    }
}

/// A private folder inside Base whose path is Length bytes long; empty when Base is too long.
QString FolderOfLength(const QString& Base, int Length) {
    const int leaf = Length - static_cast<int>(QFile::encodeName(Base).size()) - 1;
    if (leaf < 1) return QString();
    const QString path = Base + QLatin1Char('/') + QString(leaf, QLatin1Char('d'));
    if (!QDir().mkdir(path)) return QString();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

/// The sockets in Folder.
QStringList SocketsIn(const QString& Folder) {
    QStringList out;
    for (const QString& name : QDir(Folder).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (S_ISSOCK(ModeOf(Folder + QLatin1Char('/') + name))) out << name;
    return out;
}

TEST(SingleInstanceProcesses, ARuntimeFolderTooLongForASocketPathStillMeets) {
    RuntimeFolder base;
    // Too long for the socket named after the program, long enough for its short hash.
    const QString deep = FolderOfLength(base.Path(), 80);
    ASSERT_FALSE(deep.isEmpty());
    ASSERT_GT(
        MeetingPath(QFile::encodeName(deep), InstanceName("instance_probe"), ".sock", 4095).size(),
        LocalSingleInstance::kSocketPathMax);

    ProbeRun first(deep);
    ASSERT_TRUE(first.Runs());
    ProbeRun second(deep);
    EXPECT_TRUE(second.Refused());
    EXPECT_TRUE(first.WaitFor("restore 1"));
}

// Around the longest socket path that really works: the socket named after the program up to it,
// its short hash beyond it; at every length the first instance listens and a second start brings
// it forward.
TEST(SingleInstanceProcesses, ASecondStartMeetsTheFirstAtEverySocketPathLengthAroundTheLimit) {
    const QByteArray leaf = InstanceName("instance_probe").toLatin1() + ".sock";
    const int limit = static_cast<int>(LocalSingleInstance::kSocketPathMax);
    for (const int socketPath : {limit - 1, limit, limit + 1, limit + 2}) {
        RuntimeFolder base;
        const QString folder = FolderOfLength(base.Path(), socketPath - 1 - int(leaf.size()));
        ASSERT_FALSE(folder.isEmpty()) << "too long already: " << base.Path().toStdString();
        const std::string what = "socket path of " + std::to_string(socketPath) + " bytes";

        ProbeRun first(folder);
        ASSERT_TRUE(first.Runs()) << what;
        const QStringList sockets = SocketsIn(folder);
        EXPECT_EQ(sockets.size(), 1) << what << ": no socket to meet at";
        if (sockets.size() == 1 && socketPath <= limit) {
            EXPECT_EQ(sockets.front(), QString::fromLatin1(leaf)) << what;
        } else if (sockets.size() == 1) {
            EXPECT_TRUE(sockets.front().startsWith(QStringLiteral("kv-"))) << what;
        }
        ProbeRun second(folder);
        EXPECT_TRUE(second.Refused()) << what << ": " << second.Output().constData();
        EXPECT_TRUE(first.WaitFor("restore 1", 5s)) << what;
        EXPECT_EQ(first.Quit().count("restore"), 1) << what;
    }
}

// A runtime folder too deep for even the short hash's socket gives way to the private folder, where
// the second start still brings the first forward; where that is too deep as well, the lock alone
// keeps the second start out.
TEST(SingleInstanceProcesses, ARuntimeFolderTooDeepForAnySocketMeetsInThePrivateOne) {
    // "/kv-<hash>.sock": one byte more in the folder and it no longer fits.
    const QByteArray hashed = MeetingPath("/", InstanceName(QByteArray(200, 'x')), ".sock", 4095);
    const int tooDeep =
        static_cast<int>(LocalSingleInstance::kSocketPathMax) - static_cast<int>(hashed.size()) + 1;
    struct Case {
        const char* what;
        int runtimeLength;
        int tempLength;
        bool restored;
    } cases[] = {
        {"the hash one byte over", tooDeep, 0, true},
        {"far over", 200, 0, true},
        {"the private folder too deep as well", tooDeep, tooDeep, false},
    };
    for (const Case& c : cases) {
        RuntimeFolder base, temp;
        const QString runtime = FolderOfLength(base.Path(), c.runtimeLength);
        const QString tempFolder =
            c.tempLength ? FolderOfLength(temp.Path(), c.tempLength) : temp.Path();
        ASSERT_FALSE(runtime.isEmpty() || tempFolder.isEmpty()) << c.what;
        ASSERT_TRUE(MeetingPath(QFile::encodeName(runtime), InstanceName("instance_probe"), ".sock",
                                LocalSingleInstance::kSocketPathMax)
                        .isEmpty())
            << c.what;
        const QString fallback = tempFolder + QLatin1Char('/') +
                                 QFileInfo(LocalSingleInstance::FallbackRuntimeFolder()).fileName();

        ProbeRun first(runtime, QStringLiteral(KV_INSTANCE_PROBE), tempFolder);
        ASSERT_TRUE(first.Runs()) << c.what;
        ProbeRun second(runtime, QStringLiteral(KV_INSTANCE_PROBE), tempFolder);
        EXPECT_TRUE(second.Refused()) << c.what << ": " << second.Output().constData();
        EXPECT_EQ(first.WaitFor("restore 1", c.restored ? 5s : 1500ms), c.restored) << c.what;
        if (c.restored) {
            EXPECT_TRUE(QDir(runtime).isEmpty()) << c.what;
            EXPECT_EQ(SocketsIn(fallback).size(), 1) << c.what;
        } else {
            EXPECT_FALSE(QDir(runtime).isEmpty()) << c.what << ": no lock";
            EXPECT_FALSE(QFileInfo::exists(fallback)) << c.what;
        }
        first.Quit();
    }
}

/// Name, size and change time of every file in Folder.
QStringList Listing(const QString& Folder) {
    QStringList out;
    for (const QFileInfo& f :
         QDir(Folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        out << f.fileName() + QLatin1Char(' ') + QString::number(f.size()) + QLatin1Char(' ') +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    return out;
}

// The program itself, in a folder of its own: a second start ends at once with 0 and leaves the
// program's folder (its settings file) as it was; the first goes on and keeps its settings.
TEST(SingleInstanceProgram, ASecondStartEndsAtOnceAndTouchesNoFile) {
    RuntimeFolder runtime;
    QTemporaryDir bin, config;
    const QString program = bin.filePath(QStringLiteral("kvandrel-monitor"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_PROGRAM), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(QStringLiteral(KV_PROGRAM))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.Path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    const QString socket = QFile::decodeName(MeetingPath(QFile::encodeName(runtime.Path()),
                                                         InstanceName("kvandrel-monitor"), ".sock",
                                                         LocalSingleInstance::kSocketPathMax));
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(socket); }, 20s));
    const QStringList before = Listing(bin.path());

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(Listing(bin.path()), before);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The meeting place exists before the program takes over SIGTERM; a signal in between would
    // end it as the default action does, before it has anything to store.
    ASSERT_TRUE(PumpUntil(
        [&] { return (SignalMask(first.processId(), "SigCgt") & SignalBit(SIGTERM)) != 0; }, 20s));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(bin.filePath(QStringLiteral("Setup"))));
}

// In one process: two checks on one folder exclude each other like two processes do (the lock
// belongs to the open file), so the listening side can be fed by hand.
class RestoreRequests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(first.AlreadyRunning()); }

    /// Sends Bytes as one peer, closes, and counts the restore requests that the first sees.
    int Send(const QByteArray& Bytes, bool Close = true) {
        int restores = 0;
        const QMetaObject::Connection counting = QObject::connect(
            &first, &LocalSingleInstance::RestoreRequested, [&restores] { ++restores; });
        QLocalSocket peer;
        peer.connectToServer(folder.Path() + QStringLiteral("/") + InstanceName(kFile) +
                             QStringLiteral(".sock"));
        EXPECT_TRUE(peer.waitForConnected(2000));
        peer.write(Bytes);
        peer.waitForBytesWritten(2000);
        if (Close) peer.disconnectFromServer();
        // Long enough for the first to take what it was sent, and for its bound to pass.
        PumpUntil([&] { return restores > 0; },
                  std::chrono::milliseconds(LocalSingleInstance::kRequestTimeOutMs + 300));
        QObject::disconnect(counting);
        return restores;
    }

    static constexpr const char* kFile = "monitor";
    RuntimeFolder folder;
    LocalSingleInstance first{folder.Path(), kFile};
};

TEST_F(RestoreRequests, OnlyTheExactRequestRestores) {
    const QByteArray request(kRestoreRequest);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool close;
        int restores;
    } cases[] = {
        {"exact", request, true, 1},
        {"nothing", QByteArray(), true, 0},
        {"cut short", request.left(request.size() - 1), true, 0},
        {"one byte more", request + "x", true, 0},
        {"twice", request + request, true, 0},
        {"another text", QByteArray("restore\n"), true, 0},
        {"a long flood", QByteArray(1 << 20, 'K'), true, 0},
        {"exact, never closed", request, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Send(c.bytes, c.close), c.restores) << c.what;
}

TEST_F(RestoreRequests, ASecondCheckInTheSameFolderIsRefusedAndAsksOnce) {
    int restores = 0;
    QObject counting;
    QObject::connect(&first, &LocalSingleInstance::RestoreRequested, &counting,
                     [&restores] { ++restores; });
    LocalSingleInstance second{folder.Path(), kFile};
    EXPECT_TRUE(second.AlreadyRunning());
    EXPECT_TRUE(PumpUntil([&] { return restores > 0; }));
    EXPECT_EQ(restores, 1);
    // Another program's name in the same folder is not refused.
    LocalSingleInstance other{folder.Path(), "other"};
    EXPECT_FALSE(other.AlreadyRunning());
}

} // namespace
