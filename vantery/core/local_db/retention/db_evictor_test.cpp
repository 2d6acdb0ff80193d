/*
 * Runs the evictor on in-memory organisation and files databases under a fixed clock, and compares
 * its report and the rows that survive with what the policy allows. All tests but one follow that
 * path: insert rows with plain SQL, set the policy, run, count. The remaining one reads the query
 * plan of the protected set instead. The fixture's policy is read anew at every run, so a test may
 * change it between runs, whereas an evictor keeps the databases it was built with.
 */
#include "vantery/core/local_db/retention/db_evictor.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/retention/protected_messages.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::local_db {
namespace {

using test::await;

// Ages are computed in microseconds, the unit in which the tests store created_at, completed_at
// and last_opened_at.
constexpr qint64 kDay = 86'400LL * 1'000'000;
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
const qint64 kNowMicros = kNow.toMSecsSinceEpoch() * 1000;

// Each call opens a separate database, which lets a test start over with the same ids. The
// returned database is already open, so callers can run SQL at once.
template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

class EvictorTest : public ::testing::Test {
protected:
    // Takes the databases the fixture holds at this moment, so a test that replaces org has to
    // call this afterwards. The callbacks capture the fixture and must not run once it is gone. No
    // user database is given, so it adds 0 bytes to the measured size.
    std::shared_ptr<DbEvictor> evictor() {
        DbEvictor::Config c;
        c.orgDb = org;
        c.filesDb = files;
        c.clock = [] { return kNow; };
        c.loadPolicy = [this] {
            // One load per real run, which makes this counter the proof of whether two calls
            // shared a run.
            ++policyLoads;
            return policyTask(policy);
        };
        c.onEvicted = [this] { ++evicted; };
        c.pruneOrphans = [this] { return countPrune(&prunes); };
        return std::make_shared<DbEvictor>(std::move(c));
    }
    // A separate coroutine with a by-value parameter: the policy is copied into the coroutine's
    // own frame and does not depend on the lambda that called it. Captures of a coroutine lambda
    // would live in the closure instead.
    static QCoro::Task<StoragePolicy> policyTask(StoragePolicy p) { co_return p; }
    static QCoro::Task<void> countPrune(int *n) {
        ++*n;
        co_return;
    }

    // A failing statement is reported together with its SQL and the test goes on, so later
    // expectations may fail as a consequence; look at the first failure.
    void exec(const QString &sql) {
        try {
            await(org->customStatement(sql));
        } catch (const SqliteException &e) {
            ADD_FAILURE() << e.message.toStdString() << " in " << sql.toStdString();
        }
    }
    // `n` top-level messages of conversation `c`, "c-1" the oldest, `ageDays` old and older.
    void roots(const QString &c, int n, qint64 ageDays) {
        // Neighbours are 1 ms apart so that their order is never a tie. With n = 60, c-60 is
        // exactly ageDays old and c-1 is 59 ms older.
        for (int i = 1; i <= n; ++i) {
            message(c + QLatin1Char('-') + QString::number(i), c, kNowMicros - ageDays * kDay - (n - i) * 1000);
        }
    }
    // extra and extraValues are pasted into the column list and the value list as they stand. Both
    // must begin with a comma and name the same number of columns and values, with text already
    // quoted.
    void message(const QString &id, const QString &c, qint64 at, const QString &extra = {},
                 const QString &extraValues = {}) {
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at") + extra +
             QStringLiteral(") VALUES ('") + id + QStringLiteral("', '") + c + QStringLiteral("', ") +
             QString::number(at) + extraValues + QLatin1Char(')'));
    }
    // Reads the first column as text; std::get throws if the column holds a number or NULL.
    QStringList ids(const QString &sql) {
        QStringList out;
        for (const auto &row : await(org->customSelect(sql)).rows) {
            out << std::get<QString>(row.at(0));
        }
        return out;
    }
    qint64 count(GeneratedDatabase &db, const QString &sql) {
        return std::get<qint64>(await(db.customSelect(sql)).rows.at(0).at(0));
    }

