/*
 * Checks what the desktop feature shows and when: the tray state and status menu, message and work
 * notifications, suppression, badges and the shell that ties the tray to the window. The early
 * tests call plain functions with fixed ids, and mostly fixed times, and compare exact texts. The
 * work tests feed inbox batches to a notifier and read what it hands over. The shell tests drive a
 * real shell over fake window operations and run the event loop where the shell acts later, so
 * there the order of calls and waits matters.
 */
#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtGui/QActionGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/status/user_status.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/desktop/application/desktop_notifications.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/domain/badges.h"
#include "vantery/features/desktop/domain/message_notifications.h"
#include "vantery/features/desktop/domain/tray_state.h"
#include "vantery/features/desktop/domain/work_notifications.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

// The ids are written in lower case on purpose for the comparisons below: one test puts the
// conversation id into a path in upper case and still expects a match.
const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kConv = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
const QString kMsg = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");
const QString kRoot = QStringLiteral("ffffffff-ffff-4fff-8fff-000000000001");

// The tests compare whole English sentences, so the locale is named here and not taken from the
// machine. A changed English text has to be changed in the expectations too.
AppLocalizations english() { return lookupAppLocalizations(Locale(QStringLiteral("en"))); }

// The baseline is a plain text message from Ben in the channel "general", which notifies when
// nothing is changed. Tests alter only the fields they are about, so a new default here would
// shift the meaning of many cases at once.
IncomingMessage message() {
    IncomingMessage m;
    m.id = kMsg;
    m.orgId = kOrg;
    m.conversationId = kConv;
    m.senderId = kBen;
    m.senderName = QStringLiteral("Ben Ortiz");
    m.kind = QStringLiteral("text");
    m.conversationName = QStringLiteral("general");
    m.body = QStringLiteral("hello");
    return m;
}

// The rows sit at the edges. 99 is the last count written out and 100 becomes "99+". Unread
// elsewhere, with a count of 0, marks the icon but adds no number. Being signed out wins over
// everything: a count of 5 with more unread elsewhere still gives no badge and no mark.
TEST(TrayState, TooltipBadgeAndIconFollowTheCount) {
    const AppLocalizations t = english();
    struct Case {
        bool signedIn;
        qint64 count;
        bool other;
        const char *tooltip;
        const char *badge;
        bool unread;
    };
    const Case cases[] = {
        {true, 0, false, "Vantery", "", false},
        {true, 0, true, "Vantery", "", true},
        {true, 99, false, "Vantery: 99 unread", "99", true},
        {true, 100, false, "Vantery: 99+ unread", "99+", true},
        {false, 5, true, "Vantery: signed out", "", false},
    };
    for (const Case &c : cases) {
        const TrayState s = trayStateFor(c.signedIn, c.count, c.other, t);
        EXPECT_EQ(s.tooltip, QString::fromUtf8(c.tooltip)) << c.count;
        EXPECT_EQ(s.badge, QString::fromUtf8(c.badge)) << c.count;
        EXPECT_EQ(s.unread, c.unread) << c.count;
        // The icon's file name has to agree with the unread flag in both directions, so a read
        // state with the unread picture fails as well.
        EXPECT_EQ(s.menuBarIcon().endsWith(QLatin1String("_unread.png")), c.unread);
    }
    EXPECT_EQ(trayStateFor(true, 1, false, t).openLabel, QStringLiteral("Open Vantery"));
}

TEST(StatusMenu, ShowsDoNotDisturbOnlyWhileItLastsAndHoldsEarlyChoices) {
    const AppLocalizations t = english();
    // A fixed moment in UTC serves as "now", so expired and running periods are set relative to it
    // and don't depend on when the test runs.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    // Ignores the time it is given and returns a fixed text, which keeps the label check free of
    // the machine's time zone and clock format.
    const auto fmt = [](const QDateTime &) { return QStringLiteral("11:00"); };
    MyStatusSettings expired;
    // An end 60 seconds in the past is still stored but no longer counts. The label is the plain
    // one, there is no entry to switch it off, and with no status set there is nothing to clear.
    expired.dndUntil = now.addSecs(-60);
    StatusMenuModel m = statusMenuModelFor(t, now, expired, fmt);
    EXPECT_EQ(m.find(QStringLiteral("dnd"))->label, QStringLiteral("Do not disturb"));
    EXPECT_FALSE(m.find(QStringLiteral("dnd.off")));
    EXPECT_FALSE(m.find(QStringLiteral("status.clear"))->enabled);
    MyStatusSettings on;
    // 3600 seconds after 10:00 is 11:00, the same text the fixed formatter gives.
    on.dndUntil = now.addSecs(3600);
    on.availability = ManualAvailability::busy;
    m = statusMenuModelFor(t, now, on, fmt);
    EXPECT_EQ(m.find(QStringLiteral("dnd"))->label, QStringLiteral("Do not disturb (on until 11:00)"));
    EXPECT_TRUE(m.find(QStringLiteral("dnd.off")));
    // Availability is a single choice, so picking busy must also take the tick from automatic.
    EXPECT_EQ(m.find(QStringLiteral("status.busy"))->checked, true);
    EXPECT_EQ(m.find(QStringLiteral("status.automatic"))->checked, false);
    EXPECT_TRUE(m.find(QStringLiteral("status.clear"))->enabled);
    // No settings at all differs from default settings. While the status is unknown the menu ticks
    // nothing, not even automatic, since that would claim something the app hasn't learned yet.
    const StatusMenuModel unknown = statusMenuModelFor(t, now, std::nullopt, fmt);
    EXPECT_EQ(unknown.find(QStringLiteral("status.automatic"))->checked, false);
    EXPECT_EQ(parseStatusMenuAction(QStringLiteral("dnd.1h")), StatusMenuAction::dndOneHour);
    // The bare "dnd" id has an entry in the menu but is no action; only the choices that belong to
    // it, such as "dnd.1h", parse to one.
    EXPECT_FALSE(parseStatusMenuAction(QStringLiteral("dnd")));

    QDateTime clock = now;
    // The clock is captured by reference, so assigning to it moves the time the holder sees. A
    // choice taken after exactly 600 seconds is still returned, while one taken after 601 seconds
    // has lapsed, so the limit itself is inside the allowed range.
    PendingMenuItem pending([&] { return clock; });
    pending.hold(QStringLiteral("status.busy"));
    clock = now.addSecs(600);
    EXPECT_EQ(pending.take(), QStringLiteral("status.busy"));
    pending.hold(QStringLiteral("status.away"));
    // Counted from the second hold, which happened at 600 seconds, so the wait for this choice is
    // 601 seconds and not 1201.
    clock = clock.addSecs(601);
    EXPECT_FALSE(pending.take());
}

