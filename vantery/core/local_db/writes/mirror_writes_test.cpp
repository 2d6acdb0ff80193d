/*
 * Runs the mirror's upserts, mappings, deletes and local-state changes against an in-memory
 * database and checks the outcome with plain SQL. Most tests share a fixture that opens a new
 * database for the test, seeds rows by direct statements where a prior local state matters, sends
 * server rows in as JSON objects and reads the tables back. Each asynchronous step is awaited
 * before the next, so a check sees the finished write. The versions and fetch times in the rows
 * are small numbers picked so that older, equal and newer are easy to tell apart.
 */
#include "vantery/core/local_db/writes/mirror_writes.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QThreadPool>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/access/generated_table.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::local_db {
namespace {

using test::await;

// Text that does not parse, or is not an object, comes back as an empty object, so a typo in a
// literal shows up as a row without a key and not as a parse error.
ServerRow row(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Googletest builds a new fixture object for each test, so no rows carry over from one test to the
// next.
class MirrorWritesTest : public ::testing::Test {
protected:
    // The executor has to exist before the database that runs on it, and the open is awaited so
    // that the first statement of a test already finds its tables.
    void SetUp() override {
        executor_ = await(openMemoryExecutor());
        // The id given here is the local user's: the poll test relies on answers by "me" being
        // kept while those of "other" may go.
        db = std::make_unique<OrgDatabase>(executor_, QStringLiteral("me"));
        await(db->ensureOpen());
    }
    // Releases in the reverse order of SetUp, the database before the fixture's own share of the
    // executor.
    void TearDown() override {
        db.reset();
        executor_.reset();
    }
    void exec(const QString &sql, const SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    SqlResultSet select(const QString &sql, const SqlArgs &args = {}) { return await(db->customSelect(sql, args)); }
    // Takes the first column of the first row. No row at all reads as null, just like a stored
    // NULL, so a check that must tell them apart has to count rows as well.
    SqlValue scalar(const QString &sql, const SqlArgs &args = {}) {
        const auto r = select(sql, args);
        return r.rows.empty() ? SqlValue(nullptr) : r.rows.front().front();
    }
    QString text(const QString &sql, const SqlArgs &args = {}) {
        const SqlValue v = scalar(sql, args);
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QStringLiteral("<none>");
    }
    // Meant for queries that yield an integer; for a missing row, NULL or text std::get throws,
    // which fails the test instead of passing as 0.
    qint64 count(const QString &sql, const SqlArgs &args = {}) { return std::get<qint64>(scalar(sql, args)); }
    // Writes without a caller's transaction. Tests that look at fetched_at, or need a realistic
    // clock, pass their own time in place of 1000.
    void upsert(const char *table, QList<ServerRow> rows, qint64 fetchedAt = 1000) {
        await(upsertRowsAt(*db, QString::fromLatin1(table), std::move(rows), fetchedAt));
    }

    // Protected, since test bodies are subclasses of the fixture and hand the database straight to
    // the functions under test.
    std::unique_ptr<OrgDatabase> db;

private:
    std::shared_ptr<QueryExecutor> executor_;
};

// A synced row takes the server's copy unless both versions are known and the incoming one is
// lower: 99 against 100 is skipped, 100 against 100 is written. A pending or failed row yields to
// a strictly higher version, so 100 against 100 keeps the local name. A pending row with no stored
// version yields to an incoming 5, but not to a row that has no version either.
TEST_F(MirrorWritesTest, ConflictRuleOnSyncedPendingAndFailedRows) {
    struct Case {
        const char *state;
        // Empty means a NULL server_updated_at in the stored row.
        std::optional<qint64> stored;
        // Empty means that the server row has no updated_at key at all.
        std::optional<qint64> incoming;
        bool writes;
    } cases[] = {
        {"synced", 100, 99, false},   {"synced", 100, 100, true},  {"synced", 100, 101, true},
        {"synced", 100, {}, true},    {"synced", {}, 99, true},    {"pending", 100, 99, false},
        {"pending", 100, 100, false}, {"pending", 100, 101, true}, {"pending", 100, {}, false},
        {"pending", {}, 5, true},     {"pending", {}, {}, false},  {"failed", 100, 99, false},
        {"failed", 100, 100, false},  {"failed", 100, 101, true},  {"failed", 100, {}, false},
    };
    // Alone, and as a page applies rows: mapped ahead inside the caller's transaction, the
    // stored copies read while the rows are being mapped.
    for (const bool mappedAhead : {false, true})
    for (const auto &c : cases) {
        // All cases use the id 'l', so the row of the previous case must go before the next
        // insert.
        exec(QStringLiteral("DELETE FROM labels"));
        // The stored row starts with fetched_at 1 and the upsert brings 2000, so the column tells
        // an applied row from a skipped one even apart from the name.
        exec(QStringLiteral("INSERT INTO labels (id, project_id, name, server_updated_at, local_state, fetched_at) "
                            "VALUES ('l', 'p', 'local', ?, ?, 1)"),
             {c.stored ? SqlValue(*c.stored) : SqlValue(nullptr), QString::fromLatin1(c.state)});
        ServerRow incoming{{"id", "l"}, {"project_id", "p"}, {"name", "server"}};
        if (c.incoming) {
            incoming.insert(QStringLiteral("updated_at"), *c.incoming);
        }
        if (mappedAhead) {
            // Mapping starts before the transaction is opened, so it can run while the transaction
            // reads the stored copies. The write borrows the transaction by raw pointer, so tx has
            // to live until the await returns, and the commit comes before the checks that read
            // through the database.
            auto mapping = startMapping(QStringLiteral("labels"), {incoming}, 2000);
            auto tx = db->transaction();
            await(upsertMappingAt(*db, mapping, tx.get()));
            await(tx->commit());
        } else {
            upsert("labels", {incoming}, 2000);
        }
        const std::string what = std::string(c.state) + " stored " + (c.stored ? std::to_string(*c.stored) : "-") +
                                 " incoming " + (c.incoming ? std::to_string(*c.incoming) : "-") +
                                 (mappedAhead ? " mapped ahead" : "");
        EXPECT_EQ(text(QStringLiteral("SELECT name FROM labels")), c.writes ? "server" : "local") << what;
        // The mirror never changes the state of a stored row; fetched_at tells whether it applied.
        EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM labels")), QString::fromLatin1(c.state)) << what;
        EXPECT_EQ(count(QStringLiteral("SELECT fetched_at FROM labels")), c.writes ? 2000 : 1) << what;
    }
}

// The key 'a' comes twice and the later name stays; the row with no id is dropped without failing
// the call. Four rows in therefore leave two stored.
TEST_F(MirrorWritesTest, NewRowsAreSyncedAndTheLastRowOfAKeyWins) {
    upsert("labels", {row(R"({"id":"a","project_id":"p","name":"first"})"), row(R"({"id":"b","project_id":"p"})"),
                      row(R"({"id":"a","project_id":"p","name":"second"})"), row(R"({"name":"no key"})")});
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM labels WHERE id = 'a'")), "second");
    // The server row names no local state, so this value comes from the insert.
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM labels WHERE id = 'b'")), "synced");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM labels")), 2);
}

