// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/SingleInstance.h"

#include "MyProcs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kRequestSize = sizeof(kRestoreRequest) - 1;

/// @brief A descriptor that is closed when it goes.
class Fd {
public:
    explicit Fd(int Value = -1) : fd_(Value) {}
    Fd(Fd&& Other) noexcept : fd_(std::exchange(Other.fd_, -1)) {}
    Fd& operator=(Fd&& Other) noexcept {
        std::swap(fd_, Other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

/// Ours, and no one else may enter it, list it or change it.
bool IsPrivate(int Folder) {
    struct stat st {};
    return ::fstat(Folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

Fd OpenPrivate(const QByteArray& Folder, int Flags) {
    if (Folder.isEmpty()) return Fd();
    Fd folder(::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | Flags));
    return folder && IsPrivate(folder.Get()) ? std::move(folder) : Fd();
}

/// Makes Folder, private, unless it exists; one that exists is taken only when it is private
/// already and no symbolic link: whoever could enter it could have left a lock there first.
Fd MakePrivate(const QByteArray& Folder) {
    if (Folder.isEmpty()) return Fd();
    const bool made = ::mkdir(Folder.constData(), 0700) == 0;
    if (!made && errno != EEXIST) return Fd();
    Fd folder(::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) return Fd();
    struct stat st {};
    // The umask may have taken some of our own bits from a folder made just now; it never adds
    // anyone else's.
    if (made && ::fstat(folder.Get(), &st) == 0 && st.st_uid == ::geteuid())
        ::fchmod(folder.Get(), 0700);
    return IsPrivate(folder.Get()) ? std::move(folder) : Fd();
}

/// The user's login name, or the user number when there is none that fits a file name.
QByteArray UserName() {
    const uid_t uid = ::geteuid();
    const long bound = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bound > 0 ? static_cast<std::size_t>(bound) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name) {
        const QByteArray name(found->pw_name);
        if (!name.isEmpty() && !name.contains('/')) return name;
    }
    return QByteArray::number(uid);
}

} // namespace

QString InstanceName(const QByteArray& ProgramFileName) {
    QString name;
    name.reserve(2 * ProgramFileName.size());
    for (const char c : ProgramFileName)
        name += ByteToHex(static_cast<std::uint8_t>(c));
    return name;
}

QByteArray MeetingPath(const QByteArray& Folder, const QString& Name, const char* Suffix,
                       std::size_t MaxBytes) {
    QByteArray folder = Folder;
    if (!folder.endsWith('/')) folder += '/';
    const auto fits = [&](const QByteArray& Leaf) {
        return Leaf.size() <= NAME_MAX &&
               static_cast<std::size_t>(folder.size() + Leaf.size()) <= MaxBytes;
    };
    QByteArray leaf = Name.toLatin1() + Suffix;
    // Too long for the system: a short hash of the name is as good a meeting point.
    if (!fits(leaf))
        leaf =
            "kv-" +
            QCryptographicHash::hash(Name.toLatin1(), QCryptographicHash::Sha256).toHex().left(16) +
            Suffix;
    return fits(leaf) ? folder + leaf : QByteArray();
}

LocalSingleInstance::LocalSingleInstance(QString Folder, QByteArray ProgramFileName,
                                         QObject* Parent)
    : QObject(Parent), folder_(std::move(Folder)), programFileName_(std::move(ProgramFileName)) {}

LocalSingleInstance::~LocalSingleInstance() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

QByteArray LocalSingleInstance::ProgramFileName() {
    // The link the kernel keeps names the running file itself, whatever argv[0] says.
    const QByteArray exe =
        QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    const QByteArray path =
        exe.isEmpty() ? QFile::encodeName(QCoreApplication::applicationFilePath()) : exe;
    return path.mid(path.lastIndexOf('/') + 1);
}

QString LocalSingleInstance::FallbackRuntimeFolder() {
    return QDir::tempPath() + QStringLiteral("/runtime-") + QFile::decodeName(UserName());
}

bool LocalSingleInstance::AlreadyRunning() {
    if (lockFd_ >= 0) return false;
    const QString name =
        InstanceName(programFileName_.isEmpty() ? ProgramFileName() : programFileName_);
    // Any failure of the check lets the program start: refusing a start wrongly is worse.
    if (name.isEmpty()) return false;
    // Only a folder no one else may enter is safe to meet in: whoever could would be able to take
    // the lock first and keep the program from ever starting, or leave two monitors running on
    // one converter. A runtime folder that is not ours (after su or sudo -E) or that others may
    // enter gives way to a private one of our own.
    QByteArray folder =
        QFile::encodeName(folder_.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : folder_);
    Fd dir = OpenPrivate(folder, 0);
    if (!dir) {
        folder = QFile::encodeName(FallbackRuntimeFolder());
        dir = MakePrivate(folder);
    }
    // A runtime folder too deep for any socket in it would keep a second start out but leave it no
    // way to bring the first forward; the private folder serves both when it is short enough.
    if (dir && MeetingPath(folder, name, ".sock", kSocketPathMax).isEmpty()) {
        const QByteArray fallback = QFile::encodeName(FallbackRuntimeFolder());
        if (fallback != folder && !MeetingPath(fallback, name, ".sock", kSocketPathMax).isEmpty()) {
            if (Fd own = MakePrivate(fallback)) {
                folder = fallback;
                dir = std::move(own);
            }
        }
    }
    if (!dir) return false;
    const QByteArray lockFile = MeetingPath(folder, name, ".lock", PATH_MAX - 1);
    const QByteArray socketPath = MeetingPath(folder, name, ".sock", kSocketPathMax);
    if (lockFile.isEmpty()) return false;

    // In the folder just checked, whatever its name may lead to by now.
    const QByteArray lockName = lockFile.mid(lockFile.lastIndexOf('/') + 1);
    const int fd =
        ::openat(dir.Get(), lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Held until the process ends; the kernel lets it go however it ends.
        lockFd_ = fd;
        // The runtime folder's periodic clean-up passes over files with the sticky bit; without
        // it a monitor running for days could lose its lock and a second one start.
        ::fchmod(fd, S_ISVTX | 0600);
        if (!socketPath.isEmpty()) Listen(socketPath);
        return false;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return false;
    if (!socketPath.isEmpty()) AskToRestore(socketPath);
    return true;
}

void LocalSingleInstance::Listen(const QByteArray& SocketPath) {
    const QString path = QFile::decodeName(SocketPath);
    // Left by an instance that did not end cleanly; the lock says no one listens on it now.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return;
    }
    // Kept from the periodic clean-up as the lock is.
    struct stat st {};
    if (::lstat(SocketPath.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::chmod(SocketPath.constData(), (st.st_mode & 0777) | S_ISVTX);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (server_->hasPendingConnections())
            TakeConnection();
    });
}

void LocalSingleInstance::TakeConnection() {
    QLocalSocket* socket = server_->nextPendingConnection();
    if (!socket) return;
    struct Request {
        QByteArray bytes;
        bool refused = false;
    };
    auto request = std::make_shared<Request>();
    // Never more than one byte past the request is read: anything longer is not it.
    const auto take = [socket, request] {
        request->bytes +=
            socket->read(static_cast<qint64>(kRequestSize) + 1 - request->bytes.size());
        if (!QByteArray(kRestoreRequest, kRequestSize).startsWith(request->bytes))
            request->refused = true;
    };
    connect(socket, &QLocalSocket::readyRead, this, [socket, request, take] {
        if (request->refused) return;
        take();
        if (request->refused) socket->abort();
    });
    // The request counts once the peer has closed after sending exactly it.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, request, take] {
        if (!request->refused) take();
        if (!request->refused && request->bytes.size() == static_cast<qsizetype>(kRequestSize))
            emit RestoreRequested();
        request->refused = true;
        socket->deleteLater();
    });
    // A peer that sends nothing, too little or never closes is dropped after a while.
    QTimer::singleShot(kRequestTimeOutMs, socket, [socket, request] {
        request->refused = true;
        socket->abort();
    });
}

void LocalSingleInstance::AskToRestore(const QByteArray& SocketPath) {
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(SocketPath), QIODevice::WriteOnly);
    if (!socket.waitForConnected(kRequestTimeOutMs)) return;
    socket.write(kRestoreRequest, kRequestSize);
    socket.waitForBytesWritten(kRequestTimeOutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kRequestTimeOutMs);
}

void BringForward(QWidget* Window) {
    if (!Window) return;
    // As the tray's "Показать" does: a window hidden in the tray is shown again (the window's own
    // show puts it at its stored place), a minimised one restored; then in front, with the focus.
    if (!Window->isVisible()) Window->show();
    if (Window->isMinimized()) Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
    Window->raise();
    Window->activateWindow();
}