// Every entry the tray offers (Do not disturb on, so its off entry is there too): a failed save
// of a Do not disturb entry says so, not that the status was left as it was.
TEST(StatusMenu, AFailedPickIsToldInItsOwnWords) {
    const AppLocalizations t = english();
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    MyStatusSettings on;
    on.dndUntil = now.addSecs(3600);
    const StatusMenuModel m = statusMenuModelFor(t, now, on, [](const QDateTime &) { return QStringLiteral("11:00"); });
    QStringList seen;
    // Held in a std::function and captured by reference because the lambda calls itself for the
    // submenus. It must therefore not outlive this test's scope.
    std::function<void(const QList<StatusMenuEntry> &)> walk = [&](const QList<StatusMenuEntry> &entries) {
        for (const StatusMenuEntry &e : entries) {
            walk(e.children);
            const std::optional<StatusMenuAction> action = parseStatusMenuAction(e.id);
            // Entries whose id is no action, such as the "dnd" one, can't be picked and so have no
            // failure text to check. Their children have been visited already.
            if (!action) continue;
            seen << e.id;
            // The wording is chosen by the action, and the id's prefix tells which of the two
            // sentences is due: "dnd.30m" gets the one on Do not disturb, "status.clear" the one
            // on the status.
            const QString said = statusMenuFailureText(t, *action);
            if (e.id.startsWith(QLatin1String("dnd.")))
                EXPECT_EQ(said, QStringLiteral("Do not disturb wasn't changed. Check your connection and try again."))
                    << e.id.toStdString();
            else
                EXPECT_EQ(said, QStringLiteral("Your status wasn't changed. Check your connection and try again."))
                    << e.id.toStdString();
        }
    };
    walk(m.entries);
    // Guards against a walk that checks nothing: if the entries were missing or their ids no
    // longer parsed, the loop above would pass without a single comparison.
    EXPECT_TRUE(seen.contains(QStringLiteral("dnd.off")) && seen.contains(QStringLiteral("dnd.30m")) &&
                seen.contains(QStringLiteral("status.clear")))
        << seen.join(QLatin1Char(' ')).toStdString();
}

// In the expected values the first flag says whether to notify, the second marks a mention, and
// the third is set for a reply to the user or to a thread they follow. An empty value means no
// notification. The level is a filter: at "mentions" a plain message is dropped, while a reply to
// the user's own message gets through.
TEST(MessageNotifications, DecideByLevelThreadAndMention) {
    struct Case {
        const char *what;
        std::function<void(IncomingMessage &)> change;
        MessageNotifyDecision decision;
    };
    // Two rows need care. A channel copy of a thread reply is dropped for someone who follows the
    // thread, as the reply itself already notifies them, and counts as a plain message for others.
    // In the meeting's thread even a mention is dropped while the user is in that call, and
    // "CALL-1" matches "call-1", so call ids are compared without regard to case.
    const Case cases[] = {
        {"plain on all", [](IncomingMessage &) {}, {true, false, false}},
        {"own message", [](IncomingMessage &m) { m.senderId = kMe; }, {}},
        {"level none", [](IncomingMessage &m) { m.notifyLevel = MessageNotifyLevel::none; }, {}},
        {"mentions level, plain", [](IncomingMessage &m) { m.notifyLevel = MessageNotifyLevel::mentions; }, {}},
        {"mentions level, reply to me",
         [](IncomingMessage &m) {
             m.notifyLevel = MessageNotifyLevel::mentions;
             m.repliedToSenderId = kMe;
         },
         {true, false, true}},
        {"thread reply, not followed", [](IncomingMessage &m) { m.parentId = kRoot; }, {}},
        {"thread reply, followed",
         [](IncomingMessage &m) {
             m.parentId = kRoot;
             m.followsThread = true;
         },
         {true, false, true}},
        {"channel copy, followed",
         [](IncomingMessage &m) {
             m.kind = QStringLiteral("thread_broadcast");
             m.followsThread = true;
         },
         {}},
        {"channel copy, not followed",
         [](IncomingMessage &m) { m.kind = QStringLiteral("thread_broadcast"); },
         {true, false, false}},
        {"in the meeting's thread while in the call",
         [](IncomingMessage &m) {
             m.parentId = kRoot;
             m.mentionsMe = true;
             m.callSessionId = QStringLiteral("CALL-1");
         },
         {}},
    };
    for (const Case &c : cases) {
        // Each row starts from a fresh message, so changes made by one row can't leak into the
        // next.
        IncomingMessage m = message();
        c.change(m);
        EXPECT_EQ(decideMessageNotification(m, {QStringLiteral("call-1")}, kMe), c.decision) << c.what;
    }
    // This check works on the raw JSON before a message is built. The user's own message is out.
    // An app's message passes although it has no sender_id. A meeting inside a thread is out
    // because of its parent, as its sender is someone else.
    EXPECT_FALSE(isNotificationCandidate(QJsonObject{{"id", kMsg}, {"kind", "text"}, {"sender_id", kMe}}, kMe));
    EXPECT_TRUE(isNotificationCandidate(QJsonObject{{"id", kMsg}, {"kind", "text"}, {"app_id", "app"}}, kMe));
    EXPECT_FALSE(isNotificationCandidate(
        QJsonObject{{"id", kMsg}, {"kind", "meeting"}, {"sender_id", kBen}, {"parent_id", kRoot}}, kMe));
}

// A member may call themselves anything, the app's own name in any letters too: a member's name
// always comes in the member's form, which the app's own summary never takes, so no spelling
// reads as the app; one that shows nothing is a fixed stand-in, never empty.
TEST(MessageNotifications, AMemberIsNeverTheApp) {
    // The second column is the English form only. For the other locales the expected text is
    // computed, because the marker is translated.
    struct Case {
        const char *name;
        const char *shown;
    };
    const Case cases[] = {
        {"Ben Ortiz", "Ben Ortiz (member)"},
        {"Vantery", "Vantery (member)"},
        {"Vantery notification", "Vantery notification (member)"},
        {"Vantery notification (member)", "Vantery notification (member) (member)"},
        // Lookalikes no list of them holds: IPA, Tai Le, small capitals, Cyrillic, Cherokee.
        {"Vante\u027Ey notification", "Vante\u027Ey notification (member)"},
        {"\u028Bantery notification", "\u028Bantery notification (member)"},
        {"Vant\u1971ry notification", "Vant\u1971ry notification (member)"},
        {"V\u1D00NTERY NOTIFICATION", "V\u1D00NTERY NOTIFICATION (member)"},
        {"Va\u0274tery notification", "Va\u0274tery notification (member)"},
        {"V\u0430ntery notification", "V\u0430ntery notification (member)"},
        {"\u13D9antery notification", "\u13D9antery notification (member)"},
        // Stored backwards for the renderer to turn round, and controls left open.
        {"\u202Enoitacifiton yretnaV", "noitacifiton yretnaV (member)"},
        {"Ben\u202E\u2066", "Ben (member)"},
        // Nothing visible once the direction and format controls are gone.
        {"\u202E", "Someone (member)"},
        {"\u2066\u2069", "Someone (member)"},
        {"\u200B\u2060", "Someone (member)"},
        {"", "Someone (member)"},
    };
    // English is compared with the literal table, which pins the exact result. For the other
    // languages the name helper supplies the expected text, so there the test shows that the
    // payloads agree with the helper, carry the marker and differ from the app's own title.
    for (const char *locale : {"en", "es", "fr", "sr"}) {
        const AppLocalizations t = lookupAppLocalizations(Locale(QString::fromLatin1(locale)));
        // The one title that stands for the app itself. No title built from a member's name may
        // ever equal it, in any of these languages.
        const QString own = t.desktopNotificationFromApp();
        EXPECT_TRUE(own.contains(QLatin1String("Vantery"))) << locale;
        const bool inEnglish = QLatin1String(locale) == QLatin1String("en");
        for (const Case &c : cases) {
            const QString name = QString::fromUtf8(c.name);
            const QString shown = inEnglish ? QString::fromUtf8(c.shown) : personInNotification(name, t);
            // Formatting an empty name leaves just the marker, so this holds in each language
            // without spelling the marker out here.
            EXPECT_TRUE(shown.endsWith(t.desktopNotificationMemberNamed(QString()))) << locale << " " << c.name;
            IncomingMessage m = message();
            m.senderName = name;
            // The payload is optional, so its presence is asserted before it is read. A failed
            // ASSERT returns only from this lambda, which means the remaining kinds of
            // notification are still checked for the same name.
            const auto expect = [&](const std::optional<PushPayload> &p, const QString &title, const QString &body,
                                    const char *what) {
                ASSERT_TRUE(p) << what << " " << c.name;
                EXPECT_EQ(p->title, title) << locale << " " << what << " " << c.name;
                EXPECT_EQ(p->body, body) << locale << " " << what << " " << c.name;
                EXPECT_NE(p->title, own) << locale << " " << what << " " << c.name;
            };
            // In a direct message the person is the title, which is where a name could pass for
            // the app. With the sender preview the title stays the same and the text of the
            // message is replaced by a general sentence.
            m.isDm = true;
            expect(messageNotificationPayload(m, {true, false, false}, PushPreview::full, t), shown, m.body, "a DM");
            expect(messageNotificationPayload(m, {true, false, false}, PushPreview::sender, t), shown,
                   t.desktopNotificationSentToYou(), "a DM, sender only");
            // In a channel the title is the channel and the person moves into the body, so the
            // marker has to be found there.
            m.isDm = false;
            expect(messageNotificationPayload(m, {true, true, false}, PushPreview::sender, t), QStringLiteral("#general"),
                   t.desktopNotificationMentionedBy(shown), "a mention");
            m.parentId = kRoot;
            expect(messageNotificationPayload(m, {true, false, true}, PushPreview::full, t), QStringLiteral("#general"),
                   t.desktopNotificationThreadInChannel(shown, m.body), "a thread reply");
            // The message is reused, so the parent from the thread case must go before it becomes
            // a meeting; otherwise it would be a meeting inside a thread.
            m.parentId.reset();
            m.kind = QStringLiteral("meeting");
            m.callSessionId = kRoot;
            expect(meetingNotificationPayload(m, PushPreview::full, t), t.workItemSectionMentionedInChannel("general"),
                   t.desktopMeetingStartedBody(shown), "a meeting");
        }
        // With no preview the title is the app's own, for a member's message too. This is the text
        // the checks above compare against.
        EXPECT_EQ(messageNotificationPayload(message(), {true, false, false}, PushPreview::none, t)->title, own);
    }
}

