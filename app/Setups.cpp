// SPDX-License-Identifier: GPL-3.0-or-later
#include "Setups.h"

#include "MyProcs.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TSetups Setups{};

namespace {

// Qt 6 converts only Unicode forms and Latin-1 itself, so the code page comes from glibc's iconv.
// It is read once into a table: converting single bytes then needs neither iconv state nor locks.
struct AnsiTable {
    std::array<char32_t, 256> toUnicode{};
    QHash<char32_t, std::uint8_t> fromUnicode;

    AnsiTable() {
        iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1251");
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char32_t out = 0;
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(&out);
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof(out);
            const bool ok =
                cd != reinterpret_cast<iconv_t>(-1) &&
                iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                outLeft == 0;
            // Without iconv's table the low half is still ASCII.
            toUnicode[b] = ok ? out : (b < 0x80 ? char32_t(b) : char32_t(0xFFFD));
            if (toUnicode[b] != 0xFFFD)
                fromUnicode.insert(toUnicode[b], static_cast<std::uint8_t>(b));
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

const AnsiTable& Ansi() {
    static const AnsiTable table;
    return table;
}

// The mark no user gives a file, followed by 16 hexadecimal digits drawn for each write.
const QString kTemporaryMark = QStringLiteral("Setup.kvandrel-monitor-write.");
constexpr int kNameAttempts = 16;
constexpr int kMaxLinkHops = 40;

QString NewTemporaryName() {
    return kTemporaryMark + QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16,
                                                     16, QLatin1Char('0'));
}

// True for a name a write gives its new record before the rename, and for no other.
bool IsTemporaryName(const QString& Name) {
    static const QRegularExpression kForm(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kTemporaryMark) + QStringLiteral("[0-9a-f]{16}")));
    return kForm.match(Name).hasMatch();
}

// True while the name still leads to the open file, and not to another one or to nothing.
bool NameIsFile(const QByteArray& Path, int Fd) {
    struct stat atName {};
    struct stat onFd {};
    return ::lstat(Path.constData(), &atName) == 0 && ::fstat(Fd, &onFd) == 0 &&
           atName.st_dev == onFd.st_dev && atName.st_ino == onFd.st_ino;
}

} // namespace

void ShowSetupsErrorBox(const QString& Caption, const QString& Text) {
    QMessageBox box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok);
    box.exec();
}

QByteArray EncodeAnsi(const QString& Text) {
    const AnsiTable& table = Ansi();
    QByteArray bytes;
    bytes.reserve(Text.size());
    for (const char32_t c : Text.toUcs4())
        bytes.append(static_cast<char>(table.fromUnicode.value(c, '?')));
    return bytes;
}

QString DecodeAnsi(const std::uint8_t* Bytes, std::size_t Size) {
    const AnsiTable& table = Ansi();
    QString text;
    text.reserve(static_cast<qsizetype>(Size));
    for (std::size_t i = 0; i < Size; ++i) {
        const char32_t c = table.toUnicode[Bytes[i]];
        text.append(QString::fromUcs4(&c, 1));
    }
    return text;
}

QString NewLogFileName(const QDateTime& At) {
    QString date;
    QString time;
    DateTimeToStrs(At, date, time);
    QString name = date + QLatin1Char('_') + time;
    return name.remove(QLatin1Char('.')) + QStringLiteral(".log");
}

bool FileSystemTakesName(const QString& Name) {
    return QFile::encodeName(Name).size() <= NAME_MAX;
}

std::array<std::uint8_t, kSetupsSize> SetupsImage(const TSetups& S) {
    std::array<std::uint8_t, kSetupsSize> image;
    std::memcpy(image.data(), &S, kSetupsSize);
    return image;
}

bool SetupsFile::Open(QFileDevice& File, QIODevice::OpenMode Mode) {
    return File.open(Mode);
}

bool SetupsFile::FolderWritable(const QString& Folder) {
    return QFileInfo(Folder).isWritable();
}

std::int64_t SetupsFile::ReadBytes(QIODevice& File, char* Data, std::int64_t Size) {
    return File.read(Data, Size);
}