TEST_F(MirrorWritesTest, MessagesAreWrittenGroupedByConversationInTheirOrder) {
    // Interleaved across conversations, as a page brings them.
    upsert("messages", {row(R"({"id":"a1","conversation_id":"c2","created_at":"2024-05-01T09:00:00Z"})"),
                        row(R"({"id":"b1","conversation_id":"c1","created_at":"2024-05-01T09:00:00Z"})"),
                        row(R"({"id":"a2","conversation_id":"c2","created_at":"2024-05-01T09:00:00Z"})"),
                        row(R"({"id":"b2","conversation_id":"c1","created_at":"2024-05-01T09:00:00Z"})"),
                        row(R"({"id":"a3","conversation_id":"c2","created_at":"2024-05-01T09:00:00Z"})"),
                        row(R"({"id":"b3","conversation_id":"c1","created_at":"2024-05-01T09:00:00Z"})")});
    // The table starts empty, so rowid order is the order of insertion. The created_at values are
    // all equal and cannot explain the result: c1 is written before c2 although c2 came first, and
    // within each conversation the ids keep the order in which they arrived.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id, ' ') FROM (SELECT id FROM messages ORDER BY rowid)")),
              "b1 b2 b3 a1 a2 a3");
}

TEST_F(MirrorWritesTest, ALargeCallKeepsRowOrderAndSkipsRowsItCannotRead) {
    // 300 rows are mapped in slices: the last row of a key still wins across slices, and a row
    // whose values cannot be read is left out, alone or in a later slice, the others stored.
    auto labels = [](int n) {
        QList<ServerRow> rows;
        for (int i = 0; i < n; ++i) {
            rows << ServerRow{{"id", QStringLiteral("l%1").arg(i)}, {"project_id", "p"}, {"name", "first"}};
        }
        return rows;
    };
    QList<ServerRow> rows = labels(300);
    // Overwrites l290 with a second l3, so the 300 rows hold 299 different keys, and the two l3
    // rows lie far enough apart to fall into different slices.
    rows[290] = row(R"({"id":"l3","project_id":"p","name":"last"})");
    upsert("labels", rows);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM labels")), 299);
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM labels WHERE id = 'l3'")), "last");

    QList<ServerRow> messages;
    for (int i = 0; i < 300; ++i) {
        messages << ServerRow{
            {"id", QStringLiteral("m%1").arg(i)}, {"conversation_id", "c"}, {"created_at", "2024-05-01T09:00:00Z"}};
    }
    // Three kinds of unreadable value: a word where a time belongs, JSON text that does not parse,
    // and "infinity" as a time. Each costs its own row and no other.
    messages[250].insert(QStringLiteral("created_at"), QStringLiteral("soon"));
    messages[260].insert(QStringLiteral("mention_ids"), QStringLiteral("[bad"));
    messages[270].insert(QStringLiteral("created_at"), QStringLiteral("infinity"));
    // Sent alone first: a call whose one row is unreadable still succeeds and simply stores
    // nothing.
    upsert("messages", {messages[260]});
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 0);
    upsert("messages", messages);
    // 300 messages less m250, m260 and m270.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 297);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE id IN ('m250','m260','m270')")), 0);
}

