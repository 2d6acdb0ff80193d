// The call's media presence on an injected clock: coalesced state broadcasts, the trust rule
// and the sender check.

#include "vantery/features/calls/application/call_media_presence.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/tests/call_fakes.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using vantery::test::await;

// Drives CallMediaPresence on a fake clock, repository and feed, and checks what it broadcasts,
// whom it lists and what it refuses. PresenceRig acts as Ada: events pushed into the repository's
// feed reach the presence through the hub, and each othersChanged list is kept in emitted. Time
// moves only when a test advances it, so a held-back broadcast appears only after an advance. The
// last test calls trustedMediaStates directly with its own session table. Log lines are caught
// through setLogSink, and the sink is cleared before the list it writes to goes away.
const QString kPresenceCall = QStringLiteral("c1");
const QString kAdaPid = QStringLiteral("ada:dev-a");
const QString kBenPid = QStringLiteral("ben:dev-b");

// Members are built in the order written, and presence takes hub, repo and time in its
// initialiser, so those three must stay above it. emitted is built after presence but before the
// constructor body connects the signal that fills it.
struct PresenceRig {
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<test::FakeRepository> repo = std::make_shared<test::FakeRepository>();
    std::shared_ptr<CallEventHub> hub = CallEventHub::create(repo);
    CallMediaPresence presence{kPresenceCall, kAdaPid, hub, time->nowFn(), repo, time, [](const QJsonObject &) { return true; }};
    QList<QList<QJsonObject>> emitted;
    PresenceRig() {
        QObject::connect(&presence, &CallMediaPresence::othersChanged,
                         [this](const QList<QJsonObject> &o) { emitted.append(o); });
        // Ben's session s-b has 90 s of fake time left, which is what lets his presence entry be
        // trusted. No test here advances the clock that far.
        repo->mediaSessions = {{std::nullopt, QStringLiteral("ben"), QStringLiteral("dev-b"), QStringLiteral("s-b"),
                                time->now().addSecs(90), std::nullopt, std::nullopt}};
    }
    static QJsonObject state(const QString &session, int tracks) {
        QJsonObject t;
        // With tracks = 3 the object holds t0, t1 and t2, so the number of tracks tells which
        // update a broadcast carried.
        for (int i = 0; i < tracks; ++i) t.insert(QStringLiteral("t%1").arg(i), QJsonObject{});
        return QJsonObject{{"participantId", kAdaPid}, {"sessionId", session}, {"tracks", t}};
    }
    void event(const FeedEvent &e) { repo->feed.emit(callTopic(kPresenceCall), e); }
    int broadcastsOf(const QString &name) const {
        int n = 0;
        for (const auto &b : repo->broadcasts) n += b.first == name ? 1 : 0;
        return n;
    }
};

TEST(CallMediaPresence, BurstsOfUpdatesBecomeOneBroadcastPer100Ms) {
    PresenceRig rig;
    await(rig.presence.join(PresenceRig::state(QStringLiteral("s-a"), 0)));
    // Lets the broadcasts caused by joining go out first, so that the count taken next is a clean
    // baseline for the updates.
    rig.time->advance(200ms);
    const int before = rig.broadcastsOf(QStringLiteral("media_state"));
    // Ten updates 5 ms apart span 50 ms, inside one 100 ms window. Two broadcasts are expected:
    // this fits the first update going out at once and the other nine sharing one at the window's
    // end.
    for (int i = 1; i <= 10; ++i) {
        await(rig.presence.update(PresenceRig::state(QStringLiteral("s-a"), i)));
        rig.time->advance(5ms);
    }
    rig.time->advance(200ms);
    EXPECT_EQ(rig.broadcastsOf(QStringLiteral("media_state")) - before, 2);
    const QJsonObject last = rig.repo->broadcasts.last().second;
    // The last broadcast must carry the newest state, the one with ten tracks, and not the state
    // that was current when the wait began.
    EXPECT_EQ(last.value("state").toObject().value("tracks").toObject().size(), 10);
    EXPECT_FALSE(last.value("state").toObject().contains("sessionId"));
    // Only the ids are tracked, and only when they change.
    EXPECT_EQ(rig.repo->tracked.size(), 1);
    // The tracked object has no tracks in it, so changing tracks alone gives no reason to track
    // again.
    EXPECT_EQ(rig.repo->tracked.first(), (QJsonObject{{"participantId", kAdaPid}, {"sessionId", "s-a"}}));
    EXPECT_EQ(rig.broadcastsOf(QStringLiteral("media_sync")), 1);

    await(rig.presence.leave());
    // A second leave must be harmless: it neither throws nor untracks again.
    await(rig.presence.leave());
    EXPECT_EQ(rig.repo->untracks, 1);
    EXPECT_THROW(await(rig.presence.update(PresenceRig::state(QStringLiteral("s-a"), 1))), StateError);
    // EXPECT_THROW can't look inside the exception, so the call is repeated to read its message.
    // This block alone would pass if nothing were thrown; the line above covers that.
    try {
        await(rig.presence.update(PresenceRig::state(QStringLiteral("s-a"), 1)));
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("Not joined."));
    }
}