TEST(MessageNotifications, SnippetAndPayloadFollowThePreview) {
    const AppLocalizations t = english();
    const QString long300 = QString(300, QLatin1Char('a'));
    // The limit is 140 characters including the ellipsis, so 300 letters become 139 and the sign.
    // The size is taken from UCS-4, which counts code points and not UTF-16 units. A text of
    // exactly 140 is left as it is.
    const QString snippet = messageSnippet(long300);
    EXPECT_EQ(snippet.toUcs4().size(), 140);
    EXPECT_TRUE(snippet.endsWith(QChar(0x2026)));
    EXPECT_EQ(messageSnippet(QString(140, QLatin1Char('b'))), QString(140, QLatin1Char('b')));

    IncomingMessage m = message();
    // The tag is built from the conversation alone, while the target also names the message. So
    // two messages of one conversation share a tag but open at their own places.
    const auto full = messageNotificationPayload(m, {true, false, false}, PushPreview::full, t);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, QStringLiteral("#general"));
    EXPECT_EQ(full->body, QStringLiteral("Ben Ortiz (member): hello"));
    EXPECT_EQ(full->tag(), QStringLiteral("conv:") + kConv);
    EXPECT_EQ(full->target()->location(),
              QStringLiteral("/conversations/") + kConv + QStringLiteral("?message=") + kMsg);
    // Even with the preview off the user learns that they were mentioned, but not by whom or
    // where.
    const auto hidden = messageNotificationPayload(m, {true, true, false}, PushPreview::none, t);
    EXPECT_EQ(hidden->title, QStringLiteral("Vantery notification"));
    EXPECT_EQ(hidden->body, QStringLiteral("You were mentioned"));
    // The data that travels with the payload must keep the same silence as the visible text: a
    // snippet or a name left in here would undo the setting for anything that reads the data.
    for (const auto &[key, value] : hidden->data) {
        EXPECT_NE(key, QStringLiteral("snippet"));
        EXPECT_NE(key, QStringLiteral("actor_name"));
        EXPECT_NE(key, QStringLiteral("conversation_name"));
    }
    // An app's message has an app id and no sender id, so the sender is cleared before the app is
    // set. The name then gets the "(app)" marker and not the member's one.
    m.senderId.reset();
    m.appId = QStringLiteral("app-1");
    m.senderName = QStringLiteral("Deploy bot");
    m.isDm = true;
    EXPECT_EQ(messageNotificationPayload(m, {true, false, false}, PushPreview::full, t)->title,
              QStringLiteral("Deploy bot (app)"));
    // An app's name as an older service kept it goes through the helper as a member's: the mark
    // stays in sight, and a name that shows nothing is the unknown app's.
    const struct {
        QString name, title;
    } apps[] = {
        {QStringLiteral("Ben (member)") + QString(60, QChar(0x3000)), QStringLiteral("Ben (member) (app)")},
        {QStringLiteral("Deploy") + QChar(0x2028) + QString(20, QChar(0x3164)) + QStringLiteral("bot"),
         QStringLiteral("Deploy bot (app)")},
        {QString(3, QChar(0x3164)), QStringLiteral("Unknown app (app)")},
        {QString(40, QChar(0x4E00)), QString(15, QChar(0x4E00)) + QChar(0x2026) + QStringLiteral(" (app)")},
    };
    // The trailing blanks after "(member)" are trimmed, so the real "(app)" marker follows
    // directly. The line separator and the 20 fillers collapse into one space, giving "Deploy
    // bot". A name made only of fillers becomes "Unknown app". Forty wide ideographs are cut to 15
    // and an ellipsis, so the marker still has room.
    for (const auto &a : apps) {
        m.senderName = a.name;
        EXPECT_EQ(messageNotificationPayload(m, {true, false, false}, PushPreview::full, t)->title, a.title)
            << a.name.toStdString();
    }
}

TEST(Suppression, HoldsBackWhatIsOnScreen) {
    const AppLocalizations t = english();
    const auto payload = *messageNotificationPayload(message(), {true, false, false}, PushPreview::full, t);
    ViewingState v;
    v.looking = true;
    // Upper case, a slash at the end and a query must not hide the match: the path still means the
    // same conversation as the payload's lower-case id.
    v.path = QStringLiteral("/conversations/") + kConv.toUpper() + QStringLiteral("/?x=1");
    EXPECT_TRUE(shouldSuppress(payload, v));
    // Having the conversation open isn't enough for a system notification to be held back; the
    // user must also be looking at it.
    v.looking = false;
    EXPECT_FALSE(shouldSuppress(payload, v));
    // The in-window banner: the conversation the shown window has in front needs none, focused
    // or not; a hidden window's banner still shows.
    v.shown = true;
    EXPECT_TRUE(shouldSuppressBanner(payload, v));
    v.path = QStringLiteral("/conversations/other");
    EXPECT_FALSE(shouldSuppressBanner(payload, v));
    // The path is put back to the right conversation first, so the next check can fail only
    // because the window isn't shown.
    v.path = QStringLiteral("/conversations/") + kConv;
    v.shown = false;
    EXPECT_FALSE(shouldSuppressBanner(payload, v));
    v.looking = true;
    IncomingMessage reply = message();
    // A reply belongs to its thread and not to the conversation's main view. With the conversation
    // in front the reply still notifies, and only once its root is among the open threads is it
    // held back.
    reply.parentId = kRoot;
    reply.followsThread = true;
    const auto threaded = *messageNotificationPayload(reply, {true, false, true}, PushPreview::full, t);
    EXPECT_FALSE(shouldSuppress(threaded, v));
    v.openThreadIds = {kRoot};
    EXPECT_TRUE(shouldSuppress(threaded, v));
    work::InboxEntry assigned;
    assigned.id = QStringLiteral("1");
    assigned.orgId = kOrg;
    assigned.userId = kMe;
    assigned.workItemId = kMsg;
    assigned.event = work::InboxEvent::assigned;
    // Inbox times are in microseconds, hence the milliseconds times 1000.
    assigned.createdAt = QDateTime::currentMSecsSinceEpoch() * 1000;
    const PushPayload work = *workNotificationPayload(assigned, {}, PushPreview::full, t);
    // The item's id in the path is what matches here. The conversation part, "abc", has nothing to
    // do with the entry.
    v.path = QStringLiteral("/conversations/abc/items/") + kMsg;
    EXPECT_TRUE(shouldSuppress(work, v));
}

