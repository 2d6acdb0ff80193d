#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtWidgets/QMenu>

#include "tests/support/task_helpers.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/models/status/user_status.h"
#include "vantery/features/desktop/application/desktop_notifications.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/domain/badges.h"
#include "vantery/features/desktop/domain/message_notifications.h"
#include "vantery/features/desktop/domain/tray_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kConv = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
const QString kMsg = QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001");
const QString kRoot = QStringLiteral("ffffffff-ffff-4fff-8fff-000000000001");

AppLocalizations english() { return lookupAppLocalizations(Locale(QStringLiteral("en"))); }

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
        EXPECT_EQ(s.menuBarIcon().endsWith(QLatin1String("_unread.png")), c.unread);
    }
    EXPECT_EQ(trayStateFor(true, 1, false, t).openLabel, QStringLiteral("Open Vantery"));
}

TEST(StatusMenu, ShowsDoNotDisturbOnlyWhileItLastsAndHoldsEarlyChoices) {
    const AppLocalizations t = english();
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    const auto fmt = [](const QDateTime &) { return QStringLiteral("11:00"); };
    MyStatusSettings expired;
    expired.dndUntil = now.addSecs(-60);
    StatusMenuModel m = statusMenuModelFor(t, now, expired, fmt);
    EXPECT_EQ(m.find(QStringLiteral("dnd"))->label, QStringLiteral("Do not disturb"));
    EXPECT_FALSE(m.find(QStringLiteral("dnd.off")));
    EXPECT_FALSE(m.find(QStringLiteral("status.clear"))->enabled);
    MyStatusSettings on;
    on.dndUntil = now.addSecs(3600);
    on.availability = ManualAvailability::busy;
    m = statusMenuModelFor(t, now, on, fmt);
    EXPECT_EQ(m.find(QStringLiteral("dnd"))->label, QStringLiteral("Do not disturb (on until 11:00)"));
    EXPECT_TRUE(m.find(QStringLiteral("dnd.off")));
    EXPECT_EQ(m.find(QStringLiteral("status.busy"))->checked, true);
    EXPECT_EQ(m.find(QStringLiteral("status.automatic"))->checked, false);
    EXPECT_TRUE(m.find(QStringLiteral("status.clear"))->enabled);
    const StatusMenuModel unknown = statusMenuModelFor(t, now, std::nullopt, fmt);
    EXPECT_EQ(unknown.find(QStringLiteral("status.automatic"))->checked, false);
    EXPECT_EQ(parseStatusMenuAction(QStringLiteral("dnd.1h")), StatusMenuAction::dndOneHour);
    EXPECT_FALSE(parseStatusMenuAction(QStringLiteral("dnd")));

    QDateTime clock = now;
    PendingMenuItem pending([&] { return clock; });
    pending.hold(QStringLiteral("status.busy"));
    clock = now.addSecs(600);
    EXPECT_EQ(pending.take(), QStringLiteral("status.busy"));
    pending.hold(QStringLiteral("status.away"));
    clock = clock.addSecs(601);
    EXPECT_FALSE(pending.take());
}

TEST(MessageNotifications, DecideByLevelThreadAndMention) {
    struct Case {
        const char *what;
        std::function<void(IncomingMessage &)> change;
        MessageNotifyDecision decision;
    };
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
        IncomingMessage m = message();
        c.change(m);
        EXPECT_EQ(decideMessageNotification(m, {QStringLiteral("call-1")}, kMe), c.decision) << c.what;
    }
    EXPECT_FALSE(isNotificationCandidate(QJsonObject{{"id", kMsg}, {"kind", "text"}, {"sender_id", kMe}}, kMe));
    EXPECT_TRUE(isNotificationCandidate(QJsonObject{{"id", kMsg}, {"kind", "text"}, {"app_id", "app"}}, kMe));
    EXPECT_FALSE(isNotificationCandidate(
        QJsonObject{{"id", kMsg}, {"kind", "meeting"}, {"sender_id", kBen}, {"parent_id", kRoot}}, kMe));
}

