/*
 * Runs the loader against the fixture's backend and local database, then judges it by the requests
 * that arrived and the rows left behind. The fixture tests await a rebuild or an org scope load to
 * its end and read the outcome with plain SQL. Purging is watched on two tracks: rows go inside
 * the loader's transaction, while a recording wiper notes what reaches it afterwards and how many
 * messages were left by then. The last test needs no database and feeds hand-written JSON rows to
 * the two merging functions.
 */
#include "vantery/core/sync/initial_load/org_loader.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/sync/initial_load/org_scope_reads.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/projects/sync_load_test_support.h"

namespace vantery::sync {
namespace {

using namespace load_test;
using test::await;

// Hands the caller's transaction on, so that the deletions stand or fall with the loader's other
// writes.
QCoro::Task<void> purgeRows(local_db::OrgDatabase &db, QString id, local_db::Transaction *outer) {
    auto purging = local_db::purgeConversationRows(db, id, outer);
    co_await std::move(purging);
}

// Notes which conversations reach the wiper and whether their rows were gone by then.
class RecordingWiper final : public local_db::LocalDataWiper {
public:
    // The other wipes do nothing and leave no trace, so a test here would not notice a call to
    // them.
    QCoro::Task<void> wipeOrg(QString, QString) override { co_return; }
    QCoro::Task<void> wipeOrgFiles(QString, QString) override { co_return; }
    QCoro::Task<void> wipeUser(QString) override { co_return; }
    QCoro::Task<void> wipeLeftovers(std::optional<QString>) override { co_return; }
    // Counts the messages through the database itself, outside any transaction handed in, so a
    // count of 0 means the deletion was already visible when the wiper was called.
    QCoro::Task<void> purgeConversation(local_db::OrgDatabase &db, QString conversationId) override {
        auto reading = db.customSelect(QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id = ?"),
                                       {conversationId});
        // A count(*) without GROUP BY always yields exactly one row, so the first cell below
        // exists even for an unknown conversation.
        const local_db::SqlResultSet rows = co_await std::move(reading);
        // Both lists grow after the await with no suspension between them, so entry i of one
        // belongs to entry i of the other.
        purged << conversationId;
        rowsLeft << std::get<qint64>(rows.rows.front().front());
    }
    QStringList purged;
    QList<qint64> rowsLeft;
};

class OrgLoaderTest : public LoadFixture {
protected:
    // Each call builds a new loader over the same api, database and wiper, so a second load in one
    // test meets the rows the first one stored. The idle project loader sends nothing, which keeps
    // work requests out of the lists the tests compare.
    std::shared_ptr<OrgLoader> loader() {
        PurgeConversation purge = [](local_db::OrgDatabase &d, QString id, local_db::Transaction *outer) {
            return purgeRows(d, std::move(id), outer);
        };
        return std::make_shared<OrgLoader>(api, db, kOrg, std::make_shared<IdleProjectScopeLoader>(), purge, nullptr,
                                           kAlice, NowFn(), pruneFilesAfterPurge(wiper, db));
    }
    std::shared_ptr<RecordingWiper> wiper = std::make_shared<RecordingWiper>();
    // The table (or procedure) of each request, in arrival order.
    QStringList tables() {
        // Drops the method before the first space and the query after the question mark: "GET
        // pages?select=id" becomes "pages". Procedures keep their prefix, as in
        // "rpc/unread_counts".
        QStringList out;
        for (const QString &r : requestsSinceMark()) {
            out << r.section(QLatin1Char(' '), 1).section(QLatin1Char('?'), 0, 0);
        }
        return out;
    }
    // Used as a fetched_at that lies past any cutoff taken during the test, it stands for a row
    // stored after the request began.
    qint64 inAnHour() { return local_db::toMicros(QDateTime::currentDateTimeUtc().addSecs(3600)); }
};

// Pins the request order, the filters and the final sync state of a rebuild without a membership.
TEST_F(OrgLoaderTest, TheSnapshotIsReadInThreeWavesAndTheCursorWrittenLast) {
    // tables() sees requests from this mark on, so whatever the fixture did earlier does not shift
    // the positions below.
    markRequests();
    await(loader()->rebuild(QStringLiteral("cursor-1"), std::nullopt, {}));

    const QStringList all = tables();
    // The slices cover 5 + 6 + 5 = 16 requests. More may follow, because the conversation windows
    // are read after the snapshot, hence a lower bound and not an exact count.
    ASSERT_GE(all.size(), 16);
    // Requests of one wave run together, so their order among themselves is not fixed. Sorting the
    // slice checks which requests belong to a wave while the offsets still check that the waves do
    // not overlap.
    const auto wave = [&](int from, int n) {
        QStringList part = all.mid(from, n);
        part.sort();
        return part;
    };
    EXPECT_EQ(wave(0, 5),
              (QStringList{"conversation_members", "conversations", "org_member_profiles", "org_members", "orgs"}));
    EXPECT_EQ(wave(5, 6), (QStringList{"conversation_user_state", "holidays", "pages", "rpc/unread_counts", "schedules",
                                       "thread_user_state"}));
    EXPECT_EQ(wave(11, 5),
              (QStringList{"app_channel_members", "app_installations", "apps", "custom_emoji", "feedback_orgs"}));
    // No direct conversations: no members read by conversation.
    EXPECT_NE(all.value(16), QStringLiteral("conversation_members"));

    // This read is narrowed to the user's own memberships, not those of the whole organisation.
    const QString members = requestsTo(QStringLiteral("conversation_members")).first();
    EXPECT_TRUE(members.contains(QStringLiteral("org_id=eq.") + kOrg)) << members.toStdString();
    EXPECT_TRUE(members.contains(QStringLiteral("user_id=eq.") + kAlice)) << members.toStdString();
    const QString profiles = requestsTo(QStringLiteral("org_member_profiles")).first();
    EXPECT_TRUE(profiles.contains(QStringLiteral("order=user_id"))) << profiles.toStdString();
    EXPECT_TRUE(requestsTo(QStringLiteral("org_members"))
                    .first()
                    .contains(QStringLiteral("profile:profiles!org_members_user_id_fkey(updated_at)")));
    // Page bodies are left out of the org-wide read; the column list asks for the remaining page
    // fields.
    EXPECT_FALSE(requestsTo(QStringLiteral("pages")).first().contains(QStringLiteral("body")));

    // The role is not a column of the orgs read; it is taken from the user's own member row and
    // added to the organisation.
    EXPECT_EQ(column(QStringLiteral("SELECT my_role FROM org")), "owner");
    EXPECT_EQ(column(QStringLiteral("SELECT display_name FROM members ORDER BY display_name")), "Alice,Bob,Gina");
    // Both of Alice's conversations got a first window.
    EXPECT_EQ(column(QStringLiteral("SELECT conversation_id FROM scope_state WHERE loaded = 1 ORDER BY 1")),
              kGeneral + QLatin1Char(',') + kBoard);
    // In SQL a NULL operand turns the whole concatenation into NULL, so coalesce spells the nulls
    // out. Both round columns and the confirmation time are expected empty when no membership was
    // passed.
    EXPECT_EQ(column(QStringLiteral("SELECT cursor || '/' || coalesce(round_upto, 'null') || '/' || "
                                    "coalesce(round_after, 'null') || '/' || schema_version || '/' || "
                                    "coalesce(membership_confirmed_at, 'null') FROM sync_state")),
              "cursor-1/null/null/1/null");
}

// The first membership read finds only Alice's own row, so Bob becomes known only through the
// second read, which goes by conversation id.
TEST_F(OrgLoaderTest, MembersOfDirectConversationsAreReadByConversation) {
    const QString dm = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000d1");
    backend.world().insert(QStringLiteral("conversations"),
                           QJsonObject{{"id", dm}, {"org_id", kOrg}, {"kind", "dm"}, {"visibility", "private"}});
    // Alice's row matches both reads and therefore arrives twice, yet must be stored once.
    for (const QString &user : {kAlice, kBob}) {
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{"conversation_id", dm}, {"org_id", kOrg}, {"user_id", user}});
    }
    markRequests();
    const QSet<QString> mine = await(loader()->loadOrgScope());
    EXPECT_TRUE(mine.contains(dm));
    const QStringList reads = requestsTo(QStringLiteral("conversation_members"));
    // An assertion and not an expectation, because reads[1] below would be out of range with fewer
    // requests.
    ASSERT_EQ(reads.size(), 2);
    EXPECT_TRUE(reads[1].contains(QStringLiteral("conversation_id=in.(")) && reads[1].contains(dm))
        << reads[1].toStdString();
    EXPECT_EQ(
        column(QStringLiteral("SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY 1"), {dm}),
        kAlice + QLatin1Char(',') + kBob);
}

