/*
 * Checks how a membership block changes real local databases, comparing the rows left behind and
 * the returned diff. The fixture parses JSON as a server answer, applies it with the row purge of
 * the wiper and records each purged id. Tests about reads during a pull take the snapshot first,
 * change rows afterwards and then apply, since that order is what the counter rules depend on. The
 * others let the fixture take the snapshot immediately before applying.
 */
#include "vantery/core/sync/pull/membership.h"

#include <gtest/gtest.h>

#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/sync/pull/pull_test_support.h"

namespace vantery::sync {
namespace {

using namespace pull_test;
using test::await;

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kMe = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Each test starts with a fresh fixture holding one org and one user, so the short ids used in the
// rows need to be unique only within a test.
class MembershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = store.org(kOrg);
        // The org row has to exist because applying a membership only updates it; without it the
        // role and offline limit checks would find no row.
        exec(*db, QStringLiteral("INSERT INTO org (id, name) VALUES (?, 'Harbour')"), {kOrg});
    }
    MembershipDiff apply(const char *membership, const SeenReadStates &seen) {
        // Records the id before handing it on, as the move leaves `id` unspecified. The real purge
        // still runs, so tests can check both the calls and the remaining rows.
        PurgeConversation purge = [this](local_db::OrgDatabase &database, QString id, local_db::Transaction *outer) {
            purged.append(id);
            return local_db::purgeConversationRows(database, std::move(id), outer);
        };
        return await(applyMembership(*db, SyncMembership::fromJson(json(membership)), 7000, kOrg, purge, seen,
                                     store.user().get(), kMe));
    }
    // The snapshot equals the current state here, so no row counts as read during the pull;
    // unsynced rows are still spared.
    MembershipDiff apply(const char *membership) { return apply(membership, await(readStatesNow(*db))); }
    // Gives one text per row as key:unread/mentions, sorted by key, so "a:5/1" means 5 unread and
    // 1 mention for a.
    QStringList counts(const QString &table, const QString &key) {
        return texts(*db, QStringLiteral("SELECT %1 || ':' || unread_count || '/' || mention_count FROM %2 ORDER BY %1")
                              .arg(key, table));
    }

    Store store{kMe, kOrg};
    std::shared_ptr<local_db::OrgDatabase> db;
    // Collects ids over all calls of `apply` in a test; clear it before checking a single call.
    QStringList purged;
};

TEST_F(MembershipTest, ServerCountsSpareLocalReadsAndPendingStates) {
    exec(*db,
         QStringLiteral("INSERT INTO conversation_state (conversation_id, last_read_at, local_state, unread_count, "
                        "mention_count) VALUES ('a', 100, 'synced', 9, 9), ('read', 100, 'synced', 0, 0), "
                        "('pending', 100, 'pending', 0, 0), ('many', NULL, 'synced', 0, 0)"));
    // Has to precede the UPDATE below, so that "read" is remembered at position 100 while the row
    // moves to 200.
    const SeenReadStates seen = await(readStatesNow(*db));
    EXPECT_EQ(seen.conversations.value(QStringLiteral("pending")), (SeenReadState{100, false}));
    // The user reads "read" while the pull is under way.
    exec(*db, QStringLiteral("UPDATE conversation_state SET last_read_at = 200 WHERE conversation_id = 'read'"));
    apply(R"({"role":"member","conversations":["a","read","pending","many","new"],"counts":{
        "a":{"unread_count":5,"mention_count":3,"thread_mention_count":2},
        "read":{"unread_count":4,"mention_count":4},
        "pending":{"unread_count":4,"mention_count":4},
        "many":{"unread_count":1,"mention_count":3,"thread_mention_count":4},
        "new":{"unread_count":2,"mention_count":1}}})",
          seen);
    // a gets 3 - 2 = 1 mention, and many gets 3 - 4, held at 0; its NULL position also has to
    // match NULL. new had no row and is inserted. pending was unsynced in the snapshot, and read
    // has moved from 100 to 200, so both keep 0/0 despite the server's 4/4.
    EXPECT_EQ(counts(QStringLiteral("conversation_state"), QStringLiteral("conversation_id")),
              (QStringList{"a:5/1", "many:1/0", "new:2/1", "pending:0/0", "read:0/0"}));
    // The row created for an unknown conversation must carry the org and user passed to the call,
    // not just the counters.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT org_id || ' ' || user_id FROM conversation_state "
                                        "WHERE conversation_id = 'new'")),
              QStringList{kOrg + QLatin1Char(' ') + kMe});
}