std::int64_t SetupsFile::WriteBytes(QIODevice& File, const char* Data, std::int64_t Size) {
    return File.write(Data, Size);
}

bool SetupsFile::Read(const QString& FileName, TSetups& Rec) {
    QFile file(FileName);
    // Read and write access on purpose: a file the program could not replace at its close is
    // reported now, while the user can still do something about it. The close replaces the file
    // through a new one beside it (beside the target of a link), so a folder it may not write
    // counts the same.
    const QString target = QFileInfo(FileName).canonicalFilePath();
    if (!FolderWritable(QFileInfo(target.isEmpty() ? FileName : target).absolutePath()))
        return false;
    if (!Open(file, QIODevice::ReadWrite | QIODevice::ExistingOnly)) return false;
    std::array<char, kSetupsSize> bytes;
    if (ReadBytes(file, bytes.data(), kSetupsSize) != static_cast<std::int64_t>(kSetupsSize))
        return false;
    file.close();
    if (file.error() != QFileDevice::NoError) return false;
    std::memcpy(&Rec, bytes.data(), kSetupsSize);
    return true;
}

bool SetupsFile::Replace(const QString& From, const QString& To) {
    return ::rename(QFile::encodeName(From).constData(), QFile::encodeName(To).constData()) == 0;
}

