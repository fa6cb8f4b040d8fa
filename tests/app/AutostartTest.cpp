// SPDX-License-Identifier: GPL-3.0-or-later
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An unreadable or missing file gives an empty array, so a check for expected entry text fails
// rather than stopping the test.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper leaves only the helper. A failed open is recorded, but the
// calling test carries on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The cases pin the title rule. The title is the file name before its first dot. A dot in a folder
// name does not count, and a leading dot leaves an empty title. An all-capital name becomes
// capital plus lower case, Cyrillic included, while a lower-case name stays as it is.
TEST(Autostart, ApplicationTitleRule) {
    struct Case {
        const char* file;
        const char* title;
    };
    const Case cases[] = {
        {"/opt/ABC.Test.exe", "Abc"},
        {"/usr/bin/kvandrel-monitor", "kvandrel-monitor"},
        {"/x/KVANDREL", "Kvandrel"},
        {"/x/ЖУК.bin", "Жук"},
        {"/x/a.b.c", "a"},
        {"/x/.hidden", ""},
        {"/x.y/prog", "prog"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.file)), QString::fromUtf8(c.title))
            << c.file;
}

// Reads an Exec value back the way a desktop reads it: string escapes first, then the quoting,
// then the doubled percent signs.
QString ParseExecArgument(const QString& value) {
    // The first pass undoes string escapes: \s, \n, \t and \r map to their characters, and any
    // other escaped character stands for itself. For example, a doubled backslash becomes one, and
    // a lone trailing backslash is kept.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's'   ? QChar(u' ')
                         : next == u'n' ? QChar(u'\n')
                         : next == u't' ? QChar(u'\t')
                         : next == u'r' ? QChar(u'\r')
                                        : next;
        } else {
            unescaped += value[i];
        }
    }
    // The unescaped value must be one double-quoted argument. Anything else yields an empty
    // string, which never equals a non-empty path.
    if (unescaped.size() < 2 || !unescaped.startsWith(u'"') || !unescaped.endsWith(u'"')) return {};
    QString arg;
    // Inside the quotes a backslash takes the next character literally, so \"hi\" reads back as
    // "hi". The loop stops before the closing quote.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == u'\\')
            ++i;
        else if (unescaped[i] == u'"')
            return {}; // an unescaped quote would end the argument
        arg += unescaped[i];
    }
    // Doubled percent signs are undone last, after the quoting, so "100%%" reads back as "100%".
    return arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Each path passes two escaping levels. A quote, dollar, backtick or backslash gets a quoting
// backslash, which the string level then doubles. Spaces and apostrophes need nothing inside
// double quotes. A newline becomes \n, and % is doubled so "%f" is no field code.
TEST(Autostart, ExecHoldsTheFullPathAsOneQuotedArgument) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/kv/kvandrel-monitor", R"("/opt/kv/kvandrel-monitor")"},
        {"/opt/my app/prog", R"("/opt/my app/prog")"},
        {R"(/opt/say "hi"/prog)", R"("/opt/say \\"hi\\"/prog")"},
        {R"(/opt/it's/prog)", R"("/opt/it's/prog")"},
        {R"(/opt/$HOME/a\b)", R"("/opt/\\$HOME/a\\\\b")"},
        {"/opt/`id`/p", R"("/opt/\\`id\\`/p")"},
        {"/opt/100%/p %f", R"("/opt/100%%/p %%f")"},
        {"/opt/new\nline", R"("/opt/new\nline")"},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        const QString exec = DesktopExecValue(path);
        EXPECT_EQ(exec, QString::fromUtf8(c.exec)) << c.path;
        // The round trip shows that a desktop recovers the exact path from Exec.
        EXPECT_EQ(ParseExecArgument(exec), path) << c.path;
    }
}

class AutostartFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Folder() is only a path; SetUp does not create it, and some tests rely on its absence.
    QString Folder() const { return dir.filePath(QStringLiteral("config/autostart")); }
    QTemporaryDir dir;
};