// Reactions are unique by message, user and emoji as well as by id. A server row under a new id
// therefore has to remove the stored rival before it can be inserted, and whether it may do so is
// decided by the rival's state and version.
TEST_F(MirrorWritesTest, NaturalKeyDuplicatesFollowTheConflictRule) {
    // The placeholders are, in order, id, server_updated_at, local_state and fetched_at; message,
    // user and emoji are fixed so that each row made with it is a rival of the others.
    const QString insertReaction = QStringLiteral(
        "INSERT INTO reactions (id, message_id, user_id, emoji, server_updated_at, local_state, fetched_at) "
        "VALUES (?, 'm', 'me', 'ok', ?, ?, ?)");
    // A client-made reaction is replaced by the server's row for the same message, user and emoji.
    exec(insertReaction, {QStringLiteral("client"), nullptr, QStringLiteral("pending"), nullptr});
    // The reaction carries no updated_at, and its created_at serves as the version. The client's
    // row has no version, so 50 is enough to replace it although it is pending.
    upsert("reactions", {row(R"({"id":"server","message_id":"m","user_id":"me","emoji":"ok","created_at":50})")});
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM reactions")), "server");

    // A pending row survives an older server row, which is then not written.
    exec(QStringLiteral("DELETE FROM reactions"));
    // With a stored version of 100, the pending row outlasts the incoming 99 and yields to 101
    // below.
    exec(insertReaction, {QStringLiteral("client"), qint64(100), QStringLiteral("pending"), nullptr});
    upsert("reactions", {row(R"({"id":"server","message_id":"m","user_id":"me","emoji":"ok","created_at":99})")});
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM reactions")), "client");
    // ...and gives way to a strictly newer one.
    upsert("reactions", {row(R"({"id":"server","message_id":"m","user_id":"me","emoji":"ok","created_at":101})")});
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM reactions")), "server");

    // A row the conflict rule skips removes no duplicate.
    exec(QStringLiteral("DELETE FROM reactions"));
    exec(insertReaction, {QStringLiteral("old"), qint64(10), QStringLiteral("synced"), qint64(1)});
    // Stores the incoming id itself as a pending row at version 500 under another message. The
    // server row at 20 is too old to replace it, so it is skipped. The row 'old', at version 10
    // and synced, would have lost to 20, but must stay because nothing takes its place.
    exec(
        QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, server_updated_at, local_state) "
                       "VALUES ('server', 'm2', 'me', 'ok', 500, 'pending')"));
    upsert("reactions", {row(R"({"id":"server","message_id":"m","user_id":"me","emoji":"ok","created_at":20})")});
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM reactions")), 2);
}

