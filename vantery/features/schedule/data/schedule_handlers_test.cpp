#include "vantery/features/schedule/data/schedule_handlers.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/signed_in_org.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::schedule {
namespace {

using outbox::OutboxOp;
using test::await;
using test::Fault;
using test::kBobId;
using test::kOrgId;

// Ids are made on the device, so one id finds the row locally and on the server even before the
// first replay.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Carries no id, organisation or owner. Only the start differs between calls, so the start time in
// an expectation tells which write won.
QJsonObject week(const QString &start) {
    return {{QStringLiteral("weekdays"), QJsonArray{1, 2, 3}},
            {QStringLiteral("start_time"), start},
            {QStringLiteral("end_time"), QStringLiteral("17:00")},
            {QStringLiteral("time_zone"), QStringLiteral("Europe/Belgrade")},
            {QStringLiteral("effective_from"), QStringLiteral("2026-01-01")}};
}

// Bob's device with the four handlers and an offline queue to write through.
class ScheduleHandlersTest : public ::testing::Test {
protected:
    // The same handler instances go into the map, from which replay() picks by op, and into the
    // queue, which calls the discard hook on them.
    ScheduleHandlersTest() {
        SupabaseClient *client = org.client.get();
        auto remote =
            std::make_shared<SupabaseScheduleRowsRemote>([client] { return client; }, RequestLimits(nullptr, org.time));
        for (ScheduleTable table : {ScheduleTable::schedules, ScheduleTable::holidays}) {
            const ScheduleHandlerContext c{table, org.db, remote, org.time->nowFn()};
            auto upsert = std::make_shared<ScheduleUpsertHandler>(c);
            auto remove = std::make_shared<ScheduleDeleteHandler>(c);
            handlers[upsert->op()] = upsert;
            handlers[remove->op()] = remove;
        }
        outbox::OutboxHandlerList list;
        for (const auto &[op, h] : handlers) {
            list.push_back(h);
        }
        queue = std::make_shared<outbox::OutboxQueue>(org.db, list, kOrgId, org.time->nowFn(), nullptr, org.time);
        // Set before start(), so that queued entries wait for an explicit replay() and the request
        // counts stay exact.
        queue->setOnline(false);
        await(queue->start());
    }
    // Disposal is awaited while the members still exist, since the queue works on the database
    // that org holds.
    ~ScheduleHandlersTest() override { await(queue->dispose()); }

