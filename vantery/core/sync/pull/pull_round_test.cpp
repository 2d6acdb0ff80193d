/*
 * Exercises the pull round against a local database fed with scripted server answers. The fixture
 * stores a cursor of 10 and two conversations. A test then queues page answers, which the round
 * takes in the order they were queued, and checks what the round returned, what the tables and the
 * sync state now hold and which marks each request carried. Tests about the content of a single
 * page skip the round and hand the parsed page straight to applyPullPage. The last tests check how
 * rows are matched to changes and how errors are classified.
 */
#include "vantery/core/sync/pull/pull_round.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/sync/pull/pull_test_support.h"

namespace vantery::sync {
namespace {

using namespace pull_test;
using local_db::SyncStateCompanion;
using local_db::Value;
using test::await;

// Page texts below repeat this id as a literal. A change of table "orgs" carrying it concerns the
// organisation being synced, while another id does not, so the constant and the literals must
// change together.
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kMe = QStringLiteral("22222222-2222-4222-8222-222222222222");

// The callback hands `outer` on, so the rows of a purged conversation go in the same transaction
// as the page that removed it. It deletes rows only and touches no cached files.
PurgeConversation purgeRows() {
    return [](local_db::OrgDatabase &db, QString id, local_db::Transaction *outer) {
        return local_db::purgeConversationRows(db, std::move(id), outer);
    };
}

// Builds the JSON array for a page's "messages" rows; an empty list gives "[]". The ids go in
// unescaped, so they must hold no quotes or backslashes. The default conversation, c1, is one that
// SetUp inserts.
QString messageRows(const QStringList &ids, const QString &conversation = QStringLiteral("c1")) {
    QStringList rows;
    for (const QString &id : ids) {
        // The two-argument form of arg() fills both places in one pass, so a "%1" inside an id
        // would not be replaced again.
        rows.append(QStringLiteral(R"({"id":"%1","conversation_id":"%2","created_at":"2024-05-01T09:00:00Z"})")
                        .arg(id, conversation));
    }
    return QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The change list that goes with messageRows: {"m1"} becomes
// [{"t":"messages","id":"m1","op":"upsert"}]. A page needs both halves, since an upsert whose row
// is absent removes a synced copy instead of storing one.
QString upserts(const QStringList &ids, const QString &table = QStringLiteral("messages")) {
    QStringList changes;
    for (const QString &id : ids) {
        changes.append(QStringLiteral(R"({"t":"%1","id":"%2","op":"upsert"})").arg(table, id));
    }
    return QLatin1Char('[') + changes.join(QLatin1Char(',')) + QLatin1Char(']');
}

// A page of message upserts; `more` pages carry marks, the last one the new cursor.
QByteArray messagePage(const QStringList &ids, const char *cursor, const char *upto, const char *after, bool more,
                       const char *membership = nullptr) {
    // The outer object is left open here so that the membership can still be added; the return
    // statement closes it. The quotes of `upto` and `after` come with the value, because a null
    // pointer must turn into a bare JSON null and not the string "null".
    QString text =
        QStringLiteral(R"({"cursor":"%1","upto":%2,"after":%3,"more":%4,"changes":%5,"rows":{"messages":%6})")
            .arg(QLatin1String(cursor), upto ? QStringLiteral("\"%1\"").arg(QLatin1String(upto)) : "null",
                 after ? QStringLiteral("\"%1\"").arg(QLatin1String(after)) : "null", more ? "true" : "false",
                 upserts(ids), messageRows(ids));
    // Without a membership the key is absent altogether, which is how a last page that confirms
    // nothing looks.
    if (membership) {
        text += QStringLiteral(R"(,"membership":%1)").arg(QLatin1String(membership));
    }
    return (text + QLatin1Char('}')).toUtf8();
}

class PullRoundTest : public ::testing::Test {
protected:
    // Starts each test from a state with a cursor and no marks, so the first request of a round
    // has no `upto`.
    void SetUp() override {
        db = store.org(kOrg);
        // The scripted server gets the same database, which lets it record the stored sync state
        // at the moment of each call (`stateThen`).
        api.db = db;
        exec(*db, QStringLiteral("INSERT INTO org (id, name) VALUES (?, 'Harbour')"), {kOrg});
        // c1 receives the messages of the pages; c2 is there to be purged by the tests that delete
        // a conversation.
        exec(*db, QStringLiteral("INSERT INTO conversations (id, org_id) VALUES ('c1', ?), ('c2', ?)"), {kOrg, kOrg});
        SyncStateCompanion state;
        state.cursor = Value<std::optional<QString>>(QStringLiteral("10"));
        await(writeSyncState(*db, state));
    }
    // Runs a whole round to its end; an error of the round comes out of this call as an exception.
    // The database keeps its state between calls, so a second call in the same test resumes from
    // the marks the first one stored.
    RoundOutcome round(PullRoundOptions options = {}) {
        return await(runPullRound(api, *db, options, kOrg, purgeRows(), store.user().get(), kMe));
    }
    // Applies one page outside a round. No outer transaction is given, so the page runs in its
    // own, and 5000 is the fetch time in microseconds.
    AppliedPage apply(const char *page) {
        return await(applyPullPage(*db, parseSyncPullAnswer(json(page)), 5000, kOrg, purgeRows()));
    }
    // Dereferences the result without a check, so the sync state row must exist.
    // ARoundNeedsACursor deletes that row and therefore doesn't call this.
    local_db::SyncStateRow state() { return *await(readSyncState(*db)); }
    QStringList messageIds() { return texts(*db, QStringLiteral("SELECT id FROM messages ORDER BY id")); }

    // Members are destroyed in reverse order, so the API and the database handle are released
    // before the store that supplied them.
    Store store{kMe, kOrg};
    std::shared_ptr<local_db::OrgDatabase> db;
    ScriptedSyncApi api;
};

// The marks go 15, then 20, within a round bounded by 30. Requests keep sending cursor 10 until
// the last page, which has no marks and carries the new cursor 30.
TEST_F(PullRoundTest, ARoundOfThreePagesKeepsItsCursorAndEchoesTheMarks) {
    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m1"}, "10", "30", "15", true))));
    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m2"}, "10", "30", "20", true))));
    api.answers.emplace_back(parseSyncPullAnswer(
        json(messagePage({"m3"}, "30", nullptr, nullptr, false, R"({"role":"member","conversations":["c1"]})"))));
    const RoundOutcome outcome = round();

    ASSERT_EQ(api.calls.size(), 3);
    for (const auto &call : api.calls) {
        EXPECT_EQ(call.cursor, QStringLiteral("10"));
    }
    // No marks were stored before the round, so the first request has no upper bound; the 30 sent
    // from the second request on comes from the first answer.
    EXPECT_EQ(api.calls[0].upto, std::nullopt);
    EXPECT_EQ(api.calls[1].upto, QStringLiteral("30"));
    EXPECT_EQ(api.calls[1].after, QStringLiteral("15"));
    EXPECT_EQ(api.calls[2].after, QStringLiteral("20"));
    // The marks of each committed page were stored before the next page was asked for.
    EXPECT_EQ(api.calls[1].stateThen->roundAfter, QStringLiteral("15"));
    EXPECT_EQ(api.calls[2].stateThen->roundAfter, QStringLiteral("20"));
    // Even after two committed pages the stored cursor is still 10. Were it moved early, a round
    // broken off here would lose the changes it had not fetched yet.
    EXPECT_EQ(api.calls[2].stateThen->cursor, QStringLiteral("10"));

    const local_db::SyncStateRow done = state();
    EXPECT_EQ(done.cursor, QStringLiteral("30"));
    // Finishing clears both marks; if they stayed, the next round would take itself for the
    // continuation of this one.
    EXPECT_EQ(done.roundUpto, std::nullopt);
    EXPECT_EQ(done.roundAfter, std::nullopt);
    EXPECT_EQ(done.schemaVersion, 1);
    EXPECT_TRUE(done.membershipConfirmedAt);
    // The page that finishes the round stamps both fields with the same time.
    EXPECT_EQ(done.lastSuccessAt, done.lastPullAt);
    EXPECT_EQ(messageIds(), (QStringList{"m1", "m2", "m3"}));
    const auto *finished = std::get_if<RoundDone>(&outcome);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->fullMembership);
    EXPECT_TRUE(finished->diff);
}

TEST_F(PullRoundTest, AFailedPageLeavesTheEarlierPagesAndTheNextRoundResumesBehindThem) {
    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m1"}, "10", "30", "15", true))));
    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m2"}, "10", "30", "20", true))));
    // Queued as the third answer, so the round fails after two pages were committed, with cursor
    // 10 and marks 30 and 20 left in the database.
    api.fail(PostgrestException(QStringLiteral("boom"), QStringLiteral("XX000")));
    EXPECT_THROW(round(), PostgrestException);
    EXPECT_EQ(messageIds(), (QStringList{"m1", "m2"}));
    EXPECT_EQ(state().roundAfter, QStringLiteral("20"));
    EXPECT_EQ(state().cursor, QStringLiteral("10"));
    // Only a last page that carries a membership sets the confirmation time, and this round never
    // reached one.
    EXPECT_FALSE(state().membershipConfirmedAt);

    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m3"}, "30", nullptr, nullptr, false))));
    const RoundOutcome outcome = round();
    // The new round sends the marks left by the failed one, so m1 and m2 are not requested again.
    EXPECT_EQ(api.calls.last().upto, QStringLiteral("30"));
    EXPECT_EQ(api.calls.last().after, QStringLiteral("20"));
    EXPECT_EQ(state().cursor, QStringLiteral("30"));
    // The last page had no membership: no diff, the confirmation time stays as it was.
    EXPECT_FALSE(std::get<RoundDone>(outcome).diff);
    EXPECT_FALSE(state().membershipConfirmedAt);
}

// A reset replaces the cursor the round was working from. The round hands the new cursor and the
// membership to its caller and stores neither the rows nor the cursor of that page.
TEST_F(PullRoundTest, AResetPageEndsTheRoundWithoutApplyingIt) {
    api.answers.emplace_back(parseSyncPullAnswer(json(messagePage({"m1"}, "10", "30", "15", true))));
    api.page(R"({"cursor":"99","reset":true,"membership":{"role":"member"},
                 "changes":[{"t":"messages","id":"m9"}],"rows":{"messages":[{"id":"m9","conversation_id":"c1"}]}})");
    const RoundOutcome outcome = round();
    const auto *reset = std::get_if<RoundReset>(&outcome);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->cursor, QStringLiteral("99"));
    EXPECT_TRUE(reset->membership);
    // m1 came with the page before the reset and was already committed, so it stays; m9 came on
    // the reset page and is not stored.
    EXPECT_EQ(messageIds(), QStringList{"m1"});
    EXPECT_EQ(state().cursor, QStringLiteral("10"));
    // The marks belong to the round that was given up, so they are cleared while the stored cursor
    // remains 10.
    EXPECT_EQ(state().roundUpto, std::nullopt);
    EXPECT_EQ(state().roundAfter, std::nullopt);
}