TEST_F(MirrorWritesTest, NaturalKeyRivalsAreFoundForEveryRowOfALargeCall) {
    // 1,200 client-made reactions, each answered by the server's row under another id; rows are
    // looked up in chunks, so rivals sit in every chunk. Reaction 7 is a newer pending one and
    // stays; every hundredth row comes back under the client's own id and is no rival of itself.
    const int n = 1200;
    // The recursion counts from 0 to 1199 and must match n. CASE without ELSE gives NULL, so
    // reaction 7 alone has a version, 500, which beats the incoming 100; the others have none and
    // give way.
    exec(
        QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 1199) "
                       "INSERT INTO reactions (id, message_id, user_id, emoji, server_updated_at, local_state) "
                       "SELECT 'client' || i, 'm' || i, 'me', 'ok', CASE i WHEN 7 THEN 500 END, 'pending' FROM k"));
    QList<ServerRow> rows;
    for (int i = 0; i < n; ++i) {
        // The remainder 50 picks 50, 150 and so on up to 1150, twelve rows that return under the
        // id they already have.
        rows << ServerRow{{"id", QString::fromLatin1(i % 100 == 50 ? "client%1" : "server%1").arg(i)},
                          {"message_id", QStringLiteral("m%1").arg(i)},
                          {"user_id", "me"},
                          {"emoji", "ok"},
                          {"created_at", 100}};
    }
    upsert("reactions", rows);
    // 1200 rows less client7, which stays, and the twelve that keep their client id, which leaves
    // 1187.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM reactions WHERE id LIKE 'server%'")), n - 1 - 12);
    // The twelve rows updated under their own id now have a fetch time, so the filter leaves the
    // one client row that no server row touched.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM reactions WHERE id LIKE 'client%' AND "
                                  "fetched_at IS NULL")),
              "client7");
    // One row for each natural key: no rival was left beside its replacement and none was removed
    // without one.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM reactions")), n);

    // A natural key with a number: the stored alias under another id gives way.
    exec(
        QStringLiteral("INSERT INTO work_item_aliases (id, project_id, number, work_item_id, fetched_at) "
                       "VALUES ('old', 'p', 5, 'w', 1)"));
    upsert("work_item_aliases", {row(R"({"id":"new","project_id":"p","number":5,"work_item_id":"w2"})")});
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM work_item_aliases")), "new");
}