// Covers the three conditions a row must meet to be removed: missing from the snapshot, in the
// synced state, and stored before the request.
TEST_F(OrgLoaderTest, OnlySyncedRowsStoredBeforeTheRequestAreRemoved) {
    // None of these pages exists on the server. 'gone' is synced and old, so it goes; 'queued' is
    // as old but pending, so it stays; 'fresh' is synced but has a later fetched_at, so it stays
    // too.
    exec(QStringLiteral("INSERT INTO pages (id, conversation_id, local_state, fetched_at) VALUES "
                        "('gone', ?, 'synced', 1), ('queued', ?, 'pending', 1), ('fresh', ?, 'synced', ?)"),
         {kGeneral, kGeneral, kGeneral, inAnHour()});
    const QString vanished = QStringLiteral("cccccccc-cccc-4ccc-8ccc-0000000000ff");
    // The same pair for conversations: the first is old enough to be removed, while 'kept' carries
    // a later fetched_at and survives although the server does not know it.
    exec(QStringLiteral("INSERT INTO conversations (id, org_id, kind, fetched_at) VALUES (?, ?, 'channel', 1), "
                        "('kept', ?, 'channel', ?)"),
         {vanished, kOrg, kOrg, inAnHour()});
    // A pending message would survive on its own; it goes here because its conversation does.
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at, local_state) VALUES "
                        "('m1', ?, 'text', 1, 'pending')"),
         {vanished});
    exec(QStringLiteral("INSERT INTO scope_state (conversation_id, loaded) VALUES (?, 1)"), {vanished});

    await(loader()->loadOrgScope());
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM pages ORDER BY id")), "fresh,queued");
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations WHERE id = ?"), {vanished}), 0);
    // A vanished conversation takes everything of it along, pending rows included.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id = ?"), {vanished}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM scope_state WHERE conversation_id = ?"), {vanished}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations WHERE id = 'kept'")), 1);
    // Once committed, the vanished conversation goes through the wiper, which prunes its files.
    EXPECT_EQ(wiper->purged, QStringList{vanished});
    // The one entry is 0, so the message row had been deleted before the wiper ran.
    EXPECT_EQ(wiper->rowsLeft, QList<qint64>{0});
}