// Makes an entry for the user with Ben as the actor. The time is turned from milliseconds into
// microseconds, and the detail is JSON text that must parse; left out, it is an empty object. No
// work item is set, so tests that need one add it.
work::InboxEntry inboxEntry(const QString &id, work::InboxEvent event, const QDateTime &at, const char *detail = "{}") {
    work::InboxEntry e;
    e.id = id;
    e.orgId = kOrg;
    e.userId = kMe;
    e.event = event;
    e.actorId = kBen;
    e.detail = work::Json::parse(detail);
    e.createdAt = at.toMSecsSinceEpoch() * 1000;
    return e;
}

// Runs a work notifier with a hand-set clock and collects what it hands over. The callbacks made
// in start() capture this object's address, so it must stay where it is from then on and must not
// be moved or copied out of its scope.
struct WorkNotifierRun {
    QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    QList<PushPayload> out;
    // Read once, when start() fills the dependencies, so it has to be set before that call. The
    // preview and the clock are asked for through callbacks and can change later.
    bool projectsOn = true;
    PushPreview preview = PushPreview::full;
    AppLocalizations t = english();
    std::unique_ptr<DesktopWorkNotifier> notifier;

    WorkNotifierRun &start() {
        DesktopWorkNotifier::Deps d;
        d.userId = kMe;
        d.orgId = kOrg;
        d.startedAt = now;
        d.now = [this] { return now; };
        // Takes the entry by value, so the coroutine owns its copy. The key is built from the
        // entry's id, for example "ENG-n2" for entry n2, which lets a test see from the title
        // which entry was used. Without a work item the key and title stay unset.
        d.subject = [](work::InboxEntry e) -> QCoro::Task<WorkNotificationSubject> {
            WorkNotificationSubject s;
            s.membersKnown = true;
            s.names = QHash<QString, QString>{{kBen, QStringLiteral("Ben")}};
            if (e.actorId == kBen) s.personName = QStringLiteral("Ben");
            if (e.workItemId) {
                s.key = QStringLiteral("ENG-") + e.id;
                s.title = QStringLiteral("Fix login");
                s.projectKey = QStringLiteral("ENG");
            }
            co_return s;
        };
        d.preview = [this] { return preview; };
        // The return type is spelled out because a lambda would otherwise return a copy, and a
        // reference to that copy would dangle. The member it refers to lives as long as this
        // object.
        d.l10n = [this]() -> const AppLocalizations & { return t; };
        d.projectsOn = projectsOn;
        d.handOver = [this](PushPayload p) { out << p; };
        notifier = std::make_unique<DesktopWorkNotifier>(std::move(d));
        return *this;
    }
};

TEST(WorkNotifications, BatchesBecomeSummariesChannelsAndTheOldestTokenReminder) {
    WorkNotifierRun run;
    run.start();
    // What the inbox holds at the start raises nothing.
    run.notifier->onEntries({inboxEntry(QStringLiteral("old"), work::InboxEvent::assigned, run.now)});
    // The first batch only primes the notifier: its entries are remembered as seen, and later
    // batches are compared with them.
    EXPECT_TRUE(run.notifier->primed());
    EXPECT_TRUE(run.out.isEmpty());
    QList<work::InboxEntry> four;
    // Four new entries in one batch give a single summary that leads to the inbox, whereas the
    // three further down are told one by one. The switch therefore lies between three and four.
    for (int i = 0; i < 4; ++i) four << inboxEntry(QString::number(i), work::InboxEvent::assigned, run.now.addSecs(i));
    run.notifier->onEntries(four);
    ASSERT_EQ(run.out.size(), 1);
    EXPECT_EQ(run.out.first().body, QStringLiteral("4 new work notifications"));
    EXPECT_EQ(run.out.first().path, QStringLiteral("/work/inbox"));
    // The same entries again are seen already; three new ones come one by one, oldest first.
    run.out.clear();
    // The batch holds seven entries, but the first four were seen before. Only the three new ones
    // count towards the summary, so it isn't used.
    QList<work::InboxEntry> three = four;
    for (int i = 0; i < 3; ++i) {
        // The times run backwards: n0 is at now, n1 one second earlier and n2 two seconds earlier.
        // Coming out oldest first therefore means n2 leads, although it was added last.
        work::InboxEntry e = inboxEntry(QStringLiteral("n%1").arg(i), work::InboxEvent::assigned, run.now.addSecs(-i));
        e.workItemId = kMsg;
        three << e;
    }
    run.notifier->onEntries(three);
    ASSERT_EQ(run.out.size(), 3);
    EXPECT_EQ(run.out.first().title, QStringLiteral("ENG-n2 · Fix login"));
    EXPECT_EQ(run.out.first().path, QStringLiteral("/work/items/") + kMsg);
    EXPECT_TRUE(run.out.first().body.startsWith(QStringLiteral("Ben (member) · ")));
    // Two token reminders: the older one, to the tokens page; a channel added; one 11 minutes old: nothing.
    run.out.clear();
    run.notifier->onEntries(
        {inboxEntry(QStringLiteral("t1"), work::InboxEvent::tokenExpiring, run.now, R"({"token_id":"k1","name":"CI"})"),
         inboxEntry(QStringLiteral("t2"), work::InboxEvent::tokenExpiring, run.now.addSecs(-30),
                    R"({"token_id":"k2","name":"Laptop"})"),
         inboxEntry(QStringLiteral("c1"), work::InboxEvent::channelAdded, run.now,
                    R"({"conversation_id":"cccccccc-cccc-4ccc-8ccc-000000000001","name":"releases"})"),
         inboxEntry(QStringLiteral("late"), work::InboxEvent::assigned, run.now.addSecs(-11 * 60))});
    // Four entries give two notifications. Of the two token reminders only t2 is told, as it is 30
    // seconds older than t1, so the title is "Laptop" and not "CI". The channel comes out ahead of
    // it although it stands after both in the batch.
    ASSERT_EQ(run.out.size(), 2);
    EXPECT_EQ(run.out.at(0).kind, PushKind::channelAdded);
    EXPECT_EQ(run.out.at(0).title, QStringLiteral("# releases"));
    EXPECT_EQ(run.out.at(0).body, QStringLiteral("Ben (member) added you"));
    EXPECT_EQ(run.out.at(1).path, QStringLiteral("/settings/tokens"));
    EXPECT_EQ(run.out.at(1).title, QStringLiteral("Laptop"));

    // Without projects an assignment says nothing, an app notice still does.
    WorkNotifierRun off;
    off.projectsOn = false;
    off.start();
    // An empty first batch primes the notifier as well, so the entries of the next call count as
    // new.
    off.notifier->onEntries({});
    off.notifier->onEntries({inboxEntry(QStringLiteral("a"), work::InboxEvent::assigned, off.now),
                             inboxEntry(QStringLiteral("p"), work::InboxEvent::appPaused, off.now,
                                        R"({"app_id":"x","app_name":"Deploy bot"})")});
    // Both entries are new and of the same time, so the project switch alone decides: the
    // assignment is dropped and the paused app is told under the app's own title.
    ASSERT_EQ(off.out.size(), 1);
    EXPECT_EQ(off.out.first().title, QStringLiteral("Vantery notification"));
}