    std::shared_ptr<OrgDatabase> org = memoryDb<OrgDatabase>();
    std::shared_ptr<FilesDatabase> files = memoryDb<FilesDatabase>();
    StoragePolicy policy;  // 90 days, 1 GiB, 500 MiB, no organisation limit
    int policyLoads = 0;
    int evicted = 0;
    int prunes = 0;
};

TEST_F(EvictorTest, OldHistoryKeepsAFloorUnlessTheOrganisationLimitsIt) {
    // An absent limit and a limit of 0 must behave alike. Only a positive limit takes the floor
    // away, and a conversation opened recently gets it back.
    struct Case {
        const char *name;
        std::optional<qint64> orgMaxDays;
        bool openedToday;
        int remaining;
    };
    const std::vector<Case> cases{
        {"no limit, not opened", std::nullopt, false, 50},
        {"limit 0 keeps the floor", 0, false, 50},
        {"limit 30, not opened", 30, false, 0},
        {"limit 30, opened today", 30, true, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new database per case, because the cases insert the same ids. evictor() is called
        // further down and so picks it up.
        org = memoryDb<OrgDatabase>();
        policy = StoragePolicy::resolve({}, c.orgMaxDays);
        // 200 days is past both the default 90 days and the limit of 30, so the floor alone
        // decides what stays.
        roots(QStringLiteral("c"), 60, 200);
        // Hangs on the oldest root, which goes in all four cases. It is as old as c-60, so it
        // would not be the first row by age if it were left behind.
        message(QStringLiteral("reply"), QStringLiteral("c"), kNowMicros - 200 * kDay, QStringLiteral(", parent_id"),
                QStringLiteral(", 'c-1'"));
        // has_older_on_server starts at 0 so that the 1 expected below can only come from the run.
        // The conversation was last opened either one hour or three days ago.
        exec(QStringLiteral("INSERT INTO scope_state (conversation_id, has_older_on_server, last_opened_at) "
                            "VALUES ('c', 0, ") +
             QString::number(c.openedToday ? kNowMicros - 3600LL * 1'000'000 : kNowMicros - 3 * kDay) +
             QLatin1Char(')'));
        const EvictionReport report = await(evictor()->run());
        const int deleted = 60 - c.remaining;
        EXPECT_EQ(count(*org, QStringLiteral("SELECT count(*) FROM messages WHERE parent_id IS NULL")), c.remaining);
        EXPECT_EQ(report.messagesDeleted, deleted + 1) << "the oldest root takes its reply along";
        // Of 60 roots the newest 50 stay: c-1 to c-10 go and c-11 becomes the oldest.
        if (c.remaining > 0) {
            EXPECT_EQ(ids(QStringLiteral("SELECT id FROM messages ORDER BY created_at LIMIT 1")),
                      QStringList{QStringLiteral("c-11")});
        }
        const auto scope =
            await(org->customSelect(QStringLiteral("SELECT oldest_cached_at, has_older_on_server FROM scope_state")));
        EXPECT_EQ(std::get<qint64>(scope.rows[0][1]), 1);
        // With no message left there is no oldest one, so the column has to be NULL and not keep a
        // stale time.
        if (c.remaining == 0) {
            EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(scope.rows[0][0]));
        }
    }
}

