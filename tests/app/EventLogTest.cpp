// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventLog.h"
#include "EventPump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLocale kRussian(QLocale::Russian, QLocale::Russia);

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Utf8(const char* text) {
    return QByteArray(text);
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        appPath = dir.path() + QLatin1Char('/');
    }

    EventLog Make(QLocale locale = kRussian) {
        return EventLog(
            setups, appPath, [this] { return now; }, locale, write);
    }

    QTemporaryDir dir;
    QString appPath;
    TSetups setups{};
    QDateTime now{QDate(2021, 3, 7), QTime(9, 5, 7)};
    TLogFile::WriteFn write; // the lines' writes; ::write when empty
};

/// A tmpfs of a few pages mounted for one test, where the test may mount one.
class SmallDisk {
public:
    SmallDisk(const QString& At, int KiB) : at_(QFile::encodeName(At)) {
        const QByteArray options = "size=" + QByteArray::number(KiB) + 'k';
        mounted_ = ::mount("tmpfs", at_.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

private:
    QByteArray at_;
    bool mounted_ = false;
};

TEST_F(EventLogTest, LineFollowsTheLocaleAndIsUtf8) {
    struct Case {
        QLocale locale;
        const char* line;
    };
    const Case cases[] = {
        {kRussian, "07.03.2021 09:05:07:  Запуск программы.\r\n"},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         "3/7/21 9:05:07 AM:  Запуск программы.\r\n"},
    };
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(dir.path());
    for (const auto& c : cases) {
        setups.LogFileName.Assign(c.locale.name() + QStringLiteral(".log"));
        EventLog log = Make(c.locale);
        ASSERT_TRUE(log.Log(EventLog::kStartText));
        EXPECT_EQ(ReadAll(log.FileInUse()), Utf8(c.line));
    }
}

TEST_F(EventLogTest, NewFileNameIsMadeOfDateAndTimeWhateverTheLocale) {
    for (const QLocale& locale :
         {kRussian, QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c()}) {
        EXPECT_EQ(Make(locale).LogNewFileName(), QStringLiteral("07032021_090507.log"));
    }
    now = QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59));
    EXPECT_EQ(Make().LogNewFileName(), QStringLiteral("31121999_235959.log"));
}