TEST(WorkNotifications, PreviewNoneAndLeftMembersReadGenerically) {
    const AppLocalizations t = english();
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    work::InboxEntry e = inboxEntry(QStringLiteral("1"), work::InboxEvent::assigned, at);
    e.workItemId = kMsg;
    // The values are given by position: key, title, project key, person's name, whether the
    // members are known, and their names. A field added in the middle would shift them without a
    // compile error where the types still fit.
    WorkNotificationSubject subject{QStringLiteral("ENG-1"),
                                    QStringLiteral("Fix"),
                                    QStringLiteral("ENG"),
                                    QStringLiteral("Ben"),
                                    true,
                                    std::nullopt};
    const auto none = *workNotificationPayload(e, subject, PushPreview::none, t);
    EXPECT_EQ(none.title, QStringLiteral("Vantery notification"));
    EXPECT_EQ(none.body, QStringLiteral("Update on a work item"));
    // Looks for the actor's name in the data and expects not to find it, so the hidden preview
    // covers the data as well as the text.
    EXPECT_FALSE(none.data.end() != std::find_if(none.data.begin(), none.data.end(), [](const auto &kv) {
                     return kv.first == QLatin1String("actor_name");
                 }));
    // Sender preview: the key alone as title.
    EXPECT_EQ(workNotificationPayload(e, subject, PushPreview::sender, t)->title, QStringLiteral("ENG-1"));
    // A member who left and is no longer listed.
    work::InboxEntry left = inboxEntry(QStringLiteral("2"), work::InboxEvent::memberLeft, at,
                                       R"({"user_id":"33333333-3333-4333-8333-333333333333","total":2,"items":[]})");
    // The member list is known but empty, so the id in the detail can't be found and the person
    // counts as a former member. The number in the body is the detail's "total", which is 2
    // although "items" is empty.
    WorkNotificationSubject members;
    members.membersKnown = true;
    members.names = QHash<QString, QString>{};
    const auto gone = *workNotificationPayload(left, members, PushPreview::full, t);
    EXPECT_TRUE(gone.title.startsWith(QStringLiteral("A former member"))) << gone.title.toStdString();
    EXPECT_EQ(gone.body, QStringLiteral("2 open items need a new assignee"));
    EXPECT_EQ(gone.path, QStringLiteral("/work/inbox/2"));
    // Without the member list the person is "Someone".
    EXPECT_TRUE(workNotificationPayload(left, {}, PushPreview::full, t)->title.startsWith(QStringLiteral("Someone")));
}

// An assignment and an invitation carry the member the same way, whatever the name.
TEST(WorkNotifications, TheActorIsAlwaysAMember) {
    const AppLocalizations t = english();
    // The time plays no part in this test: the payloads are built directly, without a notifier
    // that would judge an entry's age.
    const QDateTime at = QDateTime::currentDateTimeUtc();
    work::InboxEntry assigned = inboxEntry(QStringLiteral("1"), work::InboxEvent::assigned, at);
    assigned.workItemId = kMsg;
    assigned.actorId = kBen;
    work::InboxEntry added = inboxEntry(QStringLiteral("2"), work::InboxEvent::channelAdded, at,
                                        R"({"conversation_id":"cccccccc-cccc-4ccc-8ccc-000000000001","name":"ops"})");
    added.actorId = kBen;
    const std::pair<const char *, const char *> names[] = {
        {"Vante\u027Ey notification", "Vante\u027Ey notification (member)"},
        {"V\u1D00NTERY NOTIFICATION", "V\u1D00NTERY NOTIFICATION (member)"},
        {"\u202E", "Someone (member)"},
        {"\u2066\u2069", "Someone (member)"},
    };
    for (const auto &[name, shown] : names) {
        WorkNotificationSubject subject{QStringLiteral("ENG-1"), QStringLiteral("Fix"), QStringLiteral("ENG"),
                                        QString::fromUtf8(name), true, std::nullopt};
        // The actor stands at the start of the body and the title comes from the work item alone,
        // so a name can't reach the title here.
        const auto work = workNotificationPayload(assigned, subject, PushPreview::full, t);
        ASSERT_TRUE(work) << name;
        EXPECT_TRUE(work->body.startsWith(QString::fromUtf8(shown) + QStringLiteral(" · "))) << work->body.toStdString();
        EXPECT_EQ(work->title, QStringLiteral("ENG-1 · Fix"));
        // This function takes the name as its own argument and not through a subject, so it has to
        // add the marker itself. Running both over the same names shows that neither path skips
        // it.
        const auto channel = channelAddedNotificationPayload(added, QString::fromUtf8(name), PushPreview::full, t);
        ASSERT_TRUE(channel) << name;
        EXPECT_EQ(channel->title, QStringLiteral("# ops"));
        EXPECT_EQ(channel->body, t.desktopChannelAdded(QString::fromUtf8(shown)));
    }
}