// Two guards end an endless round: one for an answer that says "more" with the `after` it had
// before, and one for the number of pages.
TEST_F(PullRoundTest, RoundsThatWouldNeverEndFailAndKeepTheirProgress) {
    api.page(R"({"cursor":"10","upto":"30","after":"15","more":true})");
    // Same `after` as the page before it: 15 follows 15, so asking again could not get any
    // further.
    api.page(R"({"cursor":"10","upto":"30","after":"15","more":true})");
    try {
        round();
        ADD_FAILURE() << "no error";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("sync_pull returned more without moving: 15"));
    }
    // The mark of the first page survives the error, and the round below starts from it.
    EXPECT_EQ(state().roundAfter, QStringLiteral("15"));

    // A server that keeps answering "more" while moving is stopped after the page limit.
    int next = 100;
    // Each answer moves `after` by one, to 101, 102 and so on, so the guard against standing still
    // doesn't trip and only the page limit can end the round. `next` is captured by reference and
    // must outlive the round.
    api.fallback = [&next](const ScriptedSyncApi::Call &) -> ScriptedSyncApi::Answer {
        SyncPullPage page;
        page.cursor = QStringLiteral("10");
        page.more = true;
        page.upto = QStringLiteral("1000000");
        page.after = QString::number(++next);
        return page;
    };
    // Drops the two calls of the first round so that the count below covers the second round
    // alone.
    api.calls.clear();
    PullRoundOptions options;
    options.maxPages = 5;
    EXPECT_THROW(round(options), StateError);
    EXPECT_EQ(api.calls.size(), 5);
    // Five pages take the mark from 101 to 105. The fifth was committed before the limit raised
    // its error, so a later trigger goes on from there.
    EXPECT_EQ(state().roundAfter, QStringLiteral("105"));
    EXPECT_EQ(state().cursor, QStringLiteral("10"));
    EXPECT_EQ(kMaxPagesPerRound, 1000);
}