TEST_F(MembershipTest, AFullMembershipZeroesThreadCountsAndADeltaDoesNot) {
    // Both passes need the same starting rows, because the full pass zeroes counters that the
    // delta pass expects to find.
    const auto reset = [this] {
        exec(*db, QStringLiteral("DELETE FROM thread_state"));
        exec(*db, QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, last_read_at, local_state, "
                                 "unread_count, mention_count) VALUES ('t1', 'a', 1, 'synced', 3, 3), "
                                 "('t2', 'a', 1, 'synced', 4, 0), ('t3', 'a', 1, 'pending', 5, 5), "
                                 "('t4', 'a', 1, 'failed', 6, 6), ('read', 'a', 1, 'synced', 7, 7)"));
        // Not in the snapshot: a failed row is zeroed too, only pending ones are spared.
        exec(*db, QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, local_state, unread_count) "
                                 "VALUES ('late', 'a', 'failed', 2)"));
    };
    // t1 is left out to show what happens to unlisted threads, t3 is pending locally, and gone has
    // no row, so its counters must not create one.
    const char *threads =
        R"({"t2":{"unread_count":1,"mention_count":1},"t3":{"unread_count":9},"gone":{"unread_count":2}})";
    for (const bool delta : {false, true}) {
        reset();
        SeenReadStates seen = await(readStatesNow(*db));
        // Makes late look like a thread that appeared after the snapshot; left in, its failed
        // state would protect it as it does t4.
        seen.threads.remove(QStringLiteral("late"));
        // A read made after the snapshot: the position goes from 1 to 2, which protects the 7/7 of
        // this thread in both modes.
        exec(*db, QStringLiteral("UPDATE thread_state SET last_read_at = 2 WHERE root_id = 'read'"));
        std::vector<std::pair<QString, SyncThreadCounts>> list;
        const QJsonObject o = json(threads);
        for (auto it = o.begin(); it != o.end(); ++it) {
            list.emplace_back(it.key(), SyncThreadCounts::fromJson(it.value().toObject()));
        }
        await(applyThreadCounts(*db, list, delta, seen.threads));
        // t2 takes the server's 1/1 either way. The modes differ only for t1 and late, which are
        // unlisted and unprotected: a full membership zeroes them, a delta keeps 3/3 and 2/0. t3
        // and t4 were unsynced in the snapshot and keep their values.
        EXPECT_EQ(counts(QStringLiteral("thread_state"), QStringLiteral("root_id")),
                  delta ? (QStringList{"late:2/0", "read:7/7", "t1:3/3", "t2:1/1", "t3:5/5", "t4:6/6"})
                        : (QStringList{"late:0/0", "read:7/7", "t1:0/0", "t2:1/1", "t3:5/5", "t4:6/6"}))
            << (delta ? "delta" : "full");
    }
}