TEST_F(EvictorTest, WhatAPendingWriteADraftOrAPinNeedsSurvives) {
    policy = StoragePolicy::resolve({}, 30);  // no floor: everything old would go
    const qint64 old = kNowMicros - 100 * kDay;
    // One old message for each reason to stay, plus plain and sharer, which have none. root and
    // quoted are kept only through the pending reply inserted next.
    for (const char *id : {"pinned", "queued", "reacted", "answered", "drafted", "quoted", "root", "plain", "sharer"}) {
        message(QString::fromLatin1(id), QStringLiteral("c"), old);
    }
    // Sending this reply later still needs both its thread root and the message it quotes, so the
    // one pending row protects three messages.
    message(QStringLiteral("pending"), QStringLiteral("c"), old,
            QStringLiteral(", parent_id, reply_to_id, local_state"), QStringLiteral(", 'root', 'quoted', 'pending'"));
    // Synced and not referred to by anything local; it is expected to stay along with the root it
    // shares with the pending reply.
    message(QStringLiteral("sibling"), QStringLiteral("c"), old, QStringLiteral(", parent_id"),
            QStringLiteral(", 'root'"));
    // The card response is 'failed', not 'pending': a write that did not get through must hold its
    // message as well.
    exec(QStringLiteral(
        "INSERT INTO message_pins (id, message_id, conversation_id, pinned_at) VALUES ('p', 'pinned', 'c', 1);"
        "INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) VALUES "
        "  ('update', 'messages', 'queued', '{}', 1);"
        "INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id, local_state) VALUES "
        "  ('r', 'reacted', 'u', 'x', 'c', 'pending');"
        "INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, local_state) VALUES "
        "  ('a', 'c', 'answered', 'u', '{}', 'failed');"
        "INSERT INTO drafts (conversation_id, root_id, updated_at) VALUES ('c', 'drafted', 1);"
        // A file that a kept message shares with a deleted one.
        "INSERT INTO files (id, conversation_id, purpose, file_name, content_type) VALUES "
        "  ('f', 'c', 'message', 'f', 'x'), ('g', 'c', 'message', 'g', 'x');"
        "UPDATE messages SET file_id = 'f' WHERE id IN ('plain', 'pinned');"
        "UPDATE messages SET file_id = 'g' WHERE id = 'sharer';"));

    const EvictionReport report = await(evictor()->run());

    EXPECT_EQ(
        ids(QStringLiteral("SELECT id FROM messages ORDER BY id")),
        (QStringList{"answered", "drafted", "pending", "pinned", "queued", "quoted", "reacted", "root", "sibling"}));
    // Eleven messages were inserted and nine are kept, which leaves plain and sharer. File g goes
    // with sharer, its only user.
    EXPECT_EQ(report.messagesDeleted, 2);
    EXPECT_EQ(ids(QStringLiteral("SELECT id FROM files")), QStringList{"f"}) << "a file a kept message uses stays";
    EXPECT_EQ(evicted, 1);
    // Only a lower bound, so the evictor is free to prune more than once in a run.
    EXPECT_GE(prunes, 1);
}

TEST_F(EvictorTest, TheProtectedSetReadsNoMessageRowThatIsSynced) {
    // Worked out again for every chunk: on a large copy a scan of every message per chunk made
    // a run take minutes.
    const QString sql = QStringLiteral("EXPLAIN QUERY PLAN ") + protectedMessagesCte() +
                        QStringLiteral("SELECT id FROM protected WHERE id IS NOT NULL");
    // A plan names a table by its alias when it has one, hence both forms. The word boundary keeps
    // tables such as message_pins from matching "m".
    const QRegularExpression messageScan(QStringLiteral("^SCAN (messages|m)\\b"));
    std::string scans;
    for (const auto &row : await(org->customSelect(sql)).rows) {
        // Column 3 of EXPLAIN QUERY PLAN is the readable detail text.
        const QString detail = std::get<QString>(row.at(3));
        // Walking an index is accepted, with or without COVERING in the text; only a walk over the
        // table itself counts.
        if (messageScan.match(detail).hasMatch() && !detail.contains(QStringLiteral(" INDEX "))) {
            scans += detail.toStdString() + '\n';
        }
    }
    EXPECT_EQ(scans, "");
}