// Without a stored cursor there is nothing to page from, and the round fails before it asks the
// server for anything.
TEST_F(PullRoundTest, ARoundNeedsACursor) {
    exec(*db, QStringLiteral("DELETE FROM sync_state"));
    EXPECT_THROW(round(), StateError);
    EXPECT_TRUE(api.calls.isEmpty());
}

TEST_F(PullRoundTest, TheOrganisationsOwnRowGoneAppliesNothing) {
    // The message comes before the organisation's delete in the change list, yet it must not be
    // stored: the page is checked for the loss of the organisation before its rows count.
    api.page(
        R"({"cursor":"20","changes":[{"t":"messages","id":"m1"},{"t":"orgs","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","op":"delete"}],
                 "rows":{"messages":[{"id":"m1","conversation_id":"c1"}]}})");
    EXPECT_TRUE(std::holds_alternative<RoundOrgGone>(round()));
    EXPECT_TRUE(messageIds().isEmpty());
    // The cursor 20 of this page is not stored either, as nothing of the page is kept.
    EXPECT_EQ(state().cursor, QStringLiteral("10"));
    // An upsert of the organisation without its row means the same.
    EXPECT_TRUE(
        apply(R"({"cursor":"1","changes":[{"t":"orgs","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"}]})").orgGone);
    // Another organisation's row is never deleted this way.
    exec(*db, QStringLiteral("INSERT INTO org (id, name) VALUES ('other', 'x')"));
    // The id differs from the synced organisation's, so the change has no effect and both rows
    // remain: the fixture's and 'other'.
    EXPECT_FALSE(apply(R"({"cursor":"1","changes":[{"t":"orgs","id":"other","op":"delete"}]})").orgGone);
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM org")), 2);
}

