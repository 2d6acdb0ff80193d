/*
 * Checks the folding rules at two levels. The plan tests call planCoalescing on entries built in
 * memory and compare the removed entries, unconfirmed messages and redirects, with a separate test
 * for merged bases and dependencies. The database tests seed a message, its channel copy, a
 * reaction and the matching outbox rows, run coalesceOutbox and look at what is left in the
 * tables. There the number of send attempts decides between dropping everything and keeping the
 * send and the delete.
 */
#include "vantery/core/outbox/coalescing.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/org_schema/org_test_db.h"

namespace vantery::outbox {
namespace {

using local_db::SqlValue;

// Builds an entry whose table follows from its operation, as the planner matches on table and id
// together. The defaults describe a waiting entry that was never tried, so a case spells out state
// and attempts only where they matter.
OutboxEntry entry(qint64 seq, OutboxOp op, const char *id, JsonMap payload = JsonMap::object(),
                  OutboxState state = OutboxState::queued, qint64 attempts = 0) {
    OutboxEntry e;
    e.seq = seq;
    e.op = op;
    const bool reaction = op == OutboxOp::addReaction || op == OutboxOp::removeReaction;
    // Relies on the message operations being declared up to deleteMessage in the enum. A new
    // operation placed before it would be given the messages table here.
    const bool message = op <= OutboxOp::deleteMessage;
    e.entityTable = QString::fromLatin1(reaction                         ? "reactions"
                                        : message                        ? "messages"
                                        : op == OutboxOp::patchWorkItem  ? "work_items"
                                        : op == OutboxOp::markRead       ? "conversation_user_state"
                                        : op == OutboxOp::markThreadRead ? "thread_user_state"
                                                                         : "pages");
    e.entityId = QString::fromLatin1(id);
    e.payload = std::move(payload);
    e.state = state;
    e.attempts = attempts;
    return e;
}
// Sets both fields at once: leaving out dependsOn clears a dependency the entry already had.
OutboxEntry with(OutboxEntry e, std::optional<JsonMap> base, std::optional<qint64> dependsOn = std::nullopt) {
    e.base = std::move(base);
    e.dependsOn = dependsOn;
    return e;
}
JsonMap obj(const char *json) { return JsonMap::parse(json); }

// Each case lists the full expected sets, so an extra removal or redirect fails just like a
// missing one. Rewrites are not compared here; the next test covers them.
TEST(CoalescingTest, PlanTable) {
    using S = OutboxState;
    using O = OutboxOp;
    // The reaction entries use row "r", so this message_id is the only thing that ties them to
    // message "m" when its delete is planned.
    const JsonMap onM = obj(R"({"message_id":"m","emoji":"x"})");
    // Message "a" sits before "b" and any other id is unknown, which is enough to show that the
    // furthest mark wins whatever its place in the queue.
    const PositionOf positions = [](const QString &id) -> std::optional<MessagePosition> {
        if (id == QLatin1String("a")) {
            return MessagePosition{100, id};
        }
        if (id == QLatin1String("b")) {
            return MessagePosition{200, id};
        }
        return std::nullopt;
    };
    // An empty redirects map beside a non-empty removed set means that the entries were cancelled
    // or made pointless by a delete, and not replaced by a kept one.
    struct Case {
        const char *name;
        std::vector<OutboxEntry> entries;
        std::set<qint64> removed;
        std::set<QString> unconfirmed;
        std::map<qint64, qint64> redirects;
    } cases[] = {
        {"single row untouched", {entry(1, O::editMessage, "m")}, {}, {}, {}},
        {"send, edit, reaction, delete never sent",
         {entry(1, O::sendMessage, "m"), entry(2, O::editMessage, "m"), entry(3, O::addReaction, "r", onM),
          entry(4, O::deleteMessage, "m")},
         {1, 2, 3, 4},
         {QStringLiteral("m")},
         {}},
        {"send tried once: only edits and reactions go",
         {entry(1, O::sendMessage, "m", {}, S::queued, 1), entry(2, O::editMessage, "m"),
          entry(3, O::addReaction, "r", onM), entry(4, O::deleteMessage, "m")},
         {2, 3},
         {},
         {}},
        {"failed send and waiting delete",
         {entry(1, O::sendMessage, "m", {}, S::failed, 1), entry(2, O::deleteMessage, "m")},
         {1, 2},
         {QStringLiteral("m")},
         {}},
        {"failed send tried more than once may have landed: the delete stays",
         {entry(1, O::sendMessage, "m", {}, S::failed, 3), entry(2, O::editMessage, "m"),
          entry(3, O::deleteMessage, "m")},
         {2},
         {},
         {}},
        {"in-flight send keeps everything but edits",
         {entry(1, O::sendMessage, "m", {}, S::inflight, 1), entry(2, O::editMessage, "m"),
          entry(3, O::deleteMessage, "m")},
         {2},
         {},
         {}},
        {"delete without a send", {entry(1, O::editMessage, "m"), entry(2, O::deleteMessage, "m")}, {1}, {}, {}},
        {"two edits: last wins", {entry(1, O::editMessage, "m"), entry(2, O::editMessage, "m")}, {1}, {}, {{1, 2}}},
        {"failed edit is a barrier only",
         {entry(1, O::editMessage, "m", {}, S::failed), entry(2, O::editMessage, "m")},
         {},
         {},
         {}},
        {"add, remove cancel",
         {entry(1, O::addReaction, "r", onM), entry(2, O::removeReaction, "r", onM)},
         {1, 2},
         {},
         {}},
        {"remove, add cancel",
         {entry(1, O::removeReaction, "r", onM), entry(2, O::addReaction, "r", onM)},
         {1, 2},
         {},
         {}},
        {"add, remove, add keeps last",
         {entry(1, O::addReaction, "r", onM), entry(2, O::removeReaction, "r", onM),
          entry(3, O::addReaction, "r", onM)},
         {1, 2},
         {},
         {{1, 3}, {2, 3}}},
        // An add tried before may have reached the server: the remove must still run.
        {"tried add, remove: the remove stays",
         {entry(1, O::addReaction, "r", onM, S::queued, 1), entry(2, O::removeReaction, "r", onM)},
         {1},
         {},
         {{1, 2}}},
        {"tried remove, add: the add stays",
         {entry(1, O::removeReaction, "r", onM, S::queued, 2), entry(2, O::addReaction, "r", onM)},
         {1},
         {},
         {{1, 2}}},
        {"add, tried remove: the remove stays",
         {entry(1, O::addReaction, "r", onM), entry(2, O::removeReaction, "r", onM, S::queued, 1)},
         {1},
         {},
         {{1, 2}}},
        {"failed add then remove not grouped",
         {entry(1, O::addReaction, "r", onM, S::failed), entry(2, O::removeReaction, "r", onM)},
         {},
         {},
         {}},
        {"read mark on an earlier message loses",
         {entry(1, O::markRead, "c", obj(R"({"message_id":"b"})")),
          entry(2, O::markRead, "c", obj(R"({"message_id":"a"})"))},
         {2},
         {},
         {{2, 1}}},
        {"read mark without a message wins",
         {entry(1, O::markRead, "c", obj(R"({})")), entry(2, O::markRead, "c", obj(R"({"message_id":"b"})"))},
         {2},
         {},
         {{2, 1}}},
        {"equal marks: later wins",
         {entry(1, O::markRead, "c", obj(R"({"message_id":"a"})")),
          entry(2, O::markRead, "c", obj(R"({"message_id":"a"})"))},
         {1},
         {},
         {{1, 2}}},
        {"thread marks by read_at",
         {entry(1, O::markThreadRead, "t", obj(R"({"message_id":"x","read_at":50})")),
          entry(2, O::markThreadRead, "t", obj(R"({"message_id":"y","read_at":10})"))},
         {2},
         {},
         {{2, 1}}},
        {"patch covered by a later one",
         {entry(1, O::patchWorkItem, "w", obj(R"({"title":"a"})")),
          entry(2, O::patchWorkItem, "w", obj(R"({"title":"b","priority":1})"))},
         {1},
         {},
         {{1, 2}}},
        {"patch not covered",
         {entry(1, O::patchWorkItem, "w", obj(R"({"title":"a","priority":1})")),
          entry(2, O::patchWorkItem, "w", obj(R"({"title":"b"})"))},
         {},
         {},
         {}},
        {"status patch splits runs",
         {entry(1, O::patchWorkItem, "w", obj(R"({"title":"a"})")),
          entry(2, O::patchWorkItem, "w", obj(R"({"status_id":"s"})")),
          entry(3, O::patchWorkItem, "w", obj(R"({"title":"b"})"))},
         {},
         {},
         {}},
        {"chain of patches resolves redirects",
         {entry(3, O::patchWorkItem, "w", obj(R"({"title":"a"})")),
          entry(5, O::patchWorkItem, "w", obj(R"({"title":"b"})")),
          entry(8, O::patchWorkItem, "w", obj(R"({"title":"c"})"))},
         {3, 5},
         {},
         {{3, 8}, {5, 8}}},
    };
    for (const auto &c : cases) {
        // The cases list their entries in ascending seq, but the planner sorts its own copy
        // anyway. The case name is printed on failure, since all cases share these three checks.
        const CoalescePlan plan = planCoalescing(c.entries, positions);
        EXPECT_EQ(plan.removed, c.removed) << c.name;
        EXPECT_EQ(plan.unconfirmedMessages, c.unconfirmed) << c.name;
        EXPECT_EQ(plan.redirects, c.redirects) << c.name;
    }
}

// Covers the two ways a kept entry gets its base: whole from the earliest edit, or merged field by
// field for patches.
TEST(CoalescingTest, KeptEntriesTakeTheEarliestBaseAndOutsideDependency) {
    // Entry 2 depends on 1, which is folded into it, so that link cannot stay. It takes 40 from
    // entry 1 instead, along with the older body. The empty position function is fine because no
    // read marks are involved.
    const auto plan = planCoalescing({with(entry(1, OutboxOp::editMessage, "m"), obj(R"({"body":"old"})"), 40),
                                      with(entry(2, OutboxOp::editMessage, "m"), obj(R"({"body":"mid"})"), 1)},
                                     {});
    // Asserted and not just expected, because at() below would throw if the rewrite were missing.
    ASSERT_EQ(plan.rewrites.count(2), 1u);
    EXPECT_EQ(plan.rewrites.at(2).base, obj(R"({"body":"old"})"));
    EXPECT_EQ(plan.rewrites.at(2).dependsOn, 40);

    // Patch 2 sets title and priority and so covers patch 1. The title in the merged base comes
    // from patch 1, the older state, while the priority is known only to patch 2 and comes from
    // there.
    const auto patches =
        planCoalescing({with(entry(1, OutboxOp::patchWorkItem, "w", obj(R"({"title":"a"})")), obj(R"({"title":"t0"})")),
                        with(entry(2, OutboxOp::patchWorkItem, "w", obj(R"({"title":"b","priority":2})")),
                             obj(R"({"title":"t1","priority":1})"))},
                       {});
    ASSERT_EQ(patches.rewrites.count(2), 1u);
    EXPECT_EQ(patches.rewrites.at(2).base, obj(R"({"title":"t0","priority":1})"));
}

class CoalescingDbTest : public local_db::test_support::OrgDbTest {
protected:
    // Queues a send, a reaction and a delete for one message, in that order. Only the send's
    // attempts vary, as they decide whether the message may have reached the server.
    void seedMessage(qint64 sendAttempts) {
        // None of these inserts sets fetched_at, so the message, its copy and the reaction all
        // count as never fetched and can be deleted as unconfirmed.
        exec(
            QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at, local_state) "
                           "VALUES ('m', 'c', 'hi', 1, 'pending')"));
        exec(
            QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at, local_state, "
                           "broadcast_of_id) VALUES ('copy', 'c', 'hi', 1, 'pending', 'm')"));
        exec(
            QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, local_state) "
                           "VALUES ('r', 'm', 'u', 'x', 'pending')"));
        // The state column is left to its default, which has to be a waiting state: the planner
        // ignores a delete that is not waiting.
        const char *insert =
            "INSERT INTO outbox (op, entity_table, entity_id, payload, attempts, created_at) "
            "VALUES (?, ?, ?, ?, ?, 1)";
        exec(QString::fromLatin1(insert), {QStringLiteral("sendMessage"), QStringLiteral("messages"),
                                           QStringLiteral("m"), QStringLiteral("{}"), sendAttempts});
        exec(QString::fromLatin1(insert),
             {QStringLiteral("addReaction"), QStringLiteral("reactions"), QStringLiteral("r"),
              QStringLiteral(R"({"message_id":"m","emoji":"x"})"), qint64(0)});
        exec(QString::fromLatin1(insert), {QStringLiteral("deleteMessage"), QStringLiteral("messages"),
                                           QStringLiteral("m"), QStringLiteral("{}"), qint64(0)});
    }
};