// Within the same state id an older read position is refused together with its counts, while other
// columns of the same row are still applied. A different state id replaces the position even when
// that moves it back.
TEST_F(MirrorWritesTest, ReadMarkerNeverMovesBackWithinOneServerState) {
    // Puts the row back to position 500/m5, counts 3 and 1, version 10. The incoming rows all have
    // version 20, so the plain version check lets them through and the read marker rule alone
    // decides.
    auto store = [this] {
        exec(QStringLiteral("DELETE FROM conversation_state"));
        exec(
            QStringLiteral("INSERT INTO conversation_state (conversation_id, state_id, last_read_at, "
                           "last_read_message_id, unread_count, mention_count, server_updated_at) "
                           "VALUES ('c', 'S', 500, 'm5', 3, 1, 10)"));
    };
    const QString position = QStringLiteral(
        "SELECT last_read_at || '/' || last_read_message_id || '/' || unread_count || '/' || "
        "mention_count FROM conversation_state");
    store();
    // Same state S with position 400 behind 500: the marker and its zero counts are ignored, yet
    // notify_level is taken over.
    upsert("conversation_user_state",
           {row(R"({"conversation_id":"c","id":"S","user_id":"me","last_read_at":400,"last_read_message_id":"m4",
                   "unread_count":0,"mention_count":0,"notify_level":"all","updated_at":20})")});
    EXPECT_EQ(text(position), "500/m5/3/1");
    EXPECT_EQ(text(QStringLiteral("SELECT notify_level FROM conversation_state")), "all");

    store();
    // State T is not the stored S, so 400 replaces 500 and the counts follow.
    upsert("conversation_user_state",
           {row(R"({"conversation_id":"c","id":"T","user_id":"me","last_read_at":400,"last_read_message_id":"m4",
                   "unread_count":0,"mention_count":0,"updated_at":20})")});
    EXPECT_EQ(text(position), "400/m4/0/0");

    store();
    // This server table feeds the same local row but brings no position, so the counts change and
    // the marker stays.
    upsert("unread_counts", {row(R"({"conversation_id":"c","unread_count":7,"mention_count":2,"updated_at":20})")});
    EXPECT_EQ(text(position), "500/m5/7/2");
}

// By default a delete passes over rows with unconfirmed local changes, and what belongs to a work
// item goes only if the work item itself does.
TEST_F(MirrorWritesTest, DeletesKeepUnconfirmedRowsAndCleanUpAfterWorkItems) {
    exec(QStringLiteral("INSERT INTO labels (id, project_id, local_state) VALUES ('mine', 'p', 'pending')"));
    exec(QStringLiteral("INSERT INTO labels (id, project_id, fetched_at) VALUES ('theirs', 'p', 5)"));
    await(deleteRows(*db, QStringLiteral("labels"), {"mine", "theirs"}));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM labels")), "mine");
    // The last argument makes the delete take pending rows too.
    await(deleteRows(*db, QStringLiteral("labels"), {"mine"}, true));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM labels")), 0);

    // Seeds one confirmed and one pending work item, each with a watcher, to show that the
    // clean-up follows the rows really deleted and not the list of ids passed in.
    exec(
        QStringLiteral("INSERT INTO work_items (id, project_id, title, fetched_at) VALUES ('w1', 'p', 'a', 5), "
                       "('w2', 'p', 'b', NULL)"));
    exec(QStringLiteral("UPDATE work_items SET local_state = 'pending' WHERE id = 'w2'"));
    exec(
        QStringLiteral("INSERT INTO work_item_watchers (id, work_item_id, user_id) VALUES ('a', 'w1', 'u'), "
                       "('b', 'w2', 'u')"));
    await(deleteRows(*db, QStringLiteral("work_items"), {"w1", "w2"}));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM work_items")), "w2");
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM work_item_watchers")), "b");

    // Members go by their membership id, read state by its state id.
    exec(QStringLiteral("INSERT INTO members (user_id, member_id, org_id, fetched_at) VALUES ('u1', 'm1', 'o', 1)"));
    exec(
        QStringLiteral("INSERT INTO conversation_state (conversation_id, state_id, fetched_at) VALUES ('c', 's1', 1)"));
    await(deleteRows(*db, QStringLiteral("org_members"), {"m1"}));
    await(deleteRows(*db, QStringLiteral("conversation_user_state"), {"s1"}));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM members")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversation_state")), 0);
}

// Deleting a project also removes its labels and its load state, which is found by the scope text
// "project:" followed by the id. Rows of p2 stand beside those of p1 to show that the purge keeps
// to one project.
TEST_F(MirrorWritesTest, DeletedProjectsArePurged) {
    upsert("projects", {row(R"({"id":"p1","channel_id":"c","key":"AB"})"), row(R"({"id":"p2","channel_id":"c"})")});
    upsert("labels", {row(R"({"id":"l1","project_id":"p1"})"), row(R"({"id":"l2","project_id":"p2"})")});
    exec(QStringLiteral("INSERT INTO work_scope_state (scope, loaded_at) VALUES ('project:p1', 1), ('project:p2', 1)"));
    await(deleteRows(*db, QStringLiteral("projects"), {"p1"}));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM labels")), "l2");
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(scope) FROM work_scope_state")), "project:p2");
}

