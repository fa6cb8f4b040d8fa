// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/un.h>

class QLocalServer;
class QLocalSocket;

/// The name under which instances of one program file meet: every byte of the file's name (its
/// folder left off, its extension kept) as two upper-case hexadecimal digits, in order.
QString InstanceName(const QByteArray& ProgramFileName);

/// Path of the meeting point Name + Suffix in Folder, or of a short hash of the name when the
/// whole does not fit MaxBytes (a socket address, a file name). Empty when even that is too long.
QByteArray MeetingPath(const QByteArray& Folder, const QString& Name, const char* Suffix,
                       std::size_t MaxBytes);

/// The restore request a later start sends to the first instance, byte for byte.
inline constexpr char kRestoreRequest[] = "KVANDREL-58 RESTORE\n";

/// @brief Keeps the monitor from running twice.
class ISingleInstance {
public:
    virtual ~ISingleInstance() = default;
    /// True: another instance runs and has been asked to come forward; the caller ends. False:
    /// this is the first instance, or the check could not be made.
    virtual bool AlreadyRunning() = 0;
};

/// @brief The check for one user's desktop session: an exclusive lock on a file in the user's
/// runtime folder, held for the life of the process (the kernel lets it go on any exit, a crash
/// included), and a local socket beside it on which the first instance takes restore requests.
class LocalSingleInstance final : public QObject, public ISingleInstance {
    Q_OBJECT
public:
    /// Folder: the user's runtime folder; empty: the session's (XDG_RUNTIME_DIR). One that is
    /// unset, not the user's own or open to anyone else (not 0700) gives way to
    /// FallbackRuntimeFolder(), as does one too deep for a socket when that one is not.
    /// ProgramFileName: the program file's name as the file system holds it; empty: the running
    /// program's.
    explicit LocalSingleInstance(QString Folder = QString(), QByteArray ProgramFileName = {},
                                 QObject* Parent = nullptr);
    ~LocalSingleInstance() override;

    /// Needs the application object.
    bool AlreadyRunning() override;

    /// The running program's file name as the file system holds it.
    static QByteArray ProgramFileName();
    /// The private folder the check makes for itself when the runtime folder will not do:
    /// runtime-<user> in the temporary folder (TMPDIR, else /tmp), 0700.
    static QString FallbackRuntimeFolder();

    /// How long a later start waits for the first instance to take its request, and how long
    /// the first waits for a request to arrive whole.
    static constexpr int kRequestTimeOutMs = 1000;
    /// The longest socket path both sides of the restore request can use. The local server and
    /// socket keep room in the address for a zero before and after the path (as an address in the
    /// abstract namespace needs) and refuse a path of one byte less than the address holds.
    static constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un::sun_path) - 2;

signals:
    /// A later start asked this instance to come forward.
    void RestoreRequested();

private:
    void Listen(const QByteArray& SocketPath);
    void TakeConnection();
    static void AskToRestore(const QByteArray& SocketPath);

    QString folder_;
    QByteArray programFileName_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

/// Brings a window forward as a restore request asks, as the tray's "Показать" does: shown when
/// hidden, out of its minimised state, raised, active.
void BringForward(class QWidget* Window);
