// Writing and reading the tables through the typed layer on a real connection.
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/file_cache_tables.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/local_db/schema/sync_state_tables.h"
#include "vantery/core/local_db/schema/test_support.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/schema/user_database_tables.h"

#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vantery::local_db {
namespace {

using vantery::test::await;

// Takes the sole row of a result. EXPECT_EQ records a wrong count without stopping, since ASSERT
// cannot be used in a function that returns a value; `at(0)` then throws on an empty result
// instead of reading past the end.
template <class T>
T only(std::vector<T> rows) {
    EXPECT_EQ(rows.size(), 1u);
    return rows.at(0);
}

// GoogleTest builds a new fixture object for each test, so every test starts with three new
// databases, each over its own in-memory executor, and no rows carry over from one test to the
// next.
class TypedAccess : public ::testing::Test {
protected:
    OrgDatabase org{fixtures::makeExecutor(), QStringLiteral("user-1")};
    UserDatabase user{fixtures::makeExecutor()};
    FilesDatabase files{fixtures::makeExecutor()};

    // Turns a failed write into its extended SQLite code, which separates NOT NULL, CHECK, UNIQUE
    // and primary key violations that share one basic code. The callback has to await its write,
    // so that the error is thrown inside this try block. Exceptions that are not a SqliteException
    // pass through to the test.
    int sqliteCode(const std::function<void()> &write) {
        try {
            write();
        } catch (const SqliteException &e) {
            return e.extendedCode;
        }
        return SQLITE_OK;
    }
};

TEST_F(TypedAccess, InsertLeavesAbsentColumnsToTheirDefaults) {
    // The companion carries just the page and conversation ids, so every other value read back
    // below comes from the schema.
    await(org.insert(org.pages(), PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c1"))));
    const PageRow page = only(await(org.select(org.pages())));
    // Qt treats a null and an empty QString as equal, so this holds for either one.
    EXPECT_EQ(page.title, QString());
    EXPECT_EQ(page.position, 0);
    EXPECT_EQ(page.version, 1);
    EXPECT_FALSE(page.isHome);
    EXPECT_EQ(page.localState, LocalState::synced);
    // Nullable columns without a default come back as nullopt, as distinct from an empty string or
    // zero.
    EXPECT_EQ(page.body, std::nullopt);
    EXPECT_EQ(page.orgId, std::nullopt);
    EXPECT_EQ(page.lastOpenedAt, std::nullopt);

    // Setting the fields one at a time has the same effect as the `insert` factory: a field that
    // is not assigned stays absent and is left out of the write.
    AppsCompanion app;
    app.id = QStringLiteral("a");
    app.orgId = QStringLiteral("o");
    await(org.insert(org.apps(), app));
    const AppRow appRow = only(await(org.select(org.apps())));
    EXPECT_EQ(appRow.name, QString());
    EXPECT_EQ(appRow.kind, QStringLiteral("bot"));

    AppInstallationsCompanion install;
    install.id = QStringLiteral("i");
    install.orgId = QStringLiteral("o");
    install.appId = QStringLiteral("a");
    await(org.insert(org.appInstallations(), install));
    const AppInstallationRow installRow = only(await(org.select(org.appInstallations())));
    EXPECT_EQ(installRow.status, QStringLiteral("active"));
    EXPECT_EQ(installRow.channelPolicy, QStringLiteral("members"));
    EXPECT_TRUE(installRow.scopes.isEmpty());  // '[]' reads back as an empty list

    FeedbackItemsCompanion item;
    item.id = QStringLiteral("f");
    item.workItemId = QStringLiteral("w");
    item.orgName = QStringLiteral("Org");
    item.orgLabel = QStringLiteral("org");
    item.kind = QStringLiteral("bug");
    item.severity = QStringLiteral("minor");
    await(org.insert(org.feedbackItems(), item));
    const FeedbackItemRow itemRow = only(await(org.select(org.feedbackItems())));
    // The default is compared as text here, because this column is exposed as a string and not as
    // a JSON map.
    EXPECT_EQ(itemRow.device, QStringLiteral("{}"));
    EXPECT_EQ(itemRow.plusOnes, 0);
    EXPECT_EQ(itemRow.state, QStringLiteral("open"));

    await(user.insert(user.memberships(), MembershipsCompanion::insert(QStringLiteral("o"))));
    const MembershipRow membership = only(await(user.select(user.memberships())));
    EXPECT_EQ(membership.role, QStringLiteral("guest"));
    EXPECT_EQ(membership.sortOrder, 0);
    EXPECT_EQ(membership.name, QString());
}

TEST_F(TypedAccess, OutboxQueuesWithDefaultsAndNeverReusesASequenceNumber) {
    // Builds entries that differ in a traceable way: `entry(1)` has target m1, payload {"n":1} and
    // a last argument of 101.
    auto entry = [](int n) {
        return OutboxEntriesCompanion::insert(QStringLiteral("send"), QStringLiteral("messages"),
                                              QStringLiteral("m%1").arg(n), JsonMap{{"n", n}}, 100 + n);
    };
    // For this table insert returns the generated `seq`, which the later where clauses use to find
    // the row.
    const qint64 first = await(org.insert(org.outboxEntries(), entry(1)));
    const qint64 second = await(org.insert(org.outboxEntries(), entry(2)));
    EXPECT_GT(second, first);
    // Removing the highest row is what makes the next check meaningful. With rows 1 and 2, a plain
    // SQLite rowid would hand out 2 again after this delete; the queue must move on to 3.
    await(org.deleteWhere(org.outboxEntries(), QStringLiteral("seq = ?"), {second}));
    EXPECT_GT(await(org.insert(org.outboxEntries(), entry(3))), second);

    const OutboxRow row = await(org.select(org.outboxEntries(), QStringLiteral("seq = ?"), {first})).at(0);
    EXPECT_EQ(row.state, OutboxState::queued);
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.payload, (JsonMap{{"n", 1}}));
    EXPECT_EQ(row.base, std::nullopt);  // a NULL JSON column reads back as absent
    EXPECT_EQ(row.progress, std::nullopt);
    // Reads the raw cells, past the typed decoding, to show what is really stored: an absent map
    // is SQL NULL, not the JSON text `null`, and a present one is compact JSON text.
    auto stored = await(org.customSelect(QStringLiteral("SELECT base, payload FROM outbox WHERE seq = ?"), {first}));
    EXPECT_TRUE(isNull(stored.rows[0][0]));
    EXPECT_EQ(std::get<QString>(stored.rows[0][1]), QStringLiteral(R"({"n":1})"));
}

// A companion field has three states: absent (column untouched), present with a value, and present
// but null (column set to NULL). This test needs all three, because mixing up the first and last
// would either wipe data or make a column impossible to clear.
TEST_F(TypedAccess, UpdateWritesOnlyPresentColumnsAndPresentNullWritesNull) {
    PagesCompanion page = PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c1"));
    page.title = QStringLiteral("Title");
    page.body = QStringLiteral("Body");
    page.parentId = QStringLiteral("root");
    await(org.insert(org.pages(), page));

    // Title and parentId stay absent here, so their stored values must survive the update.
    PagesCompanion change;
    change.id = QStringLiteral("p1");
    change.body = std::nullopt;                 // present, no value
    change.position = 3;                        // present
    // `update` finds its row through the key inside the companion and returns the number of rows
    // changed.
    EXPECT_EQ(await(org.update(org.pages(), change)), 1);
    const PageRow row = only(await(org.select(org.pages())));
    EXPECT_EQ(row.body, std::nullopt);
    EXPECT_EQ(row.position, 3);
    EXPECT_EQ(row.title, QStringLiteral("Title"));
    EXPECT_EQ(row.parentId, QStringLiteral("root"));

    // Without the id there is no row to address, so the update is refused with an exception and
    // does not fall back to touching every page.
    PagesCompanion withoutKey;
    withoutKey.title = QStringLiteral("x");
    EXPECT_THROW(await(org.update(org.pages(), withoutKey)), InvalidDataException);
    PagesCompanion nullTitle;
    nullTitle.id = QStringLiteral("p1");
    EXPECT_NO_THROW(await(org.updateWhere(org.pages(), nullTitle, QStringLiteral("id = ?"), {QStringLiteral("p1")})));
}

TEST_F(TypedAccess, UpsertUpdatesExactlyTheColumnsTheValueCarries) {
    PagesCompanion page = PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c1"));
    page.title = QStringLiteral("A");
    page.lastOpenedAt = 55;
    // No page p1 exists yet, so this first upsert acts as a plain insert.
    await(org.upsert(org.pages(), page));
    // Same key, but with a new conversation, title and fetchedAt, and no lastOpenedAt. On conflict
    // c1 becomes c2 and A becomes B, while the locally recorded 55 stays.
    PagesCompanion server = PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c2"));
    server.title = QStringLiteral("B");
    server.fetchedAt = 9;
    await(org.upsert(org.pages(), server));
    const PageRow row = only(await(org.select(org.pages())));
    EXPECT_EQ(row.title, QStringLiteral("B"));
    EXPECT_EQ(row.conversationId, QStringLiteral("c2"));
    EXPECT_EQ(row.fetchedAt, 9);
    EXPECT_EQ(row.lastOpenedAt, 55);  // not carried, kept

    // The single-row tables: every write addresses id 1.
    DeviceSettingsCompanion first;
    // No id is set on this companion or the next, yet both writes land in row 1.
    first.historyDays = 30;
    await(user.upsert(user.deviceSettings(), first));
    DeviceSettingsCompanion second;
    second.keepOnDevice = false;
    await(user.upsert(user.deviceSettings(), second));
    // An empty companion is valid too: the row already exists and nothing is carried, so 30 and
    // false from the two earlier writes remain.
    await(user.upsert(user.deviceSettings(), DeviceSettingsCompanion{}));
    const DeviceSettingsRow settings = only(await(user.select(user.deviceSettings())));
    EXPECT_EQ(settings.id, 1);
    EXPECT_EQ(settings.historyDays, 30);
    EXPECT_FALSE(settings.keepOnDevice);
    // A plain insert has no conflict handling, so addressing id 1 a second time collides with the
    // existing row.
    EXPECT_EQ(sqliteCode([&] { await(user.insert(user.deviceSettings(), DeviceSettingsCompanion{})); }),
              SQLITE_CONSTRAINT_PRIMARYKEY);

    SyncStateCompanion cursor;
    // Unlike the device settings above, this table is given its id explicitly in both writes.
    cursor.id = 1;
    cursor.cursor = QStringLiteral("c-1");
    await(org.upsert(org.syncState(), cursor));
    SyncStateCompanion round;
    round.id = 1;
    // Carries a pull time and no cursor, so the saved cursor c-1 must outlive this write; losing
    // it would discard the sync position.
    round.lastPullAt = 7;
    await(org.upsert(org.syncState(), round));
    const SyncStateRow state = only(await(org.select(org.syncState())));
    EXPECT_EQ(state.cursor, QStringLiteral("c-1"));
    EXPECT_EQ(state.lastPullAt, 7);
    // Neither upsert carried this column, so it is still NULL.
    EXPECT_EQ(state.roundUpto, std::nullopt);
}

// Some rules are enforced by the tables and not by the companion check. Such failures show up as a
// SqliteException with an extended code, where the check would throw InvalidDataException before
// SQLite sees the row.
TEST_F(TypedAccess, ConstraintsTheCheckDoesNotCoverFailInSqliteAndWriteNothing) {
    SchedulesCompanion schedule;
    schedule.id = QStringLiteral("s");
    schedule.orgId = QStringLiteral("o");
    schedule.userId = QStringLiteral("u");
    schedule.startTime = QStringLiteral("09:00");
    schedule.endTime = QStringLiteral("17:00");
    schedule.effectiveFrom = QStringLiteral("2026-01-01");
    // Weekdays is still unset. The insert check lets that through and the NOT NULL constraint
    // stops it.
    EXPECT_EQ(sqliteCode([&] { await(org.insert(org.schedules(), schedule)); }), SQLITE_CONSTRAINT_NOTNULL);
    schedule.weekdays = QList<qint64>{1, 2, 3};
    // The same companion goes in once weekdays is filled. `only` then sees a single row, so the
    // refused attempt left nothing behind.
    await(org.insert(org.schedules(), schedule));
    const ScheduleRow row = only(await(org.select(org.schedules())));
    EXPECT_EQ(row.weekdays, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(row.timeZone, QStringLiteral("UTC"));

    FileEntriesCompanion entry;
    entry.fileId = QStringLiteral("f");
    entry.size = 1;
    entry.lastUsedAt = 1;
    entry.createdAt = 1;
    // The files database divides the work the same way: this entry passes the check and is then
    // rejected for a required column that was not set.
    EXPECT_EQ(sqliteCode([&] { await(files.insert(files.fileEntries(), entry)); }), SQLITE_CONSTRAINT_NOTNULL);

    // Raw SQL goes around the companions, which shows that the single-row rule lives in the table
    // itself: an id of 2 fails its CHECK constraint here and in device_settings below.
    EXPECT_EQ(sqliteCode([&] {
                  await(org.customUpdate(QStringLiteral("INSERT INTO sync_state (id) VALUES (2)")));
              }),
              SQLITE_CONSTRAINT_CHECK);
    EXPECT_EQ(sqliteCode([&] {
                  await(user.customUpdate(QStringLiteral("INSERT INTO device_settings (id) VALUES (2)")));
              }),
              SQLITE_CONSTRAINT_CHECK);

    // All members share one app, so the id and the conversation are what vary between rows.
    auto member = [](const char *id, const char *conversation) {
        AppChannelMembersCompanion m;
        m.id = QString::fromLatin1(id);
        m.conversationId = QString::fromLatin1(conversation);
        m.appId = QStringLiteral("app");
        return m;
    };
    await(org.insert(org.appChannelMembers(), member("m1", "c1")));
    await(org.insert(org.appChannelMembers(), member("m2", "c2")));
    // m1 and m2 may share an app because their conversations differ. m3 has a new id but repeats
    // both the app and the conversation of m1, so the violation is UNIQUE and not the primary key.
    EXPECT_EQ(sqliteCode([&] { await(org.insert(org.appChannelMembers(), member("m3", "c1"))); }),
              SQLITE_CONSTRAINT_UNIQUE);
    // Counted after all the failures above: two members and one schedule are exactly the writes
    // that succeeded.
    EXPECT_EQ(await(org.select(org.appChannelMembers())).size(), 2u);
    EXPECT_EQ(await(org.select(org.schedules())).size(), 1u);
}

TEST_F(TypedAccess, InsertCheckRefusesBeforeAnyStatementRuns) {
    int updates = 0;
    // Counts table notifications, which would reveal a write even if its row were gone by the time
    // the table is read.
    QObject::connect(&org, &GeneratedDatabase::tablesUpdated, [&](const TableUpdateSet &) { ++updates; });
    PagesCompanion page;
    // The conversation id is left out; it is the one required field this companion lacks.
    page.id = QStringLiteral("p");
    try {
        await(org.insert(org.pages(), page));
        FAIL() << "no error";
    } catch (const InvalidDataException &e) {
        // ASSERT and not EXPECT, because indexing `failures[0]` is invalid when the list is empty.
        ASSERT_EQ(e.failures.size(), 1u);
        // The failure names the C++ member, not the SQL column.
        EXPECT_EQ(e.failures[0].field, QStringLiteral("conversationId"));
    }
    // Pending events are delivered first; otherwise a count of zero could just mean that a
    // notification had not arrived yet.
    vantery::test::drainEvents();
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(await(org.select(org.pages())).empty());
}

// The compiler cannot catch these mistakes, since `JsonMap::array()` is itself accepted wherever a
// JsonMap is expected. The shape is therefore checked at run time, before anything is stored.
TEST_F(TypedAccess, AJsonValueOfTheWrongTypeIsRefusedByTheInsertCheckWithItsColumn) {
    // Holds the required fields and nothing else. Each case copies it and spoils one field, which
    // is why exactly one failure is expected.
    const MessagesCompanion valid = MessagesCompanion::insert(QStringLiteral("m"), QStringLiteral("c"), 1);
    // `field` is the C++ member reported in the failure and `column` is the SQL name its message
    // must mention; they differ for names such as cardState and card_state.
    struct Case {
        const char *name;
        std::function<void(MessagesCompanion &)> spoil;
        QString field;
        QString column;
    };
    // Covers both directions, a non-map in a map slot and a non-list in a list slot, each with a
    // container and with a plain value.
    const std::vector<Case> cases = {
        {"list in a map",
         [](MessagesCompanion &m) {
             m.card = JsonMap::array({1, 2});
         },
         "card", "card"},
        {"text in a map", [](MessagesCompanion &m) { m.cardState = JsonMap("x"); }, "cardState", "card_state"},
        {"map in a list", [](MessagesCompanion &m) { m.files = JsonList::object(); }, "files", "files"},
        {"number in a list", [](MessagesCompanion &m) { m.linkPreviews = JsonList(3); }, "linkPreviews",
         "link_previews"},
    };
    for (const Case &c : cases) {
        // Adds the case name to any failure reported inside the loop, since all cases share the
        // same assertion lines.
        SCOPED_TRACE(c.name);
        MessagesCompanion spoilt = valid;
        c.spoil(spoilt);
        // Passes only if the write throws InvalidDataException for the expected member and column.
        // A failed ASSERT leaves just this lambda, so the remaining write paths are still tried.
        auto expectRefused = [&](const std::function<void()> &write) {
            try {
                write();
                ADD_FAILURE() << "stored";
            } catch (const InvalidDataException &e) {
                ASSERT_EQ(e.failures.size(), 1u);
                EXPECT_EQ(e.failures[0].field, c.field);
                EXPECT_TRUE(e.message.contains(c.column)) << e.message.toStdString();
            }
        };
        expectRefused([&] { await(org.insert(org.messages(), spoilt)); });
        expectRefused([&] { await(org.upsert(org.messages(), spoilt)); });
        // Update runs the check as well, although it does not require the fields that an insert
        // needs.
        expectRefused([&] { await(org.update(org.messages(), spoilt)); });
        // A batch refuses the value as soon as it is added, so the error appears at the faulty row
        // and `runBatch` is never reached.
        expectRefused([&] {
            Batch batch;
            batch.insert(org.messages(), spoilt);
        });
    }
    // A map written whole into a NOT NULL map column of another database, and a row record.
    ExportedOutboxCompanion exported =
        ExportedOutboxCompanion::insert(QStringLiteral("o"), 1, 2, QStringLiteral("op"), QStringLiteral("messages"),
                                        QStringLiteral("m"), JsonMap::array(), OutboxState::queued, 3);
    EXPECT_THROW(await(user.insert(user.exportedOutbox(), exported)), InvalidDataException);
    // `insertRow` takes a complete row record instead of a companion, and must apply the same
    // check.
    MessageRow row;
    row.id = QStringLiteral("r");
    row.conversationId = QStringLiteral("c");
    row.event = JsonMap::array();
    EXPECT_THROW(await(org.insertRow(org.messages(), row)), InvalidDataException);
    // Covers every refused write above, for all cases and all paths into this table.
    EXPECT_TRUE(await(org.select(org.messages())).empty());

    // Values of the right type, and null JSON in a nullable slot, still go in.
    MessagesCompanion fine = valid;
    fine.card = JsonMap{{"a", 1}};
    fine.files = JsonList::array({JsonMap::object()});
    fine.gif = std::nullopt;
    await(org.insert(org.messages(), fine));
    EXPECT_EQ(only(await(org.select(org.messages()))).card, (JsonMap{{"a", 1}}));
}

// Raw SQL plants values that the tables accept but the typed layer cannot decode. The select must
// then throw as a whole, not skip the row or substitute a default.
TEST_F(TypedAccess, ReadingAStoredValueOfTheWrongShapeFailsTheRead) {
    await(org.customUpdate(QStringLiteral("INSERT INTO apps (id, org_id, local_state) VALUES ('a', 'o', 'gone')")));
    EXPECT_THROW(await(org.select(org.apps())), DataReadException);
    // `[1]` is well-formed JSON in the column, yet its number element does not fit the scopes
    // list, so parsing alone is not enough to pass.
    await(org.customUpdate(
        QStringLiteral("INSERT INTO app_installations (id, org_id, app_id, scopes) VALUES ('i', 'o', 'a', '[1]')")));
    EXPECT_THROW(await(org.select(org.appInstallations())), DataReadException);
    // A feedback item's device text is not decoded on read.
    await(org.customUpdate(QStringLiteral("INSERT INTO feedback_items (id, work_item_id, org_name, org_label, kind, "
                                          "severity, device) VALUES ('f', 'w', 'n', 'l', 'bug', 'minor', 'not json')")));
    EXPECT_EQ(only(await(org.select(org.feedbackItems()))).device, QStringLiteral("not json"));
}

TEST_F(TypedAccess, TransactionsRollBackUnlessCommittedAndNestAsSavepoints) {
    auto page = [](const char *id) { return PagesCompanion::insert(QString::fromLatin1(id), QStringLiteral("c")); };
    {
        // The handle goes out of scope without a commit, which rolls the insert back.
        auto tx = org.transaction();
        await(tx->insert(org.pages(), page("dropped")));
    }
    {
        auto tx = org.transaction();
        await(tx->insert(org.pages(), page("kept")));
        {
            auto inner = tx->nested();
            await(inner->insert(org.pages(), page("inner-dropped")));
            // Undoes the savepoint alone: the outer transaction stays usable and the page "kept"
            // is still pending in it.
            await(inner->rollback());
        }
        auto inner = tx->nested();
        await(inner->insert(org.pages(), page("inner-kept")));
        // Committing the nested level merges its page into the outer transaction; the page becomes
        // permanent with the commit on the next line.
        await(inner->commit());
        await(tx->commit());
        // A finished transaction cannot be committed again; the second call reports an error and
        // is not silently ignored.
        EXPECT_THROW(await(tx->commit()), SqliteException);
    }
    {
        // A savepoint left open past its transaction's commit: dropping it changes nothing.
        auto tx = org.transaction();
        // `late` is declared after `tx`, so it is destroyed first, but by then the commit has
        // already made its page permanent.
        auto late = tx->nested();
        await(late->insert(org.pages(), page("late")));
        await(tx->commit());
    }
    QStringList ids;
    // Ordered by id, so the comparison does not depend on insertion order. The pages "dropped" and
    // "inner-dropped" must be missing.
    for (const auto &row : await(org.select(org.pages(), {}, {}, QStringLiteral("id")))) {
        ids << row.id;
    }
    EXPECT_EQ(ids, (QStringList{"inner-kept", "kept", "late"}));
}

TEST_F(TypedAccess, BatchesAreAllOrNothing) {
    Batch batch;
    for (int chunk = 0; chunk < 3; ++chunk) {
        // Chunk 0 holds aaaa, chunk 1 bbbb and chunk 2 cccc, all under the same first key value.
        batch.insert(org.outboxBlobs(), OutboxBlobsCompanion::insert(1, chunk, QByteArray(4, char('a' + chunk))));
    }
    // Repeats the key (1, 0). The three rows before it are valid by themselves, so the empty table
    // below shows that they were rolled back with it.
    batch.insert(org.outboxBlobs(), OutboxBlobsCompanion::insert(1, 0, QByteArray("dup")));
    EXPECT_EQ(sqliteCode([&] { await(org.runBatch(batch)); }), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_TRUE(await(org.select(org.outboxBlobs())).empty());

    Batch good;
    FileChunksCompanion missing;
    // The refused row is not queued and the batch stays usable, as the two writes added next still
    // run.
    EXPECT_THROW(good.insert(files.fileChunks(), missing), InvalidDataException);
    good.insert(files.fileChunks(), FileChunksCompanion::insert(QStringLiteral("f"), FileVariant::linkPreview, 0,
                                                                QByteArray("abc")));
    // Targets the key inserted just before it in the same batch, so the upsert has to see that row
    // and replace abc with xyz.
    good.upsert(files.fileChunks(), FileChunksCompanion::insert(QStringLiteral("f"), FileVariant::linkPreview, 0,
                                                                QByteArray("xyz")));
    await(files.runBatch(good));
    const FileChunkRow chunk = only(await(files.select(files.fileChunks())));
    EXPECT_EQ(chunk.variant, FileVariant::linkPreview);
    EXPECT_EQ(chunk.bytes, QByteArray("xyz"));
}

// Consecutive rows of one table go out as multi-row statements: what lands must be what
// separate statements in the same order would have written.
TEST_F(TypedAccess, BatchRowsLandInOrderWithEveryValueAndTriggerWhateverTheirNumber) {
    // Derives id and timestamp from `i`, so any row can be checked by itself: message 5 is m5 with
    // a time of 1005.
    auto message = [](int i, const QString &body) {
        MessagesCompanion c = MessagesCompanion::insert(QStringLiteral("m%1").arg(i), QStringLiteral("c1"), 1000 + i);
        c.body = body;
        return c;
    };
    // Returns the first cell of the first row as an integer, so it serves for any query that
    // yields one number, not just counts.
    auto count = [&](const QString &sql) { return std::get<qint64>(await(org.customSelect(sql)).rows.at(0).at(0)); };
    auto bodyOf = [&](int i) {
        const SqlArgs args{QStringLiteral("m%1").arg(i)};
        return only(await(org.select(org.messages(), QStringLiteral("id = ?"), args))).body;
    };
    // Searches the full-text index and maps each hit back to its message id through
    // messages_search. The test writes neither table itself, so a hit proves that the triggers ran
    // for that message.
    auto found = [&](const QString &word) {
        QStringList ids;
        const SqlResultSet rows = await(org.customSelect(
            QStringLiteral("SELECT s.message_id FROM messages_fts JOIN messages_search AS s ON s.id = "
                           "messages_fts.rowid WHERE messages_fts MATCH ? ORDER BY s.message_id"),
            {word}));
        for (const auto &row : rows.rows) {
            ids << std::get<QString>(row.at(0));
        }
        return ids;
    };

    // More rows than one statement can bind, then two small batches of the same shape.
    Batch big;
    for (int i = 0; i < 9000; ++i) {
        // Every body is a different word, so a search can single out one row.
        big.insert(org.messages(), message(i, QStringLiteral("word%1x").arg(i)));
    }
    await(org.runBatch(std::move(big)));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 9000);
    // The search table has to match row for row, which shows that the triggers fire for each row
    // of a multi-row statement.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_search")), 9000);
    // A row deep inside the batch must hold its own timestamp, 9191; a slip in how values are
    // bound to rows would show up here.
    EXPECT_EQ(count(QStringLiteral("SELECT created_at FROM messages WHERE id = 'm8191'")), 1000 + 8191);
    // The last row must be stored and indexed too, including when it falls in a final, shorter
    // statement.
    EXPECT_EQ(found(QStringLiteral("word8999x")), QStringList{QStringLiteral("m8999")});
    // Round 0 writes m10000 to m10002 and round 1 writes m10010 to m10012. The second batch must
    // bind its own values and not repeat those of the first.
    for (int round = 0; round < 2; ++round) {
        Batch small;
        for (int i = 0; i < 3; ++i) {
            small.insert(org.messages(), message(10000 + round * 10 + i, QStringLiteral("small%1").arg(round)));
        }
        await(org.runBatch(small));
    }
    EXPECT_EQ(bodyOf(10002), QStringLiteral("small0"));
    EXPECT_EQ(bodyOf(10012), QStringLiteral("small1"));

    // Interleaved writes keep their order; a key upserted twice ends with its last value.
    Batch mixed;
    mixed.insert(org.messages(), message(20001, QStringLiteral("alpha")));
    mixed.insert(org.messages(), message(20002, QStringLiteral("beta")));
    MessagesCompanion edit;
    edit.id = QStringLiteral("m20001");
    edit.body = QStringLiteral("gamma");
    // Has to run after the insert of m20001. Executed earlier it would match no row, and the body
    // would stay alpha.
    mixed.update(org.messages(), edit);
    MessagesCompanion meeting = message(20003, QStringLiteral("delta"));
    // Differs from its neighbours in kind: this message is stored, but the search for delta below
    // must come back empty.
    meeting.kind = QStringLiteral("meeting");
    mixed.insert(org.messages(), meeting);
    mixed.upsert(org.messages(), message(20004, QStringLiteral("one")));
    // Both upserts share a key, so their order decides the result: "two" has to win.
    mixed.upsert(org.messages(), message(20004, QStringLiteral("two")));
    await(org.runBatch(mixed));
    EXPECT_EQ(bodyOf(20001), QStringLiteral("gamma"));
    // Finding gamma but not alpha shows that the update replaced the old index entry instead of
    // adding a second one.
    EXPECT_EQ(found(QStringLiteral("gamma")), QStringList{QStringLiteral("m20001")});
    EXPECT_TRUE(found(QStringLiteral("alpha")).isEmpty());
    EXPECT_TRUE(found(QStringLiteral("delta")).isEmpty());
    EXPECT_EQ(bodyOf(20004), QStringLiteral("two"));
    EXPECT_EQ(found(QStringLiteral("two")), QStringList{QStringLiteral("m20004")});
    // 9000 from the large batch and 6 from the small ones, plus m20001 to m20004; the double
    // upsert counts once.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 9006 + 4);
}

}  // namespace
}  // namespace vantery::local_db