// Padding of any blank or invisible kind, before, inside or after a name of any length the column
// takes: every notification, the banner, a window title and a list row show the name collapsed and
// cut, with the member's marker on the line, never a title that shows nothing.
TEST(NotificationNames, TheMarkerShowsWhateverBlanksPadTheName) {
    const AppLocalizations t = english();
    // The marker's exact text is pinned before the loops, since nearly every check below searches
    // for it or cuts it off by its length.
    const QString marker = memberMarker(t);
    ASSERT_EQ(marker, QStringLiteral(" (member)"));
    // These are 32 code points: ordinary and wide spaces, fillers, tabs and line breaks,
    // zero-width and direction controls, and two plain control characters. Two of them, 1D159 and
    // E0020, lie above FFFF and take two UTF-16 units, which matters for the lengths below.
    const char32_t runs[] = {0x0020, 0x00A0, 0x3000,  0x2800, 0x3164,  0x2000, 0x200A, 0x202F, 0x205F, 0x1680, 0x115F,
                             0x1160, 0xFFA0, 0x1D159, '\t',   '\n',    '\r',   0x0B,   0x0C,   0x85,   0x2028, 0x2029,
                             0x200B, 0xFEFF, 0x2060,  0x180E, 0xE0020, 0x202E, 0x2067, 0x200F, 0x0000, 0x0007};
    // The fixed parts are short so that nearly the whole name can be padding. The "inside" row
    // puts the app's own title first and leaves only a full stop after the blanks, the case where
    // a marker pushed out of sight would do the most harm.
    const struct {
        const char *where;
        QString before, after;
    } places[] = {{"leading", QString(), QStringLiteral("Ada")},
                  {"inside", QStringLiteral("Vantery notification"), QStringLiteral(".")},
                  {"trailing", QStringLiteral("Ben"), QString()}};
    constexpr int kColumnLimit = 100;  // the profile's display name column
    QWidget window;
    window.resize(900, 500);
    // The toast host needs a real window of some width, because the banner's title is cut to the
    // room it has.
    ToastHost toasts(&window, true);
    window.show();
    int checked = 0;
    for (const char32_t run : runs) {
        // Not fromUcs4: it takes a leading U+FEFF for a byte-order mark and drops it.
        const QString unit = QChar::requiresSurrogates(run)
                                 ? QString(QChar(QChar::highSurrogate(run))) + QChar(QChar::lowSurrogate(run))
                                 : QString(QChar(char16_t(run)));
        for (const auto &place : places) {
            // Starts at the fixed text plus one unit, so the padding is never empty. For "Ben" and
            // a one-unit blank that is 4, and it runs up to 100.
            for (int length = int(place.before.size() + place.after.size()) + int(unit.size()); length <= kColumnLimit;
                 ++length) {
                QString padding;
                // Adds whole units only. With a two-unit character an odd remainder can't be
                // filled: "Ben" at length 6 takes one pair and ends at 5. No surrogate pair is
                // ever split.
                while (place.before.size() + padding.size() + unit.size() + place.after.size() <= length)
                    padding += unit;
                const QString name = place.before + padding + place.after;
                const std::string what = std::string(place.where) + " U+" + QString::number(run, 16).toStdString() +
                                         " length " + std::to_string(name.size());
                // The name as every notification carries it: one line, blanks collapsed, cut.
                const QString shown = personInNotification(name, t);
                // Asserted and not just expected, because the next line cuts the marker off by its
                // length and would cut into the name if it weren't there.
                ASSERT_TRUE(shown.endsWith(marker)) << what;
                const QString head = shown.chopped(marker.size());
                // Counts code points and leaves out the invisible ones, so direction or format
                // characters around a name don't use up the allowed width.
                const auto visibleCount = [](const QString &text) {
                    qsizetype n = 0;
                    for (const char32_t c : text.toUcs4()) n += isInvisible(c) ? 0 : 1;
                    return n;
                };
                EXPECT_LE(visibleCount(head), kShownNameColumns) << what;
                // A name made of blanks and "Ada" must still show something once the marker is
                // gone; the checks after it want no blank at either end, no double space and no
                // blank other than the plain space.
                EXPECT_TRUE(hasVisibleText(head)) << what;
                EXPECT_FALSE(head.front().isSpace() || head.back().isSpace()) << what;
                EXPECT_FALSE(head.contains(QStringLiteral("  "))) << what;
                for (const QChar c : head) EXPECT_FALSE(isBlank(c.unicode()) && c != QLatin1Char(' ')) << what;
                // Each kind of notification: the marker within the first line's reach.
                IncomingMessage m = message();
                m.senderName = name;
                m.isDm = true;
                const auto dm = messageNotificationPayload(m, {true, false, false}, PushPreview::full, t);
                m.isDm = false;
                const auto mention = messageNotificationPayload(m, {true, true, false}, PushPreview::sender, t);
                const auto channel = messageNotificationPayload(m, {true, false, false}, PushPreview::full, t);
                m.parentId = kRoot;
                const auto thread = messageNotificationPayload(m, {true, false, true}, PushPreview::full, t);
                // The parent is taken away again before the kind changes, as the same message is
                // used for all the chat cases.
                m.parentId.reset();
                m.kind = QStringLiteral("meeting");
                m.callSessionId = kRoot;
                const auto meeting = meetingNotificationPayload(m, PushPreview::full, t);
                work::InboxEntry assigned =
                    inboxEntry(QStringLiteral("1"), work::InboxEvent::assigned, QDateTime::currentDateTimeUtc());
                assigned.workItemId = kMsg;
                assigned.actorId = kBen;
                WorkNotificationSubject subject{
                    QStringLiteral("ENG-1"), QStringLiteral("Fix"), QStringLiteral("ENG"), name, true, std::nullopt};
                const auto work = workNotificationPayload(assigned, subject, PushPreview::full, t);
                // A missing payload turns into an empty text here. The search for the marker then
                // gives -1 and fails with the case's name, where reading an empty optional would
                // be undefined.
                const std::pair<const char *, QString> lines[] = {
                    {"a DM's summary", dm ? dm->title : QString()},
                    {"a mention", mention ? mention->body : QString()},
                    {"a channel message", channel ? channel->body : QString()},
                    {"a thread reply", thread ? thread->body : QString()},
                    {"a meeting", meeting ? meeting->body : QString()},
                    {"an assignment", work ? work->body : QString()},
                    {"the consent's title", windowTitleText(t.remoteControlConsentTitle(shown))},
                };
                for (const auto &[kind, line] : lines) {
                    const qsizetype at = line.indexOf(marker);
                    EXPECT_GE(at, 0) << kind << " " << what;
                    // Measures how far from the start of the line the marker begins. The extra 16
                    // leaves room for an ellipsis, separators or a few words that stand before the
                    // name.
                    EXPECT_LE(visibleCount(line.left(at)), kShownNameColumns + 16) << kind << " " << what;
                    // A line break ahead of the marker would push it to a second line, where a
                    // one-line display never shows it.
                    for (const QChar c : line.left(at)) EXPECT_FALSE(isLineBreak(c.unicode())) << kind << " " << what;
                }
                // A list row and a window title of the name alone: one line that shows something.
                const QString row = isolatedName(name, t.scheduleUnknownPerson());
                EXPECT_TRUE(hasVisibleText(row)) << what;
                EXPECT_FALSE(row.contains(QStringLiteral("  "))) << what;
                EXPECT_TRUE(hasVisibleText(windowTitleText(name))) << what;
                // The padding alone is the hardest case for a window title, since it has no
                // visible character at all and must still give a title that can be read.
                EXPECT_TRUE(hasVisibleText(windowTitleText(padding))) << what;
                // The banner elides the name, never the marker, and never shows an empty title.
                if (dm && (length % 9 == 0 || length == kColumnLimit)) {
                    showPushBanner(*dm, t, {});
                    ASSERT_NE(toasts.current(), nullptr) << what;
                    // The label is found by its object name, so renaming it in the toast breaks
                    // this lookup.
                    auto *title = toasts.current()->findChild<QLabel *>(QStringLiteral("toast-title"));
                    ASSERT_NE(title, nullptr) << what;
                    EXPECT_TRUE(title->text().endsWith(marker)) << what;
                    EXPECT_TRUE(hasVisibleText(title->text().chopped(marker.size()))) << what;
                    // The width is measured with the label's own font, so the check follows the
                    // font in use; 4 pixels of slack are allowed.
                    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), 420 + 4) << what;
                }
                ++checked;
            }
        }
    }
    // Makes sure the loops really ran. A one-unit blank gives 97 lengths at the start, 79 inside
    // and 97 at the end, 273 in all; a two-unit one gives 270. With 30 and 2 of them that makes
    // 8730.
    EXPECT_GT(checked, 8000);
}

