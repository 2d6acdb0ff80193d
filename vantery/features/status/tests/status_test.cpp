/*
 * Checks the status feature from its pure rules up to its traffic with a fake service. The
 * StatusRules tests call functions directly, while the StatusCacheTest ones sign in, let the cache
 * react to wants and feed events, and then read the recorded requests. Work there is asynchronous,
 * so a test notes requestCount() before it acts and waits with processUntil for what should
 * follow. The heartbeat and idle rules get their clock and idle reading as callbacks. TZ belongs
 * to the whole process, so a test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtGui/QKeyEvent>
#include <ctime>

#include "vantery/core/device/time_zone_source.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/status/application/activity_heartbeat.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/status/data/system_idle.h"
#include "vantery/features/status/data/user_status_repository.h"
#include "vantery/features/status/presentation/status_text.h"

namespace vantery::test {
namespace {

// A user id the service takes, the same for the same name.
QString userIdFor(const QString &name) { return QUuid::createUuidV5(QUuid(), name).toString(QUuid::WithoutBraces); }

// Leaves text, emoji and times unset, which is why statusLineText has nothing to show for such a
// status.
UserStatus status(StatusAvailability a, StatusReason r, bool dnd = false) {
    UserStatus s;
    s.userId = QStringLiteral("u");
    s.availability = a;
    s.reason = r;
    s.dnd = dnd;
    return s;
}

TEST(StatusRules, DotLookTable) {
    using A = StatusAvailability;
    using R = StatusReason;
    using P = PresenceStatus;
    // Offline gives no dot in cases 0, 1 and 8, but a pause keeps one: case 7 differs from case 8
    // only in dnd. Busy and out of office also stay visible offline (cases 6 and 11). A call
    // replaces an off-hours busy in case 10.
    const struct {
        bool inCall;
        P presence;
        std::optional<UserStatus> status;
        std::optional<DotState> dot;
    } cases[] = {
        {false, P::offline, std::nullopt, std::nullopt},
        {true, P::offline, std::nullopt, std::nullopt},
        {true, P::online, std::nullopt, DotState{DotLook::inCall, false}},
        {false, P::online, std::nullopt, DotState{DotLook::active, false}},
        {false, P::away, std::nullopt, DotState{DotLook::away, false}},
        {true, P::online, status(A::inCall, R::manual), DotState{DotLook::active, false}},
        {false, P::offline, status(A::busy, R::manual, true), DotState{DotLook::busy, true}},
        {false, P::offline, status(A::away, R::idle, true), DotState{DotLook::away, true}},
        {false, P::offline, status(A::away, R::idle, false), std::nullopt},
        {false, P::online, status(A::away, R::idle), DotState{DotLook::away, false}},
        {true, P::online, status(A::busy, R::offHours), DotState{DotLook::inCall, false}},
        {false, P::offline, status(A::outOfOffice, R::timeOff), DotState{DotLook::outOfOffice, false}},
        {false, P::offline, status(A::active, R::active, true), DotState{DotLook::active, true}},
    };
    // The position in the table, counted from 0 and printed on failure because the rows have no
    // names.
    int i = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(dotLookFor(c.inCall, c.presence, c.status), c.dot) << "case " << i;
        ++i;
    }
    EXPECT_EQ(DotState(DotLook::away, true).debugText(), QStringLiteral("DotState(away, dnd)"));
    EXPECT_EQ(dotLabel(englishL10n(), DotState{DotLook::outOfOffice, true}),
              QStringLiteral("Out of office, notifications paused"));
}

TEST(StatusRules, RowsAndTimes) {
    // A row without a user id gives no status. Neither does the next one, whose availability is
    // spelled with a capital: wire values have to match exactly.
    EXPECT_FALSE(UserStatus::fromRow(QJsonObject{{QStringLiteral("availability"), QStringLiteral("busy")},
                                                 {QStringLiteral("reason"), QStringLiteral("manual")}}));
    EXPECT_FALSE(UserStatus::fromRow(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u")},
                                                 {QStringLiteral("availability"), QStringLiteral("Busy")},
                                                 {QStringLiteral("reason"), QStringLiteral("manual")}}));
    const auto s = UserStatus::fromRow(
        QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u")},
                    {QStringLiteral("availability"), QStringLiteral("out_of_office")},
                    {QStringLiteral("reason"), QStringLiteral("time_off")},
                    {QStringLiteral("dnd"), QStringLiteral("true")},
                    {QStringLiteral("back_on"), QStringLiteral("2025-03-04")},
                    {QStringLiteral("next_change_at"), QStringLiteral("2025-03-04T10:30:00+01:00")}});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->dnd) << "the text true is not the boolean";
    // back_on is a day without a zone and is held as midnight UTC of that day.
    EXPECT_EQ(s->backOn, QDateTime(QDate(2025, 3, 4), QTime(0, 0), Qt::UTC));
    {
        // A date as written is the same day on a device west of UTC.
        const QByteArray zone = qgetenv("TZ");
        // qgetenv returns an empty array both for an unset variable and for an empty one, so this
        // flag tells which of the two to restore.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "America/Los_Angeles");
        // The C library keeps the zone it read earlier; tzset makes it take up the new value of
        // TZ.
        tzset();
        const auto west = UserStatus::fromRow(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u")},
                                                          {QStringLiteral("availability"), QStringLiteral("out_of_office")},
                                                          {QStringLiteral("reason"), QStringLiteral("time_off")},
                                                          {QStringLiteral("back_on"), QStringLiteral("2025-03-04")}});
        // Restored before ASSERT_TRUE, which leaves the test at once when it fails and would hand
        // Los Angeles time to the tests that run later.
        if (hadZone) qputenv("TZ", zone);
        else qunsetenv("TZ");
        tzset();
        ASSERT_TRUE(west);
        // Read as local midnight in Los Angeles, the day would come out as 08:00 UTC and this
        // would fail.
        EXPECT_EQ(west->backOn, QDateTime(QDate(2025, 3, 4), QTime(0, 0), Qt::UTC));
    }
    // 10:30 at +01:00 is 09:30 UTC; wireTime writes UTC with milliseconds and a Z.
    EXPECT_EQ(wireTime(*s->nextChangeAt), QStringLiteral("2025-03-04T09:30:00.000Z"));

    MyStatusSettings emojiOnly;
    emojiOnly.statusEmoji = QStringLiteral("x");
    const QDateTime at(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);
    emojiOnly.clearsAt = at;
    // The end is exclusive: at the very instant of clearsAt the status is already over.
    EXPECT_FALSE(emojiOnly.hasStatusAt(at));
    EXPECT_EQ(statusLineText(status(StatusAvailability::active, StatusReason::manual)), std::nullopt);
}

TEST(StatusRules, ClearTimesAndPauseEnds) {
    // 2026-03-15 is a Sunday.
    const QDateTime sunday(QDate(2026, 3, 15), QTime(15, 20), Qt::LocalTime);
    // Weeks start on Monday by default, so on a Sunday the week ends at the coming midnight.
    EXPECT_EQ(clearTimeFor(StatusClearAfter::thisWeek, sunday),
              QDateTime(QDate(2026, 3, 16), QTime(0, 0), Qt::LocalTime));
    const QDateTime monday(QDate(2026, 3, 16), QTime(8, 0), Qt::LocalTime);
    // On the first day of a week the result is the next week's start, seven days on, and not the
    // midnight that has just passed.
    EXPECT_EQ(clearTimeFor(StatusClearAfter::thisWeek, monday),
              QDateTime(QDate(2026, 3, 23), QTime(0, 0), Qt::LocalTime));
    // The third argument is the first day of the week in Qt's numbering, where 7 is Sunday. From
    // Monday the 16th the next one is the 22nd.
    EXPECT_EQ(clearTimeFor(StatusClearAfter::thisWeek, monday, 7),
              QDateTime(QDate(2026, 3, 22), QTime(0, 0), Qt::LocalTime))
        << "weeks that start on Sunday";
    EXPECT_EQ(clearTimeFor(StatusClearAfter::today, monday), QDateTime(QDate(2026, 3, 17), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(clearTimeFor(StatusClearAfter::thirtyMinutes, monday), monday.addSecs(1800));
    EXPECT_FALSE(clearTimeFor(StatusClearAfter::never, monday));
    // Like never, custom has no time that could be derived from now, so the result is empty.
    EXPECT_FALSE(clearTimeFor(StatusClearAfter::custom, monday));
    // Tomorrow is the next local date, at 09:00 local time, whatever the hour is now.
    EXPECT_EQ(dndUntilFor(DndDuration::tomorrowMorning, monday),
              QDateTime(QDate(2026, 3, 17), QTime(9, 0), Qt::LocalTime));
    EXPECT_FALSE(dndUntilFor(DndDuration::custom, monday));
    EXPECT_EQ(presetInfo(StatusPreset::focusing).duration, std::chrono::seconds(7200));
}

// Santiago moves its clocks from 00:00 to 01:00 on 6 September 2026: that day has no midnight.
TEST(StatusRules, TimesOnADayWithoutMidnight) {
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", "America/Santiago");
    tzset();
    const QDateTime afternoon = QDateTime(QDate(2026, 9, 5), QTime(15, 0), Qt::LocalTime);
    // Proves that the zone took effect before the rest relies on it: 15:00 local is 19:00 UTC,
    // four hours behind, on the day before the change.
    EXPECT_EQ(afternoon.toUTC(), QDateTime(QDate(2026, 9, 5), QTime(19, 0), Qt::UTC));
    // The 6th begins at 01:00 local, now three hours behind UTC, which is 04:00 UTC.
    EXPECT_EQ(clearTimeFor(StatusClearAfter::today, afternoon), QDateTime(QDate(2026, 9, 6), QTime(4, 0), Qt::UTC));
    // 00:30 falls in the skipped hour and gives the moment the gap ends, the same 04:00 UTC, and
    // not a time half an hour past it.
    EXPECT_EQ(localDateTime(QDate(2026, 9, 6), QTime(0, 30)).toUTC(), QDateTime(QDate(2026, 9, 6), QTime(4, 0), Qt::UTC));
    // Times after the gap use the new offset: 09:00 plus three hours is 12:00 UTC.
    EXPECT_EQ(localDateTime(QDate(2026, 9, 6), QTime(9, 0)).toUTC(), QDateTime(QDate(2026, 9, 6), QTime(12, 0), Qt::UTC));
    if (before.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", before);
    }
    tzset();
}

struct StatusCacheTest : OrgsFixture {
    // Looked up on each call, so a waiting loop sees the controller the provider holds at that
    // moment.
    std::shared_ptr<UserStatusesController> cache() { return container->read(userStatusesProvider); }
    // One entry for each status read recorded since request number `from`, holding how many ids it
    // asked for. The list's length therefore checks the number of calls and its values check the
    // chunking.
    QList<int> statusCallSizes(qsizetype from) {
        QList<int> sizes;
        const auto &all = backend.transport().requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].path.endsWith(QLatin1String("/rpc/user_statuses_for"))) {
                sizes << int(all[i].json().value(QLatin1String("p_user_ids")).toArray().size());
            }
        }
        return sizes;
    }
    void signInWithOrg() {
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        signIn(kAnnEmail, kAnnPassword);
        // The subscription is stored in the fixture, so the provider keeps a listener after this
        // function returns.
        keep = container->listen<std::shared_ptr<UserStatusesController>>(userStatusesProvider, [](const auto &) {});
        processUntil([&] { return cache()->userId() == kAnnId && statusCallSizes(0).size() >= 1; });
        // The organisation loads and the cache follows its channel too.
        processUntil([&] {
            return std::any_of(feed->streams.begin(), feed->streams.end(),
                               [](const FakeFeed::Stream *s) { return s->topic == orgTopic(kOrgA); });
        });
        // Signing in leads to two status reads, the second once the organisation's channel is
        // followed. Both have to be over before a test takes requestCount(), or a late one would
        // be counted as the test's own.
        processUntil([&] { return statusCallSizes(0).size() >= 2; });
        drainEvents();
    }
    // Writes the row straight into the fake service and emits no feed event, so the cache learns
    // of it from a read.
    void seedStatus(const QString &userId, std::optional<QDateTime> nextChange) {
        QJsonObject row{{QStringLiteral("user_id"), userId},
                        {QStringLiteral("availability"), QStringLiteral("busy")},
                        {QStringLiteral("reason"), QStringLiteral("manual")},
                        {QStringLiteral("dnd"), false}};
        // Without a time the key is left out of the row altogether, not sent as null.
        if (nextChange) {
            row.insert(QStringLiteral("next_change_at"), wireTime(*nextChange));
        }
        backend.world().insert(QStringLiteral("user_statuses"), row);
    }
    ProviderSubscription keep;
};

// A status an older service let in whole is read cut to what the status form takes.
TEST_F(StatusCacheTest, AStatusTextAndEmojiAreReadCutToTheServicesLimits) {
    addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
    signIn(kAnnEmail, kAnnPassword);
    // About ten million characters, far beyond the 100 that are kept.
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('s'));
    backend.world().insert(QStringLiteral("user_statuses"),
                           QJsonObject{{QStringLiteral("user_id"), kAnnId},
                                       {QStringLiteral("availability"), QStringLiteral("busy")},
                                       {QStringLiteral("reason"), QStringLiteral("manual")},
                                       {QStringLiteral("dnd"), false},
                                       {QStringLiteral("status_text"), huge},
                                       {QStringLiteral("status_emoji"), huge}},
                           true);
    // The repository is called directly, so the cut is shown to happen in reading, without the
    // cache's help.
    SupabaseUserStatusRepository repo([this] { return container->read(supabaseClientProvider); });
    const auto statuses = await(repo.fetchStatuses({kAnnId}));
    ASSERT_TRUE(statuses.contains(kAnnId));
    EXPECT_EQ(statuses.value(kAnnId).statusText, huge.left(100));
    EXPECT_EQ(statuses.value(kAnnId).statusEmoji, huge.left(100));
}

TEST_F(StatusCacheTest, WantsOfOneTurnMakeOneCallInChunksOf500) {
    signInWithOrg();
    qsizetype from = requestCount();
    QStringList twenty;
    for (int i = 0; i < 20; ++i) {
        twenty << userIdFor(QStringLiteral("user-%1").arg(i));
    }
    // No events run between these calls, so the twenty wants fall into one turn of the event loop
    // and are gathered into one request.
    for (const QString &id : twenty) {
        cache()->want({id});
    }
    cache()->want({QString(), twenty.first()});  // empty and known ids read nothing more
    processUntil([&] { return !statusCallSizes(from).isEmpty(); });
    drainEvents();
    // Exactly one call with 20 ids: the empty id and the repeated one neither raise the count nor
    // cause a second call.
    EXPECT_EQ(statusCallSizes(from), QList<int>{20});

    from = requestCount();
    QStringList many;
    for (int i = 0; i < 1200; ++i) {
        many << userIdFor(QStringLiteral("many-%1").arg(i));
    }
    cache()->want(many);
    processUntil([&] { return statusCallSizes(from).size() == 3; });
    // 1200 ids are split in order into 500, 500 and the remaining 200.
    EXPECT_EQ(statusCallSizes(from), (QList<int>{500, 500, 200}));
}

TEST_F(StatusCacheTest, RefreshFollowsTheEarliestExpectedChange) {
    signInWithOrg();
    const struct {
        int aheadSecs;
        qint64 delayMs;
    } cases[] = {{5, 15'000}, {20, 21'000}, {7200, 600'000}, {-30, 15'000}};
    int n = 0;
    for (const auto &c : cases) {
        const QString name = QStringLiteral("timed-%1").arg(n++);
        const QString id = userIdFor(name);
        backend.world().addUser(name + QStringLiteral("@example.com"), QStringLiteral("timed-pass-1"), id);
        addOrg(kOrgA, QStringLiteral("A"), id, QStringLiteral("member"));
        // Measured from the fixture's clock, the one these tests control, so that the delay can be
        // compared exactly.
        seedStatus(id, time->now().addSecs(c.aheadSecs));
        cache()->want({id});
        processUntil([&] { return cache()->state().contains(id); });
        ASSERT_TRUE(cache()->refreshDelay());
        EXPECT_EQ(cache()->refreshDelay()->count(), c.delayMs) << c.aheadSecs;
        // The row has to go before the next case, because the earliest change decides the delay:
        // the 5 s one left in place would hold the 20 s case at 15 s. remove takes the row's own
        // id, hence the lookup by user id.
        backend.world().remove(
            QStringLiteral("user_statuses"),
            backend.world()
                .findRow(QStringLiteral("user_statuses"), QJsonObject{{QStringLiteral("user_id"), id}})
                ->value(QLatin1String("id"))
                .toString());
        // The next read drops the id from the cache (the answer no longer has it).
        feed->emit(userTopic(kAnnId), FeedReady{});
        processUntil([&] { return !cache()->state().contains(id); });
        EXPECT_FALSE(cache()->state().contains(id));
    }
}

TEST_F(StatusCacheTest, BroadcastsOnlyForWantedUsers) {
    signInWithOrg();
    const qsizetype from = requestCount();
    feed->emit(orgTopic(kOrgA), FeedBroadcast{QStringLiteral("status"),
                                              QJsonObject{{QStringLiteral("user_id"), QStringLiteral("stranger")}}});
    // Nothing should happen here, so there is no condition to wait for; the pending events are run
    // before the count is read.
    drainEvents();
    EXPECT_TRUE(statusCallSizes(from).isEmpty()) << "an unknown id's broadcast makes no call";
    feed->emit(orgTopic(kOrgA),
               FeedBroadcast{QStringLiteral("status"), QJsonObject{{QStringLiteral("user_id"), kAnnId}}});
    processUntil([&] { return !statusCallSizes(from).isEmpty(); });
    // Ann's own id is in the cache, so her broadcast causes a read, and it asks for that one id
    // alone.
    EXPECT_EQ(statusCallSizes(from), QList<int>{1});
}

TEST_F(StatusCacheTest, ActionsSendExactBodiesAndReReadOwnStatus) {
    signInWithOrg();
    const qsizetype from = requestCount();
    auto actions = container->read(statusActionsProvider);
    // Given at an offset of one hour, so the expected body shows the conversion to UTC: 10:30 is
    // sent as 09:30.
    const QDateTime clears(QDate(2025, 3, 4), QTime(10, 30), QTimeZone(3600));
    await(actions->setStatus(ManualAvailability::busy, QStringLiteral("Deep work"), std::nullopt, clears));
    // The finished action does not prove that the cache has read again, so the test waits until
    // the manual reason shows up in its state.
    processUntil([&] {
        return cache()->state().contains(kAnnId) && cache()->state().value(kAnnId).reason == StatusReason::manual;
    });
    EXPECT_EQ(cache()->state().value(kAnnId).availability, StatusAvailability::busy);
    await(actions->pause(std::nullopt));
    await(actions->markPromptShown(std::nullopt));
    QList<QJsonObject> bodies;
    for (qsizetype i = from; i < backend.transport().requests().size(); ++i) {
        const auto &r = backend.transport().requests()[i];
        // This prefix matches the three actions' calls and leaves out the status reads that run
        // between them.
        if (r.path.contains(QLatin1String("/rpc/set_my"))) {
            bodies << r.json();
        }
    }
    ASSERT_EQ(bodies.size(), 3);
    // Whole objects are compared, so a missing or an extra key fails too. An absent emoji is sent
    // as an explicit null.
    EXPECT_EQ(bodies[0], (QJsonObject{{QStringLiteral("p_availability"), QStringLiteral("busy")},
                                      {QStringLiteral("p_text"), QStringLiteral("Deep work")},
                                      {QStringLiteral("p_emoji"), QJsonValue::Null},
                                      {QStringLiteral("p_clears_at"), QStringLiteral("2025-03-04T09:30:00.000Z")}}));
    EXPECT_EQ(bodies[1], (QJsonObject{{QStringLiteral("p_until"), QJsonValue::Null}}));
    EXPECT_EQ(bodies[2], (QJsonObject{{QStringLiteral("p_follow_hours"), QJsonValue::Null},
                                      {QStringLiteral("p_prompt_shown"), true}}));
    // The lambda keeps a listener on the settings provider while it waits for the value, then
    // returns a copy that outlives that subscription.
    const MyStatusSettings settings = [&] {
        auto s = container->read(myStatusSettingsProvider);
        ProviderSubscription keepSettings = container->listen<std::shared_ptr<MyStatusSettingsController>>(
            myStatusSettingsProvider, [](const auto &) {});
        processUntil([&] { return container->read(myStatusSettingsProvider)->state().value.has_value(); });
        return *container->read(myStatusSettingsProvider)->state().value;
    }();
    EXPECT_EQ(settings.availability, ManualAvailability::busy);
    EXPECT_TRUE(settings.promptShown);
}

TEST(ActivityHeartbeat, RateLimitOfBothKinds) {
    QDateTime now(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    QList<std::pair<QTime, bool>> sent;
    // The sender and the clock are both callbacks, so time moves only where the test changes
    // `now`, and a recorded entry carries the time it was sent at.
    ActivityHeartbeat beat(
        [&](bool inApp) -> QCoro::Task<void> {
            sent.append({now.time(), inApp});
            co_return;
        },
        [&] { return now; });
    beat.activity(false);  // system at 10:00:00
    now = now.addSecs(20);
    beat.activity();  // in-app at 10:00:20: no in-app heartbeat yet
    now = now.addSecs(30);
    // At 10:00:50 the last in-app heartbeat is 30 s old and the last system one 50 s, so neither
    // this call nor the next sends.
    beat.activity();
    beat.activity(false);
    now = now.addSecs(29);  // 10:01:19
    // 59 s after the in-app heartbeat of 10:00:20, one second too early.
    beat.activity();
    now = now.addSecs(1);  // 10:01:20
    // Exactly 60 s have passed, which is enough to send again.
    beat.activity();
    EXPECT_EQ(sent, (QList<std::pair<QTime, bool>>{
                        {QTime(10, 0, 0), false}, {QTime(10, 0, 20), true}, {QTime(10, 1, 20), true}}));
}

TEST(ActivityHeartbeat, SystemIdleCountsWithin70Seconds) {
    // The limit is inclusive: 70,000 ms still counts as active and one more does not. A missing
    // reading counts as not active.
    const struct {
        std::optional<std::chrono::milliseconds> idle;
        bool active;
    } cases[] = {{std::chrono::milliseconds(70'000), true},
                 {std::chrono::milliseconds(70'001), false},
                 {std::nullopt, false},
                 {std::chrono::milliseconds(0), true}};
    for (const auto &c : cases) {
        bool active = false;
        SystemActivityPoll poll([&] { return c.idle; }, [&] { active = true; });
        // Runs one poll by hand, so no timer has to fire.
        poll.check();
        EXPECT_EQ(active, c.active);
    }
    // The fraction of a millisecond is lost, so 70.0004 s still falls within the limit.
    EXPECT_EQ(idleFromSeconds(70.0004), std::chrono::milliseconds(70'000));
    // Negative, NaN and infinite readings give no value. Converting a non-finite double to an
    // integer is undefined in C++, so these have to be caught beforehand.
    EXPECT_FALSE(idleFromSeconds(-1));
    EXPECT_FALSE(idleFromSeconds(std::nan("")));
    EXPECT_FALSE(idleFromSeconds(INFINITY));
}

// An app window nobody is looking at.
class HiddenApp final : public AppFocus {
public:
    bool isFocused() const override { return false; }
    bool isVisible() const override { return false; }
    bool isLooking() const override { return false; }
};

TEST_F(StatusCacheTest, HeartbeatsNameTheOrganisationOnlyForInAppActivity) {
    extra.push_back(appFocusProvider.overrideWith(
        [](Ref &) -> std::shared_ptr<AppFocus> { return std::make_shared<HiddenApp>(); }));
    extra.push_back(deviceTimeZoneSourceProvider.overrideWithValue(std::shared_ptr<DeviceTimeZoneSource>(
        std::make_shared<FixedTimeZoneSource>(QStringLiteral("Europe/Belgrade")))));
    // An idle time of one second is well within the 70 s limit, so the poll takes the system as
    // active.
    extra.push_back(systemIdleProvider.overrideWithValue(
        IdleReader([] { return std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(1000)); })));
    // The overrides are in place by now, and sign-in follows because it reads and listens on the
    // container.
    rebuild();
    signInWithOrg();
    ProviderSubscription beats = container->listen<bool>(activityHeartbeatProvider, [](const bool &) {});
    // The in-app heartbeat names the current organisation, so that has to be known before the key
    // press.
    processUntil([&] { return container->read(currentOrgIdProvider).has_value(); });
    const qsizetype from = requestCount();
    time->advance(std::chrono::seconds(60));  // the system poll; the hidden app sent nothing at start
    processUntil([&] { return countPaths(from, QStringLiteral("status_heartbeat")) == 1; });
    // In-app activity right after: no in-app heartbeat was sent yet.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(qApp, &key);
    processUntil([&] { return countPaths(from, QStringLiteral("status_heartbeat")) == 2; });
    QList<QJsonObject> bodies;
    for (qsizetype i = from; i < backend.transport().requests().size(); ++i) {
        const auto &r = backend.transport().requests()[i];
        if (r.path.endsWith(QLatin1String("status_heartbeat"))) {
            bodies << r.json();
        }
    }
    ASSERT_EQ(bodies.size(), 2);
    // The two calls may reach the server in either order.
    const QJsonObject system{{QStringLiteral("p_time_zone"), QStringLiteral("Europe/Belgrade")}};
    // contains compares whole objects, so a system heartbeat that also carried p_org would match
    // neither expected body.
    const QJsonObject inApp{{QStringLiteral("p_time_zone"), QStringLiteral("Europe/Belgrade")},
                            {QStringLiteral("p_org"), kOrgA}};
    EXPECT_TRUE(bodies.contains(system));
    EXPECT_TRUE(bodies.contains(inApp));
}

}  // namespace
}  // namespace vantery::test

namespace vantery::test {
namespace {

// Meaningful where the session has an idle source (an X11 display, the desktop's idle
// monitor); skipped elsewhere.
TEST(SystemIdle, ReadsTheSessionsIdleTime) {
    const std::optional<SystemIdleReader> reader = systemIdle();
    if (!reader) {
        GTEST_SKIP() << "no idle source in this session";
    }
    const auto idle = (*reader)();
    // Once a reader exists, it is expected to deliver a reading.
    ASSERT_TRUE(idle);
    // The real idle time depends on the session, so only its lower bound can be checked.
    EXPECT_GE(idle->count(), 0);
}

}  // namespace
}  // namespace vantery::test
