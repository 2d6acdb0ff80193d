/*
 * Drives the schedule feature end to end against a test server, then checks its pure text and
 * colour helpers. The fixture wires a local database, an outbox queue, a repository and a lazily
 * built controller over one shared test clock. The queue starts offline, so a test can look at a
 * pending write in the local tables before setOnline(true) lets it go out. Results reach the
 * controller through the event loop, which is why checks on its state wait with processUntil. The
 * server's rows, the local rows, the outbox count and the collected notices are then compared with
 * what the user should see.
 */
#include "vantery/features/schedule/application/schedule_state.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/signed_in_org.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/features/schedule/data/schedule_handlers.h"
#include "vantery/l10n/app_localizations.h"

// GoogleTest finds PrintTo through the argument's namespace, and QString lives in the global one,
// so this overload has to stay outside the vantery namespaces. It makes a failed comparison print
// readable text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::schedule {
namespace {

using test::await;
using test::Fault;
using test::kAliceId;
using test::kBobId;
using test::kOrgId;
using test::processUntil;

// Callers vary only the start hour (9, 10 or 11), and the seeded rows start at 08:00, so the
// stored start_time tells which write a row holds. The hour has to stay below 17, the fixed end.
ScheduleDraft weekdaysDraft(int startHour) {
    ScheduleDraft d;
    d.weekdays = {1, 2, 3, 4, 5};
    d.start = WallTime{startHour, 0};
    d.end = WallTime{17, 0};
    d.timeZone = QStringLiteral("Europe/Berlin");
    d.effectiveFrom = calendarDate(2026, 1, 5);
    return d;
}

// Bob's device (a member) with the schedule handlers, the store and the controller over it.
class ScheduleStateTest : public ::testing::Test {
protected:
    // Builds the store from the bottom up: remote, handlers, queue, repository. The controller is
    // left to container(), since some tests talk to the repository alone.
    ScheduleStateTest() {
        SupabaseClient *client = org.client.get();
        remote = std::make_shared<SupabaseScheduleRowsRemote>([client] { return client; },
                                                              RequestLimits(nullptr, org.time));
        outbox::OutboxHandlerList list;
        // Each table gets its own upsert and delete handler, four in all, sharing one database,
        // remote and clock.
        for (ScheduleTable table : {ScheduleTable::schedules, ScheduleTable::holidays}) {
            const ScheduleHandlerContext c{table, org.db, remote, org.time->nowFn()};
            list.push_back(std::make_shared<ScheduleUpsertHandler>(c));
            list.push_back(std::make_shared<ScheduleDeleteHandler>(c));
        }
        queue = std::make_shared<outbox::OutboxQueue>(org.db, list, kOrgId, org.time->nowFn(), nullptr, org.time);
        // Going offline before start() keeps the queue from sending anything until a test asks for
        // it, so pending states can be observed without a race.
        queue->setOnline(false);
        await(queue->start());
        // The queue is its own context object, so the connection ends with it. Tests read the
        // notices vector directly, after pumping events.
        QObject::connect(queue.get(), &outbox::OutboxQueue::notice, queue.get(),
                         [this](const outbox::OutboxNotice &n) { notices.push_back(n); });
        LocalScheduleRepositoryDeps deps;
        deps.orgId = kOrgId;
        auto db = org.db;
        // Copied into a local so that the callback below captures a shared pointer by value and
        // keeps the queue alive itself, without reaching back into the fixture.
        auto box = queue;
        deps.database = [db](const QString &) { return db; };
        deps.outbox = [box](const QString &) { return std::static_pointer_cast<outbox::Outbox>(box); };
        // The acting user is Bob, the same person org is signed in as, so rows seeded for Alice
        // count as someone else's.
        deps.userId = [] { return std::optional<QString>(kBobId); };
        auto rows = remote;
        deps.remote = [rows] { return rows; };
        deps.now = org.time->nowFn();
        repo = std::make_shared<LocalScheduleRepository>(std::move(deps));
    }
    // Order matters: the listener goes before the container it listens to, and both go before the
    // queue is disposed. The members, org among them, are destroyed only after this body, so the
    // database is still there while dispose() finishes. Resetting a pointer that was never filled
    // does nothing.
    ~ScheduleStateTest() override {
        keep.reset();
        controllers.reset();
        await(queue->dispose());
    }

