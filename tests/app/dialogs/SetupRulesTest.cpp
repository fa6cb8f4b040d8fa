// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/SetupRules.h"

#include <gtest/gtest.h>

using namespace setup_rules;

TEST(SetupRules, SoundRadioFollowsTheFlags) {
    // Flag order is alarm then off. Off wins when both are set, and neither set means noise.
    EXPECT_EQ(SoundFromFlags({false, false, false}), SoundMode::Noise);
    EXPECT_EQ(SoundFromFlags({true, false, false}), SoundMode::Alarm);
    EXPECT_EQ(SoundFromFlags({false, true, false}), SoundMode::Off);
    EXPECT_EQ(SoundFromFlags({true, true, false}), SoundMode::Off);
}

TEST(SetupRules, ChangeSetupCopiesTheOptionsAndKeepsAStoredTextItCannotShow) {
    TSetups S{};
    S.GraphInRow = 3;
    // 0x98 is the one byte the code page leaves unassigned: it reads back as U+FFFD.
    S.LogFileDir.Len = 3;
    S.LogFileDir.Chars[0] = 'a';
    S.LogFileDir.Chars[1] = 0x98;
    S.LogFileDir.Chars[2] = 'b';
    AppOptions O = OptionsFromSetups(S);
    O.StartWin = O.PowerApp = O.NewLogFile = true;
    O.LogFileName = QStringLiteral("журнал.log");
    ChangeSetup(S, O);
    EXPECT_TRUE(S.StartWin);
    EXPECT_TRUE(S.PowerApp);
    EXPECT_TRUE(S.NewLogFile);
    // Options left at their read values stay unchanged, and GraphInRow is not part of the copied
    // options.
    EXPECT_FALSE(S.StartHide);
    EXPECT_EQ(S.LogFileName.Text(), QStringLiteral("журнал.log"));
    EXPECT_EQ(S.LogFileDir.Chars[1], 0x98);
    EXPECT_EQ(S.GraphInRow, 3);
}

TEST(SetupRules, LogTextRefusal) {
    struct Case {
        QString Text;
        int Capacity;
        bool Refused;
    };
    // Capacity counts characters: text over it is refused, as is any character outside the code
    // page. Empty text is accepted.
    const Case Cases[] = {
        {QStringLiteral("/home/user/Журналы"), 255, false},
        {QStringLiteral("/home/josé"), 255, true},
        {QStringLiteral("/tmp/日本"), 255, true},
        {QString(128, u'a'), 128, false},
        {QString(129, u'a'), 128, true},
        {QString(255, u'ж'), 255, false},
        {QString(256, u'ж'), 255, true},
        {QString(), 128, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text.toStdString());
        EXPECT_EQ(!LogTextRefusal(C.Text, C.Capacity, QStringLiteral("Каталог")).isEmpty(),
                  C.Refused);
    }
}

// 128 Cyrillic letters fit the settings field (one byte each in windows-1251) but are 256 bytes
// in UTF-8, one more than a file name may have.
TEST(SetupRules, LogFileNameRefusal) {
    struct Case {
        QString Name;
        bool Refused;
    };
    // A name must fit 128 characters and 255 UTF-8 bytes, and use only code-page characters; e.g.
    // 127 'ж' plus 'a' is 254+1=255 bytes.
    const Case Cases[] = {
        {QStringLiteral("журнал.log"), false},
        {QString(127, u'ж') + QLatin1Char('a'), false}, // 255 bytes
        {QString(128, u'ж'), true},                     // 256 bytes
        {QString(128, u'a'), false},
        {QString(129, u'a'), true},
        {QStringLiteral("a✓.log"), true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name.toStdString());
        EXPECT_EQ(!LogFileNameRefusal(C.Name).isEmpty(), C.Refused);
    }
    // The refusal message names what was refused, so the shown error starts with the log file name
    // label.
    EXPECT_TRUE(
        LogFileNameRefusal(QString(128, u'ж')).startsWith(QStringLiteral("Имя файла журнала")));
}