TEST_F(MirrorWritesTest, UnknownTablesAndRefusedRowsFailTheWholeCall) {
    for (const char *name : {"message", "outbox", ""}) {
        try {
            // The table name is checked even when there are no rows to write, so a wrong name
            // cannot pass unnoticed on an empty call.
            upsert(name, {});
            FAIL() << name;
        } catch (const LocalDbArgumentError &e) {
            EXPECT_EQ(e.name, QStringLiteral("table"));
            EXPECT_EQ(e.message, QStringLiteral("not a mirrored table"));
        }
    }
    EXPECT_THROW(await(deleteRows(*db, QStringLiteral("nope"), {})), LocalDbArgumentError);
    EXPECT_THROW(await(setLocalState(*db, QStringLiteral("nope"), QStringLiteral("k"), LocalState::pending)),
                 LocalDbArgumentError);

    // A schedule without weekdays fails at NOT NULL, also when stored: nothing of the call stays.
    upsert("schedules", {row(R"({"id":"s","org_id":"o","user_id":"u","weekdays":[1],"start_time":"09:00",
                                 "end_time":"17:00","time_zone":"UTC","effective_from":"2026-01-01"})")});
    // The first row, s2, is valid and the second fails, so s2 must vanish with it. The stored s
    // also keeps its 09:00 start, which gives "s09:00" below.
    EXPECT_ANY_THROW(
        upsert("schedules", {row(R"({"id":"s2","org_id":"o","user_id":"u","weekdays":[2],"start_time":"09:00",
                                                  "end_time":"17:00","time_zone":"UTC","effective_from":"2026-01-01"})"),
                             row(R"({"id":"s","org_id":"o","user_id":"u","start_time":"08:00",
                                                  "end_time":"17:00","time_zone":"UTC","effective_from":"2026-01-01"})")}));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id || start_time) FROM schedules")), "s09:00");

    // A work item without project_id is refused by the insert check, even though it is stored.
    upsert("work_items", {row(R"({"id":"w","project_id":"p"})")});
    // A partial row is not treated as an update of the stored one: it has to satisfy the insert on
    // its own. Unlike an unreadable value, which drops its row, this fails the call.
    EXPECT_THROW(upsert("work_items", {row(R"({"id":"w","title":"x"})")}), InvalidDataException);
    // A malformed time leaves its row out and the call stands.
    upsert("labels", {row(R"({"id":"x","project_id":"p","created_at":"soon"})")});
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM labels")), 0);
}

// A failed call undoes its own writes and leaves the transaction it was given open and usable.
TEST_F(MirrorWritesTest, ACallThatFailsInsideACallersTransactionLeavesNoneOfItsWrites) {
    exec(QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, local_state, fetched_at) "
                        "VALUES ('client', 'm', 'me', 'ok', 'synced', 1)"));
    auto tx = db->transaction();
    upsert("labels", {row(R"({"id":"before","project_id":"p"})")});
    // The first row removes the client's reaction (its rival); the second holds the same
    // message, user and emoji under a third id, which the unique key refuses.
    const QList<ServerRow> rows{
        row(R"({"id":"server","message_id":"m","user_id":"me","emoji":"ok","created_at":50})"),
        row(R"({"id":"other","message_id":"m","user_id":"me","emoji":"ok","created_at":50})")};
    // By the time the second row is refused, the first has already removed 'client'. Finding
    // 'client' again below shows that this removal was undone as well.
    EXPECT_ANY_THROW(await(upsertRowsAt(*db, QStringLiteral("reactions"), rows, 1000, tx.get())));
    // Read through the transaction, since it has not been committed yet.
    const SqlResultSet left = await(tx->customSelect(QStringLiteral("SELECT group_concat(id) FROM reactions")));
    EXPECT_EQ(std::get<QString>(left.rows.at(0).at(0)), QStringLiteral("client"));
    // The caller's transaction goes on and keeps what it wrote before.
    await(upsertRowsAt(*db, QStringLiteral("labels"), {row(R"({"id":"after","project_id":"p"})")}, 1000, tx.get()));
    await(tx->commit());
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM labels ORDER BY id)")),
              "after,before");
}

