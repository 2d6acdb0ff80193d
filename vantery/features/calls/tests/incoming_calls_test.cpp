// Incoming calls without a system call interface: the coordinator (shown once, the decline
// retries), the pending declines with their ten minutes, the in-app ring's payloads, the ring
// fallback of a system interface, and leaving calls for quit.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtWidgets/QWidget>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/calls/application/in_app_call_ring.h"
#include "vantery/features/calls/application/incoming_call_coordinator.h"
#include "vantery/features/calls/application/leave_calls_for_quit.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/tests/fake_video_call.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {
namespace {

using vantery::test::FakeTime;

class ScriptedRepository final : public CallRepository {
public:
    QCoro::Task<QString> startCall(QString, bool) override { co_return QString(); }
    QCoro::Task<void> joinCall(QString, QString) override { co_return; }
    QCoro::Task<void> leaveCall(QString, QString) override { co_return; }
    QCoro::Task<void> declineCall(QString callId, QString deviceId) override {
        declines << callId + QLatin1Char('@') + deviceId;
        if (failDeclines) throw StateError(QStringLiteral("offline"));
        co_return;
    }
    QCoro::Task<bool> heartbeat(QString, QString) override { co_return true; }
    QCoro::Task<std::optional<CallSnapshot>> fetchCall(QString callId) override {
        ++fetches;
        if (failFetch) throw StateError(QStringLiteral("offline"));
        if (!calls.contains(callId)) co_return std::nullopt;
        co_return calls.value(callId);
    }
    std::unique_ptr<FeedStream> watchCall(const QString &) override { return nullptr; }
    QCoro::Task<QList<CallMediaSession>> fetchMediaSessions(QString) override { co_return QList<CallMediaSession>{}; }
    QCoro::Task<bool> broadcastMedia(QString, QString, QJsonObject) override { co_return true; }
    QCoro::Task<bool> trackMedia(QString, QJsonObject) override { co_return true; }
    QCoro::Task<bool> untrackMedia(QString) override { co_return true; }
    bool wasPlacedHere(const QString &) const override { return false; }
    QCoro::Task<QStringList> fetchRingingCallIds(QString) override { co_return ringing; }
    QCoro::Task<QList<CallSnapshot>> fetchJoinedCalls(QString) override { co_return QList<CallSnapshot>{}; }

    QStringList declines;
    bool failDeclines = false;
    bool failFetch = false;
    int fetches = 0;
    QHash<QString, CallSnapshot> calls;
    QStringList ringing;
};

class Incoming : public ::testing::Test {
protected:
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();  // 2026-01-15 10:00 UTC
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    QStringList shown;
    QStringList cancels;