TEST_F(EventLogTest, OffLogTouchesNothing) {
    EventLog log = Make();
    EXPECT_TRUE(log.Log(QStringLiteral("Превышение уровня: GSM850 ")));
    EXPECT_TRUE(log.LogStartProgramm());
    EXPECT_TRUE(log.LogExitProgramm());
    EXPECT_TRUE(log.SwitchOff());
    EXPECT_EQ(log.State(), LogState::Off);
    EXPECT_TRUE(log.FileInUse().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // No name is made at a start with the log off.
    setups.NewLogFile = true;
    EXPECT_TRUE(log.LogStartProgramm());
    EXPECT_EQ(setups.LogFileName.Len, 0);
}

TEST_F(EventLogTest, PathRules) {
    struct Case {
        const char* folder; // relative to the program folder; "" for none
        const char* name;
        const char* path; // relative to the program folder
    };
    const Case cases[] = {
        {"logs", "a.log", "logs/a.log"},      {"logs/", "a.log", "logs/a.log"},
        {"", "a.log", "Log/a.log"},           {"logs", "../../elsewhere/b.log", "logs/b.log"},
        {"logs", "/etc/c.log", "logs/c.log"},
    };
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    for (const auto& c : cases) {
        setups.LogEnabled = true;
        setups.LogFileDir.Len = 0;
        if (*c.folder) setups.LogFileDir.Assign(appPath + QString::fromUtf8(c.folder));
        setups.LogFileName.Assign(QString::fromUtf8(c.name));
        EventLog log = Make();
        EXPECT_EQ(log.State(), LogState::Ready);
        EXPECT_TRUE(log.Log(QStringLiteral("x"))) << log.LastError().toStdString();
        EXPECT_EQ(log.FileInUse(), appPath + QString::fromUtf8(c.path)) << c.name;
        EXPECT_EQ(log.State(), LogState::InUse);
        EXPECT_TRUE(QFile::exists(appPath + QString::fromUtf8(c.path))) << c.path;
    }
}

TEST_F(EventLogTest, SwitchingOnAndOffAcrossTwoStarts) {
    EventLog log = Make();
    // Switched on with neither name nor folder stored.
    ASSERT_TRUE(log.SwitchOn());
    const QString first = appPath + QStringLiteral("Log/07032021_090507.log");
    EXPECT_EQ(setups.LogFileName.Text(), QStringLiteral("07032021_090507.log"));
    EXPECT_EQ(setups.LogFileDir.Text(), appPath + QStringLiteral("Log"));
    EXPECT_EQ(log.FileInUse(), first);
    EXPECT_EQ(log.State(), LogState::InUse);

    now = now.addSecs(60);
    ASSERT_TRUE(log.Log(QStringLiteral("Превышение уровня: GSM850, DECT ")));
    now = now.addSecs(60);
    ASSERT_TRUE(log.SwitchOff());
    EXPECT_EQ(log.State(), LogState::Off);
    now = now.addSecs(60);
    ASSERT_TRUE(log.SwitchOff()); // nothing in use: nothing written
    const QByteArray firstFile = Utf8("07.03.2021 09:05:07:  Активация журнала.\r\n"
                                      "07.03.2021 09:06:07:  Превышение уровня: GSM850, DECT \r\n"
                                      "07.03.2021 09:07:07:  Деактивация журнала.\r\n");
    EXPECT_EQ(ReadAll(first), firstFile);

    // The next start with the log on and a new file asked for.
    setups.LogEnabled = true;
    setups.NewLogFile = true;
    now = QDateTime(QDate(2021, 3, 8), QTime(0, 0, 1));
    EventLog next = Make();
    EXPECT_EQ(next.State(), LogState::Ready);
    ASSERT_TRUE(next.LogStartProgramm());
    const QString second = appPath + QStringLiteral("Log/08032021_000001.log");
    EXPECT_EQ(setups.LogFileName.Text(), QStringLiteral("08032021_000001.log"));
    EXPECT_EQ(next.FileInUse(), second);
    now = now.addSecs(5);
    ASSERT_TRUE(next.LogExitProgramm());
    EXPECT_EQ(next.State(), LogState::Ready);
    EXPECT_EQ(ReadAll(second), Utf8("08.03.2021 00:00:01:  Запуск программы.\r\n"
                                    "08.03.2021 00:00:06:  Завершение программы.\r\n"));
    EXPECT_EQ(ReadAll(first), firstFile);
}

// The settings dialog clears the option first and switches the log off after: the file in use
// still gets its last line, and the log ends off.
TEST_F(EventLogTest, SwitchingOffAfterTheOptionWasClearedWritesTheDeactivationLine) {
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(dir.path());
    setups.LogFileName.Assign(QStringLiteral("a.log"));
    EventLog log = Make();
    ASSERT_TRUE(log.LogStartProgramm());
    const QString file = log.FileInUse();

    now = now.addSecs(60);
    setups.LogEnabled = false;
    ASSERT_TRUE(log.SwitchOff());
    EXPECT_EQ(ReadAll(file), Utf8("07.03.2021 09:05:07:  Запуск программы.\r\n"
                                  "07.03.2021 09:06:07:  Деактивация журнала.\r\n"));
    EXPECT_FALSE(setups.LogEnabled);
    EXPECT_EQ(log.State(), LogState::Off);
    EXPECT_TRUE(log.FileInUse().isEmpty());
}

// A stored name and folder are kept: switching on again and again adds to one file.
TEST_F(EventLogTest, SwitchingOnWithAStoredNameKeepsThatNameAndFile) {
    const QString folder = appPath + QStringLiteral("mine");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/kept.log");
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier\r\n");
    old.close();
    setups.LogFileDir.Assign(folder);
    setups.LogFileName.Assign(QStringLiteral("kept.log"));
    EventLog log = Make();

    for (int i = 0; i < 2; ++i) {
        now = now.addSecs(60);
        setups.LogEnabled = true; // the dialog's order: the option first
        ASSERT_TRUE(log.SwitchOn()) << log.LastError().toStdString();
        EXPECT_EQ(setups.LogFileName.Text(), QStringLiteral("kept.log"));
        EXPECT_EQ(setups.LogFileDir.Text(), folder);
        EXPECT_EQ(log.FileInUse(), file);
        now = now.addSecs(60);
        setups.LogEnabled = false;
        ASSERT_TRUE(log.SwitchOff());
    }
    EXPECT_EQ(ReadAll(file), Utf8("earlier\r\n"
                                  "07.03.2021 09:06:07:  Активация журнала.\r\n"
                                  "07.03.2021 09:07:07:  Деактивация журнала.\r\n"
                                  "07.03.2021 09:08:07:  Активация журнала.\r\n"
                                  "07.03.2021 09:09:07:  Деактивация журнала.\r\n"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("kept.log")});
    EXPECT_FALSE(QFileInfo::exists(appPath + QStringLiteral("Log")));
}

TEST_F(EventLogTest, LinesAreAppendedToAnExistingFile) {
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(dir.path());
    setups.LogFileName.Assign(QStringLiteral("old.log"));
    QFile old(dir.filePath(QStringLiteral("old.log")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier\r\n");
    old.close();
    EventLog log = Make();
    ASSERT_TRUE(log.LogStartProgramm()); // no new file asked for
    EXPECT_EQ(ReadAll(old.fileName()),
              Utf8("earlier\r\n07.03.2021 09:05:07:  Запуск программы.\r\n"));
}

TEST_F(EventLogTest, FailingLinesStopNothing) {
    // A folder that does not exist: the line is lost, the path is kept for the next try.
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(appPath + QStringLiteral("gone"));
    setups.LogFileName.Assign(QStringLiteral("a.log"));
    EventLog log = Make();
    EXPECT_FALSE(log.LogStartProgramm());
    EXPECT_TRUE(log.LastError().contains(QStringLiteral("gone/a.log")));
    EXPECT_EQ(log.State(), LogState::InUse);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("gone")));
    EXPECT_TRUE(log.Log(QStringLiteral("again")));
    EXPECT_EQ(ReadAll(appPath + QStringLiteral("gone/a.log")),
              Utf8("07.03.2021 09:05:07:  again\r\n"));

    // A name that is a folder fails every line; switching off still leaves the log off.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("gone/b.log")));
    setups.LogFileName.Assign(QStringLiteral("b.log"));
    log.LogStop();
    EXPECT_FALSE(log.Log(QStringLiteral("lost")));
    EXPECT_FALSE(log.SwitchOff());
    EXPECT_EQ(log.State(), LogState::Off);
    EXPECT_FALSE(setups.LogEnabled);
    EXPECT_TRUE(log.FileInUse().isEmpty());

    // A failing exit line still forgets the file in use.
    setups.LogEnabled = true;
    EXPECT_FALSE(log.LogExitProgramm());
    EXPECT_EQ(log.State(), LogState::Ready);
}

// A disk that fills part-way through a line: what landed of it is taken back off the file, the
// line is reported lost, and once there is room again the next line begins on a line of its own.
TEST_F(EventLogTest, LineCutShortByAFullDiskLeavesNoPieceBehind) {
    struct Case {
        const char* what;
        off_t room; // bytes the disk still takes after the start line
    };
    const Case cases[] = {{"a piece lands", 11}, {"nothing lands", 0}};
    std::optional<off_t> cap;
    write = [&cap](int Fd, const void* Data, std::size_t Size) -> ssize_t {
        struct stat st {};
        if (cap && ::fstat(Fd, &st) == 0) {
            if (st.st_size >= *cap) {
                errno = ENOSPC;
                return -1;
            }
            Size = std::min(Size, static_cast<std::size_t>(*cap - st.st_size));
        }
        return ::write(Fd, Data, Size);
    };
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setups.LogFileName.Assign(QString::fromUtf8(c.what) + QStringLiteral(".log"));
        now = QDateTime(QDate(2021, 3, 7), QTime(9, 5, 7));
        cap.reset();
        EventLog log = Make();
        ASSERT_TRUE(log.LogStartProgramm()) << log.LastError().toStdString();
        const QByteArray start = ReadAll(log.FileInUse());
        ASSERT_FALSE(start.isEmpty());

        cap = start.size() + c.room;
        EXPECT_FALSE(log.Log(QStringLiteral("Превышение уровня: GSM850, LTE800-B20 ")));
        EXPECT_EQ(ReadAll(log.FileInUse()), start);
        EXPECT_TRUE(log.LastError().contains(log.FileInUse())) << log.LastError().toStdString();
        EXPECT_TRUE(log.LastError().contains(qt_error_string(ENOSPC)))
            << log.LastError().toStdString();

        cap.reset();
        now = now.addSecs(60);
        EXPECT_TRUE(log.Log(QStringLiteral("Превышение уровня: DECT ")));
        EXPECT_EQ(ReadAll(log.FileInUse()),
                  start + Utf8("07.03.2021 09:06:07:  Превышение уровня: DECT \r\n"));
    }
}