TEST(Badges, ParseSumAndClampIn64Bits) {
    const auto s = BadgeSummary::tryParse(
        QJsonDocument::fromJson(
            R"({"orgs":[{"org_id":"A","badge":"7"},{"org_id":"b","badge":-3},{"org_id":"c","badge":0,"has_unread":true}]})")
            .object());
    ASSERT_TRUE(s);
    // The badge of "7" arrives as text and is still read as a number. The -3 counts as 0 and
    // doesn't lower the sum, so the total is 7 and not 4.
    EXPECT_EQ(s->total, 7);
    // The summary came with "A" and is asked for "a": organisation ids are matched without regard
    // to case.
    EXPECT_EQ(s->of(QStringLiteral("a")).badge, 7);
    EXPECT_FALSE(s->of(QStringLiteral("b")).unread);
    // A badge of 0 with has_unread set still counts as unread, so the two are separate facts.
    EXPECT_TRUE(s->of(QStringLiteral("c")).unread);
    EXPECT_FALSE(BadgeSummary::tryParse(QJsonArray()));
    BadgeSummary five;
    five.total = 5;
    five.orgs.insert(QStringLiteral("o"), {3, true});
    // Replacing one organisation's badge changes the total by the difference: 5 minus the old 3
    // plus the new 1 is 3. The key "O" replaces "o" and isn't added beside it, which would give 6.
    EXPECT_EQ(five.withOrg(QStringLiteral("O"), {1, true}).total, 3);
    BadgeSummary big;
    big.total = BadgeSummary::kMaxTotal - 1;
    // The cast comes before the shift, as shifting a 32-bit int by 40 is undefined. The sum would
    // go far past the limit, so the total stops at kMaxTotal.
    EXPECT_EQ(big.withOrg(QStringLiteral("x"), {qint64(1) << 40, true}).total, BadgeSummary::kMaxTotal);
    const QList<BadgeConversation> convs{{QStringLiteral("m"), QStringLiteral("mentions"), false, 10, 0},
                                         {QStringLiteral("d"), QStringLiteral("mentions"), true, 1, 0},
                                         {QStringLiteral("n"), QStringLiteral("none"), false, 4, 4}};
    // The badge is 1, so m's 10 and n's 4 stay out of it: levels "mentions" and "none" keep plain
    // counts from being added. The unread mark is set all the same.
    const OrgBadge b = orgBadgeFromTotals(convs, {{QStringLiteral("n"), {1, 5, 1}}}, 0);
    EXPECT_EQ(b.badge, 1);
    EXPECT_TRUE(b.unread);
}

