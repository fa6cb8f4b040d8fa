// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QSize>
#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

/// Text to the 8-bit Cyrillic code page the settings file holds (windows-1251); a character the
/// code page lacks becomes "?".
QByteArray EncodeAnsi(const QString& Text);
/// Bytes of that code page back to text; its one unassigned byte becomes U+FFFD.
QString DecodeAnsi(const std::uint8_t* Bytes, std::size_t Size);

/// @brief A Boolean as the settings file stores it: one byte, 0 false, anything else true.
struct TFileBool {
    std::uint8_t Value;
    operator bool() const { return Value != 0; }
    TFileBool& operator=(bool B) {
        Value = B ? 1 : 0;
        return *this;
    }
};

/// @brief A short string of the settings file: a length byte, then Capacity bytes of text.
template <std::size_t Capacity> struct TShortString {
    static_assert(Capacity >= 1 && Capacity <= 255);
    std::uint8_t Len;
    std::uint8_t Chars[Capacity];

    bool Valid() const { return Len <= Capacity; }
    /// True when the text would read back unchanged once stored: every character in the code
    /// page and no cut at the capacity.
    static bool Holds(const QString& Text) {
        const QByteArray bytes = EncodeAnsi(Text);
        return static_cast<std::size_t>(bytes.size()) <= Capacity &&
               DecodeAnsi(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size())) == Text;
    }
    /// The text; a length byte beyond the capacity reads no further than the field.
    QString Text() const { return DecodeAnsi(Chars, std::min<std::size_t>(Len, Capacity)); }
    /// Stores a text cut to 255 bytes and then to the capacity; the bytes after it keep their
    /// old values, so a record read from a file changes only where a text was stored.
    void Assign(const QString& Text) {
        const QByteArray bytes = EncodeAnsi(Text);
        const std::size_t size = std::min<std::size_t>(
            std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), 255), Capacity);
        std::memcpy(Chars, bytes.constData(), size);
        Len = static_cast<std::uint8_t>(size);
    }
};

inline constexpr int kSetupsBandCount = 11;
inline constexpr std::size_t kSetupsSize = 1172;

/// @brief The program's stored options, laid out byte for byte as the settings file holds them.
///
/// The two padding bytes are a named field, so the record has no hidden bytes and a file read and
/// written again stays the same to the last byte.
struct TSetups {
    std::int32_t FormTop;
    std::int32_t FormLeft;
    std::int32_t FormWidth;
    std::int32_t FormHeight;
    std::uint8_t FormState; // 0 normal, 1 minimised, 2 maximised
    TFileBool StartWin;
    TFileBool StartHide;
    TFileBool PowerApp;
    TFileBool LogEnabled;
    TFileBool NewLogFile;
    std::uint8_t Padding[2];
    std::int32_t GraphInRow;
    TShortString<128> LogFileName;
    TShortString<255> LogFileDir;
    TShortString<64> BandNames[kSetupsBandCount];
    std::int32_t GraphOrder[kSetupsBandCount];
};

static_assert(std::endian::native == std::endian::little, "the settings file is little-endian");
static_assert(sizeof(TSetups) == kSetupsSize);
static_assert(std::is_trivially_copyable_v<TSetups> && std::is_standard_layout_v<TSetups>);
static_assert(std::has_unique_object_representations_v<TSetups>, "no hidden padding");
static_assert(offsetof(TSetups, FormState) == 16 && offsetof(TSetups, NewLogFile) == 21);
static_assert(offsetof(TSetups, GraphInRow) == 24 && offsetof(TSetups, LogFileName) == 28);
static_assert(offsetof(TSetups, LogFileDir) == 157 && offsetof(TSetups, BandNames) == 413);
static_assert(offsetof(TSetups, GraphOrder) == 1128);

/// The one record of the running program.
extern TSetups Setups;

/// Sort keys of the bands' graphs when nothing else is stored.
inline constexpr std::array<std::int32_t, kSetupsBandCount> kDefaultGraphOrder = {0,  5, 1, 3, 2, 6,
                                                                                  10, 9, 4, 8, 7};
