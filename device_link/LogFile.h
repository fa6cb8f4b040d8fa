// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#include <sys/types.h>

/// @brief A log file whose pieces (records, lines) land whole or not at all, each unbuffered.
class TLogFile {
public:
    /// One write(2)-like call: the bytes written, or -1 with errno set.
    using WriteFn = std::function<ssize_t(int Fd, const void* Data, std::size_t Size)>;

    TLogFile() = default;
    ~TLogFile() { Close(); }
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    /// Creates or empties the file at Path; an open one is closed first.
    bool Open(const QString& Path);
    /// Opens the file at Path to add to its end, creating it when missing; an open one is closed
    /// first.
    bool OpenToAppend(const QString& Path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    /// Appends the bytes with calls of Write (::write when empty) until all are written or one
    /// fails. What a failed piece left is cut back off the file; when that fails too, the file is
    /// closed and takes no more.
    bool Append(const std::uint8_t* Data, std::size_t Size, const WriteFn& Write);
    /// The errno of the last open or piece that failed.
    int Error() const { return error_; }

private:
    bool OpenWith(const QString& Path, int Flags);

    int fd_ = -1;
    off_t end_ = 0; ///< where the last whole piece ends
    int error_ = 0;
};