// One page with several kinds of change at once: upserts with and without rows, a purge, a delete
// followed by an upsert of the same id, rows under alias table names, and a table that is not
// synced.
TEST_F(PullRoundTest, PageApplicationDeletesBeforeUpsertsByTheChangeLog) {
    exec(*db, QStringLiteral("INSERT INTO messages (id, conversation_id, local_state, fetched_at, created_at) VALUES "
                             "('synced', 'c1', 'synced', 1, 1), ('mine', 'c1', 'pending', NULL, 1), "
                             "('old', 'c2', 'synced', 1, 1)"));
    // Hangs on message 'old' in c2, so it shows that purging a conversation also takes the
    // reactions on its messages.
    exec(*db, QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id) "
                             "VALUES ('r', 'old', 'u', '+1', 'c2')"));
    exec(*db,
         QStringLiteral("INSERT INTO members (user_id, member_id, org_id) VALUES ('u1', 'mem1', ?), ('u2', 'mem2', ?)"),
         {kOrg, kOrg});
    // mem2 has a change but no row, so its member is removed, whereas mem1 has one and stays.
    // "left_directory" stores c9 among the conversations. The delete for "secret_table" is passed
    // over without failing the page.
    const AppliedPage applied = apply(R"({"cursor":"1","changes":[
        {"t":"messages","id":"synced"},{"t":"messages","id":"mine"},
        {"t":"conversations","id":"c2","op":"delete"},
        {"t":"messages","id":"back","op":"delete"},{"t":"messages","id":"back"},
        {"t":"org_members","id":"mem1"},{"t":"org_members","id":"mem2"},
        {"t":"left_directory","id":"c9"},{"t":"secret_table","id":"x","op":"delete"}],
      "rows":{"moved_messages":[{"id":"back","conversation_id":"c1","created_at":"2024-05-01T09:00:00Z"}],
              "org_member_profiles":[{"member_id":"mem1","user_id":"u1","email":"a@b.c"}],
              "left_directory":[{"id":"c9","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"nine"}],
              "secret_table":[{"id":"x"}]}})");
    // An upsert without its row: a synced row goes, an unconfirmed local one stays; a row both
    // deleted and present in the page ends up stored.
    EXPECT_EQ(messageIds(), (QStringList{"back", "mine"}));
    // Only the deleted conversation is reported; the caller needs these ids to let the cached
    // files follow.
    EXPECT_EQ(applied.purgedConversations, QStringList{"c2"});
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM conversations ORDER BY id")), (QStringList{"c1", "c9"}));
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM reactions")), 0);
    // The member row under "org_member_profiles" answers the change of "org_members".
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT member_id FROM members ORDER BY member_id")), QStringList{"mem1"});
    EXPECT_FALSE(applied.orgGone);
}

