// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeferredBox.h"
#include "EventPump.h"
#include "VersionMessage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Policy = DeferredBox::WhileBusy;

// Quick passes of the event loop, far shorter together than the hold's retry interval.
void Passes(int Count) {
    for (int i = 0; i < Count; ++i)
        QCoreApplication::processEvents();
}

struct PolicyCase {
    const char* name;
    Policy policy;
};
const PolicyCase kPolicies[] = {{"drop", Policy::Drop}, {"latest after", Policy::ShowLatestAfter}};

// A step holds the box while it waits for the detector with the event loop running: the box must
// not open there, and asking for the hold must not keep that loop from sleeping.
TEST(DeferredBox, HeldMessageWaitsOnATimerAndOpensOnceReleased) {
    for (const auto& c : kPolicies) {
        std::vector<QString> shown;
        bool held = true;
        int asked = 0;
        DeferredBox box([&](const QString&, const QString& text) { shown.push_back(text); },
                        [&] {
                            ++asked;
                            return held;
                        },
                        c.policy);
        box.Post(QStringLiteral("Внимание!"), QStringLiteral("held"));
        EXPECT_TRUE(shown.empty()) << c.name; // never inside the caller
        Passes(200);
        EXPECT_TRUE(shown.empty()) << c.name;
        EXPECT_LE(asked, 3) << c.name << ": the hold is asked at every pass of the loop";
        EXPECT_TRUE(box.Busy()) << c.name;

        held = false;
        EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); })) << c.name;
        EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("held")}) << c.name;
        EXPECT_FALSE(box.Busy()) << c.name;
    }
}