TEST_F(MembershipTest, ConversationsLeftOrHiddenArePurgedAndTheDiffSaysWhatToFetch) {
    // mine is the only pending row, and dir is named only by the directory of the second answer;
    // neither has cached data, so the first answer purges neither.
    exec(*db,
         QStringLiteral("INSERT INTO conversations (id, org_id, local_state) VALUES ('kept', ?1, 'synced'), "
                        "('left', ?1, 'synced'), ('hidden', ?1, 'synced'), ('mine', ?1, 'pending'), "
                        "('dir', ?1, 'synced')"),
         {kOrg});
    exec(*db, QStringLiteral(
                  "INSERT INTO messages (id, conversation_id, created_at) VALUES ('m1', 'left', 1), ('m2', 'kept', 1), "
                  "('m3', 'left', 1), ('m4', 'hidden', 1)"));
    // Marks kept as loaded, which keeps it out of `toLoad` in both answers.
    exec(*db, QStringLiteral("INSERT INTO scope_state (conversation_id, loaded) VALUES ('kept', 1)"));

    // Without a directory no row is dropped; cached data outside the member list is purged.
    MembershipDiff diff = apply(R"({"role":"member","conversations":["kept","fresh"]})");
    QStringList left = diff.purged;
    left.sort();
    // Both have messages but are not in the member list. The list is sorted first because the
    // query behind it gives no fixed order.
    EXPECT_EQ(left, (QStringList{"hidden", "left"}));
    EXPECT_EQ(diff.toLoad, QStringList{"fresh"});
    // fresh is new in both senses: it has no loaded window and no conversation row.
    EXPECT_EQ(diff.missing, QStringList{"fresh"});
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM messages")), QStringList{"m2"});
    // All five rows remain, purged ones included: a purge removes the data of a conversation but
    // not its row, and without a directory no row is judged hidden.
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM conversations")), 5);

    // With a directory, synced rows neither member nor listed go (purged once); pending ones stay.
    exec(*db, QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('m5', 'hidden', 1)"));
    purged.clear();
    diff = apply(R"({"role":"member","conversations":["kept"],"directory":["dir","other"]})");
    purged.sort();
    // hidden is cached again through m5 and is purged as left behind; left has no data any more
    // and is purged only because its row is about to be deleted. One entry each shows that hidden
    // was not purged a second time.
    EXPECT_EQ(purged, (QStringList{"hidden", "left"}));
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM conversations ORDER BY id")),
              (QStringList{"dir", "kept", "mine"}));
    // dir already has a row, so only other is missing. As a directory entry it is not to be loaded
    // either, which the next check confirms.
    EXPECT_EQ(diff.missing, QStringList{"other"});
    EXPECT_TRUE(diff.toLoad.isEmpty());
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT my_role FROM org")), QStringList{"member"});
}