// A window that exists only as answers: always visible, never minimised or full screen. It ignores
// the listener, so it never reports events, and tests that need a hidden or minimised window call
// the shell's own handlers. It counts exits and can make hiding hang.
class FakeOps final : public ShellWindowOps {
public:
    bool hangHide = false;
    int exits = 0;
    void init(ShellWindowListener *) override {}
    QCoro::Task<void> show() override { co_return; }
    QCoro::Task<void> hide() override {
        if (hangHide) {
            // The timer lives in the coroutine's frame, so it goes when the frame goes. Hiding
            // would end by itself after 60 seconds, which lets the test tell a quit that gave up
            // waiting from one that sat it out.
            QTimer later;
            later.setSingleShot(true);
            later.start(60'000);
            co_await nextSignal(&later, &QTimer::timeout);
        }
    }
    QCoro::Task<void> close() override { co_return; }
    QCoro::Task<void> minimize() override { co_return; }
    QCoro::Task<void> maximize() override { co_return; }
    QCoro::Task<void> unmaximize() override { co_return; }
    QCoro::Task<bool> isVisible() override { co_return true; }
    QCoro::Task<bool> isMinimized() override { co_return false; }
    QCoro::Task<bool> isMaximized() override { co_return false; }
    QCoro::Task<bool> isFullScreen() override { co_return false; }
    QCoro::Task<void> setFullScreen(bool) override { co_return; }
    QCoro::Task<void> startDragging() override { co_return; }
    QCoro::Task<void> startResizing(CaptionResizeEdge) override { co_return; }
    QCoro::Task<void> setBadgeLabel(QString) override { co_return; }
    QCoro::Task<void> exitApp() override {
        ++exits;
        co_return;
    }
    std::optional<int> viewId() const override { return std::nullopt; }
};

TEST(DesktopShell, AHungQuitStillExitsAtItsLimitAndOnlyOnce) {
    auto ops = std::make_shared<FakeOps>();
    ops->hangHide = true;
    WindowTrayDesktopShell shell(ops, true);
    test::await(shell.init());
    int stops = 0;
    shell.setStopRemoteControl([&] { ++stops; });
    QElapsedTimer t;
    t.start();
    // Started but not awaited yet, so this first quit is stuck in its preparation while the second
    // one is made.
    auto first = shell.quit();
    test::await(shell.quit());  // a second quit shares the preparation and asks no exit
    // The second quit has finished here and the first is still held, and no exit has been asked.
    // Only the first one may ask for it.
    EXPECT_EQ(ops->exits, 0);
    test::await(std::move(first));
    const qint64 took = t.elapsed();
    // The lower bound shows that the quit did wait for the hung hide before giving up; the upper
    // one shows that it didn't wait the full 60 seconds.
    EXPECT_GE(took, 3400);
    EXPECT_LT(took, 60000);  // a hang
    EXPECT_EQ(ops->exits, 1);
    // The stop callback has run twice by the end, against a single exit, so a real callback must
    // bear being called again when nothing is left to stop.
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(shell.hasTray());
}

TEST(DesktopShell, TheTrayMenuCarriesTheStatusEntriesAndWaitsForAClosedMenu) {
    auto ops = std::make_shared<FakeOps>();
    WindowTrayDesktopShell shell(ops, true);
    test::await(shell.init());
    ASSERT_TRUE(shell.trayMenu());
    EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantery: signed out")) << "before the app says anything";
    const AppLocalizations t = english();
    test::await(shell.setTray(trayStateFor(true, 3, false, t)));
    EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantery: 3 unread"));
    const StatusMenuModel model = statusMenuModelFor(t, QDateTime::currentDateTimeUtc(), MyStatusSettings{},
                                                     [](const QDateTime &) { return QString(); });
    QStringList chosen;
    // Emits the menu's signal without opening it, so the shell takes the menu for open while the
    // test needs no screen interaction. The matching aboutToHide below ends that state.
    QMetaObject::invokeMethod(shell.trayMenu(), "aboutToShow");
    shell.setStatusMenu(model, [&](const QString &id) { chosen << id; });
    // Replacing the entries of an open menu would pull them away under the pointer, so the new
    // model only waits: the rebuild is marked as pending and the busy entry isn't there yet.
    EXPECT_TRUE(shell.rebuildPending());
    EXPECT_FALSE(shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-status.busy")));
    QMetaObject::invokeMethod(shell.trayMenu(), "aboutToHide");
    // The rebuild comes from the event loop some time after the menu closes, not inside the
    // signal, so the test has to run events before it looks for the entries.
    ASSERT_TRUE(test::processUntil([&] { return !shell.rebuildPending(); }));
    // An entry's object name is "tray-status-" followed by its id, and the id itself holds
    // "status.", hence the doubled word.
    QAction *busy = shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-status.busy"));
    ASSERT_TRUE(busy);
    // Availability is one choice: its four items share one exclusive group (radio items).
    ASSERT_TRUE(busy->actionGroup());
    EXPECT_TRUE(busy->actionGroup()->isExclusive());
    for (const char *id : {"status.automatic", "status.active", "status.away"}) {
        QAction *other = shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-") + QLatin1String(id));
        ASSERT_TRUE(other) << id;
        EXPECT_EQ(other->actionGroup(), busy->actionGroup()) << id;
    }
    QAction *dnd = shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-dnd"));
    ASSERT_TRUE(dnd);
    EXPECT_FALSE(dnd->actionGroup()) << "do not disturb stays a check box";
    busy->trigger();
    // The choice also arrives through the event loop. The callback gets the bare entry id, without
    // the object name's prefix.
    ASSERT_TRUE(test::processUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QStringList{QStringLiteral("status.busy")});
    // The app still holds the old status (its save failed, or has not answered): so does the tray.
    // What the menu shows now (replaced items wait for their deletion).
    std::function<bool(QMenu *, const QString &)> tickedIn = [&](QMenu *menu, const QString &name) {
        for (QAction *a : menu->actions()) {
            if (a->objectName() == name && a->isChecked()) return true;
            if (a->menu() && tickedIn(a->menu(), name)) return true;
        }
        return false;
    };
    auto ticked = [&](const char *id) { return tickedIn(shell.trayMenu(), QStringLiteral("tray-status-") + QLatin1String(id)); };
    // Triggering a checkable action ticks it by itself, before anyone has agreed. The shell has to
    // take that tick back, as the model it holds still says automatic.
    ASSERT_TRUE(test::processUntil([&] { return !ticked("status.busy"); }));
    test::drainEvents();
    EXPECT_TRUE(ticked("status.automatic"));
    shell.setRemoteControlStop(QStringLiteral("Stop"), [] {});
    // A second call replaces the stop entry and doesn't add another, and the entry stays at the
    // very top of the menu.
    shell.setRemoteControlStop(QStringLiteral("Stop now"), [] {});
    EXPECT_EQ(shell.trayMenu()->actions().first()->text(), QStringLiteral("Stop now"));
    shell.setRemoteControlStop(std::nullopt, {});
    // Taking the entry away must take its separator too, or the menu would begin with a line.
    EXPECT_FALSE(shell.trayMenu()->actions().first()->isSeparator());
}

// Tells on the desktop what the shell asks, or refuses as a desktop without a server does.
class TellingNotifier final : public LocalNotifier {
public:
    // Sets both answers at once: whether system notifications can be shown, and what tell()
    // reports back.
    bool takes = true;
    QList<QStringList> told;
    bool showsSystemNotifications() const override { return takes; }
    QCoro::Task<void> show(PushPayload) override { co_return; }
    QCoro::Task<void> cancel(QString) override { co_return; }
    QCoro::Task<void> clearRead(ClearTarget) override { co_return; }
    QList<DeliveredNotification> delivered() const override { return {}; }
    QCoro::Task<bool> tell(QString summary, QString body) override {
        // Recorded before the answer is given, so a refused message counts as told too. The case
        // without a notification server relies on this.
        told << QStringList{summary, body};
        co_return takes;
    }
};

// A status picked in the tray that fails to save is told where the user is: a toast only while
// the window is on screen; with it in the tray or on the taskbar, on the desktop.
TEST(DesktopShell, AFailureFromTheTrayIsToldWhereTheUserIs) {
    enum class Window { shown, hidden, minimized };
    struct Case {
        const char *what;
        Window window;
        bool notifierTakes;
        // Whether a toast is expected in the window.
        bool inWindow;
        // Whether the notifier is expected to have been asked, even when it then refuses.
        bool onDesktop;
    } cases[] = {
        {"window on screen", Window::shown, true, true, false},
        {"window in the tray", Window::hidden, true, false, true},
        {"window on the taskbar", Window::minimized, true, false, true},
        // No server takes it: the tray's own message where it has one, else the window for later.
        {"in the tray, no notification server", Window::hidden, false, !QSystemTrayIcon::supportsMessages(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto ops = std::make_shared<FakeOps>();
        WindowTrayDesktopShell shell(ops, true);
        test::await(shell.init());
        // The fake window reports no events, so the shell is told by hand. Without either call a
        // new shell takes its window to be on screen, which is what the first case uses.
        if (c.window == Window::hidden) shell.onWindowHide();
        if (c.window == Window::minimized) shell.onWindowMinimize();
        auto notifier = std::make_shared<TellingNotifier>();
        notifier->takes = c.notifierTakes;
        QStringList toasts;
        // Returning true tells the shell that the toast was taken. The last part of this test
        // returns false to stand for a window that can't show one.
        shell.setFailureTelling(notifier, [&](const QString &text) {
            toasts << text;
            return true;
        });
        test::await(shell.tellFailure(QStringLiteral("Vantery notification"), QStringLiteral("Not changed")));
        // The toast carries only the text, while the desktop message also has the title as its
        // summary.
        EXPECT_EQ(toasts, c.inWindow ? QStringList{QStringLiteral("Not changed")} : QStringList{});
        if (c.onDesktop) {
            // Asserted first, since the next line reads the first element and an empty list has
            // none.
            ASSERT_EQ(notifier->told.size(), 1);
            EXPECT_EQ(notifier->told.first(),
                      (QStringList{QStringLiteral("Vantery notification"), QStringLiteral("Not changed")}));
        } else {
            EXPECT_TRUE(notifier->told.isEmpty());
        }
    }
    // On screen but with no window to toast in: the desktop still tells.
    auto ops = std::make_shared<FakeOps>();
    WindowTrayDesktopShell shell(ops, true);
    test::await(shell.init());
    auto notifier = std::make_shared<TellingNotifier>();
    shell.setFailureTelling(notifier, [](const QString &) { return false; });
    test::await(shell.tellFailure(QStringLiteral("Vantery notification"), QStringLiteral("Not changed")));
    EXPECT_EQ(notifier->told.size(), 1);
}

// A panel that comes after the app: the tray made then shows what the app set meanwhile.
TEST(DesktopShell, ATrayHostThatComesLaterGetsTheTrayAsItStands) {
    auto ops = std::make_shared<FakeOps>();
    // The second argument says whether there is a tray at the start. With false, init() makes none
    // and the shell has to keep what it is given for later.
    WindowTrayDesktopShell shell(ops, false);
    test::await(shell.init());
    EXPECT_FALSE(shell.hasTray());
    const AppLocalizations t = english();
    // There is no icon to change yet. The state, the status menu and the stop entry are all set
    // before a tray exists, and each is looked for again once it does.
    test::await(shell.setTray(trayStateFor(true, 2, false, t)));
    shell.setStatusMenu(statusMenuModelFor(t, QDateTime::currentDateTimeUtc(), MyStatusSettings{},
                                           [](const QDateTime &) { return QString(); }),
                        [](const QString &) {});
    int stopped = 0;
    shell.setRemoteControlStop(QStringLiteral("Stop remote control"), [&] { ++stopped; });
    int created = 0;
    QObject::connect(&shell, &WindowTrayDesktopShell::trayCreated, [&] { ++created; });
    // The tray is made within this call, so the checks follow at once without running the event
    // loop.
    shell.trayHostAppeared();
    ASSERT_TRUE(shell.hasTray());
    EXPECT_EQ(created, 1);
    EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantery: 2 unread"));
    ASSERT_TRUE(shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-status.busy")));
    QAction *stop = shell.trayMenu()->actions().first();
    EXPECT_EQ(stop->text(), QStringLiteral("Stop remote control"));
    // The callback given before the tray existed must be the one the new entry runs, so the entry
    // is triggered and not only read.
    stop->trigger();
    EXPECT_EQ(stopped, 1);
    shell.trayHostAppeared();  // a second host: still one tray
    // The signal count proves that no second tray was made, which hasTray() alone couldn't show.
    EXPECT_EQ(created, 1);
}

}  // namespace
}  // namespace vantery