// The first table's stored copies are read while the page is still being sorted out, before
// its deletes: a page that deletes a row and sends it again must not decide on the deleted copy.
TEST_F(PullRoundTest, ARowDeletedAndSentAgainIsDecidedOnWithoutItsDeletedCopy) {
    // Both copies carry an update time of 9000000000000000, far beyond the May 2024 times of the
    // page (about 1714554000000000 in microseconds). A comparison with either of them would make
    // the page's row lose.
    exec(*db, QStringLiteral("INSERT INTO messages (id, conversation_id, body, local_state, fetched_at, created_at, "
                             "server_updated_at) VALUES ('back', 'c1', 'deleted copy', 'synced', 1, 1, 9000000000000000), "
                             "('in-c2', 'c2', 'pending copy', 'pending', NULL, 1, 9000000000000000)"));
    // 'back' loses its old copy through its own delete, 'in-c2' through the purge of c2, although
    // it is pending. In both cases the row sent must then be stored as if new.
    apply(R"({"cursor":"1","changes":[
        {"t":"messages","id":"back","op":"delete"},{"t":"messages","id":"back"},
        {"t":"conversations","id":"c2","op":"delete"},{"t":"messages","id":"in-c2"}],
      "rows":{"messages":[{"id":"back","conversation_id":"c1","body":"sent again","created_at":"2024-05-01T09:00:00Z",
                           "updated_at":"2024-05-01T09:00:00Z"},
                          {"id":"in-c2","conversation_id":"c1","body":"moved here","created_at":"2024-05-01T09:00:00Z",
                           "updated_at":"2024-05-01T09:00:00Z"}]}})");
    // Both stored copies were newer than the page's and are gone (deleted; purged with c2).
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id || ' ' || body FROM messages ORDER BY id")),
              (QStringList{"back sent again", "in-c2 moved here"}));
}