TEST(CallMediaPresence, OnlyTrustedSessionsOfTheirOwnSenderAreListed) {
    PresenceRig rig;
    await(rig.presence.join(PresenceRig::state(QStringLiteral("s-a"), 0)));
    // The sender matches the part of participantId before the colon, ben, and s-b is the session
    // the rig's repository holds for him.
    const QJsonObject ben{{"participantId", kBenPid}, {"sessionId", "s-b"}, {"sender_id", "ben"}};
    // Ada's own entry, a forged entry of Ben tracked by someone else, and Ben's own entry.
    QJsonObject forged = ben;
    forged.insert(QStringLiteral("sender_id"), QStringLiteral("mallory"));
    // Both entries must be left out for different reasons: the first is Ada herself, the second
    // names Ben but was sent by mallory.
    rig.event(FeedPresence{{QJsonObject{{"participantId", kAdaPid}, {"sessionId", "s-a"}, {"sender_id", "ada"}}, forged}});
    EXPECT_TRUE(rig.presence.others().isEmpty());
    rig.event(FeedPresence{{ben}});
    ASSERT_EQ(rig.emitted.last().size(), 1);
    EXPECT_EQ(rig.emitted.last().first().value("tracks").toObject(), QJsonObject{});

    // A state that names Ben but was sent by another user is dropped, and the drop is logged with
    // who sent it but nothing of the state; Ben's own is taken.
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });
    const QJsonObject tracks{{"tracks", QJsonObject{{"camera-1", QJsonObject{{"kind", "video"}}}}}};
    rig.event(FeedBroadcast{QStringLiteral("media_state"),
                            QJsonObject{{"participantId", kBenPid}, {"sessionId", "s-b"}, {"state", tracks},
                                        {"sender_id", "mallory"}}});
    // Cleared before the assertions, since the ASSERT below can return early and the sink would
    // then still refer to the destroyed list.
    setLogSink(nullptr);
    EXPECT_TRUE(rig.emitted.last().first().value("tracks").toObject().isEmpty());
    ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.first().contains(QLatin1String("media state dropped (sent by another user), sent by mallory")))
        << logged.first().toStdString();
    EXPECT_FALSE(logged.first().contains(QLatin1String("camera-1")));
    // The payload is the dropped one with only sender_id changed, so the sender alone decides
    // whether the tracks are taken.
    rig.event(FeedBroadcast{QStringLiteral("media_state"),
                            QJsonObject{{"participantId", kBenPid}, {"sessionId", "s-b"}, {"state", tracks},
                                        {"sender_id", "ben"}}});
    EXPECT_TRUE(rig.emitted.last().first().value("tracks").toObject().contains("camera-1"));
    const qsizetype emissions = rig.emitted.size();
    rig.event(FeedPresence{{ben}});
    EXPECT_EQ(rig.emitted.size(), emissions);  // the same list twice emits nothing
}

TEST(TrustedMediaStates, SkipMalformedForeignAndEndedSessions) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QHash<QString, CallMediaSession> sessions;
    sessions.insert("live", {std::nullopt, "ben", "dev", "live", now.addSecs(10), std::nullopt, std::nullopt});
    // Its end equals now exactly, so this pins the boundary: a session is over at its end time,
    // not only after it.
    sessions.insert("expired", {std::nullopt, "ben", "dev", "expired", now, std::nullopt, std::nullopt});
    sessions.insert("other", {std::nullopt, "eve", "dev", "other", std::nullopt, std::nullopt, std::nullopt});
    const auto entry = [](const char *pid, const char *sid) {
        // The sender is cut from the participant id itself, so it agrees with it in each case:
        // ben:dev gives ben, bendev gives bendev and :dev gives an empty sender. What remains to
        // decide is the id's shape, the session's owner and its end.
        return QJsonObject{{"participantId", pid}, {"sessionId", sid}, {"sender_id", QString::fromLatin1(pid).section(':', 0, 0)}};
    };
    // Each forged or malformed entry is logged once; an expired session or one's own entry is no forgery.
    struct Case {
        const char *name;
        QList<QJsonObject> presences;
        int kept;
        int logged;
    };
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });
    // An expired entry doesn't use up its participant's place: with expired then live, the live
    // one is kept and nothing is logged. With live twice, the first is kept and the second is
    // logged, hence 1 and 1.
    for (const Case &c :
         {Case{"live", {entry("ben:dev", "live")}, 1, 0}, Case{"expired", {entry("ben:dev", "expired")}, 0, 0},
          Case{"another user's session", {entry("ben:dev", "other")}, 0, 1},
          Case{"no colon", {entry("bendev", "live")}, 0, 1}, Case{"two colons", {entry("ben:dev:x", "live")}, 0, 1},
          Case{"leading colon", {entry(":dev", "live")}, 0, 1},
          Case{"first of a participant wins", {entry("ben:dev", "expired"), entry("ben:dev", "live")}, 1, 0},
          Case{"a second entry of one participant", {entry("ben:dev", "live"), entry("ben:dev", "live")}, 1, 1},
          Case{"own entry", {entry("ada:me", "live")}, 0, 0}}) {
        SCOPED_TRACE(c.name);
        logged.clear();
        EXPECT_EQ(trustedMediaStates(c.presences, now, QStringLiteral("ada:me"), sessions).size(), c.kept);
        EXPECT_EQ(logged.size(), c.logged) << logged.join(u'\n').toStdString();
    }
    setLogSink(nullptr);
}

}  // namespace
}  // namespace vantery::calls