TEST_F(OrgLoaderTest, ConversationsLeftInTheMembershipHaveTheirFilesPruned) {
    // The first test shows that the snapshot gives Alice both conversations. The removal of kBoard
    // here therefore comes from the membership passed to rebuild, which names kGeneral alone.
    SyncMembership membership;
    membership.role = QStringLiteral("owner");
    membership.conversations = QStringList{kGeneral};
    membership.conversationsKnown = true;
    await(loader()->rebuild(QStringLiteral("cursor-1"), membership, {}));
    EXPECT_EQ(wiper->purged, QStringList{kBoard});
    EXPECT_EQ(wiper->rowsLeft, QList<qint64>{0});
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM scope_state WHERE conversation_id = ?"), {kBoard}), 0);
}

TEST_F(OrgLoaderTest, AFailedReadStoresNothingAndLeavesTheSyncStateAlone) {
    // SQLSTATE 42703 is PostgreSQL's undefined column. Holidays belong to the second wave, so the
    // failure strikes after the members have already been read.
    backend.faults().add("GET", QStringLiteral("/rest/v1/holidays"), test::Fault::sqlState(QStringLiteral("42703")));
    EXPECT_THROW(await(loader()->rebuild(QStringLiteral("cursor-1"), std::nullopt, {})), PostgrestException);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM sync_state")), 0);
    // Members came with the first wave; their absence shows that nothing is written until the
    // reads are through.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM members")), 0);

    // The optional tables may be missing.
    backend.faults().add("GET", QStringLiteral("/rest/v1/custom_emoji"),
                         test::Fault::sqlState(QStringLiteral("42P01"), QStringLiteral("no table"), {}, 404));
    // A missing optional table reads as an empty one, not as unknown, so an emoji stored earlier
    // is removed.
    exec(QStringLiteral("INSERT INTO custom_emoji (id, org_id, name, fetched_at) VALUES ('e', ?, 'e', 1)"), {kOrg});
    await(loader()->loadOrgScope());
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM custom_emoji")), 0);
}

