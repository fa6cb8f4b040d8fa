// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/SingleInstance.h"

#include "MyProcs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::size_t kRequestSize = sizeof(kRestoreRequest) - 1;
/// Room for a socket's path, its closing zero left off.
constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un::sun_path) - 1;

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

QString LocalSingleInstance::SessionRuntimeFolder() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                            : folder;
}

// Only a folder that no one else may enter is safe to meet in: anyone who could would be able to
// take the lock and keep the program from ever starting.
bool LocalSingleInstance::FolderUsable(const QByteArray& Folder) const {
    struct stat st {};
    if (Folder.isEmpty() || ::stat(Folder.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool LocalSingleInstance::AlreadyRunning() {
    if (lockFd_ >= 0) return false;
    const QString name =
        InstanceName(programFileName_.isEmpty() ? ProgramFileName() : programFileName_);
    const QByteArray folder =
        QFile::encodeName(folder_.isEmpty() ? SessionRuntimeFolder() : folder_);
    // Any failure of the check lets the program start: refusing a start wrongly is worse.
    if (name.isEmpty() || !FolderUsable(folder)) return false;
    const QByteArray lockFile = MeetingPath(folder, name, ".lock", PATH_MAX - 1);
    const QByteArray socketPath = MeetingPath(folder, name, ".sock", kSocketPathMax);
    if (lockFile.isEmpty()) return false;

    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Held until the process ends; the kernel lets it go however it ends.
        lockFd_ = fd;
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