    std::unique_ptr<IncomingCallCoordinator> coordinator() {
        IncomingCallCoordinator::Deps d;
        d.prefs = prefs;
        d.now = time->nowFn();
        d.timers = time;
        d.repository = [this] { return std::static_pointer_cast<CallRepository>(repository); };
        d.installationId = [] { return QStringLiteral("dev-1"); };
        d.show = [this](const QString &id, bool answer) { shown << id + (answer ? QStringLiteral("+answer") : QString()); };
        d.cancelled = [this](const QString &id, const QString &reason) { cancels << id + QLatin1Char(':') + reason; };
        return std::make_unique<IncomingCallCoordinator>(d);
    }
    void store(const char *json) {
        vantery::test::await(prefs->setString(QString::fromLatin1(PendingDeclines::kKey), QString::fromUtf8(json)));
    }
    PushPayload incoming(const QString &callId, std::optional<QDateTime> expires) {
        PushPayload p;
        p.kind = PushKind::callIncoming;
        p.callId = callId;
        p.conversationId = QStringLiteral("dm-1");
        p.expiresAt = expires;
        return p;
    }
};

TEST_F(Incoming, APayloadIsShownOnceAndNotWhenItExpiresNow) {
    auto c = coordinator();
    vantery::test::await(c->present(incoming(QStringLiteral("a"), time->now().addSecs(30))));
    vantery::test::await(c->present(incoming(QStringLiteral("a"), time->now().addSecs(30))));
    vantery::test::await(c->present(incoming(QStringLiteral("b"), time->now())));
    vantery::test::await(c->present(incoming(QStringLiteral("c"), std::nullopt)));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

    // A cancel without a reason counts as missed; accepting twice opens once.
    PushPayload cancel = incoming(QStringLiteral("a"), std::nullopt);
    cancel.kind = PushKind::callCancel;
    vantery::test::await(c->cancel(cancel));
    EXPECT_EQ(cancels, QStringList{QStringLiteral("a:missed")});
    c->onUiEvent({CallUiEvent::Kind::accepted, QStringLiteral("d")});
    c->onUiEvent({CallUiEvent::Kind::accepted, QStringLiteral("d")});
    EXPECT_EQ(shown.last(), QStringLiteral("d+answer"));
    EXPECT_EQ(shown.size(), 3);
}

TEST_F(Incoming, AFailingFlushIsRetriedAfter2_5_15_30_60SecondsThenStops) {
    store(R"([{"id":"c1","device":"dev-1","at":"2026-01-15T09:59:00.000Z"}])");
    repository->failDeclines = true;
    auto c = coordinator();
    c->start();
    vantery::test::drainEvents();
    ASSERT_EQ(repository->declines.size(), 1);
    for (const int seconds : {2, 5, 15, 30, 60}) {
        time->advance(std::chrono::milliseconds(seconds * 1000 - 1));
        const auto before = repository->declines.size();
        time->advance(std::chrono::milliseconds(1));
        vantery::test::drainEvents();
        EXPECT_EQ(repository->declines.size(), before + 1) << seconds;
    }
    EXPECT_FALSE(c->retryScheduled());
    time->advance(std::chrono::milliseconds(120000));
    EXPECT_EQ(repository->declines.size(), 6);
    // A success resets the count: the next failure starts at 2 s again.
    repository->failDeclines = false;
    vantery::test::await(c->flushDeclines());
    EXPECT_EQ(c->retryAttempts(), 0);
    EXPECT_FALSE(prefs->getString(QString::fromLatin1(PendingDeclines::kKey)).has_value());
}

TEST_F(Incoming, PendingDeclinesKeepOneEntryPerCallForTenMinutes) {
    PendingDeclines queue(prefs, time->nowFn());
    repository->failDeclines = true;
    EXPECT_FALSE(vantery::test::await(queue.send(repository, QStringLiteral("c1"), QStringLiteral("d"))));
    EXPECT_FALSE(vantery::test::await(queue.send(repository, QStringLiteral("c1"), QStringLiteral("d"))));
    EXPECT_EQ(queue.read().size(), 1u);
    EXPECT_EQ(*prefs->getString(QString::fromLatin1(PendingDeclines::kKey)),
              QStringLiteral(R"([{"id":"c1","device":"d","at":"2026-01-15T10:00:00.000Z"}])"));

    // Queued 9:59 ago: sent; exactly 10:00 ago: dropped without a request.
    store(R"([{"id":"young","device":null,"at":"2026-01-15T09:50:01.000Z"},
              {"id":"old","device":null,"at":"2026-01-15T09:50:00.000Z"}])");
    repository->failDeclines = false;
    repository->declines.clear();
    EXPECT_TRUE(vantery::test::await(queue.flush(repository)));
    EXPECT_EQ(repository->declines, QStringList{QStringLiteral("young@")});
    EXPECT_FALSE(prefs->getString(QString::fromLatin1(PendingDeclines::kKey)).has_value());

    // An entry without "id" is skipped; a "device" of another type makes the whole text empty.
    store(R"([{"device":null,"at":"2026-01-15T09:59:00.000Z"}])");
    EXPECT_TRUE(queue.read().empty());
    EXPECT_TRUE(prefs->getString(QString::fromLatin1(PendingDeclines::kKey)).has_value());
    store(R"([{"id":"a","device":null,"at":"2026-01-15T09:59:00.000Z"},{"id":"b","device":5,"at":"2026-01-15T09:59:00.000Z"}])");
    EXPECT_TRUE(queue.read().empty());
}

TEST_F(Incoming, TheRingTimesOutAfterItsExpiryPlusGraceAtMost60Seconds) {
    const QDateTime now = time->now();
    EXPECT_EQ(incomingRingFallbackDelay(now.addSecs(30), now), std::chrono::milliseconds(45000));
    EXPECT_EQ(incomingRingFallbackDelay(now.addSecs(60), now), std::chrono::milliseconds(60000));
    EXPECT_EQ(incomingRingFallbackDelay(now.addSecs(-5), now), std::chrono::milliseconds(10000));
    EXPECT_EQ(incomingRingFallbackDelay(now.addSecs(-20), now), std::chrono::milliseconds(0));
    EXPECT_EQ(incomingRingFallbackDelay(std::nullopt, now), std::chrono::milliseconds(60000));
}