    // Returns the seq of the queued entry, which replay() and discard() take. A schedule gets Bob
    // as its owner argument; a holiday gets none, because its owner travels in the values as
    // user_id.
    qint64 upsert(const QString &id, bool creates, const QJsonObject &values,
                  ScheduleTable table = ScheduleTable::schedules) {
        return await(enqueueScheduleUpsert(
            *org.db, *queue, id, creates, local_db::toMicros(org.time->now()), kOrgId, table, values,
            table == ScheduleTable::schedules ? std::optional<QString>(kBobId) : std::nullopt));
    }
    // Replays one entry and removes it when it ended, as the queue does.
    QString replay(qint64 seq) {
        // The entry is read again from the table rather than kept from the enqueue, because
        // confirming an earlier entry may have rewritten its payload in the meantime.
        const local_db::$OutboxEntriesTable table;
        const auto rows = await(org.db->select(table, QStringLiteral("seq = ?"), {seq}));
        const outbox::OutboxEntry e = outbox::OutboxEntry::fromRow(rows.at(0));
        const OutboxResult result = await(handlers.at(e.op)->replay(e));
        // A transient result leaves the entry in place for another attempt; the other kinds end
        // it.
        if (result.kind != OutboxResult::Kind::transient) {
            org.exec(QStringLiteral("DELETE FROM outbox WHERE seq = ?"), {seq});
        }
        return result.toString();
    }
    QString row(const QString &id, const QString &columns = QStringLiteral("start_time || '/' || local_state")) {
        return org.text(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM schedules WHERE id = ?"), {id});
    }
    std::optional<QJsonObject> serverRow(const QString &id) {
        return org.backend.world().row(QStringLiteral("schedules"), id);
    }
    int requestsTo(const QByteArray &method) {
        return int(org.backend.transport().requestsTo(method, QStringLiteral("/rest/v1/schedules")).size());
    }

    // Declared first and so destroyed last: the handlers and the queue use its database, clock and
    // client, the client through a raw pointer.
    test::SignedInOrg org{QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"), kBobId};
    std::map<OutboxOp, std::shared_ptr<outbox::OutboxHandler>> handlers;
    std::shared_ptr<outbox::OutboxQueue> queue;
};

// Follows the duplicate key path of an upsert: POST meets 23505, then PATCH carries the queued
// values. The server starts at 08:00 and the entry holds 09:00, so 09:00 at the end proves that
// the update ran.
TEST_F(ScheduleHandlersTest, AnInsertWhoseAnswerWasLostBecomesAnUpdate) {
    const QString id = newId();
    const qint64 seq = upsert(id, true, week(QStringLiteral("09:00")));
    EXPECT_EQ(row(id), QStringLiteral("09:00/pending"));
    // The first attempt reached the server and its answer was lost: the row is there already.
    QJsonObject stored = week(QStringLiteral("08:00"));
    stored.insert(QStringLiteral("id"), id);
    stored.insert(QStringLiteral("org_id"), kOrgId);
    stored.insert(QStringLiteral("user_id"), kBobId);
    // Written straight into the backend's data, not through a request, so the single POST counted
    // below is the handler's own.
    org.backend.world().insert(QStringLiteral("schedules"), stored);
    EXPECT_EQ(replay(seq), QStringLiteral("Done"));
    EXPECT_EQ(requestsTo("POST"), 1);
    EXPECT_EQ(requestsTo("PATCH"), 1);
    // No later entry is queued, so confirming stores the server's copy, marks the row synced and
    // stamps fetched_at.
    EXPECT_EQ(row(id, QStringLiteral("start_time || '/' || local_state || '/' || (fetched_at IS NOT NULL)")),
              QStringLiteral("09:00/synced/1"));
    EXPECT_EQ(serverRow(id)->value(QLatin1String("start_time")).toString(), QStringLiteral("09:00"));
    ASSERT_TRUE(serverRow(id));
    EXPECT_EQ(serverRow(id)->value(QLatin1String("user_id")).toString(), kBobId);
    // The insert carried the owner and the writable columns; the update only the latter.
    const QJsonObject insert =
        org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/schedules")).first().json();
    EXPECT_EQ(insert.value(QLatin1String("org_id")).toString(), kOrgId);
    EXPECT_EQ(insert.value(QLatin1String("weekdays")).toArray(), (QJsonArray{1, 2, 3}));
    const QJsonObject patch =
        org.backend.transport().requestsTo("PATCH", QStringLiteral("/rest/v1/schedules")).first().json();
    // The update is built from the writable columns alone, so a retry cannot change who owns the
    // row.
    EXPECT_FALSE(patch.contains(QLatin1String("user_id")));
    EXPECT_TRUE(patch.contains(QLatin1String("start_time")));
}

// Covers two queued writes of one row, where settling the first must neither overwrite the second
// nor let it insert again.
TEST_F(ScheduleHandlersTest, AnEditBeforeConfirmationUpdatesOnceTheInsertLands) {
    const QString id = newId();
    const qint64 create = upsert(id, true, week(QStringLiteral("09:00")));
    const qint64 edit = upsert(id, false, week(QStringLiteral("10:00")));  // still unconfirmed: "new"
    // Confirming finds the edit by its higher seq. It stamps fetched_at and leaves 10:00 pending
    // instead of storing the 09:00 the server just returned.
    EXPECT_EQ(replay(create), QStringLiteral("Done"));
    // The row waits for the edit; the edit now updates.
    EXPECT_EQ(row(id, QStringLiteral("start_time || '/' || local_state || '/' || (fetched_at IS NOT NULL)")),
              QStringLiteral("10:00/pending/1"));
    // SQLite's json_extract gives 0 for a JSON false, so this shows the flag was cleared in the
    // stored payload.
    EXPECT_EQ(org.text(QStringLiteral("SELECT json_extract(payload, '$.new') FROM outbox WHERE seq = ?"), {edit}),
              QStringLiteral("0"));
    EXPECT_EQ(replay(edit), QStringLiteral("Done"));
    // Still one POST after both replays: the edit went directly to PATCH because its flag was
    // cleared.
    EXPECT_EQ(requestsTo("POST"), 1);
    EXPECT_EQ(requestsTo("PATCH"), 1);
    EXPECT_EQ(serverRow(id)->value(QLatin1String("start_time")).toString(), QStringLiteral("10:00"));
    EXPECT_EQ(row(id), QStringLiteral("10:00/synced"));
}

// Each case first needs a row in a known state, then checks both the drop reason and what the
// local row shows afterwards.
TEST_F(ScheduleHandlersTest, GoneRefusedAndInvalidResetTheLocalRow) {
    // Known to the server once, gone now.
    const QString gone = newId();
    replay(upsert(gone, true, week(QStringLiteral("08:00"))));
    org.backend.world().remove(QStringLiteral("schedules"), gone);
    // PATCH matches nothing and the following fetch finds nothing either, which gives "gone"; with
    // no copy to store, the local row is only deleted.
    EXPECT_EQ(replay(upsert(gone, false, week(QStringLiteral("08:30")))), QStringLiteral("Dropped(gone)"));
    EXPECT_EQ(row(gone), QStringLiteral("<none>"));

    // An update the server hides: the local row shows the server's values again.
    const QString hidden = newId();
    replay(upsert(hidden, true, week(QStringLiteral("07:00"))));
    // An empty list with status 200 means that no row matched. The fetch still finds the row, so
    // the reason is "refused" and the local row returns from 07:30 to 07:00.
    org.backend.transport().on("PATCH", QStringLiteral("/rest/v1/schedules"),
                               test::StandInReply::json(200, QJsonArray{}));
    EXPECT_EQ(replay(upsert(hidden, false, week(QStringLiteral("07:30")))), QStringLiteral("Dropped(refused)"));
    EXPECT_EQ(row(hidden), QStringLiteral("07:00/synced"));
    // Removes the fixed PATCH answer so that the faults added below can take effect.
    org.backend.transport().clearRoutes();

    // A new row the server finds invalid disappears; a refused update shows the server's row.
    const QString invalid = newId();
    // 23514 is PostgreSQL's check violation, mapped to "invalid". The entry is an insert, so no
    // server copy is fetched and the local row goes.
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/schedules"), Fault::sqlState(QStringLiteral("23514")));
    EXPECT_EQ(replay(upsert(invalid, true, week(QStringLiteral("25:00")))), QStringLiteral("Dropped(invalid)"));
    EXPECT_EQ(row(invalid), QStringLiteral("<none>"));
    org.backend.faults().add("PATCH", QStringLiteral("/rest/v1/schedules"),
                             Fault::sqlState(QStringLiteral("42501"), QStringLiteral("denied"), {}, 403));
    EXPECT_EQ(replay(upsert(hidden, false, week(QStringLiteral("06:00")))), QStringLiteral("Dropped(refused)"));
    EXPECT_EQ(row(hidden), QStringLiteral("07:00/synced"));
    // 22P02 is in neither the refused nor the invalid group, so the result is permanent and the
    // handler does not reset the local row.
    org.backend.faults().add("PATCH", QStringLiteral("/rest/v1/schedules"), Fault::sqlState(QStringLiteral("22P02")));
    const QString other = replay(upsert(hidden, false, week(QStringLiteral("06:00"))));
    EXPECT_TRUE(other.startsWith(QStringLiteral("Permanent"))) << other.toStdString();
}

// The discard hook deletes a local row only when no other entry of it is queued and it was never
// fetched; the cases below vary those two conditions.
TEST_F(ScheduleHandlersTest, DeletesAndTheDiscardHook) {
    // A row whose creation is still queued goes at once; discarding its creation then does nothing.
    const QString queued = newId();
    const qint64 create = upsert(queued, true, week(QStringLiteral("09:00")));
    const qint64 remove = await(enqueueScheduleDelete(*org.db, *queue, queued, ScheduleTable::schedules));
    EXPECT_EQ(row(queued), QStringLiteral("<none>"));
    await(queue->discard(create));
    // The delete entry has a different seq, so the hook returns early and the delete stays queued.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE seq = ?"), {remove}), 1);

    // Discarding the only upsert of a row the server never saw removes it; one it saw stays.
    const QString local = newId();
    await(queue->discard(upsert(local, true, week(QStringLiteral("09:00")))));
    EXPECT_EQ(row(local), QStringLiteral("<none>"));
    const QString known = newId();
    replay(upsert(known, true, week(QStringLiteral("09:00"))));
    // The earlier replay set fetched_at, so the hook keeps the row. Bringing back the server's
    // values is the work of the repository's discardWrite, so only the row's presence is checked.
    await(queue->discard(upsert(known, false, week(QStringLiteral("11:00")))));
    EXPECT_NE(row(known), QStringLiteral("<none>"));
    // With a delete of the row still queued, discarding its upsert changes nothing.
    const QString both = newId();
    // The other queued entry here is a second upsert. It will settle the row itself, so discarding
    // the first leaves 09:30 pending.
    const qint64 first = upsert(both, true, week(QStringLiteral("09:00")));
    upsert(both, false, week(QStringLiteral("09:30")));
    await(queue->discard(first));
    EXPECT_EQ(row(both), QStringLiteral("09:30/pending"));

    // Deleting on the server: done; already gone: done; refused: the row shows again.
    EXPECT_EQ(replay(await(enqueueScheduleDelete(*org.db, *queue, known, ScheduleTable::schedules))),
              QStringLiteral("Done"));
    EXPECT_FALSE(serverRow(known));
    // The second delete removes nothing and the fetch finds no row, which also counts as done.
    EXPECT_EQ(replay(await(enqueueScheduleDelete(*org.db, *queue, known, ScheduleTable::schedules))),
              QStringLiteral("Done"));
    const QString kept = newId();
    replay(upsert(kept, true, week(QStringLiteral("12:00"))));
    org.backend.faults().add("DELETE", QStringLiteral("/rest/v1/schedules"),
                             Fault::sqlState(QStringLiteral("42501"), QStringLiteral("denied"), {}, 403));
    // After 42501 the handler fetches the row and stores it again, undoing the local deletion.
    EXPECT_EQ(replay(await(enqueueScheduleDelete(*org.db, *queue, kept, ScheduleTable::schedules))),
              QStringLiteral("Dropped(refused)"));
    EXPECT_EQ(row(kept), QStringLiteral("12:00/synced"));
}

TEST_F(ScheduleHandlersTest, AHolidayOfTheWholeOrganisationKeepsItsNullOwner) {
    // Only an owner or admin writes a holiday of the whole organisation.
    for (const QJsonObject &m : org.backend.world().rows(QStringLiteral("org_members"))) {
        if (m.value(QLatin1String("user_id")).toString() == kBobId) {
            org.backend.world().update(QStringLiteral("org_members"), m.value(QLatin1String("id")).toString(),
                                       {{QStringLiteral("role"), QStringLiteral("admin")}});
        }
    }
    const QString id = newId();
    // The explicit null marks a holiday of the whole organisation and must survive as a null, not
    // as a missing key.
    const QJsonObject values{{QStringLiteral("user_id"), QJsonValue()},
                             {QStringLiteral("name"), QStringLiteral("New Year")},
                             {QStringLiteral("starts_on"), QStringLiteral("2027-01-01")},
                             {QStringLiteral("ends_on"), QStringLiteral("2027-01-02")}};
    const qint64 seq = upsert(id, true, values, ScheduleTable::holidays);
    EXPECT_EQ(
        org.text(QStringLiteral("SELECT coalesce(user_id, 'none') || '/' || name FROM holidays WHERE id = ?"), {id}),
        QStringLiteral("none/New Year"));
    // json_extract gives SQL NULL both for a JSON null and for a missing key. Only json_type tells
    // them apart: it gives the text 'null' for the first and SQL NULL for the second.
    EXPECT_EQ(org.text(QStringLiteral("SELECT json_extract(payload, '$.values.user_id') IS NULL AND "
                                      "json_type(payload, '$.values.user_id') = 'null' FROM outbox WHERE seq = ?"),
                       {seq}),
              QStringLiteral("1"));
    EXPECT_EQ(replay(seq), QStringLiteral("Done"));
    EXPECT_EQ(toString(ScheduleTable::holidays), QStringLiteral("ScheduleTable.holidays"));
}

TEST_F(ScheduleHandlersTest, TheFourHandlersJoinTheQueuesHandlerTable) {
    // Registration has to come before the provider is read, which builds the list for the
    // organisation. The expected order is that of the loop in scheduleHandlers: upsert then
    // delete, schedules before holidays.
    registerScheduleOutboxHandlers();
    QStringList ops;
    for (const auto &h : org.container->read(outbox::outboxHandlersProvider(kOrgId))) {
        ops << outbox::toName(h->op());
    }
    EXPECT_EQ(ops, (QStringList{QStringLiteral("upsertSchedule"), QStringLiteral("deleteSchedule"),
                                QStringLiteral("upsertHoliday"), QStringLiteral("deleteHoliday")}));
}

}  // namespace
}  // namespace vantery::schedule