// With 0 attempts the send cannot have landed, so all three entries go. The message, its copy and
// its reaction are then deleted as unconfirmed, which leaves the three tables empty.
TEST_F(CoalescingDbTest, SendThenDeleteNeverTriedRemovesEverything) {
    seedMessage(0);
    EXPECT_TRUE(test::await(coalesceOutbox(*db)));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM outbox")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM reactions")), 0);
}

// One attempt is enough for a queued send to count as possibly landed, so the delete must still
// reach the server. Only the reaction's entry is dropped.
TEST_F(CoalescingDbTest, SendThenDeleteAfterOneTryKeepsSendAndDelete) {
    seedMessage(1);
    EXPECT_TRUE(test::await(coalesceOutbox(*db)));
    const auto left = select(QStringLiteral("SELECT op FROM outbox ORDER BY seq"));
    ASSERT_EQ(left.rows.size(), 2u);
    EXPECT_EQ(std::get<QString>(left.rows[0][0]), QStringLiteral("sendMessage"));
    EXPECT_EQ(std::get<QString>(left.rows[1][0]), QStringLiteral("deleteMessage"));
    // Both the message and its channel copy stay, because the message is not treated as
    // unconfirmed.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 2);
    // The reaction's entry is gone and nothing else is queued for it: its row is settled.
    EXPECT_EQ(std::get<QString>(scalar(QStringLiteral("SELECT local_state FROM reactions WHERE id = 'r'"))),
              QStringLiteral("synced"));
    // A second run finds the send and the delete still queued but nothing left to fold, so it
    // reports no change.
    EXPECT_FALSE(test::await(coalesceOutbox(*db)));
}

}  // namespace
}  // namespace vantery::outbox
