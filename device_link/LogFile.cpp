// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogFile.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

bool TLogFile::OpenWith(const QString& Path, int Flags) {
    Close();
    fd_ = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | Flags, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    end_ = ::lseek(fd_, 0, SEEK_END);
    if (end_ < 0) {
        error_ = errno;
        Close();
        return false;
    }
    return true;
}

bool TLogFile::Open(const QString& Path) {
    return OpenWith(Path, O_TRUNC);
}

bool TLogFile::OpenToAppend(const QString& Path) {
    return OpenWith(Path, O_APPEND);
}

void TLogFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TLogFile::Append(const std::uint8_t* Data, std::size_t Size, const WriteFn& Write) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t w =
            Write ? Write(fd_, Data + done, Size - done) : ::write(fd_, Data + done, Size - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // A file that takes nothing and says nothing is as full as one that says so.
        error_ = w < 0 ? errno : ENOSPC;
        break;
    }
    if (done == Size) {
        end_ += static_cast<off_t>(Size);
        return true;
    }
    // A piece of a record would shift every record after it, and a piece of a line would run
    // into the next line: the file goes back to where the piece began, or, when it cannot, takes
    // no more.
    if (::ftruncate(fd_, end_) != 0 || ::lseek(fd_, end_, SEEK_SET) != end_) {
        qWarning("log file could not be repaired after a failed write; it takes no more");
        Close();
    }
    return false;
}