TEST_F(MirrorWritesTest, RowsMappedAheadAreWrittenWhenThePoolHasOneThread) {
    // A mapping task that waited for other tasks of its pool never finished on one thread (a
    // two-core machine has two, and a page maps two tables at once).
    QThreadPool &pool = *QThreadPool::globalInstance();
    // The global pool belongs to the whole process, so its size is remembered here and put back
    // before the checks.
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QList<ServerRow> labels;
    QList<ServerRow> members;
    // 300 rows, so that each table is mapped in several slices, the case in which tasks could wait
    // for one another.
    for (int i = 0; i < 300; ++i) {
        QJsonObject label{{"id", QStringLiteral("l%1").arg(i)}, {"project_id", "p"}};
        labels << label;
        QJsonObject member{{"id", QStringLiteral("m%1").arg(i)}, {"user_id", QStringLiteral("u%1").arg(i)}, {"org_id", "o"}};
        members << member;
    }
    // Both mappings are started before either is awaited, so they share the single thread, and the
    // awaits below return only if neither blocks it.
    auto labelRows = startMapping(QStringLiteral("labels"), labels, 1000);
    auto memberRows = startMapping(QStringLiteral("org_members"), members, 1000);
    auto tx = db->transaction();
    await(upsertMappingAt(*db, labelRows, tx.get()));
    await(upsertMappingAt(*db, memberRows, tx.get()));
    await(tx->commit());
    pool.setMaxThreadCount(threads);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM labels")), 300);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM members")), 300);
}

// The key is the one of the local table: members are addressed by user id, "u1", and not by the
// membership id "m1" under which the server sends and deletes them.
TEST_F(MirrorWritesTest, SetLocalStateMarksTheRowByItsLocalKey) {
    upsert("org_members", {row(R"({"id":"m1","user_id":"u1","org_id":"o"})")});
    await(setLocalState(*db, QStringLiteral("org_members"), QStringLiteral("u1"), LocalState::failed));
    EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM members")), "failed");
}

// Storing a message also prunes its stored answers. One's own answer stays in every case; those of
// others stay only where the card shows results: a live poll, or an on_close poll that is closed,
// has counts or is past its closing time. A hidden poll, a deleted message or an unreadable card
// drops them.
TEST_F(MirrorWritesTest, OthersPollAnswersStayOnlyWhereTheCardShowsThem) {
    // %1 is the results mode and %2 an optional further member, which has to bring its own leading
    // comma, as the closes_at case does.
    const char *poll =
        R"({"v":1,"source":"poll","header":{"title":"Lunch?"},"inputs":[{"type":"choice","id":"c","label":"Pick",)"
        R"("options":[{"id":"o1","label":"Soup"},{"id":"o2","label":"Salad"}]}],"actions":[{"type":"submit"}],)"
        R"("responses":{"visibility":"shared","results":"%1"%2}})";
    struct Case {
        const char *name;
        QString card;
        // This and deletedAt are pasted into the message as raw JSON, so "null" becomes a JSON
        // null and "5" a number.
        const char *cardState;
        const char *deletedAt;
        bool othersStay;
    } cases[] = {
        {"shared, on close, open", QString::fromLatin1(poll).arg("on_close", ""), "null", "null", false},
        {"shared, on close, closed by state", QString::fromLatin1(poll).arg("on_close", ""),
         R"({"closed_at":"2026-01-01T00:00:00Z","closed_by":"time"})", "null", true},
        {"shared, on close, counts known", QString::fromLatin1(poll).arg("on_close", ""),
         R"({"counts":{"c":{"o1":1}}})", "null", true},
        {"shared, on close, closing time passed",
         QString::fromLatin1(poll).arg("on_close", R"(,"closes_at":"2020-01-01T00:00:00Z")"), "null", "null", true},
        {"shared, live", QString::fromLatin1(poll).arg("live", ""), "null", "null", true},
        {"shared, hidden", QString::fromLatin1(poll).arg("hidden", ""), "null", "null", false},
        {"deleted message", QString::fromLatin1(poll).arg("live", ""), "null", "5", false},
        {"not a card", QStringLiteral(R"({"v":99})"), "null", "null", false},
    };
    for (const auto &c : cases) {
        exec(QStringLiteral("DELETE FROM card_responses"));
        exec(
            QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, local_state) "
                           "VALUES ('a1', 'c', 'm', 'me', '{}', 'synced'), ('a2', 'c', 'm', 'other', '{}', 'synced')"));
        // The message m stays stored from case to case, so updated_at rises with the index, from
        // 10 to 17, to make each version newer than the last. The arguments are filled in by one
        // arg call, so a percent sign inside a card is not taken for a placeholder.
        const QByteArray message =
            QStringLiteral(R"({"id":"m","conversation_id":"c","kind":"text","body":"","created_at":1,)"
                           R"("updated_at":%1,"card":%2,"card_state":%3,"deleted_at":%4})")
                .arg(QString::number(10 + (&c - cases)), c.card, QLatin1String(c.cardState), QLatin1String(c.deletedAt))
                .toUtf8();
        // The present time in microseconds. With the default of 1000 the 2020 closing time would
        // lie ahead of the fetch time.
        upsert("messages", {QJsonDocument::fromJson(message).object()}, QDateTime::currentMSecsSinceEpoch() * 1000);
        EXPECT_EQ(text(QStringLiteral("SELECT group_concat(user_id) FROM (SELECT user_id FROM card_responses ORDER BY "
                                      "user_id)")),
                  c.othersStay ? "me,other" : "me")
            << c.name;
    }
}