TEST(MessageNotifications, SnippetAndPayloadFollowThePreview) {
    const AppLocalizations t = english();
    const QString long300 = QString(300, QLatin1Char('a'));
    const QString snippet = messageSnippet(long300);
    EXPECT_EQ(snippet.toUcs4().size(), 140);
    EXPECT_TRUE(snippet.endsWith(QChar(0x2026)));
    EXPECT_EQ(messageSnippet(QString(140, QLatin1Char('b'))), QString(140, QLatin1Char('b')));

    IncomingMessage m = message();
    const auto full = messageNotificationPayload(m, {true, false, false}, PushPreview::full, t);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, QStringLiteral("#general"));
    EXPECT_EQ(full->body, QStringLiteral("Ben Ortiz: hello"));
    EXPECT_EQ(full->tag(), QStringLiteral("conv:") + kConv);
    EXPECT_EQ(full->target()->location(),
              QStringLiteral("/conversations/") + kConv + QStringLiteral("?message=") + kMsg);
    const auto hidden = messageNotificationPayload(m, {true, true, false}, PushPreview::none, t);
    EXPECT_EQ(hidden->title, QStringLiteral("Vantery"));
    EXPECT_EQ(hidden->body, QStringLiteral("You were mentioned"));
    for (const auto &[key, value] : hidden->data) {
        EXPECT_NE(key, QStringLiteral("snippet"));
        EXPECT_NE(key, QStringLiteral("actor_name"));
        EXPECT_NE(key, QStringLiteral("conversation_name"));
    }
    m.senderId.reset();
    m.appId = QStringLiteral("app-1");
    m.senderName = QStringLiteral("Deploy bot");
    m.isDm = true;
    EXPECT_EQ(messageNotificationPayload(m, {true, false, false}, PushPreview::full, t)->title,
              QStringLiteral("Deploy bot (app)"));
}

TEST(Suppression, HoldsBackWhatIsOnScreen) {
    const AppLocalizations t = english();
    const auto payload = *messageNotificationPayload(message(), {true, false, false}, PushPreview::full, t);
    ViewingState v;
    v.looking = true;
    v.path = QStringLiteral("/conversations/") + kConv.toUpper() + QStringLiteral("/?x=1");
    EXPECT_TRUE(shouldSuppress(payload, v));
    v.looking = false;
    EXPECT_FALSE(shouldSuppress(payload, v));
    v.looking = true;
    IncomingMessage reply = message();
    reply.parentId = kRoot;
    reply.followsThread = true;
    const auto threaded = *messageNotificationPayload(reply, {true, false, true}, PushPreview::full, t);
    EXPECT_FALSE(shouldSuppress(threaded, v));
    v.openThreadIds = {kRoot};
    EXPECT_TRUE(shouldSuppress(threaded, v));
    WorkInboxNotice e{QStringLiteral("1"),
                      kOrg,
                      QStringLiteral("assigned"),
                      kMsg,
                      QStringLiteral("x"),
                      QStringLiteral("/work/items/") + kMsg,
                      std::nullopt,
                      QDateTime::currentDateTimeUtc()};
    const PushPayload work = workNotificationPayloads({e}, t).constFirst();
    v.path = QStringLiteral("/conversations/abc/items/") + kMsg;
    EXPECT_TRUE(shouldSuppress(work, v));
}

TEST(WorkNotifications, FourEntriesBecomeOneSummaryAndOneTokenReminder) {
    const AppLocalizations t = english();
    QList<WorkInboxNotice> entries;
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-20T10:00:00Z"), Qt::ISODate);
    for (int i = 0; i < 4; ++i) {
        entries << WorkInboxNotice{QString::number(i),
                                   kOrg,
                                   QStringLiteral("assigned"),
                                   std::nullopt,
                                   QStringLiteral("item"),
                                   QStringLiteral("/work/inbox/") + QString::number(i),
                                   std::nullopt,
                                   at.addSecs(i)};
    }
    QList<PushPayload> out = workNotificationPayloads(entries, t);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().body, QStringLiteral("4 new work notifications"));
    EXPECT_EQ(out.first().path, QStringLiteral("/work/inbox"));
    entries.resize(3);
    EXPECT_EQ(workNotificationPayloads(entries, t).size(), 3);
    entries.clear();
    for (int i = 0; i < 2; ++i) {
        entries << WorkInboxNotice{QString::number(i),
                                   kOrg,
                                   QStringLiteral("token_expiring"),
                                   std::nullopt,
                                   QStringLiteral("token %1").arg(i),
                                   QStringLiteral("/settings/tokens"),
                                   std::nullopt,
                                   at.addSecs(-i)};
    }
    out = workNotificationPayloads(entries, t);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().body, QStringLiteral("token 1"));
}