QString SetupsFile::WriteTarget(const QString& FileName) {
    // The record goes where the link leads, so the link a user made stays a link.
    QFileInfo info(FileName);
    for (int hops = 0; hops < kMaxLinkHops && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.absoluteFilePath();
}

void SetupsFile::RemoveLeftovers(const QString& Folder) {
    QDirIterator it(Folder, {kTemporaryMark + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QFileInfo leftover = it.nextFileInfo();
        if (!IsTemporaryName(leftover.fileName())) continue;
        const QByteArray path = QFile::encodeName(leftover.filePath());
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A write in flight holds its lock until the rename: that of another user sharing the
        // folder, whose start is not kept out by the single-instance lock. A file that cannot be
        // locked stays.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            NameIsFile(path, fd))
            ::unlink(path.constData());
        ::close(fd);
    }
}

bool SetupsFile::Write(const QString& FileName, const TSetups& Rec) {
    const QFileInfo target(WriteTarget(FileName));
    // A file the user made read-only is not replaced behind their back.
    if (target.exists() && (target.isDir() || !target.isWritable())) return false;
    const QString folder = target.absolutePath() + QLatin1Char('/');
    // Not QSaveFile: its temporary name (the file's name, a point and six letters) is one a user
    // may give a copy of the file, so a start could not tell its leftovers from the user's files.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QFile file(folder + NewTemporaryName());
        if (!Open(file, QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Another writer's name, drawn at the same moment: draw again.
            if (QFileInfo(file.fileName()).exists() || QFileInfo(file.fileName()).isSymLink())
                continue;
            return false;
        }
        const int fd = file.handle();
        const QByteArray path = QFile::encodeName(file.fileName());
        // A start's clean-up may have taken the file between its creation and the lock.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!NameIsFile(path, fd)) continue;
        if (target.exists()) file.setPermissions(target.permissions());
        const auto image = SetupsImage(Rec);
        const bool written = WriteBytes(file, reinterpret_cast<const char*>(image.data()),
                                        kSetupsSize) == static_cast<std::int64_t>(kSetupsSize) &&
                             file.flush() && ::fsync(fd) == 0;
        if (!written || !Replace(file.fileName(), target.absoluteFilePath())) {
            ::unlink(path.constData());
            return false;
        }
        return true;
    }
    return false;
}

const QString SetupsStore::kCaption = QStringLiteral("Внимание!");
const QString SetupsStore::kReadFailed =
    QStringLiteral("   Не удалось прочитать настройки программы.\r\n"
                   "Возможно папка с программой защищена от записи,\r\n"
                   " или необходим запуск программы с правами администратора.");
const QString SetupsStore::kWriteFailed =
    QStringLiteral("   Не удалось записать настройки программы.\r\n"
                   "Возможно папка с программой защищена от записи,\r\n"
                   " или необходим запуск программы с правами администратора.");

SetupsStore::SetupsStore(SetupsEnvironment Env) : env_(std::move(Env)) {
    if (env_.Folder.isEmpty()) env_.Folder = GetAppPath();
    if (!env_.Folder.endsWith(QLatin1Char('/'))) env_.Folder += QLatin1Char('/');
    if (!env_.ShowError) env_.ShowError = ShowSetupsErrorBox;
    if (!env_.File) env_.File = std::make_shared<SetupsFile>();
    if (!env_.Now) env_.Now = [] { return QDateTime::currentDateTime(); };
}

QString SetupsStore::FileName() const {
    return env_.Folder + QStringLiteral("Setup");
}

QString SetupsStore::BandCaption(int Band) const {
    return env_.BandCaption ? env_.BandCaption(Band) : QString();
}

void SetupsStore::RemoveWriteLeftovers() const {
    // A process killed between a write's creation of its new record and the rename leaves the
    // record there for good. Only the write's own form goes, from the program folder and from the
    // folder the next write uses; any other file stays, whatever its name.
    const QString here = QFileInfo(env_.Folder).absoluteFilePath();
    const QString there = QFileInfo(SetupsFile::WriteTarget(FileName())).absolutePath();
    SetupsFile::RemoveLeftovers(here);
    if (QFileInfo(there).canonicalFilePath() != QFileInfo(here).canonicalFilePath())
        SetupsFile::RemoveLeftovers(there);
}

bool SetupsStore::ReadSetups(TSetups& S) {
    RemoveWriteLeftovers();
    const QString name = FileName();
    if (FileSizeByName(name) != static_cast<std::int64_t>(kSetupsSize)) {
        DefaultSetups(S);
        return false;
    }
    if (!env_.File->Read(name, S)) {
        env_.ShowError(kCaption, kReadFailed);
        DefaultSetups(S);
        return false;
    }
    CheckSetups(S);
    return true;
}

void SetupsStore::DefaultSetups(TSetups& S) {
    S.FormTop = 0;
    S.FormLeft = 0;
    const QSize size = env_.FormSize ? env_.FormSize() : QSize();
    S.FormHeight = size.height();
    S.FormWidth = size.width();
    S.FormState = 0;
    S.StartWin = false;
    S.StartHide = false;
    S.PowerApp = false;
    S.LogEnabled = false;
    S.NewLogFile = false;
    S.LogFileName.Len = 0;
    S.LogFileDir.Len = 0;
    S.GraphInRow = kDefaultGraphInRow;
    for (int band = 0; band < kSetupsBandCount; ++band) {
        S.BandNames[band].Assign(BandCaption(band));
        S.GraphOrder[band] = kDefaultGraphOrder[band];
    }
}

void SetupsStore::CheckSetups(TSetups& S) const {
    // Only what the program cannot work with is replaced, since the next close writes the record
    // back: the graph layout divides by the row count, the graph order never picks a key of 255 or
    // more (any key below, negative ones too, orders fine), and a text longer than its field would
    // read past it, as would a log file name too long for the file system lose every line. A log
    // file name is made anew rather than emptied: the log may be on, and an empty name would send
    // its lines to the folder itself.
    if (S.GraphInRow < 1 || S.GraphInRow > kSetupsBandCount) S.GraphInRow = kDefaultGraphInRow;
    if (!S.LogFileName.Valid() || !FileSystemTakesName(S.LogFileName.Text()))
        S.LogFileName.Assign(NewLogFileName(env_.Now()));
    if (!S.LogFileDir.Valid()) S.LogFileDir.Len = 0;
    for (int band = 0; band < kSetupsBandCount; ++band) {
        if (!S.BandNames[band].Valid()) S.BandNames[band].Assign(BandCaption(band));
        if (S.GraphOrder[band] >= kGraphOrderTaken) S.GraphOrder[band] = kDefaultGraphOrder[band];
    }
}

bool SetupsStore::WriteSetups(const TSetups& S) {
    if (env_.File->Write(FileName(), S)) return true;
    env_.ShowError(kCaption, kWriteFailed);
    return false;
}