    // A container whose controller reads this store.
    ProviderContainer &container() {
        // Built on first use and then reused, so every provider read in one test sees the same
        // overrides and the same state.
        if (!controllers) {
            std::vector<ProviderOverride> overrides;
            overrides.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)));
            overrides.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)));
            overrides.push_back(scheduleRepositoryProvider.overrideWithValue(repo));
            // The controller gets the same clock as the repository and the queue; the tests
            // compute their expected windows from org.time, so a different clock would make them
            // differ.
            overrides.push_back(clockProvider.overrideWithValue(org.time->nowFn()));
            controllers = std::make_unique<ProviderContainer>(std::move(overrides));
        }
        return *controllers;
    }
    // Kept alive by a listener, as the screen keeps it.
    std::shared_ptr<ScheduleController> controller() {
        // One subscription is enough for the whole test, so later calls skip this. The callback is
        // empty because only the act of listening counts.
        if (!keep) {
            keep = std::make_unique<ProviderSubscription>(container().listen<std::shared_ptr<ScheduleController>>(
                scheduleControllerProvider, [](const auto &) {}));
        }
        return container().read(scheduleControllerProvider);
    }
    // Pumps events until the controller has its first value. EXPECT is used because ASSERT needs a
    // function returning void; after a timeout the test goes on with an empty ScheduleData and is
    // already marked failed.
    ScheduleData firstData() {
        auto c = controller();
        EXPECT_TRUE(processUntil([&] { return c->state().value.has_value(); }));
        return c->state().value.value_or(ScheduleData{});
    }

    // A row the server holds and the device has mirrored.
    void seedServerHoliday(const QString &id, const QString &name, const QJsonValue &user) {
        // A null user makes this an organisation holiday; a user id makes it that person's time
        // off. Both dates are the same, so it lasts a single day.
        const QJsonObject row{{QStringLiteral("id"), id},           {QStringLiteral("org_id"), kOrgId},
                              {QStringLiteral("user_id"), user},    {QStringLiteral("name"), name},
                              {QStringLiteral("starts_on"), QStringLiteral("2026-12-25")},
                              {QStringLiteral("ends_on"), QStringLiteral("2026-12-25")}};
        // The row goes to the server first and is read back from there, so the local mirror starts
        // as a copy of what the server really holds.
        org.backend.world().insert(QStringLiteral("holidays"), row);
        QList<local_db::ServerRow> rows{org.backend.world().row(QStringLiteral("holidays"), id).value()};
        await(local_db::upsertRows(*org.db, QStringLiteral("holidays"), rows, org.time->now()));
    }
    // Only the start varies; it is the column the tests read back to see whether an edit was kept
    // or undone.
    void seedServerSchedule(const QString &id, const QString &user, const QString &start) {
        const QJsonObject row{{QStringLiteral("id"), id},
                              {QStringLiteral("org_id"), kOrgId},
                              {QStringLiteral("user_id"), user},
                              {QStringLiteral("weekdays"), QJsonArray{1, 2, 3}},
                              {QStringLiteral("start_time"), start},
                              {QStringLiteral("end_time"), QStringLiteral("17:00")},
                              {QStringLiteral("time_zone"), QStringLiteral("Europe/Berlin")},
                              {QStringLiteral("effective_from"), QStringLiteral("2026-01-01")}};
        org.backend.world().insert(QStringLiteral("schedules"), row);
        QList<local_db::ServerRow> rows{org.backend.world().row(QStringLiteral("schedules"), id).value()};
        await(local_db::upsertRows(*org.db, QStringLiteral("schedules"), rows, org.time->now()));
    }
    QString stored(const QString &table, const QString &id, const QString &columns) {
        return org.text(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + table +
                            QStringLiteral(" WHERE id = ?"),
                        {id});
    }
    // Failed entries stay in the outbox until they are retried or discarded, so they are left out
    // of the count; otherwise a test with a failed write would wait in vain. The second condition
    // covers a pass that is still running although no entry is left to send.
    bool idle() {
        return org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE state <> 'failed'")) == 0 &&
               !queue->isDraining();
    }

    // Declared first, so it is built before and destroyed after everything that uses its database,
    // client and clock. The remote's callback holds a plain pointer to that client and relies on
    // this.
    test::SignedInOrg org{QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"), kBobId};
    std::shared_ptr<ScheduleRowsRemote> remote;
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<LocalScheduleRepository> repo;
    std::vector<outbox::OutboxNotice> notices;
    std::unique_ptr<ProviderContainer> controllers;
    std::unique_ptr<ProviderSubscription> keep;
};