TEST_F(EvictorTest, ClosedWorkItemsGoUnlessSomethingLocalNeedsThem) {
    const QString old = QString::number(kNowMicros - 200 * kDay);
    // Seven items, of which only 'gone' may be deleted. 'parent' is held by an open child,
    // 'drafted' by a draft, 'queued' by an outbox entry, 'commented' by the pending comment below,
    // and 'recent' was closed just now.
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, status_category, completed_at, parent_id) VALUES "
                        "('gone', 'p', 'done', ") +
         old + QStringLiteral(", NULL), ('parent', 'p', 'done', ") + old +
         QStringLiteral(", NULL), ('child', 'p', 'in_progress', NULL, 'parent'), ('drafted', 'p', 'canceled', ") + old +
         QStringLiteral(", NULL), ('queued', 'p', 'done', ") + old +
         QStringLiteral(", NULL), ('commented', 'p', 'done', ") + old +
         QStringLiteral(", NULL), ('recent', 'p', 'done', ") + QString::number(kNowMicros) +
         QStringLiteral(", NULL);"
                        "INSERT INTO work_drafts (item_id, base_version, description, updated_at) VALUES "
                        "  ('drafted', 1, '', 1);"
                        "INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) VALUES "
                        "  ('update', 'work_items', 'queued', '{}', 1);"
                        "INSERT INTO work_item_links (id, from_item_id, to_item_id, kind) VALUES "
                        "  ('l1', 'gone', 'recent', 'relates');"
                        "INSERT INTO work_item_watchers (id, work_item_id, user_id) VALUES ('ww', 'gone', 'u');"));
    // The root of a comment thread has the same id as its work item. Both messages of this thread
    // are dated now, so they can only go because the item goes, not for their age.
    message(QStringLiteral("gone"), QStringLiteral("w"), kNowMicros, QStringLiteral(", kind"),
            QStringLiteral(", 'work_comment_root'"));
    message(QStringLiteral("gone-comment"), QStringLiteral("w"), kNowMicros, QStringLiteral(", parent_id"),
            QStringLiteral(", 'gone'"));
    // Its parent_id names the item 'commented', for which no root message is inserted: the pending
    // comment alone has to keep the item.
    message(QStringLiteral("pending-comment"), QStringLiteral("w"), kNowMicros,
            QStringLiteral(", parent_id, local_state"), QStringLiteral(", 'commented', 'pending'"));

    const EvictionReport report = await(evictor()->run());

    EXPECT_EQ(ids(QStringLiteral("SELECT id FROM work_items ORDER BY id")),
              (QStringList{"child", "commented", "drafted", "parent", "queued", "recent"}));
    EXPECT_EQ(ids(QStringLiteral("SELECT id FROM work_item_links")), QStringList{"l1"})
        << "a link to a kept item stays";
    EXPECT_EQ(count(*org, QStringLiteral("SELECT count(*) FROM work_item_watchers")), 0);
    EXPECT_EQ(ids(QStringLiteral("SELECT id FROM messages")), QStringList{"pending-comment"});
    EXPECT_EQ(report.messagesDeleted, 2) << "the deleted item's comment thread";
}

TEST_F(EvictorTest, FullFilesFollowTheCapAndTheOrganisationsAge) {
    const qint64 old = kNowMicros - 40 * kDay;
    // last_used_at sets the order from most recent: new-big, mid, new-small among the complete
    // full files. 'partial' and 'aged' are more recent still but incomplete, so they must not use
    // up the cap.
    await(files->customStatement(
        QStringLiteral("INSERT INTO file_entries (file_id, variant, size, complete, last_used_at, created_at) VALUES "
                       "('new-big', 'full', 300, 1, 30, ") +
        QString::number(kNowMicros) + QStringLiteral("), ('new-small', 'full', 100, 1, 10, ") +
        QString::number(kNowMicros) + QStringLiteral("), ('mid', 'full', 250, 1, 20, ") + QString::number(kNowMicros) +
        QStringLiteral("), ('partial', 'full', 900, 0, 40, ") + QString::number(kNowMicros) +
        QStringLiteral("), ('aged', 'full', 1, 0, 50, ") + QString::number(kNowMicros) +
        QStringLiteral("), ('new-big', 'thumbnail', 5, 1, 1, 1);"
                       "INSERT INTO file_chunks (file_id, variant, chunk, bytes) VALUES ('mid', 'full', 0, x'00'), "
                       "  ('mid', 'thumbnail', 0, x'00')")));
    // The entry of 'aged' was cached just now while its organisation row is 40 days old, so the
    // test tells the two dates apart.
    exec(QStringLiteral("INSERT INTO files (id, conversation_id, file_name, content_type, created_at) "
                        "VALUES ('aged', 'c', 'a', 'x', ") +
         QString::number(old) + QStringLiteral(")"));
    const auto entries = [&] {
        QStringList out;
        for (const auto &row :
             await(files->customSelect(QStringLiteral("SELECT file_id || '/' || variant FROM file_entries ORDER BY 1")))
                 .rows) {
            out << std::get<QString>(row[0]);
        }
        return out;
    };

    // No organisation limit: no file goes for its age; a 420-byte cap keeps the most recent
    // that fit, and a smaller older one after a larger one was dropped.
    policy.filesCapBytes = 420;
    EvictionReport report = await(evictor()->run());
    EXPECT_EQ(report.cachedFilesDeleted, 1);
    EXPECT_EQ(entries(),
              (QStringList{"aged/full", "new-big/full", "new-big/thumbnail", "new-small/full", "partial/full"}));
    EXPECT_EQ(count(*files, QStringLiteral("SELECT count(*) FROM file_chunks")), 1) << "other variants stay";

    // A limit of 30 days takes the file whose row is 40 days old; a cap of 0 every complete one.
    policy = StoragePolicy::resolve({}, 30);
    // 'aged' goes for its age, new-big and new-small for the cap, three in all. 'partial' has no
    // organisation row to take an age from and is incomplete, so neither rule reaches it.
    policy.filesCapBytes = 0;
    report = await(evictor()->run());
    EXPECT_EQ(report.cachedFilesDeleted, 3);
    EXPECT_EQ(entries(), (QStringList{"new-big/thumbnail", "partial/full"}));
}

