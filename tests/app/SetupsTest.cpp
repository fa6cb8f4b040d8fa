// SPDX-License-Identifier: GPL-3.0-or-later
#include "Setups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

const char* const kCaptions[kSetupsBandCount] = {"GSM850",
                                                 "LTE800-B20",
                                                 "EGSM900",
                                                 "WCDMA900-B8 / LTE900-B8",
                                                 "DCS1800",
                                                 "WCDMA1800-B3 / LTE1800-B3",
                                                 "PCS1900",
                                                 "DECT",
                                                 "WCDMA2100-B1 / LTE2100-B1",
                                                 "WiFi / Bluetooth",
                                                 "LTE2600-B7"};

struct Message {
    QString caption;
    QString text;
};

// Fails one step of the real file code: an open or the folder test as the system refuses them to
// a user without rights (whoever runs the test), or a byte step part-way through.
class FailingFile : public SetupsFile {
public:
    enum class Step { HalfWritten, BeforeRename, AfterRename };

    bool refuseOpen = false;
    QString lockedFolder;
    bool failRead = false;
    bool failWrite = false;
    // Called at each step of a write with its new file's name; a test stops the writer there.
    std::function<void(Step, const QString& NewFile)> at;

protected:
    bool Open(QFileDevice& File, QIODevice::OpenMode Mode) override {
        return !refuseOpen && SetupsFile::Open(File, Mode);
    }
    bool FolderWritable(const QString& Folder) override {
        const bool locked =
            !lockedFolder.isEmpty() &&
            QFileInfo(Folder).canonicalFilePath() == QFileInfo(lockedFolder).canonicalFilePath();
        return !locked && SetupsFile::FolderWritable(Folder);
    }
    std::int64_t ReadBytes(QIODevice& File, char* Data, std::int64_t Size) override {
        if (!failRead) return SetupsFile::ReadBytes(File, Data, Size);
        return SetupsFile::ReadBytes(File, Data, Size / 2);
    }
    std::int64_t WriteBytes(QIODevice& File, const char* Data, std::int64_t Size) override {
        if (failWrite) {
            SetupsFile::WriteBytes(File, Data, Size / 2);
            return -1;
        }
        if (!at) return SetupsFile::WriteBytes(File, Data, Size);
        auto& file = static_cast<QFileDevice&>(File);
        const std::int64_t half = SetupsFile::WriteBytes(File, Data, Size / 2);
        file.flush(); // on the disk, not in the buffer a kill loses
        at(Step::HalfWritten, file.fileName());
        return half + SetupsFile::WriteBytes(File, Data + Size / 2, Size - Size / 2);
    }
    bool Replace(const QString& From, const QString& To) override {
        if (at) at(Step::BeforeRename, From);
        const bool replaced = SetupsFile::Replace(From, To);
        if (at) at(Step::AfterRename, From);
        return replaced;
    }
};

const QString kOwnForm = QStringLiteral("Setup.kvandrel-monitor-write.");