// Turns whatever run() throws into "code message", for example "42501 It no longer exists, ...",
// so one comparison covers both parts. Without a code the text starts with the space; "no error"
// marks a call that wrongly succeeded.
QString errorCodeAndText(const std::function<void()> &run) {
    try {
        run();
    } catch (...) {
        const auto e = AppException::from(std::current_exception());
        return e->code().value_or(QString()) + QStringLiteral(" ") + e->message();
    }
    return QStringLiteral("no error");
}

TEST_F(ScheduleStateTest, TheFirstStateIsEmptyAroundTodayAndANewBlockIsPendingAtOnce) {
    const ScheduleData first = firstData();
    EXPECT_TRUE(first.schedules.empty());
    EXPECT_TRUE(first.holidays.empty());
    EXPECT_TRUE(first.unsynced.isEmpty());
    // Until a range is shown, the window is the one around the present moment, so both ends of the
    // range are now.
    EXPECT_EQ(first.window, DateWindow::around(org.time->now(), org.time->now()));

    auto c = controller();
    const WorkSchedule made = await(c->createSchedule(weekdaysDraft(9)));
    EXPECT_EQ(made.userId, kBobId);
    // Read without pumping events: the row has to be in the local table by the time createSchedule
    // completes, even though the queue is offline.
    EXPECT_EQ(stored(QStringLiteral("schedules"), made.id, QStringLiteral("local_state")), QStringLiteral("pending"));
    ASSERT_TRUE(processUntil([&] { return c->state().value && c->state().value->schedules.size() == 1; }));
    // The fallback is the opposite of the expected value, so a missing marker fails the check
    // instead of passing as pending.
    EXPECT_EQ(c->state().value->unsynced.value(made.id, ScheduleRowSync::failed), ScheduleRowSync::pending);

    // Online, the queue sends it and the marker goes.
    queue->setOnline(true);
    ASSERT_TRUE(processUntil([&] { return c->state().value->unsynced.isEmpty(); }));
    // WallTime{9, 0} has to reach the server zero-padded, as "09:00".
    EXPECT_EQ(org.backend.world().row(QStringLiteral("schedules"), made.id)->value(QLatin1String("start_time")).toString(),
              QStringLiteral("09:00"));
    // An empty unsynced set says nothing about the queue itself, so the test also waits for the
    // outbox to empty and the pass to end.
    ASSERT_TRUE(processUntil([&] { return idle(); }));
}