TEST_F(EvictorTest, TheSizePassStartsOnlyAboveNinetyPercent) {
    // One day old and so well within the history period: any deletion here comes from the size
    // pass.
    roots(QStringLiteral("c"), 60, 1);
    exec(QStringLiteral("INSERT INTO pages (id, conversation_id, body, last_opened_at) VALUES "
                        "('opened', 'c', 'text', ") +
         QString::number(kNowMicros) + QStringLiteral(")"));
    const LocalDataUsage usage = await(measureLocalDataUsage(*files, *org, nullptr));
    const qint64 size = usage.org + usage.thumbnailBytes();
    qint64 exact = size;
    // Finds the smallest cap whose 90 % mark, rounded down, equals the measured size. One more
    // byte raises the mark by 0 or 1, so the loop cannot step over it. A size of 900 gives 1000.
    while (qint64(std::floor(double(exact) * 0.9)) != size) {
        ++exact;
    }
    policy.totalCapBytes = exact;
    EXPECT_EQ(await(evictor()->run()).messagesDeleted, 0) << "exactly at 90 %";

    // In the same example a cap of 998 puts the mark at 898, below the 900 bytes in use.
    policy.totalCapBytes = exact - 2;
    const EvictionReport report = await(evictor()->run());
    EXPECT_EQ(report.messagesDeleted, 10) << "the roots above the floor";
    EXPECT_EQ(report.pageBodiesDropped, 0) << "a page opened today keeps its body; the pass ends anyway";
    EXPECT_EQ(count(*org, QStringLiteral("SELECT count(*) FROM pages WHERE body IS NOT NULL")), 1);
}

TEST_F(EvictorTest, ConcurrentRunsShareOneRun) {
    roots(QStringLiteral("c"), 60, 200);
    // Both calls must go to the same object, since the run in progress is kept per evictor.
    auto shared = evictor();
    auto first = shared->run();
    // Called before the first task is awaited, so that it meets a run still in progress.
    auto second = shared->run();
    const EvictionReport a = await(std::move(first));
    const EvictionReport b = await(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.messagesDeleted, 10);
    EXPECT_EQ(policyLoads, 1);
    EXPECT_EQ(evicted, 1);
    EXPECT_GT(a.bytesBefore, 0);
    // The finished run must not be handed out again: this call loads the policy a second time and
    // finds nothing left above the floor.
    EXPECT_EQ(await(shared->run()).messagesDeleted, 0) << "a later call runs afresh";
    EXPECT_EQ(policyLoads, 2);
}

}  // namespace
}  // namespace vantery::local_db