// Switching on writes the entry only when none exists, keeping another program's entry untouched.
// Switching off removes the entry whatever it holds.
TEST_F(AutostartFolderTest, AddsOnlyWhenMissingAndRemovesWhateverItHolds) {
    const QString program = QStringLiteral("/opt/my app/Kvandrel.Monitor");
    enum class Entry { Missing, Same, Another };
    struct Case {
        bool startWin;
        Entry before;
        bool existsAfter;
        bool rewritten; // the entry holds the program's own text afterwards
    };
    const Case cases[] = {
        {true, Entry::Missing, true, true},  {true, Entry::Same, true, true},
        {true, Entry::Another, true, false}, {false, Entry::Missing, false, false},
        {false, Entry::Same, false, false},  {false, Entry::Another, false, false},
    };
    for (const auto& c : cases) {
        // The folder is wiped before each case so that an entry from the previous case cannot
        // decide this one.
        QDir(Folder()).removeRecursively();
        XdgAutostart autostart(Folder(), program);
        const QString entry = autostart.EntryFileName();
        // The file name is the title of "Kvandrel.Monitor", which is "Kvandrel", plus ".desktop".
        ASSERT_EQ(entry, Folder() + QStringLiteral("/Kvandrel.desktop"));
        const QByteArray another = "[Desktop Entry]\nType=Application\nExec=/elsewhere/prog\n";
        if (c.before != Entry::Missing) {
            ASSERT_TRUE(QDir().mkpath(Folder()));
            WriteAll(entry, c.before == Entry::Same ? autostart.EntryText().toUtf8() : another);
        }
        // Every case, whatever it finds, reports success.
        EXPECT_TRUE(autostart.UpdateAutostart(c.startWin));
        EXPECT_EQ(QFile::exists(entry), c.existsAfter) << c.startWin << int(c.before);
        if (c.existsAfter) {
            EXPECT_EQ(ReadAll(entry), c.rewritten ? autostart.EntryText().toUtf8() : another);
        }
    }
}

TEST_F(AutostartFolderTest, NewEntryNamesTheProgramAndCreatesItsFolder) {
    XdgAutostart autostart(Folder(), QStringLiteral("/opt/my app/Kvandrel.Monitor"));
    ASSERT_FALSE(QDir(Folder()).exists());
    EXPECT_TRUE(autostart.UpdateAutostart(true));
    EXPECT_EQ(
        ReadAll(autostart.EntryFileName()),
        QByteArray("[Desktop Entry]\nType=Application\nName=Kvandrel\n"
                   "Exec=\"/opt/my app/Kvandrel.Monitor\"\nX-GNOME-Autostart-enabled=true\n"));
    // Hidden files are listed too, so any second file left beside the entry fails the check.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Kvandrel.desktop"});
}

TEST_F(AutostartFolderTest, UnusablePlaceOrEmptyTitleChangesNothingInSilence) {
    // Switching off never creates the folder.
    XdgAutostart off(Folder(), QStringLiteral("/opt/prog"));
    EXPECT_TRUE(off.UpdateAutostart(false));
    EXPECT_FALSE(QDir(Folder()).exists());

    // A file where the folder should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    WriteAll(blocked, "x");
    for (bool on : {true, false}) {
        // A folder under a regular file cannot be made. Both switching on and off still report
        // true and leave the blocking file's content alone.
        XdgAutostart autostart(blocked + QStringLiteral("/autostart"), QStringLiteral("/opt/prog"));
        EXPECT_TRUE(autostart.UpdateAutostart(on));
    }
    EXPECT_EQ(ReadAll(blocked), QByteArray("x"));

    // No title: neither added nor removed, not even an entry called ".desktop".
    ASSERT_TRUE(QDir().mkpath(Folder()));
    WriteAll(Folder() + QStringLiteral("/.desktop"), "keep");
    // A leading dot gives an empty title and so no entry name. The existing ".desktop" must
    // survive both calls.
    XdgAutostart untitled(Folder(), QStringLiteral("/opt/.prog"));
    EXPECT_TRUE(untitled.EntryFileName().isEmpty());
    EXPECT_TRUE(untitled.UpdateAutostart(true));
    EXPECT_TRUE(untitled.UpdateAutostart(false));
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{".desktop"});
}

TEST_F(AutostartFolderTest, DefaultFolderFollowsXdgConfigHome) {
    // isNull tells an unset variable from an empty one, so the restore either unsets it or puts
    // the old value back.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(XdgAutostart::DefaultFolder(), dir.path() + QStringLiteral("/autostart"));
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