// The queue stays offline throughout, so these refusals come from the local repository and not
// from the server. A refused call must leave neither a changed row nor an outbox entry behind.
TEST_F(ScheduleStateTest, ChangingWhatIsNotOnesOwnOrIsGoneIsNotAllowed) {
    const QString alices = QStringLiteral("5c4c3d5e-0000-4000-8000-000000000001");
    seedServerSchedule(alices, kAliceId, QStringLiteral("08:00"));
    const QString alicesTimeOff = QStringLiteral("5c4c3d5e-0000-4000-8000-000000000002");
    seedServerHoliday(alicesTimeOff, QStringLiteral("Trip"), kAliceId);
    // The same code and text are expected for a row that belongs to someone else and for one that
    // does not exist, so the caller cannot tell the two apart.
    const QString notAllowed = QStringLiteral("42501 It no longer exists, or you can't change it.");
    // This id is not seeded anywhere, which stands for a row that has gone.
    const QString gone = QStringLiteral("5c4c3d5e-0000-4000-8000-0000000000ff");
    HolidayDraft off{QStringLiteral("Mine now"), calendarDate(2026, 12, 25), calendarDate(2026, 12, 25)};
    const std::vector<std::pair<const char *, std::function<void()>>> cases{
        {"update another's hours", [&] { await(repo->updateSchedule(alices, weekdaysDraft(9))); }},
        {"delete another's hours", [&] { await(repo->deleteSchedule(alices)); }},
        {"update gone hours", [&] { await(repo->updateSchedule(gone, weekdaysDraft(9))); }},
        {"update another's time off", [&] { await(repo->updateHoliday(alicesTimeOff, off)); }},
        {"delete another's time off", [&] { await(repo->deleteHoliday(alicesTimeOff)); }},
        {"delete gone time off", [&] { await(repo->deleteHoliday(gone)); }},
    };
    // The case name is printed on failure, since all the cases share one expectation.
    for (const auto &[name, run] : cases) {
        EXPECT_EQ(errorCodeAndText(run), notAllowed) << name;
    }
    // Neither the 09:00 start of the attempted update nor a pending mark may have reached Alice's
    // row.
    EXPECT_EQ(stored(QStringLiteral("schedules"), alices, QStringLiteral("start_time || local_state")),
              QStringLiteral("08:00synced"));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox")), 0);

    // Without an organisation even one's own rows are out of reach.
    LocalScheduleRepositoryDeps none;
    // Only the user is set. With no organisation id given, the repository has to refuse with the
    // same error as above.
    none.userId = [] { return std::optional<QString>(kBobId); };
    LocalScheduleRepository noOrg(none);
    EXPECT_EQ(errorCodeAndText([&] { await(noOrg.retryWrite(alices)); }), notAllowed);
}

TEST_F(ScheduleStateTest, AnUnreadableStoredRowIsSkippedAndTheRestShows) {
    // One readable schedule next to the broken one shows that a bad row costs only itself and not
    // the whole list.
    seedServerSchedule(QStringLiteral("5c4c3d5e-0000-4000-8000-000000000011"), kAliceId, QStringLiteral("08:00"));
    // Written with plain SQL because a draft could not carry such a value: 'nine' is not a time,
    // just as 'soon' below is not a date.
    org.exec(QStringLiteral(
        "INSERT INTO schedules (id, org_id, user_id, weekdays, start_time, end_time, time_zone, effective_from, "
        "local_state) VALUES ('bad', ?1, ?2, '[1]', 'nine', '17:00', 'UTC', '2026-01-01', 'synced')"),
             {kOrgId, kBobId});
    // Taken from the test clock in UTC, so that good-day falls inside the first window, which is
    // built around the same moment.
    const QString today = formatDate(org.time->now().toUTC().date());
    org.exec(QStringLiteral("INSERT INTO holidays (id, org_id, name, starts_on, ends_on, local_state) VALUES "
                            "('bad-day', ?1, 'X', ?2, 'soon', 'synced'), "
                            "('good-day', ?1, 'Y', ?2, ?2, 'synced')"),
             {kOrgId, today});
    const ScheduleData data = firstData();
    // ASSERT rather than EXPECT, because front() on an empty list is undefined.
    ASSERT_EQ(data.schedules.size(), 1u);
    EXPECT_EQ(data.schedules.front().start, (WallTime{8, 0}));
    ASSERT_EQ(data.holidays.size(), 1u);
    EXPECT_EQ(data.holidays.front().id, QStringLiteral("good-day"));
}