CallSnapshot ringingCall(const QString &id, CallStatus status = CallStatus::Ringing) {
    CallSnapshot s;
    s.session.id = id;
    s.session.orgId = QStringLiteral("org-1");
    s.session.conversationId = QStringLiteral("dm-1");
    s.session.status = status;
    s.session.startedBy = QStringLiteral("ada");
    s.session.withVideo = true;
    s.session.startedAt = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    s.participants = {{QStringLiteral("ada"), CallParticipantState::Joined}, {QStringLiteral("ben"), CallParticipantState::Ringing}};
    return s;
}

QString valueOf(const PushPayload &p, const char *key) {
    for (const auto &[k, v] : p.data)
        if (k == QLatin1String(key)) return v;
    return QStringLiteral("<none>");
}

TEST_F(Incoming, TheRingBuildsItsPayloadAndRingsEachCallOnce) {
    QWidget w;
    const AppLocalizations texts(QStringLiteral("en"));
    const PushPayload named = incomingCallPayload(ringingCall(QStringLiteral("c1")), QStringLiteral("Ada"), texts, PushPreview::full);
    EXPECT_EQ(valueOf(named, "title"), QStringLiteral("Ada (member)"));
    EXPECT_EQ(valueOf(named, "body"), QStringLiteral("Incoming video call"));
    EXPECT_EQ(valueOf(named, "expires_at"), QStringLiteral("2026-01-15T10:00:45.000Z"));
    EXPECT_EQ(valueOf(named, "participant_count"), QStringLiteral("2"));
    EXPECT_EQ(named.kind, PushKind::callIncoming);
    const PushPayload hidden = incomingCallPayload(ringingCall(QStringLiteral("c1")), QStringLiteral("Ada"), texts, PushPreview::none);
    EXPECT_EQ(valueOf(hidden, "actor_name"), QStringLiteral("<none>"));
    EXPECT_EQ(valueOf(hidden, "title"), QStringLiteral("Vantery notification"));
    // A caller who took the app's name still rings as a person.
    const PushPayload mimic =
        incomingCallPayload(ringingCall(QStringLiteral("c1")), QStringLiteral("Vantery"), texts, PushPreview::full);
    EXPECT_EQ(valueOf(mimic, "title"), QStringLiteral("Vantery (member)"));
    for (const auto &[name, title] :
         {std::pair{QStringLiteral("V\u0430ntery"), QStringLiteral("V\u0430ntery (member)")},
          std::pair{QStringLiteral("Vante\u027Ey"), QStringLiteral("Vante\u027Ey (member)")},
          std::pair{QStringLiteral("\u202Eyretnav"), QStringLiteral("yretnav (member)")},
          std::pair{QStringLiteral("\u202E"), QStringLiteral("Someone (member)")}}) {
        const PushPayload alike =
            incomingCallPayload(ringingCall(QStringLiteral("c1")), name, texts, PushPreview::full);
        EXPECT_EQ(valueOf(alike, "title"), title) << "a caller's name drawn as the app's";
    }

    repository->calls.insert(QStringLiteral("c1"), ringingCall(QStringLiteral("c1")));
    repository->calls.insert(QStringLiteral("c2"), ringingCall(QStringLiteral("c2"), CallStatus::Active));
    repository->ringing = {QStringLiteral("c1"), QStringLiteral("c2")};
    QStringList presented;
    InAppCallRing ring({QStringLiteral("ben"), [this] { return std::static_pointer_cast<CallRepository>(repository); },
                        [&](PushPayload p) -> QCoro::Task<void> {
                            presented << *p.callId;
                            co_return;
                        },
                        {},
                        [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Ada"); },
                        [] { return PushPreview::full; }, [] { return AppLocalizations(QStringLiteral("en")); }});
    // A reconnection rings what started meanwhile, each once; an answered call does not ring.
    vantery::test::await(ring.onEvent(FeedReady{}));
    vantery::test::await(ring.onEvent(FeedReady{}));
    EXPECT_EQ(presented, QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(ring.rung(QStringLiteral("c2")));

    // A delete never rings; a read failure is retried by the next ringing row.
    DbChange del{QStringLiteral("call_participants"), DbEvent::Delete,
                 QJsonObject{{"user_id", "ben"}, {"state", "ringing"}, {"call_session_id", "c3"}}, {}};
    vantery::test::await(ring.onEvent(FeedChange{del}));
    EXPECT_FALSE(ring.rung(QStringLiteral("c3")));
    repository->failFetch = true;
    DbChange row{QStringLiteral("call_participants"), DbEvent::Insert,
                 QJsonObject{{"user_id", "ben"}, {"state", "ringing"}, {"call_session_id", "c3"}}, {}};
    vantery::test::await(ring.onEvent(FeedChange{row}));
    EXPECT_FALSE(ring.rung(QStringLiteral("c3")));
    repository->failFetch = false;
    repository->calls.insert(QStringLiteral("c3"), ringingCall(QStringLiteral("c3")));
    vantery::test::await(ring.onEvent(FeedChange{row}));
    EXPECT_EQ(presented.last(), QStringLiteral("c3"));
}

// A ring's notification lasts as long as the ring: the caller hung up and it says "Missed call" in
// its place; answered or declined (here or on another device), it goes.
TEST_F(Incoming, ARingsNotificationEndsWithTheRing) {
    QList<PushPayload> shown;
    QStringList withdrawn;
    repository->calls.insert(QStringLiteral("c1"), ringingCall(QStringLiteral("c1")));
    repository->calls.insert(QStringLiteral("c2"), ringingCall(QStringLiteral("c2")));
    InAppCallRing::Deps deps{QStringLiteral("ben"), [this] { return std::static_pointer_cast<CallRepository>(repository); },
                             {},
                             [&](PushPayload p) -> QCoro::Task<void> {
                                 shown << p;
                                 co_return;
                             },
                             [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Ada"); },
                             [] { return PushPreview::full; }, [] { return AppLocalizations(QStringLiteral("en")); },
                             [&](QString id) { withdrawn << id; }};
    InAppCallRing ring(std::move(deps));
    const auto participant = [](const char *call, const char *state) {
        return FeedChange{DbChange{QStringLiteral("call_participants"), DbEvent::Update,
                                   QJsonObject{{"user_id", "ben"}, {"state", state}, {"call_session_id", call}}, {}}};
    };
    vantery::test::await(ring.onEvent(participant("c1", "ringing")));
    vantery::test::await(ring.onEvent(participant("c2", "ringing")));
    ASSERT_EQ(shown.size(), 2);
    vantery::test::await(ring.onEvent(participant("c1", "missed")));
    ASSERT_EQ(shown.size(), 3);
    const PushPayload &missed = shown.last();
    EXPECT_EQ(missed.kind, PushKind::callMissed);
    EXPECT_EQ(missed.body, QStringLiteral("Missed call"));
    EXPECT_EQ(missed.title, QStringLiteral("Ada (member)"));
    EXPECT_EQ(missed.notificationKey(), shown.first().notificationKey()) << "in the ring's place";
    vantery::test::await(ring.onEvent(participant("c2", "joined")));
    EXPECT_EQ(withdrawn, QStringList{QStringLiteral("c2")});
    // Once: a later row of an ended ring changes nothing.
    vantery::test::await(ring.onEvent(participant("c1", "left")));
    vantery::test::await(ring.onEvent(participant("c2", "left")));
    EXPECT_EQ(shown.size(), 3);
    EXPECT_EQ(withdrawn.size(), 1);
}

TEST(QuitCalls, CallsAreLeftInParallelAndAFailureDoesNotStopTheOthers) {
    QStringList started;
    QStringList finished;
    auto gate = std::make_shared<bool>(false);
    QList<QuitAction> actions;
    actions << [&]() -> QCoro::Task<void> {
        started << QStringLiteral("a");
        throw StateError(QStringLiteral("backend gone"));
        co_return;
    };
    actions << [&]() -> QCoro::Task<void> {
        started << QStringLiteral("b");
        auto t = delayFor(*systemTimerFactory(), std::chrono::milliseconds(20));
        co_await std::move(t);
        finished << QStringLiteral("b");
    };
    actions << [&]() -> QCoro::Task<void> {
        started << QStringLiteral("c");
        finished << QStringLiteral("c");
        co_return;
    };
    vantery::test::await(leaveCallsForQuit(actions));
    EXPECT_EQ(started, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(finished, (QStringList{QStringLiteral("c"), QStringLiteral("b")}));

    // A share that is still starting is stopped; a call without one is left alone.
    auto sharing = std::make_shared<fakes::FakeVideoCall>();
    sharing->setShareStarting(true);
    auto idle = std::make_shared<fakes::FakeVideoCall>();
    vantery::test::await(stopScreenSharesForQuit({sharing, idle}));
    EXPECT_EQ(sharing->shareStops, 1);
    EXPECT_EQ(idle->shareStops, 0);
}

}  // namespace
}  // namespace vantery::calls