TEST(Badges, ParseSumAndClampIn64Bits) {
    const auto s = BadgeSummary::tryParse(
        QJsonDocument::fromJson(
            R"({"orgs":[{"org_id":"A","badge":"7"},{"org_id":"b","badge":-3},{"org_id":"c","badge":0,"has_unread":true}]})")
            .object());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->total, 7);
    EXPECT_EQ(s->of(QStringLiteral("a")).badge, 7);
    EXPECT_FALSE(s->of(QStringLiteral("b")).unread);
    EXPECT_TRUE(s->of(QStringLiteral("c")).unread);
    EXPECT_FALSE(BadgeSummary::tryParse(QJsonArray()));
    BadgeSummary five;
    five.total = 5;
    five.orgs.insert(QStringLiteral("o"), {3, true});
    EXPECT_EQ(five.withOrg(QStringLiteral("O"), {1, true}).total, 3);
    BadgeSummary big;
    big.total = BadgeSummary::kMaxTotal - 1;
    EXPECT_EQ(big.withOrg(QStringLiteral("x"), {qint64(1) << 40, true}).total, BadgeSummary::kMaxTotal);
    const QList<BadgeConversation> convs{{QStringLiteral("m"), QStringLiteral("mentions"), false, 10, 0},
                                         {QStringLiteral("d"), QStringLiteral("mentions"), true, 1, 0},
                                         {QStringLiteral("n"), QStringLiteral("none"), false, 4, 4}};
    const OrgBadge b = orgBadgeFromTotals(convs, {{QStringLiteral("n"), {1, 5, 1}}}, 0);
    EXPECT_EQ(b.badge, 1);
    EXPECT_TRUE(b.unread);
}

class FakeOps final : public ShellWindowOps {
public:
    bool hangHide = false;
    int exits = 0;
    void init(ShellWindowListener *) override {}
    QCoro::Task<void> show() override { co_return; }
    QCoro::Task<void> hide() override {
        if (hangHide) {
            QTimer later;
            later.setSingleShot(true);
            later.start(60'000);
            co_await qCoro(&later, &QTimer::timeout);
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
    auto first = shell.quit();
    test::await(shell.quit());  // a second quit shares the preparation and asks no exit
    EXPECT_EQ(ops->exits, 0);
    test::await(std::move(first));
    const qint64 took = t.elapsed();
    EXPECT_GE(took, 3400);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(ops->exits, 1);
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(shell.hasTray());
}

TEST(DesktopShell, TheTrayMenuCarriesTheStatusEntriesAndWaitsForAClosedMenu) {
    auto ops = std::make_shared<FakeOps>();
    WindowTrayDesktopShell shell(ops, true);
    test::await(shell.init());
    ASSERT_TRUE(shell.trayMenu());
    const AppLocalizations t = english();
    test::await(shell.setTray(trayStateFor(true, 3, false, t)));
    EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantery: 3 unread"));
    const StatusMenuModel model = statusMenuModelFor(t, QDateTime::currentDateTimeUtc(), MyStatusSettings{},
                                                     [](const QDateTime &) { return QString(); });
    QStringList chosen;
    QMetaObject::invokeMethod(shell.trayMenu(), "aboutToShow");
    shell.setStatusMenu(model, [&](const QString &id) { chosen << id; });
    EXPECT_TRUE(shell.rebuildPending());
    EXPECT_FALSE(shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-status.busy")));
    QMetaObject::invokeMethod(shell.trayMenu(), "aboutToHide");
    ASSERT_TRUE(test::processUntil([&] { return !shell.rebuildPending(); }));
    QAction *busy = shell.trayMenu()->findChild<QAction *>(QStringLiteral("tray-status-status.busy"));
    ASSERT_TRUE(busy);
    busy->trigger();
    ASSERT_TRUE(test::processUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QStringList{QStringLiteral("status.busy")});
    shell.setRemoteControlStop(QStringLiteral("Stop"), [] {});
    shell.setRemoteControlStop(QStringLiteral("Stop now"), [] {});
    EXPECT_EQ(shell.trayMenu()->actions().first()->text(), QStringLiteral("Stop now"));
    shell.setRemoteControlStop(std::nullopt, {});
    EXPECT_FALSE(shell.trayMenu()->actions().first()->isSeparator());
}

}  // namespace
}  // namespace vantery