// Follows one optimistic change through its whole life: applied locally, sent, refused by the
// server, undone and reported. The local row goes from "Christmas" to "Party" and back.
TEST_F(ScheduleStateTest, AMembersChangeOfAnOrganisationHolidayIsRefusedAndPutBack) {
    const QString id = QStringLiteral("5c4c3d5e-0000-4000-8000-000000000021");
    seedServerHoliday(id, QStringLiteral("Christmas"), QJsonValue());
    // Locally a member may make the change; the server decides.
    HolidayDraft renamed{QStringLiteral("Party"), calendarDate(2026, 12, 25), calendarDate(2026, 12, 26)};
    const Holiday changed = await(repo->updateHoliday(id, renamed));
    EXPECT_EQ(changed.name.written(), QStringLiteral("Party"));
    // The local copy already shows the new name, marked pending, while the server has not been
    // asked yet.
    EXPECT_EQ(stored(QStringLiteral("holidays"), id, QStringLiteral("name || local_state")),
              QStringLiteral("Partypending"));
    queue->setOnline(true);
    // Both conditions are needed: an idle queue alone does not show that the notice has been
    // delivered, and a notice alone does not show that the pass has ended.
    ASSERT_TRUE(processUntil([&] { return !notices.empty() && idle(); }));
    // The draft changed the end date to the 26th as well, so reading ends_on shows that the whole
    // row was put back and not just its name.
    EXPECT_EQ(stored(QStringLiteral("holidays"), id, QStringLiteral("name || ends_on || local_state")),
              QStringLiteral("Christmas2026-12-25synced"));
    EXPECT_EQ(org.backend.world().row(QStringLiteral("holidays"), id)->value(QLatin1String("name")).toString(),
              QStringLiteral("Christmas"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().reason, QStringLiteral("refused"));
    // "refused" has no branch of its own in scheduleNoticeText; it gets the closing default text.
    EXPECT_EQ(scheduleNoticeText(englishL10n(), notices.front().entry.entityTable, notices.front().reason),
              QStringLiteral("Your schedule change wasn't saved: you can no longer make it."));
}

// Unlike the refusal above, which undoes the change by itself, this error leaves the local edit in
// place, marked failed, until the user retries or discards it. One update and one creation are
// followed, because discarding has to end differently for each.
TEST_F(ScheduleStateTest, AFailedWriteIsRetriedOrDiscardedBackToTheServersCopy) {
    const QString mine = QStringLiteral("5c4c3d5e-0000-4000-8000-000000000031");
    seedServerSchedule(mine, kBobId, QStringLiteral("08:00"));
    auto c = controller();
    (void)firstData();
    // The update goes out as PATCH and the creation as POST, so each needs its own fault. Both are
    // in place before the queue goes online.
    org.backend.faults().add("PATCH", QStringLiteral("/rest/v1/schedules"), Fault::sqlState(QStringLiteral("22P02")));
    (void)await(c->updateSchedule(mine, weekdaysDraft(10)));
    const WorkSchedule fresh = await(c->createSchedule(weekdaysDraft(11)));
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/schedules"), Fault::sqlState(QStringLiteral("22P02")));
    queue->setOnline(true);
    // An id without a marker, or a state without a value, reads as pending, so a wait for failed
    // can end only on a recorded failure.
    const auto stateOf = [&](const QString &id) {
        return c->state().value ? c->state().value->unsynced.value(id, ScheduleRowSync::pending) : ScheduleRowSync::pending;
    };
    ASSERT_TRUE(processUntil([&] { return stateOf(mine) == ScheduleRowSync::failed && stateOf(fresh.id) == ScheduleRowSync::failed; }));

    // Retry puts it back in the queue (pending); offline it stays there.
    queue->setOnline(false);
    await(c->retryWrite(mine));
    ASSERT_TRUE(processUntil([&] { return stateOf(mine) == ScheduleRowSync::pending; }));
    // The retry has to fail too, so that there is still a failed update to discard; the fault is
    // therefore set again before the queue goes online.
    org.backend.faults().add("PATCH", QStringLiteral("/rest/v1/schedules"), Fault::sqlState(QStringLiteral("22P02")));
    queue->setOnline(true);
    // Also waits for the pass to end, so that the discards below do not run in the middle of it.
    ASSERT_TRUE(processUntil([&] { return stateOf(mine) == ScheduleRowSync::failed && !queue->isDraining(); }));

    // Discard: the server's copy comes back; a creation the server never saw disappears.
    await(c->discardWrite(mine));
    await(c->discardWrite(fresh.id));
    ASSERT_TRUE(processUntil([&] { return c->state().value->unsynced.isEmpty(); }));
    // 08:00 is the seeded start; the edit to 10:00 is gone.
    EXPECT_EQ(stored(QStringLiteral("schedules"), mine, QStringLiteral("start_time || local_state")),
              QStringLiteral("08:00synced"));
    EXPECT_EQ(stored(QStringLiteral("schedules"), fresh.id, QStringLiteral("id")), QStringLiteral("<none>"));
    // Counts entries in every state, failed ones included, which idle() would overlook. Discarding
    // has to remove the entry as well as the mark.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox")), 0);
}

// The holiday lies 100 days ahead. Days 80 to 87 must still fit the first window and days 100 to
// 107 must not, so the checks pin the window's reach after today between those two ranges.
TEST_F(ScheduleStateTest, TheWindowMovesOnlyWhenTheShownRangeLeavesIt) {
    const QString farId = QStringLiteral("5c4c3d5e-0000-4000-8000-000000000041");
    const QDate today = org.time->now().toUTC().date();
    // Inserted straight into the local table with no server row, since moving the window is
    // expected to show rows that are already on the device.
    org.exec(QStringLiteral("INSERT INTO holidays (id, org_id, name, starts_on, ends_on, local_state) VALUES "
                            "(?1, ?2, 'Far', ?3, ?3, 'synced')"),
             {farId, kOrgId, formatDate(today.addDays(100))});
    auto c = controller();
    const ScheduleData first = firstData();
    EXPECT_TRUE(first.holidays.empty());
    const QDateTime now = org.time->now();

    c->showRange(now.addDays(80), now.addDays(87));
    // There is no change to wait for here, so waiting events are simply run before checking that
    // the window stayed as it was.
    test::drainEvents();
    EXPECT_EQ(c->state().value->window, first.window);

    c->showRange(now.addDays(100), now.addDays(107));
    // The far holiday turning up is the sign that the new window has been loaded.
    ASSERT_TRUE(processUntil([&] { return c->state().value->holidays.size() == 1; }));
    // The new window is centred on the shown range, not stretched from the old one.
    EXPECT_EQ(c->state().value->window, DateWindow::around(now.addDays(100), now.addDays(107)));
}

// The provider holds the people who are hidden, not those who are shown, so an empty set means
// everybody is visible.
TEST_F(ScheduleStateTest, HiddenPeopleAreToggledNarrowedAndShownAgain) {
    auto hidden = container().read(hiddenPeopleProvider);
    EXPECT_EQ(hidden->toggle(QStringLiteral("a")), (QSet<QString>{QStringLiteral("a")}));
    EXPECT_EQ(hidden->toggle(QStringLiteral("a")), QSet<QString>{});
    // The second argument lists everyone: hiding all but "me" out of me, a and b leaves a and b
    // hidden.
    hidden->only(QStringLiteral("me"), {QStringLiteral("me"), QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(hidden->state(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    hidden->showAll();
    EXPECT_TRUE(hidden->state().isEmpty());
}

TEST(ScheduleTexts, WeekdaysDescribeAsRunsInWeekOrder) {
    // Weekdays count from 1 for Monday, so the empty entry at index 0 lets names[d] be used
    // without an offset.
    const QStringList names{QString(), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                            QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};
    // Different joiners for lists and ranges make it visible how the days were grouped: " | "
    // separates pieces and "-" marks a run.
    const auto describe = [&](const QSet<int> &days, const QList<int> &order) {
        return Weekdays::describe(
            days, QStringLiteral("Every day"), [](const QStringList &l) { return l.join(QStringLiteral(" | ")); },
            [&](int d) { return names[d]; }, order, [](const QString &a, const QString &b) { return a + QStringLiteral("-") + b; });
    };
    const QList<int> monday{1, 2, 3, 4, 5, 6, 7};
    const QList<int> sunday{7, 1, 2, 3, 4, 5, 6};
    // The less obvious cases: a run does not wrap past the end of the week, so Saturday, Sunday
    // and Monday are named one by one; two neighbouring days are too few for a range; 0 and 8 are
    // not weekdays and are ignored; no days give an empty text.
    const std::vector<std::tuple<QSet<int>, QList<int>, QString>> cases{
        {{7, 3, 1, 2, 4, 6, 5}, monday, QStringLiteral("Every day")},
        {{1, 2, 3, 4, 5}, monday, QStringLiteral("Mon-Fri")},
        {{1, 2, 3, 4, 5}, sunday, QStringLiteral("Mon-Fri")},
        {{1, 2, 3, 4, 5, 6}, monday, QStringLiteral("Mon-Sat")},
        {{6, 7}, monday, QStringLiteral("Sat | Sun")},
        {{6, 7, 1}, monday, QStringLiteral("Mon | Sat | Sun")},
        {{1, 2, 4}, monday, QStringLiteral("Mon | Tue | Thu")},
        {{3}, monday, QStringLiteral("Wed")},
        {{}, monday, QString()},
        {{0, 8, 2}, monday, QStringLiteral("Tue")},
    };
    for (const auto &[days, order, expected] : cases) {
        EXPECT_EQ(describe(days, order), expected);
    }
}

TEST(ScheduleTexts, ColoursSyncLabelsAndNotices) {
    const auto [lightBg, lightFg] = memberColors(QStringLiteral("user-1"), false);
    const auto [darkBg, darkFg] = memberColors(QStringLiteral("user-1"), true);
    // Light and dark themes may differ in lightness but not in hue, so a person stays recognisable
    // after a switch.
    EXPECT_EQ(lightBg.hslHue(), darkBg.hslHue());
    EXPECT_EQ(lightBg.hslHue() % 30, 0);
    // QColor stores its components as integers, so the lightness comes back slightly rounded and
    // needs a tolerance.
    EXPECT_NEAR(lightBg.lightnessF(), 0.86, 0.01);
    EXPECT_NEAR(darkBg.lightnessF(), 0.32, 0.01);
    EXPECT_EQ(lightFg, QColor(0, 0, 0, 0xDD));
    EXPECT_EQ(darkFg, QColor(Qt::white));
    // h = "ab": 97 * 31 + 98 = 3105; 3105 mod 12 = 9: 270 degrees.
    EXPECT_EQ(memberColors(QStringLiteral("ab"), false).first.hslHue(), 270);

    // People shown together: "ab" and "bC" hash to the same hue (97 * 31 + 98 = 98 * 31 + 67).
    ASSERT_EQ(memberHue(QStringLiteral("bC")), 270);
    // The expected map is compared as a whole, so an extra, missing or duplicate person also fails
    // the case.
    struct HueCase {
        QList<QString> ids;
        QHash<QString, int> expected;
    };
    const std::vector<HueCase> cases{
        // No collision: the id's own hue.
        {{QStringLiteral("ab"), QStringLiteral("user-1")},
         {{QStringLiteral("ab"), 270}, {QStringLiteral("user-1"), memberHue(QStringLiteral("user-1"))}}},
        // The later id takes the next free hue clockwise, whatever the order given.
        {{QStringLiteral("bC"), QStringLiteral("ab")}, {{QStringLiteral("ab"), 270}, {QStringLiteral("bC"), 300}}},
        {{QStringLiteral("ab"), QStringLiteral("bC"), QStringLiteral("ab")},
         {{QStringLiteral("ab"), 270}, {QStringLiteral("bC"), 300}}},
        // 300 is the own hue of "ac" (3106 mod 12 = 10): it stays theirs, so "bC" goes on to 330.
        {{QStringLiteral("bC"), QStringLiteral("ac"), QStringLiteral("ab")},
         {{QStringLiteral("ab"), 270}, {QStringLiteral("ac"), 300}, {QStringLiteral("bC"), 330}}},
        // Past 330 ("ad") the search wraps to 0.
        {{QStringLiteral("bC"), QStringLiteral("ad"), QStringLiteral("ab"), QStringLiteral("ac")},
         {{QStringLiteral("ab"), 270}, {QStringLiteral("ac"), 300}, {QStringLiteral("ad"), 330},
          {QStringLiteral("bC"), 0}}},
    };
    for (const HueCase &c : cases) {
        EXPECT_EQ(memberHues(c.ids), c.expected) << c.ids.join(QLatin1Char(',')).toStdString();
    }
    // Twelve people fill every hue once; the thirteenth repeats one; a map's hue is the colour drawn.
    QList<QString> many;
    for (int i = 0; i < 13; ++i) many << QStringLiteral("member-%1").arg(i);
    const QHash<QString, int> twelve = memberHues(many.mid(0, 12));
    QSet<int> distinct;
    for (const int hue : twelve) distinct.insert(hue);
    // There are only twelve hues, 0 to 330 in steps of 30, so twelve distinct values mean that
    // each one is used.
    EXPECT_EQ(distinct.size(), 12);
    const QHash<QString, int> thirteen = memberHues(many);
    EXPECT_EQ(thirteen.size(), 13);
    // The same people in reverse order must get the same hues, or a colour would depend on how a
    // list happened to be sorted.
    QList<QString> reversed(many.rbegin(), many.rend());
    EXPECT_EQ(memberHues(reversed), thirteen);
    // On its own "bC" has hue 270; the map moved it to 300 because of "ab", and the map has to
    // win.
    EXPECT_EQ(memberColors(QStringLiteral("bC"), true, memberHues({QStringLiteral("ab"), QStringLiteral("bC")})).first,
              hueColors(300, true).first);
    // With an empty map the lookup falls back to the hue of the id alone.
    EXPECT_EQ(memberColors(QStringLiteral("zz"), false, {}), memberColors(QStringLiteral("zz"), false));

    const AppLocalizations &en = englishL10n();
    EXPECT_EQ(scheduleSyncSemantics(en, QStringLiteral("Ada"), std::nullopt), QStringLiteral("Ada"));
    EXPECT_EQ(scheduleSyncSemantics(en, QStringLiteral("Ada"), ScheduleRowSync::pending), QStringLiteral("Ada, pending"));
    EXPECT_EQ(scheduleSyncSemantics(en, QStringLiteral("Ada"), ScheduleRowSync::failed), QStringLiteral("Ada, not sent"));
    EXPECT_EQ(scheduleSyncLabel(en, ScheduleRowSync::pending), QStringLiteral("Pending"));
    // Even a known reason gives no text for another feature's table.
    EXPECT_FALSE(scheduleNoticeText(en, QStringLiteral("messages"), QStringLiteral("gone")));
    EXPECT_EQ(scheduleNoticeText(en, QStringLiteral("holidays"), QStringLiteral("gone")),
              QStringLiteral("Your schedule change wasn't saved: the entry was deleted."));
    EXPECT_EQ(scheduleNoticeText(en, QStringLiteral("schedules"), QStringLiteral("invalid")),
              QStringLiteral("Your schedule change wasn't saved: the server didn't accept the dates, times or time zone."));
    // An unknown reason still gives the user a message, the same one as for a refusal.
    EXPECT_EQ(scheduleNoticeText(en, QStringLiteral("holidays"), QStringLiteral("whatever")),
              QStringLiteral("Your schedule change wasn't saved: you can no longer make it."));
}

}  // namespace
}  // namespace vantery::schedule