// One bad row or one conversation whose window cannot be read must not wedge the load: the
// row is left out, the conversation stays unloaded for a later pull, and the cursor is written.
TEST_F(OrgLoaderTest, ABadRowOrAFailedWindowLeavesTheRestLoadedAndTheCursorWritten) {
    const QString bad = QStringLiteral("0b000000-0000-4000-8000-0000000000ba");
    const QString good = QStringLiteral("09000000-0000-4000-8000-000000000009");
    // This holiday lacks a name, which the other one has; both have dates and an organisation.
    backend.world().insert(
        QStringLiteral("holidays"),
        QJsonObject{{"id", bad}, {"org_id", kOrg}, {"starts_on", "2024-12-24"}, {"ends_on", "2024-12-26"}});
    backend.world().insert(QStringLiteral("holidays"), QJsonObject{{"id", good},
                                                                   {"org_id", kOrg},
                                                                   {"name", "Midsummer"},
                                                                   {"starts_on", "2024-06-21"},
                                                                   {"ends_on", "2024-06-21"}});
    // The fault fires once, so one conversation window fails and the other still loads.
    backend.faults().add("GET", QStringLiteral("/rest/v1/messages"),
                         test::Fault::sqlState(QStringLiteral("XX000")).times(1));
    await(loader()->rebuild(QStringLiteral("cursor-1"), std::nullopt, {}));
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM holidays ORDER BY id")), good);
    EXPECT_EQ(column(QStringLiteral("SELECT cursor FROM sync_state")), "cursor-1");
    // One of the two conversations is loaded. Which one is left open, since the test does not
    // depend on the order of the windows.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM scope_state WHERE loaded = 1")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM members")), 3);
}

TEST(OrgScopeRows, MembersAndStatesAreMerged) {
    const auto j = [](const char *text) { return json(text); };
    // Four cases: for a the profile is newer, for b both times are the same instant written
    // differently, for c the member's time is unreadable, and d has no membership row.
    const QList<ServerRow> merged = memberRows(
        {j(R"({"user_id":"a","role":"owner"})"), j(R"({"user_id":"b"})"), j(R"({"user_id":"c"})"),
         j(R"({"user_id":"d"})")},
        {j(R"({"id":"ma","user_id":"a","updated_at":"2026-01-01T00:00:00Z",
                          "profile":{"updated_at":"2026-02-01T00:00:00Z"}})"),
         j(R"({"id":"mb","user_id":"b","updated_at":"2026-03-01T00:00:00Z",
                          "profile":{"updated_at":"2026-03-01T00:00:00.000Z"}})"),
         j(R"({"id":"mc","user_id":"c","updated_at":"bad","profile":{"updated_at":"2026-04-01T00:00:00Z"}})")});
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].value("member_id").toString(), "ma");
    EXPECT_EQ(merged[0].value("updated_at").toString(), "2026-02-01T00:00:00Z");  // the later one
    EXPECT_EQ(merged[1].value("updated_at").toString(), "2026-03-01T00:00:00Z");  // a tie keeps the member's
    EXPECT_EQ(merged[2].value("updated_at").toString(), "2026-04-01T00:00:00Z");  // unreadable member time
    EXPECT_EQ(merged[3], j(R"({"user_id":"d"})"));                                // no membership row

    // c1 has a state and counts, c2 a state alone, c3 counts alone.
    const auto [states, countsOnly] = stateRowsWithCounts(
        {j(R"({"conversation_id":"c1","draft":""})"), j(R"({"conversation_id":"c2","draft":null})")},
        {j(R"({"conversation_id":"c1","unread_count":3,"mention_count":null,"thread_unread_count":null})"),
         j(R"({"conversation_id":"c3","unread_count":1})")});
    // An empty draft still counts as a draft. A null mention count becomes 0, while the null
    // thread count is kept as null.
    EXPECT_EQ(states[0], j(R"({"conversation_id":"c1","draft":"","has_draft":true,"unread_count":3,
                              "mention_count":0,"thread_unread_count":null})"));
    // Without counts the two main numbers are set to 0, but no thread keys are added.
    EXPECT_EQ(states[1], j(R"({"conversation_id":"c2","draft":null,"has_draft":false,"unread_count":0,
                              "mention_count":0})"));
    EXPECT_EQ(countsOnly, QList<ServerRow>{j(R"({"conversation_id":"c3","unread_count":1})")});
}

}  // namespace
}  // namespace vantery::sync