TEST(DeferredBox, MessagesWhileTheBoxIsOpenFollowThePolicy) {
    struct Case {
        const char* name;
        Policy policy;
        std::vector<QString> shown;
    };
    const Case cases[] = {
        {"drop", Policy::Drop, {QStringLiteral("first")}},
        {"latest after",
         Policy::ShowLatestAfter,
         {QStringLiteral("first again"), QStringLiteral("third")}},
    };
    for (const auto& c : cases) {
        std::vector<QString> shown;
        DeferredBox* self = nullptr;
        DeferredBox box(
            [&](const QString&, const QString& text) {
                shown.push_back(text);
                if (shown.size() > 1) return;
                EXPECT_TRUE(self->Busy());
                // The box's own loop runs while it is open: more messages come meanwhile.
                self->Post(QString(), QStringLiteral("second"));
                Passes(5);
                self->Post(QString(), QStringLiteral("third"));
                Passes(5);
                EXPECT_EQ(shown.size(), 1u) << "a second box opened over the first";
            },
            {}, c.policy);
        self = &box;
        box.Post(QString(), QStringLiteral("first"));
        box.Post(QString(), QStringLiteral("first again")); // while the first one waits
        EXPECT_TRUE(PumpUntil([&] { return !box.Busy(); })) << c.name;
        Passes(5);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// What comes when the boxes are done (the program's end) runs at once when nothing waits, else
// only after the last box, held or followed by another, has closed.
TEST(DeferredBox, WhenIdleRunsAfterTheLastBox) {
    for (const auto& c : kPolicies) {
        std::vector<QString> events;
        bool held = false;
        DeferredBox* self = nullptr;
        DeferredBox box(
            [&](const QString&, const QString& text) {
                events.push_back(text);
                if (text == QStringLiteral("first")) self->Post(QString(), QStringLiteral("more"));
            },
            [&] { return held; }, c.policy);
        self = &box;
        box.WhenIdle([&] { events.push_back(QStringLiteral("idle at once")); });
        EXPECT_EQ(events, std::vector<QString>{QStringLiteral("idle at once")}) << c.name;

        events.clear();
        held = true;
        box.Post(QString(), QStringLiteral("first"));
        box.WhenIdle([&] { events.push_back(QStringLiteral("idle")); });
        Passes(20);
        EXPECT_TRUE(events.empty()) << c.name << ": ran while a box was held";
        held = false;
        EXPECT_TRUE(PumpUntil([&] { return !box.Busy(); })) << c.name;
        Passes(5);
        const std::vector<QString> expected =
            c.policy == Policy::Drop
                ? std::vector<QString>{QStringLiteral("first"), QStringLiteral("idle")}
                : std::vector<QString>{QStringLiteral("first"), QStringLiteral("more"),
                                       QStringLiteral("idle")};
        EXPECT_EQ(events, expected) << c.name;
    }
}

TEST(DeferredBox, NothingOpensAfterTheOwnerIsGone) {
    int shown = 0;
    {
        DeferredBox box([&](const QString&, const QString&) { ++shown; }, {}, Policy::Drop);
        box.Post(QString(), QStringLiteral("x"));
    }
    Passes(5);
    EXPECT_EQ(shown, 0);
}

// An end that nobody watches takes every message out of the box's way: the one that waits (held
// or not yet tried), the one whose box is open and every later one go out once each, and no box
// opens any more.
TEST(DeferredBox, DivertedMessagesGoOutOnceAndNoBoxOpens) {
    struct Case {
        const char* name;
        Policy policy;
        bool boxOpen;
        bool held;
        std::vector<QString> out;
    };
    const Case cases[] = {
        {"waiting, drop", Policy::Drop, false, false, {"waits", "later"}},
        {"held, latest after", Policy::ShowLatestAfter, false, true, {"waits", "later"}},
        {"open, drop", Policy::Drop, true, false, {"open", "later"}},
        {"open with one waiting, latest after",
         Policy::ShowLatestAfter,
         true,
         false,
         {"open", "waits", "later"}},
    };
    for (const auto& c : cases) {
        std::vector<QString> shown;
        std::vector<QString> out;
        DeferredBox* self = nullptr;
        const auto divert = [&] {
            self->Divert([&](const QString&, const QString& text) { out.push_back(text); });
            // Asked again (a second signal), it sends nothing twice.
            self->Divert([&](const QString&, const QString& text) { out.push_back(text); });
            self->Post(QString(), QStringLiteral("later"));
        };
        DeferredBox box(
            [&](const QString&, const QString& text) {
                shown.push_back(text);
                if (c.policy == Policy::ShowLatestAfter)
                    self->Post(QString(), QStringLiteral("waits"));
                // The end comes while this box is open, from its own loop.
                divert();
            },
            [&] { return c.held; }, c.policy);
        self = &box;
        if (c.boxOpen) {
            box.Post(QString(), QStringLiteral("open"));
            EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); })) << c.name;
        } else {
            box.Post(QString(), QStringLiteral("waits"));
            Passes(c.held ? 20 : 0);
            divert();
        }
        Passes(20);
        EXPECT_TRUE(PumpUntil([&] { return !box.Busy(); })) << c.name;
        Passes(20);
        EXPECT_EQ(shown,
                  c.boxOpen ? std::vector<QString>{QStringLiteral("open")} : std::vector<QString>{})
            << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// The program's version box: held like the error report, and a second detector's message while
// the first box is open shows once it is closed.
TEST(VersionMessageBox, HeldAndShowsTheLatestMessageAfterTheOpenBox) {
    bool held = true;
    SetVersionMessageHold([&] { return held; });
    std::vector<QString> texts;
    QTimer closer; // plays the user: reads each open box and closes it
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!open) return;
        texts.push_back(open->text());
        if (texts.size() == 1) {
            PostVersionMessageBox(VersionMessageCaption(), VersionMessageText(0x57, 0x01));
            PostVersionMessageBox(VersionMessageCaption(), VersionMessageText(0x57, 0x02));
        }
        open->done(QMessageBox::Ok);
    });
    closer.start(1);

    PostVersionMessageBox(VersionMessageCaption(), VersionMessageText(0x12, 0x34));
    Passes(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(texts.empty());

    held = false;
    EXPECT_TRUE(PumpUntil([&] { return texts.size() >= 2; }));
    Passes(20);
    auto shown = [](std::uint8_t a, std::uint8_t b) {
        return VersionMessageText(a, b).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    EXPECT_EQ(texts, (std::vector<QString>{shown(0x12, 0x34), shown(0x57, 0x02)}));
    SetVersionMessageHold({});
}

} // namespace