// The files of the write's own temporary form in a folder.
QStringList OwnLeftovers(const QString& Folder) {
    return QDir(Folder).entryList({kOwnForm + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Everything in a folder, as one readable line.
std::string Entries(const QString& Folder) {
    QStringList names = QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

class SetupsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        file = std::make_shared<FailingFile>();
        store = std::make_unique<SetupsStore>(Environment(dir.path()));
    }

    SetupsEnvironment Environment(const QString& folder) {
        SetupsEnvironment env;
        env.Folder = folder;
        env.BandCaption = [](int band) { return QString::fromLatin1(kCaptions[band]); };
        env.FormSize = [] { return QSize(811, 620); };
        env.ShowError = [this](const QString& caption, const QString& text) {
            messages.push_back({caption, text});
        };
        env.File = file;
        env.Now = [] { return QDateTime(QDate(2021, 3, 7), QTime(9, 5, 7)); };
        return env;
    }

    QString SetupPath() const { return dir.filePath(QStringLiteral("Setup")); }

    void WriteRaw(const QByteArray& bytes) {
        QFile f(SetupPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray ReadRaw() const {
        QFile f(SetupPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QByteArray Bytes(const TSetups& s) {
        const auto image = SetupsImage(s);
        return QByteArray(reinterpret_cast<const char*>(image.data()), kSetupsSize);
    }

    // A record the program itself could have written: random bytes with every checked field in
    // range.
    static TSetups RandomRecord(unsigned seed) {
        std::mt19937 rng(seed);
        TSetups s;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&s);
        for (std::size_t i = 0; i < kSetupsSize; ++i)
            bytes[i] = static_cast<std::uint8_t>(rng());
        s.GraphInRow = 1 + static_cast<std::int32_t>(rng() % 11);
        s.LogFileName.Len = static_cast<std::uint8_t>(rng() % 129);
        // The program stores no name the file system cannot take.
        while (!FileSystemTakesName(s.LogFileName.Text()))
            --s.LogFileName.Len;
        for (int band = 0; band < kSetupsBandCount; ++band) {
            s.BandNames[band].Len = static_cast<std::uint8_t>(rng() % 65);
            s.GraphOrder[band] = static_cast<std::int32_t>(rng() % 11);
        }
        return s;
    }

    void ExpectKeptWithBothMessages(const char* what);

    QTemporaryDir dir;
    std::shared_ptr<FailingFile> file;
    std::unique_ptr<SetupsStore> store;
    std::vector<Message> messages;
};

TEST_F(SetupsFileTest, DefaultRecordMatchesTheFileLayout) {
    QByteArray golden(kSetupsSize, '\0');
    auto putInt = [&](int offset, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            golden[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    putInt(8, 811);  // FormWidth
    putInt(12, 620); // FormHeight
    putInt(24, 2);   // GraphInRow
    const int order[kSetupsBandCount] = {0, 5, 1, 3, 2, 6, 10, 9, 4, 8, 7};
    for (int band = 0; band < kSetupsBandCount; ++band) {
        const QByteArray name(kCaptions[band]);
        golden[413 + 65 * band] = static_cast<char>(name.size());
        golden.replace(414 + 65 * band, name.size(), name);
        putInt(1128 + 4 * band, order[band]);
    }

    TSetups s{};
    store->DefaultSetups(s);
    EXPECT_EQ(Bytes(s), golden);

    // Defaults touch neither the padding nor the bytes after each text.
    TSetups dirty;
    std::memset(&dirty, 0xA5, sizeof dirty);
    store->DefaultSetups(dirty);
    const QByteArray d = Bytes(dirty);
    EXPECT_EQ(d.mid(22, 2), QByteArray(2, '\xA5'));
    EXPECT_EQ(d.mid(29, 128), QByteArray(128, '\xA5'));
    EXPECT_EQ(d[28], '\0');
    EXPECT_EQ(d[157], '\0');
    EXPECT_EQ(d.mid(414 + 6, 58), QByteArray(58, '\xA5')); // after "GSM850"
    EXPECT_EQ(d[16], '\0');
    for (int i = 17; i <= 21; ++i)
        EXPECT_EQ(d[i], '\0') << i;
}

TEST_F(SetupsFileTest, WrittenRecordIsOneRecordLongAndReadsBackByteForByte) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const TSetups written = RandomRecord(seed);
        ASSERT_TRUE(store->WriteSetups(written));
        EXPECT_EQ(ReadRaw(), Bytes(written));
        TSetups read{};
        store->ReadSetups(read);
        EXPECT_EQ(Bytes(read), Bytes(written)) << seed;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Setup"});
}

// A user's copies of the file, whatever their names, survive a start and a close byte for byte;
// only files of the write's own temporary form go, and only real files lying in the folder itself.
TEST_F(SetupsFileTest, StartAndCloseRemoveOnlyTheWritesOwnLeftovers) {
    const TSetups stored = RandomRecord(5);
    TSetups defaults{};
    store->DefaultSetups(defaults);
    const QStringList leftovers = {kOwnForm + QStringLiteral("0123456789abcdef"),
                                   kOwnForm + QStringLiteral("ffffffffffffffff")};
    const QStringList others = {
        // a user's copies
        QStringLiteral("Setup.backup"),
        QStringLiteral("Setup.config"),
        QStringLiteral("Setup.sample"),
        QStringLiteral("Setup.README"),
        QStringLiteral("Setup.AbCdEf"),
        QStringLiteral("Setup.abcde"),
        QStringLiteral("Setup.abc123"),
        QStringLiteral("setup.AbCdEf"),
        QStringLiteral("Setup-AbCdEf"),
        QStringLiteral("Setup.first"),
        // near the own form but not it
        kOwnForm,
        kOwnForm + QStringLiteral("0123456789abcde"),
        kOwnForm + QStringLiteral("0123456789abcdef0"),
        kOwnForm + QStringLiteral("0123456789ABCDEF"),
        kOwnForm + QStringLiteral("0123456789abcdeg"),
        kOwnForm + QStringLiteral("0123456789abcdef.bak"),
        QStringLiteral("X") + kOwnForm + QStringLiteral("0123456789abcdef"),
        QStringLiteral("setup.kvandrel-monitor-write.0123456789abcdef"),
    };
    for (const bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "beside the old file" : "without a file");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        SetupsStore here(Environment(folder.path()));
        unsigned seed = 100;
        std::map<QString, QByteArray> kept;
        const auto put = [&](const QString& name) {
            QFile f(folder.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
            const QByteArray bytes = Bytes(RandomRecord(++seed));
            ASSERT_EQ(f.write(bytes), bytes.size());
            kept[name] = bytes;
        };
        if (oldFile) {
            QFile f(folder.filePath(QStringLiteral("Setup")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(Bytes(stored));
            // The user's choice of who may read it stays through the close.
            ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        for (const QString& name : leftovers + others)
            put(name);
        for (const QString& name : leftovers)
            kept.erase(name);
        // Of the own form, but no file of the write's own: a folder, a link and a file one level
        // down.
        ASSERT_TRUE(QDir(folder.path()).mkpath(kOwnForm + QStringLiteral("1111111111111111")));
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("sub")));
        put(QStringLiteral("sub/") + kOwnForm + QStringLiteral("2222222222222222"));
        put(QStringLiteral("target"));
        ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("target")),
                                folder.filePath(kOwnForm + QStringLiteral("3333333333333333"))));

        TSetups read{};
        here.ReadSetups(read);
        EXPECT_EQ(Bytes(read), oldFile ? Bytes(stored) : Bytes(defaults));
        read.FormTop += 7;
        ASSERT_TRUE(here.WriteSetups(read));

        QStringList expected = others;
        expected << kOwnForm + QStringLiteral("1111111111111111")
                 << kOwnForm + QStringLiteral("3333333333333333") << QStringLiteral("sub")
                 << QStringLiteral("target") << QStringLiteral("Setup");
        expected.sort();
        EXPECT_EQ(Entries(folder.path()), expected.join(QStringLiteral(", ")).toStdString());
        for (const auto& [name, bytes] : kept) {
            QFile f(folder.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(f.readAll(), bytes) << name.toStdString();
        }
        // Owner, group and others; the current user's rights repeat one of them.
        const QFile::Permissions modes =
            QFile::permissions(folder.filePath(QStringLiteral("Setup"))) &
            QFile::Permissions::fromInt(0xF0FF);
        if (oldFile) {
            EXPECT_EQ(modes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    EXPECT_TRUE(messages.empty());
}

// A close killed at any step of its write leaves the whole old record or the whole new one; while
// it is stopped there, a start (another user's, sharing the folder) leaves its new file alone, and
// once it is gone, the next start removes what it left.
TEST_F(SetupsFileTest, WriteKilledAtAnyStepLeavesAWholeRecordAndTheNextStartTidiesUp) {
    using Step = FailingFile::Step;
    const TSetups oldRecord = RandomRecord(61);
    const TSetups newRecord = RandomRecord(62);
    struct Case {
        const char* what;
        Step killAt;
        bool renamed;
    };
    const Case cases[] = {
        {"half written", Step::HalfWritten, false},
        {"written, not renamed", Step::BeforeRename, false},
        {"renamed", Step::AfterRename, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        SetupsStore here(Environment(folder.path()));
        const QString setup = folder.filePath(QStringLiteral("Setup"));
        {
            QFile f(setup);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(Bytes(oldRecord)), static_cast<qint64>(kSetupsSize));
        }
        const auto onDisk = [&] {
            QFile f(setup);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        int stopped[2];
        ASSERT_EQ(::pipe2(stopped, O_CLOEXEC), 0);
        file->at = [&](Step step, const QString&) {
            if (step != c.killAt) return;
            const char one = 1;
            (void)!::write(stopped[1], &one, 1);
            for (;;)
                ::pause();
        };
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            here.WriteSetups(newRecord);
            ::_exit(3); // the step was never reached
        }
        file->at = nullptr;
        ::close(stopped[1]);
        pollfd wait{stopped[0], POLLIN, 0};
        char one = 0;
        const bool atStep = ::poll(&wait, 1, 10000) == 1 && ::read(stopped[0], &one, 1) == 1;
        ::close(stopped[0]);
        EXPECT_TRUE(atStep);
        if (atStep) {
            EXPECT_EQ(onDisk(), Bytes(c.renamed ? newRecord : oldRecord));
            const QStringList inFlight = OwnLeftovers(folder.path());
            EXPECT_EQ(inFlight.size(), c.renamed ? 0 : 1);
            here.RemoveWriteLeftovers();
            EXPECT_EQ(OwnLeftovers(folder.path()), inFlight);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(onDisk(), Bytes(c.renamed ? newRecord : oldRecord));
        EXPECT_EQ(OwnLeftovers(folder.path()).size(), c.renamed ? 0 : 1);
        TSetups read{};
        EXPECT_TRUE(here.ReadSetups(read));
        EXPECT_EQ(Bytes(read), Bytes(c.renamed ? newRecord : oldRecord));
        EXPECT_EQ(Entries(folder.path()), "Setup");
    }
    EXPECT_TRUE(messages.empty());
}

// Two users sharing the program folder close at the same moment: each write has a name of its
// own, a start in between removes neither, and the file ends up as one whole record of the two.
TEST_F(SetupsFileTest, TwoClosesAtOnceKeepApartThreaded) {
    using namespace std::chrono_literals;
    const TSetups oldRecord = RandomRecord(71);
    const TSetups records[2] = {RandomRecord(72), RandomRecord(73)};
    WriteRaw(Bytes(oldRecord));
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    bool release = false;
    file->at = [&](FailingFile::Step step, const QString&) {
        if (step != FailingFile::Step::HalfWritten) return;
        std::unique_lock lock(mutex);
        ++inFlight;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return release; });
    };
    bool written[2] = {false, false};
    std::vector<std::thread> closes;
    for (int i = 0; i < 2; ++i)
        closes.emplace_back([&, i] { written[i] = file->Write(SetupPath(), records[i]); });
    bool bothInFlight = false;
    {
        std::unique_lock lock(mutex);
        bothInFlight = changed.wait_for(lock, 10s, [&] { return inFlight == 2; });
    }
    EXPECT_TRUE(bothInFlight);
    if (bothInFlight) {
        // Two new files beside the old one, which stays as it was until a rename.
        const std::string both = Entries(dir.path());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << both;
        store->RemoveWriteLeftovers();
        EXPECT_EQ(Entries(dir.path()), both);
        EXPECT_EQ(ReadRaw(), Bytes(oldRecord));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto& close : closes)
        close.join();
    EXPECT_TRUE(written[0]);
    EXPECT_TRUE(written[1]);
    const QByteArray now = ReadRaw();
    EXPECT_TRUE(now == Bytes(records[0]) || now == Bytes(records[1]));
    EXPECT_EQ(Entries(dir.path()), "Setup");
}

TEST_F(SetupsFileTest, AnythingButOneRecordGivesDefaultsInSilence) {
    const TSetups stored = RandomRecord(7);
    TSetups defaults{};
    store->DefaultSetups(defaults);
    struct Case {
        const char* what;
        std::function<void()> make;
        bool readsFile;
    };
    const Case cases[] = {
        {"missing", [] {}, false},
        {"empty", [&] { WriteRaw(QByteArray()); }, false},
        {"1171 bytes", [&] { WriteRaw(Bytes(stored).left(1171)); }, false},
        {"1172 bytes", [&] { WriteRaw(Bytes(stored)); }, true},
        {"1173 bytes", [&] { WriteRaw(Bytes(stored) + 'x'); }, false},
        {"a folder", [&] { ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Setup"))); }, false},
    };
    for (const auto& c : cases) {
        QFile::remove(SetupPath());
        QDir(dir.path()).rmdir(QStringLiteral("Setup"));
        c.make();
        TSetups read{};
        // The caller learns which: defaults show the design's client size.
        EXPECT_EQ(store->ReadSetups(read), c.readsFile) << c.what;
        EXPECT_EQ(Bytes(read), c.readsFile ? Bytes(stored) : Bytes(defaults)) << c.what;
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(SetupsFileTest, FailedReadShowsItsTextAndTakesDefaults) {
    const TSetups stored = RandomRecord(11);
    WriteRaw(Bytes(stored));
    file->failRead = true;
    TSetups read = stored;
    // Defaults after a failed read are defaults too: the caller shows the design's size.
    EXPECT_FALSE(store->ReadSetups(read));

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(messages[0].text,
              QStringLiteral("   Не удалось прочитать настройки программы.\r\n"
                             "Возможно папка с программой защищена от записи,\r\n"
                             " или необходим запуск программы с правами администратора."));
    TSetups defaults = stored;
    store->DefaultSetups(defaults);
    EXPECT_EQ(Bytes(read), Bytes(defaults));
    EXPECT_EQ(ReadRaw(), Bytes(stored));
}

TEST_F(SetupsFileTest, FailedWriteShowsItsTextAndLeavesTheOldFileWhole) {
    const TSetups old = RandomRecord(21);
    WriteRaw(Bytes(old));
    file->failWrite = true;
    EXPECT_FALSE(store->WriteSetups(RandomRecord(22)));

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(messages[0].text,
              QStringLiteral("   Не удалось записать настройки программы.\r\n"
                             "Возможно папка с программой защищена от записи,\r\n"
                             " или необходим запуск программы с правами администратора."));
    EXPECT_EQ(ReadRaw(), Bytes(old));
    // No half-written temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Setup"});
}

TEST_F(SetupsFileTest, FolderThatCannotBeWrittenShowsTheWriteMessage) {
    SetupsStore missing(Environment(dir.filePath(QStringLiteral("no/such/folder"))));
    TSetups s{};
    missing.DefaultSetups(s);
    EXPECT_FALSE(missing.WriteSetups(s));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("   Не удалось записать")));
}

// A start and a close in a place the user may not change: the read message and the defaults, then
// the write message, and the stored record stays as it was.
void SetupsFileTest::ExpectKeptWithBothMessages(const char* what) {
    const TSetups old = RandomRecord(41);
    messages.clear();
    TSetups s = old;
    store->ReadSetups(s);
    TSetups defaults = old;
    store->DefaultSetups(defaults);
    EXPECT_EQ(Bytes(s), Bytes(defaults)) << what;
    EXPECT_FALSE(store->WriteSetups(s)) << what;
    ASSERT_EQ(messages.size(), 2u) << what;
    EXPECT_EQ(messages[0].caption, SetupsStore::kCaption);
    EXPECT_EQ(messages[0].text, SetupsStore::kReadFailed) << what;
    EXPECT_EQ(messages[1].text, SetupsStore::kWriteFailed) << what;
    EXPECT_EQ(ReadRaw(), Bytes(old)) << what;
}

TEST_F(SetupsFileTest, ReadOnlyFileOrFolderIsReportedAtReadAndKeptAtWrite) {
    if (geteuid() == 0) GTEST_SKIP() << "file modes do not bind the super-user";
    const auto folderModes = QFile::permissions(dir.path());
    WriteRaw(Bytes(RandomRecord(41)));
    ASSERT_TRUE(QFile::setPermissions(SetupPath(), QFileDevice::ReadOwner));
    ExpectKeptWithBothMessages("read-only file");

    // A writable file in a folder the user may not write cannot be replaced either.
    ASSERT_TRUE(
        QFile::setPermissions(SetupPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ExpectKeptWithBothMessages("read-only folder");
    QFile::setPermissions(dir.path(), folderModes);
}

TEST_F(SetupsFileTest, RefusedAccessIsReportedAtReadAndKeptAtWrite) {
    // The same refusals through the file steps, so they are checked under any user.
    WriteRaw(Bytes(RandomRecord(41)));
    file->refuseOpen = true;
    ExpectKeptWithBothMessages("open refused");

    // A folder that cannot be written is reported at the read even though the file itself opens;
    // for a link, the folder that counts is its target's, where the close writes.
    file->refuseOpen = false;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(QFile::rename(SetupPath(), elsewhere + QStringLiteral("/Setup")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/Setup"), SetupPath()));
    struct Case {
        QString locked;
        bool reported;
    };
    const Case cases[] = {{elsewhere, true}, {dir.path(), false}};
    for (const auto& c : cases) {
        file->lockedFolder = c.locked;
        messages.clear();
        TSetups s{};
        store->ReadSetups(s);
        TSetups expected{};
        if (c.reported)
            store->DefaultSetups(expected);
        else
            expected = RandomRecord(41);
        EXPECT_EQ(Bytes(s), Bytes(expected)) << c.locked.toStdString();
        EXPECT_EQ(ReadRaw(), Bytes(RandomRecord(41)));
        ASSERT_EQ(messages.size(), c.reported ? 1u : 0u) << c.locked.toStdString();
        if (c.reported) {
            EXPECT_EQ(messages[0].text, SetupsStore::kReadFailed);
        }
    }
}

TEST_F(SetupsFileTest, OutOfRangeFieldsFallBackOneByOne) {
    struct Case {
        const char* what;
        std::function<void(TSetups&)> spoil;
        std::function<void(TSetups&)> expect; // the spoilt field as the check leaves it
    };
    const Case cases[] = {
        {"no graphs per row", [](TSetups& s) { s.GraphInRow = 0; },
         [](TSetups& s) { s.GraphInRow = 2; }},
        {"12 per row", [](TSetups& s) { s.GraphInRow = 12; }, [](TSetups& s) { s.GraphInRow = 2; }},
        {"negative per row", [](TSetups& s) { s.GraphInRow = -5; },
         [](TSetups& s) { s.GraphInRow = 2; }},
        {"1 per row", [](TSetups& s) { s.GraphInRow = 1; }, [](TSetups& s) { s.GraphInRow = 1; }},
        {"11 per row", [](TSetups& s) { s.GraphInRow = 11; },
         [](TSetups& s) { s.GraphInRow = 11; }},
        // keys compare as signed numbers: everything below 255 orders, negative keys too
        {"key 11 kept", [](TSetups& s) { s.GraphOrder[3] = 11; },
         [](TSetups& s) { s.GraphOrder[3] = 11; }},
        {"key 254 kept", [](TSetups& s) { s.GraphOrder[0] = 254; },
         [](TSetups& s) { s.GraphOrder[0] = 254; }},
        {"key -1 kept", [](TSetups& s) { s.GraphOrder[1] = -1; },
         [](TSetups& s) { s.GraphOrder[1] = -1; }},
        {"lowest key kept", [](TSetups& s) { s.GraphOrder[2] = INT32_MIN; },
         [](TSetups& s) { s.GraphOrder[2] = INT32_MIN; }},
        {"key 255", [](TSetups& s) { s.GraphOrder[6] = 255; },
         [](TSetups& s) { s.GraphOrder[6] = 10; }},
        {"highest key", [](TSetups& s) { s.GraphOrder[7] = INT32_MAX; },
         [](TSetups& s) { s.GraphOrder[7] = 9; }},
        {"key 10", [](TSetups& s) { s.GraphOrder[1] = 10; },
         [](TSetups& s) { s.GraphOrder[1] = 10; }},
        // a new name, not an empty one: the log may be on, and its lines need a file
        {"name of 129", [](TSetups& s) { s.LogFileName.Len = 129; },
         [](TSetups& s) { s.LogFileName.Assign(QStringLiteral("07032021_090507.log")); }},
        {"name of 128", [](TSetups& s) { s.LogFileName.Assign(QString(128, u'n')); },
         [](TSetups& s) { s.LogFileName.Assign(QString(128, u'n')); }},
        // 128 Cyrillic letters fill the field but need 256 bytes as a file name
        {"name too long for the file system",
         [](TSetups& s) { s.LogFileName.Assign(QString(128, u'ж')); },
         [](TSetups& s) {
             s.LogFileName.Assign(QString(128, u'ж'));
             s.LogFileName.Assign(QStringLiteral("07032021_090507.log"));
         }},
        {"name of 255 bytes as a file name",
         [](TSetups& s) { s.LogFileName.Assign(QString(127, u'ж') + QLatin1Char('a')); },
         [](TSetups& s) { s.LogFileName.Assign(QString(127, u'ж') + QLatin1Char('a')); }},
        {"band of 65", [](TSetups& s) { s.BandNames[8].Len = 65; },
         [](TSetups& s) { s.BandNames[8].Assign(QStringLiteral("WCDMA2100-B1 / LTE2100-B1")); }},
        {"band of 255", [](TSetups& s) { s.BandNames[10].Len = 255; },
         [](TSetups& s) { s.BandNames[10].Assign(QStringLiteral("LTE2600-B7")); }},
        {"state 7 kept", [](TSetups& s) { s.FormState = 7; }, [](TSetups& s) { s.FormState = 7; }},
    };
    for (const auto& c : cases) {
        TSetups s = RandomRecord(31);
        c.spoil(s);
        WriteRaw(Bytes(s));
        TSetups read{};
        store->ReadSetups(read);
        TSetups expected = RandomRecord(31);
        c.expect(expected);
        EXPECT_EQ(Bytes(read), Bytes(expected)) << c.what;
        // Whatever the length byte says, the text stays inside its field.
        EXPECT_LE(read.BandNames[8].Text().size(), 64);
    }
    EXPECT_TRUE(messages.empty());
}

TEST(ShortString, TextsAreCutAtTheirCapacityAndKeepTheBytesAfterThem) {
    TSetups s;
    std::memset(&s, 0x77, sizeof s);
    s.BandNames[0].Assign(QString(70, QLatin1Char('b')));
    EXPECT_EQ(s.BandNames[0].Len, 64);
    EXPECT_EQ(s.BandNames[0].Text(), QString(64, QLatin1Char('b')));
    EXPECT_EQ(s.BandNames[1].Len, 0x77); // the next field is untouched

    s.LogFileName.Assign(QString(200, QLatin1Char('n')));
    EXPECT_EQ(s.LogFileName.Text(), QString(128, QLatin1Char('n')));
    s.LogFileDir.Assign(QString(300, QLatin1Char('d')));
    EXPECT_EQ(s.LogFileDir.Text(), QString(255, QLatin1Char('d')));

    s.LogFileName.Assign(QStringLiteral("ab"));
    EXPECT_EQ(s.LogFileName.Len, 2);
    EXPECT_EQ(s.LogFileName.Chars[2], 'n');
    EXPECT_EQ(s.LogFileName.Text(), QStringLiteral("ab"));
}

TEST(ShortString, CyrillicIsStoredInWindows1251) {
    struct Case {
        QString text;
        QByteArray bytes;
        QString readBack;
    };
    const Case cases[] = {
        {QStringLiteral("Журнал"), QByteArray("\xC6\xF3\xF0\xED\xE0\xEB"),
         QStringLiteral("Журнал")},
        {QStringLiteral("Ёё№€"), QByteArray("\xA8\xB8\xB9\x88"), QStringLiteral("Ёё№€")},
        {QStringLiteral("Яя A-1"), QByteArray("\xDF\xFF A-1"), QStringLiteral("Яя A-1")},
        // characters the code page lacks, a surrogate pair among them, become one "?" each
        {QStringLiteral("中x😀"), QByteArray("?x?"), QStringLiteral("?x?")},
    };
    for (const auto& c : cases) {
        TShortString<64> field{};
        field.Assign(c.text);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(field.Chars), field.Len), c.bytes);
        EXPECT_EQ(field.Text(), c.readBack);
    }
    // 64 Cyrillic letters fill a band name exactly; one more is cut.
    TShortString<64> field{};
    field.Assign(QString(65, QChar(0x0416)));
    EXPECT_EQ(field.Text(), QString(64, QChar(0x0416)));
    // The one unassigned byte of the code page reads as the replacement character; every other
    // byte reads as one character that stores back as the same byte.
    const std::uint8_t unassigned = 0x98;
    EXPECT_EQ(DecodeAnsi(&unassigned, 1), QString(QChar(0xFFFD)));
    for (int b = 0; b < 256; ++b) {
        if (b == unassigned) continue;
        const auto byte = static_cast<std::uint8_t>(b);
        const QString text = DecodeAnsi(&byte, 1);
        EXPECT_EQ(text.size(), 1) << b;
        EXPECT_EQ(EncodeAnsi(text), QByteArray(1, static_cast<char>(byte))) << b;
    }
}

} // namespace