// Rows are matched to changes by id, and a row that yields no id cannot answer a change.
TEST_F(PullRoundTest, ChangeIdsOfRows) {
    // For members, `member_id` wins over `id`. A row with only `id` is accepted unless it also has
    // a profile field such as `email` or `time_zone`, and the key counts even when its value is
    // null. An id that is not a string, like 5, gives none.
    struct Case {
        const char *table;
        const char *row;
        std::optional<QString> id;
    } cases[] = {
        {"org_members", R"({"member_id":"m","id":"x"})", QStringLiteral("m")},
        {"org_member_profiles", R"({"member_id":"m","email":"e"})", QStringLiteral("m")},
        {"org_members", R"({"id":"x"})", QStringLiteral("x")},
        {"org_members", R"({"id":"x","email":"e"})", std::nullopt},
        {"org_member_profiles", R"({"id":"x","time_zone":null})", std::nullopt},
        {"conversation_user_state", R"({"id":"s","user_id":"u"})", QStringLiteral("s")},
        {"unread_counts", R"({"id":"s"})", std::nullopt},
        {"messages", R"({"id":5})", std::nullopt},
        {"messages", R"({"id":"m"})", QStringLiteral("m")},
    };
    for (const Case &c : cases) {
        // The table and row are printed on a mismatch, since the loop would otherwise not tell
        // which case failed.
        EXPECT_EQ(changeIdOf(QLatin1String(c.table), json(c.row)), c.id) << c.table << ' ' << c.row;
    }
    // The "moved_" prefix is dropped to get the table that is written.
    EXPECT_EQ(mappedTableName(QStringLiteral("moved_work_items")), QStringLiteral("work_items"));
    EXPECT_TRUE(isAppliedTable(QStringLiteral("custom_emoji")));
    // The check expects a mapped name. "left_directory" is an alias whose rows end up among the
    // conversations, so it is no writable table itself.
    EXPECT_FALSE(isAppliedTable(QStringLiteral("left_directory")));
}

// Row b has a creation time that cannot be parsed. It is dropped while the rows are mapped, before
// the store sees them, so a, c and the reaction are written normally.
TEST_F(PullRoundTest, ARowThatCannotBeReadIsLeftOutAndTheRestOfThePageApplies) {
    QStringList logged;
    // The sink holds a reference to the local list, so it has to be taken out again before the
    // test returns.
    setLogSink([&logged](const QString &line) { logged.append(line); });
    const AppliedPage applied = apply(R"({"cursor":"1","changes":[{"t":"messages","id":"a"},{"t":"messages","id":"b"},
        {"t":"messages","id":"c"},{"t":"reactions","id":"r"}],
      "rows":{"messages":[{"id":"a","conversation_id":"c1","created_at":"2024-05-01T09:00:00Z"},
                          {"id":"b","conversation_id":"c1","created_at":"not a time"},
                          {"id":"c","conversation_id":"c1","created_at":"2024-05-01T09:01:00Z"}],
              "reactions":[{"id":"r","message_id":"a","user_id":"u","emoji":"+1"}]}})");
    setLogSink(nullptr);
    EXPECT_EQ(messageIds(), (QStringList{"a", "c"}));
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM reactions")), 1);
    // Left out as it is mapped, so the page is written whole, with no retry row by row.
    EXPECT_TRUE(applied.skippedRows.isEmpty());
    ASSERT_FALSE(logged.isEmpty());
    // The log names the table and id, which is the only trace of the row here because
    // `skippedRows` stays empty.
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("local_db: server row skipped, unreadable (messages b)")))
        << logged.first().toStdString();
}

// A table's stored copies are read with the page's earlier writes in them: "org_member_profiles"
// and "org_members" both write the members table, in that order, and the older copy that comes
// second must lose to the newer one.
TEST_F(PullRoundTest, ATableReadsWhatTheTableBeforeItWrote) {
    // The profile row dates from 2 May and is written first; the "org_members" row for the same
    // user dates from 1 May. If the second table compared against copies read before the page
    // began, the older "member" row would overwrite "admin".
    apply(R"({"cursor":"1","changes":[{"t":"org_member_profiles","id":"mem1"},{"t":"org_members","id":"mem1"}],
      "rows":{"org_member_profiles":[{"member_id":"mem1","user_id":"u1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                      "role":"admin","status":"active","email":"new@x.y",
                                      "updated_at":"2024-05-02T09:00:00Z"}],
              "org_members":[{"member_id":"mem1","user_id":"u1","org_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                              "role":"member","status":"active","email":"old@x.y",
                              "updated_at":"2024-05-01T09:00:00Z"}]}})");
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT role || ' ' || email FROM members WHERE user_id = 'u1'")),
              QStringList{"admin new@x.y"});
}