inline constexpr std::int32_t kDefaultGraphInRow = 2;
/// Sort keys from here on are never picked by the graph order; keys compare as signed numbers.
inline constexpr std::int32_t kGraphOrderTaken = 255;

/// An event-log file name made from a date and time: DDMMYYYY_HHMMSS.log.
QString NewLogFileName(const QDateTime& At);
/// True when the file system takes Name as one file name (at most NAME_MAX bytes once encoded).
/// A name that fits its field in windows-1251 can need twice as many bytes in UTF-8.
bool FileSystemTakesName(const QString& Name);

/// The record's bytes exactly as the file holds them.
std::array<std::uint8_t, kSetupsSize> SetupsImage(const TSetups& S);

/// @brief The file steps of the settings record; tests override a step to make it fail.
class SetupsFile {
public:
    virtual ~SetupsFile() = default;
    /// Opens the existing file for reading and writing, reads the whole record and closes it;
    /// fails as well when the file's folder cannot be written. Rec changes only when every step
    /// succeeded.
    bool Read(const QString& FileName, TSetups& Rec);
    /// Writes the record to a new file of the program's own temporary form beside FileName (beside
    /// the target of a link), flushes it to the disk and renames it over the old file, so a failure
    /// or a kill at any step leaves the whole old record or the whole new one.
    bool Write(const QString& FileName, const TSetups& Rec);

    /// Where a write of FileName puts the record: the file itself, or the end of its links.
    static QString WriteTarget(const QString& FileName);
    /// Removes from Folder the files of the temporary form whose write is no longer running.
    static void RemoveLeftovers(const QString& Folder);

protected:
    /// Where the system grants or refuses access to the file, for the read and the write alike.
    virtual bool Open(QFileDevice& File, QIODevice::OpenMode Mode);
    virtual bool FolderWritable(const QString& Folder);
    virtual std::int64_t ReadBytes(QIODevice& File, char* Data, std::int64_t Size);
    virtual std::int64_t WriteBytes(QIODevice& File, const char* Data, std::int64_t Size);
    /// The rename of the written record over the file.
    virtual bool Replace(const QString& From, const QString& To);
};

/// The settings file's own message box: modal, the error icon, a single OK button.
void ShowSetupsErrorBox(const QString& Caption, const QString& Text);

/// @brief What reading and writing the settings need from the rest of the program.
struct SetupsEnvironment {
    /// The program folder, ending with "/"; the file "Setup" lies in it.
    QString Folder;
    /// Display name of a band 0..10 by default: the worker's band captions.
    std::function<QString(int Band)> BandCaption;
    /// The main window's current outer size, the default window size.
    std::function<QSize()> FormSize;
    /// A modal message box with the error icon and a single OK button.
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    /// The file steps; the real ones when empty.
    std::shared_ptr<SetupsFile> File;
    /// The local date and time, for a log file name made in place of a damaged one; the system
    /// clock when empty.
    std::function<QDateTime()> Now;
};

/// @brief Reads, defaults and writes the settings record for the main window.
class SetupsStore {
public:
    explicit SetupsStore(SetupsEnvironment Env);

    QString FileName() const;
    /// The record from the file, or the defaults: in silence when the file is missing or not
    /// exactly one record long, after the read message box when reading it failed. False when the
    /// defaults were taken. Leftovers of a write that was cut off go first.
    bool ReadSetups(TSetups& S = Setups);
    /// Removes the new records that writes cut off before their rename left beside the file; files
    /// of any other name stay.
    void RemoveWriteLeftovers() const;
    void DefaultSetups(TSetups& S);
    /// The file from the record; false after the write message box.
    bool WriteSetups(const TSetups& S = Setups);
    /// Replaces by its default each field a file holds out of range; the rest stays as read.
    void CheckSetups(TSetups& S) const;

    static const QString kCaption;
    static const QString kReadFailed;
    static const QString kWriteFailed;

private:
    QString BandCaption(int Band) const;

    SetupsEnvironment env_;
};