// The cards any member can post: nested too deep, as JSON text or as a decoded value, the message
// is stored with no card (it shows its text), and the answers around it are read as usual.
TEST_F(MirrorWritesTest, ACardNestedTooDeepIsStoredAsNoCard) {
    // An answer by another member on m1, there to be removed once the message turns out to have no
    // usable card.
    exec(QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, local_state) "
                        "VALUES ('a1', 'c', 'm1', 'other', '{}', 'synced')"));
    // Hides the fixture's text() helper within this test, so the checks below go through count().
    const QString text = QStringLiteral(R"({"v":1,"header":{"title":"Deep"},"extra":)") +
                         QString(20000, QLatin1Char('[')) + QString(20000, QLatin1Char(']')) + QLatin1Char('}');
    QJsonValue nested(1);
    // Built in code because Qt's JSON parser refuses more than 1024 levels; 1100 nested arrays can
    // therefore reach the mapping only as a decoded value.
    for (int i = 0; i < 1100; ++i) nested = QJsonArray{nested};
    const QJsonObject value{{"v", 1}, {"header", QJsonObject{{"title", "Deep"}}}, {"extra", nested}};
    const auto message = [](const char *id, const QJsonValue &card) {
        return ServerRow{{"id", id}, {"conversation_id", "c"}, {"kind", "text"}, {"body", "the text"},
                         {"created_at", "2024-05-01T09:00:00Z"}, {"card", card}};
    };
    upsert("messages", {message("m1", text), message("m2", value)}, QDateTime::currentMSecsSinceEpoch() * 1000);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE card IS NULL AND body = 'the text'")), 2);
    // Not a card that shows answers: another member's answer is not kept.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM card_responses")), 0);
}

// Two names more than tables, because a local table can be fed by more than one server table:
// conversation_user_state and unread_counts both write conversation_state. Adding a mirrored name
// changes the first number, and the second too if it brings its own table.
TEST(MirrorRegistry, HoldsFortySixServerNamesOverFortyFourTables) {
    const QStringList names = mirroredTables();
    EXPECT_EQ(names.size(), 46);
    // The set folds names that share a local table into one entry.
    QSet<QString> local;
    for (const QString &n : names) {
        local.insert(QString::fromLatin1(mirrorOf(n).localTable));
    }
    EXPECT_EQ(local.size(), 44);
}

}  // namespace
}  // namespace vantery::local_db