// The store refuses one message of the batch (its search row collides with one already held):
// the messages are retried one by one, and the table after them is still written in full.
TEST_F(PullRoundTest, ARefusedBatchBeforeAnotherTableLeavesThatTablesRowsStored) {
    // A search row for b exists without its message, so storing message b collides in the search
    // table. This refusal comes from the store itself, unlike an unreadable row, which never gets
    // that far.
    exec(*db, QStringLiteral("INSERT INTO messages_search (message_id, conversation_id, body) VALUES ('b', 'c1', 'x')"));
    // Same message, user and emoji as r3 of the page but under another id, so storing r3 has to
    // remove this copy first.
    exec(*db, QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id, local_state, "
                             "server_updated_at) VALUES ('r2', 'c', 'u', '+1', 'c1', 'synced', 1)"));
    const AppliedPage applied = apply(R"({"cursor":"1","changes":[{"t":"messages","id":"a"},{"t":"messages","id":"b"},
        {"t":"messages","id":"c"},{"t":"reactions","id":"r1"},{"t":"reactions","id":"r3"}],
      "rows":{"messages":[{"id":"a","conversation_id":"c1","kind":"text","body":"one","created_at":"2024-05-01T09:00:00Z"},
                          {"id":"b","conversation_id":"c1","kind":"text","body":"two","created_at":"2024-05-01T09:01:00Z"},
                          {"id":"c","conversation_id":"c1","kind":"text","body":"three","created_at":"2024-05-01T09:02:00Z"}],
              "reactions":[{"id":"r1","message_id":"a","user_id":"u","emoji":"+1"},
                           {"id":"r3","message_id":"c","user_id":"u","emoji":"+1"}]}})");
    EXPECT_EQ(messageIds(), (QStringList{"a", "c"}));
    // A row refused by the store is listed as "table/id", while a and c of the same batch are
    // kept.
    EXPECT_EQ(applied.skippedRows, QStringList{"messages/b"});
    // r3 holds the natural key of r2, a synced copy that gives way to it.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM reactions ORDER BY id")), (QStringList{"r1", "r3"}));
}

// Both checks go by the error code and accept it from either exception type that carries one.
TEST(PullErrors, MalformedTokensAndRevokedAccess) {
    const auto pg = [](const char *code) {
        return std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QString::fromLatin1(code)));
    };
    const auto app = [](const char *code) {
        return std::make_exception_ptr(
            AppException(ErrorTextKey::Generic, std::optional<QString>(QString::fromLatin1(code))));
    };
    EXPECT_TRUE(isMalformedToken(pg("22023")));
    EXPECT_TRUE(isMalformedToken(app("22023")));
    EXPECT_FALSE(isMalformedToken(pg("42501")));
    EXPECT_TRUE(isAccessRevoked(pg("42501")));
    EXPECT_TRUE(isAccessRevoked(app("42501")));
    EXPECT_TRUE(isAccessRevoked(std::make_exception_ptr(SyncAccessRevoked())));
    // The code appears only in the message text of an unrelated exception, which must not count:
    // taking it for lost access would end the sync for the organisation.
    EXPECT_FALSE(isAccessRevoked(std::make_exception_ptr(std::runtime_error("42501"))));
    // A backend error with another code is neither of the two cases and has to stay an ordinary
    // failure.
    EXPECT_FALSE(isAccessRevoked(pg("PGRST202")));
}

}  // namespace
}  // namespace vantery::sync
