// SPDX-License-Identifier: GPL-3.0-or-later
#include "Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// Cuts the name at its first point, so "my.app.bin" gives "My"; a name that starts with a point,
// such as ".hidden", gives an empty title.
QString ApplicationTitle(const QString& ProgramFile) {
    QString name = QFileInfo(ProgramFile).fileName();
    const qsizetype point = name.indexOf(QLatin1Char('.'));
    if (point >= 0) name.truncate(point);
    // A one-character name keeps its case, and the first character is never changed; only the
    // characters after it are lowered.
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

namespace {
// The escapes of a desktop entry's string values; they apply to the whole Exec value, after the
// argument quoting.
QString EscapeStringValue(const QString& Value) {
    QString out;
    for (const QChar c : Value) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    // Only a leading blank needs the \s escape. Exec values always start with a quote, so this
    // matters only for the Name value.
    if (out.startsWith(QLatin1Char(' '))) out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}
} // namespace

QString DesktopExecValue(const QString& Path) {
    // Always quoted, so blanks and the other reserved characters need no case of their own;
    // inside the quotes only ", `, $ and \ take a backslash, and % is doubled so it is no field
    // code.
    QString arg = QStringLiteral("\"");
    for (const QChar c : Path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') arg += QLatin1Char('\\');
        if (c == u'%') arg += QLatin1Char('%');
        arg += c;
    }
    arg += QLatin1Char('"');
    // The argument quoting runs first and the string-value escapes second. A path a\b becomes
    // "a\\b" inside the quotes, and then "a\\\\b" in the file.
    return EscapeStringValue(arg);
}

XdgAutostart::XdgAutostart(QString Folder, QString ProgramFile)
    : folder_(Folder.isEmpty() ? DefaultFolder() : std::move(Folder)),
      programFile_(ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath()
                                         : std::move(ProgramFile)) {}

QString XdgAutostart::DefaultFolder() {
    // GenericConfigLocation follows $XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString XdgAutostart::EntryFileName() const {
    const QString title = ApplicationTitle(programFile_);
    // With no title there is no entry file name, and UpdateAutostart then reports success without
    // doing anything.
    if (title.isEmpty()) return QString();
    return QDir(folder_).filePath(title + QStringLiteral(".desktop"));
}

QString XdgAutostart::EntryText() const {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(EscapeStringValue(ApplicationTitle(programFile_)), DesktopExecValue(programFile_));
}

bool XdgAutostart::UpdateAutostart(bool StartWin) {
    const QString entry = EntryFileName();
    if (entry.isEmpty()) return true;
    // The folder is created only when adding. An unusable place returns true, so false means only
    // that a change failed where it could have been made.
    if (StartWin && !QDir().mkpath(folder_)) return true;
    const QFileInfo folder(folder_);
    if (!folder.isDir() || !folder.isWritable()) return true;

    const QFileInfo existing(entry);
    // isSymLink counts a dangling link as an entry, since exists() follows the link and reports
    // false for it.
    const bool exists = existing.exists() || existing.isSymLink();
    if (StartWin) {
        if (exists) return true;
        QSaveFile file(entry);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(EntryText().toUtf8());
        // QSaveFile writes beside the entry and renames it on commit, so a failed write leaves no
        // partial entry.
        return file.commit();
    }
    // When no entry exists, removal succeeds without touching the disk.
    return !exists || QFile::remove(entry);
}