// An answer without the member list says nothing of which conversations were left: the cached
// ones stay, pending messages and drafts with them, with or without a directory.
TEST_F(MembershipTest, AnAbsentMemberListPurgesNothing) {
    exec(*db, QStringLiteral("INSERT INTO conversations (id, org_id, local_state) VALUES ('a', ?1, 'synced'), "
                             "('b', ?1, 'synced')"),
         {kOrg});
    // unsent and the draft below exist only locally, so a wrong purge would lose them for good.
    exec(*db, QStringLiteral("INSERT INTO messages (id, conversation_id, created_at, local_state) VALUES "
                             "('sent', 'a', 1, 'synced'), ('unsent', 'b', 2, 'pending')"));
    exec(*db, QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('b', '', 'hi', 1)"));
    exec(*db, QStringLiteral("INSERT INTO scope_state (conversation_id, loaded) VALUES ('a', 1), ('b', 1)"));
    // The list is absent, explicitly null, or absent beside a directory. The last one names
    // neither a nor b, so their rows would be dropped if the directory alone were enough.
    for (const char *answer : {R"({"role":"member"})", R"({"role":"member","conversations":null})",
                               R"({"role":"member","directory":["x"]})"}) {
        const MembershipDiff diff = apply(answer);
        EXPECT_TRUE(diff.purged.isEmpty()) << answer;
        EXPECT_TRUE(diff.toLoad.isEmpty()) << answer;
        EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM messages ORDER BY id")), (QStringList{"sent", "unsent"}))
            << answer;
        EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM drafts")), 1) << answer;
        EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM conversations")), 2) << answer;
    }
    // Checked after the loop, so it covers all three answers: the purge callback was never called.
    EXPECT_TRUE(purged.isEmpty());
}

TEST_F(MembershipTest, InitiativesRoleAndGuests) {
    // i1 has every checked column filled; i2 is already in reduced form.
    exec(*db, QStringLiteral("INSERT INTO initiatives (id, description, color, rank, version) VALUES "
                             "('i1', 'd', 'red', 'r', 3), ('i2', NULL, NULL, '', 1)"));
    exec(*db,
         QStringLiteral("INSERT INTO schedules (id, org_id, user_id, weekdays, start_time, end_time, effective_from) "
                        "VALUES ('s-me', ?1, ?2, '[1]', '09:00', '17:00', '2024-01-01'), "
                        "('s-other', ?1, 'someone', '[1]', '09:00', '17:00', '2024-01-01')"),
         {kOrg, kMe});
    exec(*db,
         QStringLiteral("INSERT INTO holidays (id, org_id, user_id, name, starts_on, ends_on) VALUES "
                        "('h-org', ?1, NULL, 'x', 'a', 'b'), ('h-me', ?1, ?2, 'x', 'a', 'b'), "
                        "('h-other', ?1, 'someone', 'x', 'a', 'b')"),
         {kOrg, kMe});
    // One filter for each condition of the deletion: own, foreign, without owner, not shared, and
    // not yet synced.
    exec(*db,
         QStringLiteral("INSERT INTO saved_filters (id, owner_id, shared, local_state) VALUES "
                        "('f-mine', ?1, 1, 'synced'), ('f-other', 'someone', 1, 'synced'), "
                        "('f-nobody', NULL, 1, 'synced'), ('f-private', 'someone', 0, 'synced'), "
                        "('f-pending', 'someone', 1, 'pending')"),
         {kMe});
    exec(*db, QStringLiteral("INSERT INTO feedback_items (id, work_item_id, org_name, org_label, kind, severity) "
                             "VALUES ('fb', 'w', 'o', 'l', 'bug', 'low')"));
    exec(*db,
         QStringLiteral("INSERT INTO work_inbox (id, user_id, event) VALUES ('w1', ?1, 'feedback_new'), "
                        "('w2', ?1, 'assigned')"),
         {kMe});

    // No initiatives listed: local ones untouched.
    MembershipDiff diff = apply(R"({"role":"member","offline_max_days":3})");
    // The answer has no initiatives key, which differs from the empty list at the end of this
    // test.
    EXPECT_TRUE(diff.initiativesToFetch.isEmpty());
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM initiatives")), 2);
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT offline_max_days FROM org")), QStringList{"3"});
    // The role must also reach the user's database, which is separate from the org database
    // checked above.
    EXPECT_EQ(texts(*store.user(), QStringLiteral("SELECT role FROM memberships WHERE org_id = ?"), {kOrg}),
              QStringList{"member"});

    diff = apply(R"({"role":"guest","initiatives":["i1","i3"]})");
    // i1 is visible and has a local row, so only i3 is left to fetch.
    EXPECT_EQ(diff.initiativesToFetch, QStringList{"i3"});
    // i2 is gone because it was not listed. i1 stays in reduced form; the two spaces before the 1
    // enclose its empty rank.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id || ' ' || ifnull(description, '-') || ' ' || ifnull(color, '-') || "
                                        "' ' || rank || ' ' || version FROM initiatives")),
              QStringList{"i1 - -  1"});
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM schedules")), QStringList{"s-me"});
    // h-org has no user and therefore belongs to no other person, so a guest keeps it.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM holidays ORDER BY id")), (QStringList{"h-me", "h-org"}));
    // f-other and f-nobody are shared, synced and not owned by the user, so they go. f-private is
    // not shared and f-pending is not synced, which is enough to keep each.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM saved_filters ORDER BY id")),
              (QStringList{"f-mine", "f-pending", "f-private"}));
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM feedback_items")), 0);
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT id FROM work_inbox")), QStringList{"w2"});
    // The guest answer carries no limit, so the 3 from the first answer must be replaced by NULL
    // rather than kept.
    EXPECT_EQ(texts(*db, QStringLiteral("SELECT ifnull(offline_max_days, 'null') FROM org")), QStringList{"null"});

    // An empty list says that nothing is visible, so i1 is deleted too.
    apply(R"({"role":"guest","initiatives":[]})");
    EXPECT_EQ(count(*db, QStringLiteral("SELECT count(*) FROM initiatives")), 0);
}

TEST_F(MembershipTest, CachedConversationsComeFromEveryLocalSource) {
    // b has two messages and must still appear once, which tests the stepping from one id to the
    // next.
    exec(*db, QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('m1', 'b', 1), ('m2', "
                             "'b', 1), ('m3', 'a', 1)"));
    exec(*db, QStringLiteral("INSERT INTO scope_state (conversation_id) VALUES ('s')"));
    exec(*db,
         QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id) VALUES "
                        "('cm1', 'mine', ?), ('cm2', 'theirs', 'someone')"),
         {kMe});
    exec(*db, QStringLiteral("INSERT INTO thread_state (root_id, conversation_id) VALUES ('r', 't')"));
    QStringList ids = await(cachedConversationIds(*db, kMe));
    ids.sort();
    // One id for each source: a and b from messages, mine from the user's membership, s from
    // coverage and t from a thread state. theirs is absent because that membership belongs to
    // someone else.
    EXPECT_EQ(ids, (QStringList{"a", "b", "mine", "s", "t"}));
}

}  // namespace
}  // namespace vantery::sync