// The same on a real file system that fills: the log's last page has a few bytes left and no
// other page is free, so the line is written in part before the disk refuses the rest.
TEST_F(EventLogTest, LineThatFillsARealDiskLeavesNoPieceBehind) {
    const QString at = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(at));
    SmallDisk disk(at, 64);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    const long page = ::sysconf(_SC_PAGESIZE);
    const QByteArray earlier(static_cast<qsizetype>(page - 6), 'e');
    {
        QFile old(at + QStringLiteral("/events.log"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_EQ(old.write(earlier), earlier.size());
    }
    const QByteArray fillerPath = QFile::encodeName(at + QStringLiteral("/filler"));
    {
        const int fd = ::open(fillerPath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(static_cast<qsizetype>(page), 'f');
        while (::write(fd, chunk.constData(), static_cast<std::size_t>(chunk.size())) > 0) {
        }
        ::close(fd);
    }
    setups.LogEnabled = true;
    setups.LogFileDir.Assign(at);
    setups.LogFileName.Assign(QStringLiteral("events.log"));
    EventLog log = Make();
    EXPECT_FALSE(log.Log(QStringLiteral("Превышение уровня: GSM850, LTE800-B20 ")));
    EXPECT_EQ(ReadAll(log.FileInUse()), earlier);
    EXPECT_TRUE(log.LastError().contains(qt_error_string(ENOSPC))) << log.LastError().toStdString();

    ASSERT_EQ(::unlink(fillerPath.constData()), 0);
    EXPECT_TRUE(log.Log(QStringLiteral("Превышение уровня: DECT ")));
    EXPECT_EQ(ReadAll(log.FileInUse()),
              earlier + Utf8("07.03.2021 09:05:07:  Превышение уровня: DECT \r\n"));
}

TEST_F(EventLogTest, DefaultFolderThatCannotBeMadeFailsTheActivationLine) {
    QFile blocker(appPath + QStringLiteral("Log"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EventLog log = Make();
    EXPECT_FALSE(log.SwitchOn());
    EXPECT_EQ(log.State(), LogState::InUse);
    EXPECT_FALSE(log.LastError().isEmpty());
}

// A default folder stored changed (characters the code page lacks become "?", a long path is cut)
// would send every later line astray: the folder stays empty, which means the default one.
TEST_F(EventLogTest, DefaultFolderTheSettingsCannotHoldStaysUnstored) {
    struct Case {
        const char* what;
        QString programFolder; // below the temporary folder
        bool stored;
    };
    const Case cases[] = {
        {"cyrillic", QStringLiteral("Программа"), true},
        {"characters the code page lacks", QStringLiteral("程序 Müller"), false},
        {"longer than the field",
         QString(120, QLatin1Char('p')) + QLatin1Char('/') + QString(140, QLatin1Char('q')), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(c.programFolder)) << c.what;
        appPath = dir.path() + QLatin1Char('/') + c.programFolder + QLatin1Char('/');
        setups = TSetups{};
        const QString file = appPath + QStringLiteral("Log/07032021_090507.log");
        {
            EventLog log = Make();
            ASSERT_TRUE(log.SwitchOn()) << c.what << ": " << log.LastError().toStdString();
            EXPECT_EQ(log.FileInUse(), file) << c.what;
        }
        EXPECT_EQ(setups.LogFileDir.Len != 0, c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(setups.LogFileDir.Text(), appPath + QStringLiteral("Log"));
        }
        // The next start writes into the same file.
        EventLog next = Make();
        EXPECT_TRUE(next.LogStartProgramm()) << c.what << ": " << next.LastError().toStdString();
        EXPECT_EQ(next.FileInUse(), file) << c.what;
        EXPECT_EQ(ReadAll(file), Utf8("07.03.2021 09:05:07:  Активация журнала.\r\n"
                                      "07.03.2021 09:05:07:  Запуск программы.\r\n"))
            << c.what;
    }
}

// Pumps the event loop a bounded number of times; the report needs a single pass.
void Pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(DeferredErrorReport, ShowsOutsideTheCallerOneAtATime) {
    std::vector<QString> shown;
    DeferredErrorReport* self = nullptr;
    DeferredErrorReport report([&](const QString& text) {
        shown.push_back(text);
        // Failures while the box is open (its own event loop runs) open no second box.
        self->Report(QStringLiteral("while open"));
        Pump();
    });
    self = &report;

    report.Report(QStringLiteral("first"));
    report.Report(QStringLiteral("second"));
    EXPECT_TRUE(shown.empty()); // never inside the caller
    EXPECT_TRUE(report.Busy());
    Pump();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QStringLiteral("first"));
    EXPECT_FALSE(report.Busy());

    report.Report(QStringLiteral("later"));
    Pump();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], QStringLiteral("later"));
}

TEST(DeferredErrorReport, NoBoxWhileAStepHoldsItThoughTheStepPumpsTheEventLoop) {
    std::vector<QString> shown;
    bool inStep = false;
    int asked = 0;
    DeferredErrorReport report([&](const QString& text) { shown.push_back(text); },
                               [&] {
                                   ++asked;
                                   return inStep;
                               });

    // A step meets a failed line, then waits for the detector with the event loop running.
    inStep = true;
    report.Report(QStringLiteral("line lost"));
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(shown.empty());
    // The held report waits on a timer: the step's loop may sleep meanwhile.
    EXPECT_LE(asked, 3);
    report.Report(QStringLiteral("second"));

    inStep = false; // the step is over: the main loop shows the first report
    EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    Pump();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QStringLiteral("line lost"));
    EXPECT_FALSE(report.Busy());
}

TEST(DeferredErrorReport, NoBoxAfterTheReporterIsGone) {
    int shown = 0;
    {
        DeferredErrorReport report([&](const QString&) { ++shown; });
        report.Report(QStringLiteral("x"));
    }
    Pump();
    EXPECT_EQ(shown, 0);
}

} // namespace
