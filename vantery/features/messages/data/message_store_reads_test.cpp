/*
 * Seeds a real local database through StoreDevice and checks what the message store reads from it:
 * the rows shown in chat, the live windows, the range read, the touch log and the outbox state. A
 * watch that has rows to load answers later, so the cases pump the event loop with processUntil
 * until hasValue holds before they look at a value. To show that something is published once, or
 * not at all, they take publishCount or a notice count first, drain the event loop and compare.
 * CountingSession stands between a query helper and the database to show how many statements the
 * helper runs.
 */
#include <gtest/gtest.h>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/hidden_messages.h"
#include "vantery/features/messages/data/message_store_test_support.h"
#include "vantery/features/messages/data/touch_log.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;

// Runs statements on a database and counts them.
class CountingSession final : public local_db::DatabaseSession {
public:
    explicit CountingSession(local_db::OrgDatabase &db) : _db(db) {}
    // Goes up once per session() call, so it equals the number of statements as long as the code
    // under test asks for a session anew for each one.
    int statements = 0;

protected:
    // ensureOpen is awaited before the executor is handed out, so the caller does not get the
    // executor of a database that is still closed.
    QCoro::Task<local_db::QueryExecutor *> session() override {
        ++statements;
        co_await _db.ensureOpen();
        co_return &_db.executor();
    }
    // Table updates are dropped, because the helper tested through this session only reads.
    void noteUpdates(const local_db::TableUpdateSet &) override {}

private:
    // Held by reference, so the database has to outlive the session.
    local_db::OrgDatabase &_db;
};

// gtest builds a new fixture object for each test, so no rows, entries or log positions carry over
// from one test to the next.
class MessageStoreReadsTest : public ::testing::Test {
protected:
    StoreDevice d;
    // Must stay below d: members are initialised in declaration order, and the clock has its start
    // value only once StoreDevice is built. Row times in the tests are microsecond offsets from
    // this.
    qint64 t0 = d.clock;
};

// The rule about hidden kinds exists as an SQL list, an SQL condition, a check on a row, a check
// on a kind text and inside the thread window. All forms are checked together because a change to
// one of them alone would make counters and windows disagree.
TEST_F(MessageStoreReadsTest, HiddenKindsInEveryForm) {
    // The exact text is pinned because it is meant to be placed inside other SQL. work_item is not
    // in the list, which is what hides the first row below.
    EXPECT_EQ(chatKindsSql(), QStringLiteral("('text', 'system', 'call', 'meeting', 'thread_broadcast')"));
    d.row(QStringLiteral("item"), t0, QStringLiteral("work_item"));
    // The reply's own kind is one that is shown, so only its parent can hide it.
    d.row(QStringLiteral("item-reply"), t0 + 1, QStringLiteral("text"), QStringLiteral("item"));
    d.row(QStringLiteral("orphan-reply"), t0 + 2, QStringLiteral("text"), QStringLiteral("not-stored"));
    d.row(QStringLiteral("plain"), t0 + 3);
    // The message-level condition, as the counters embed it.
    auto shown = d.org.db->customSelect(
        QStringLiteral("SELECT msg.id FROM messages msg WHERE ") + shownInChatSql() + QStringLiteral(" ORDER BY msg.id"));
    const auto result = await(std::move(shown));
    QStringList ids;
    for (const auto &r : result.rows) {
        ids << std::get<QString>(r.front());
    }
    // item drops out through its own kind and item-reply through its parent's. orphan-reply stays,
    // since no stored parent says that it should be hidden.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("orphan-reply"), QStringLiteral("plain")}));

    local_db::MessageRow row;
    // A kind that nobody knows is treated as hidden, so the rule is a list of what to show and not
    // a list of what to leave out.
    for (const auto &[kind, expected] : std::vector<std::pair<QString, bool>>{
             {QStringLiteral("text"), true}, {QStringLiteral("thread_broadcast"), true},
             {QStringLiteral("work_item"), false}, {QStringLiteral("no-such-kind"), false}}) {
        row.kind = kind;
        EXPECT_EQ(rowShownInChat(row), expected) << kind.toStdString();
    }
    // No kind at all counts as shown, unlike a kind text that is not on the list.
    EXPECT_TRUE(kindTextShownInChat(std::nullopt));

    // The thread window of a hidden root is empty; a root not stored hides nothing.
    auto hiddenThread = d.store->watchThread(QStringLiteral("item"));
    auto openThread = d.store->watchThread(QStringLiteral("not-stored"));
    // An empty list is a value too. Waiting for hasValue tells a thread that loaded as empty from
    // one that has not loaded yet.
    ASSERT_TRUE(vantery::test::processUntil([&] { return hiddenThread->hasValue() && openThread->hasValue(); }));
    EXPECT_TRUE(hiddenThread->value().isEmpty());
    EXPECT_EQ(idsOf(openThread->value()), QStringList{QStringLiteral("orphan-reply")});
}

TEST_F(MessageStoreReadsTest, HiddenRootsAmongRunsOneStatementPer500Ids) {
    CountingSession session(*d.org.db);
    // An empty id list has to be answered without a statement, as the count of 0 on the next line
    // shows.
    EXPECT_TRUE(await(hiddenRootsAmong(session, {})).isEmpty());
    EXPECT_EQ(session.statements, 0);

    d.row(QStringLiteral("item"), t0, QStringLiteral("work_item"));
    d.row(QStringLiteral("plain"), t0 + 1);
    QStringList ids;
    // 999 missing ids plus plain and item make 1,001 distinct ids, one more than two full batches
    // of 500 can hold.
    for (int i = 0; i < 999; ++i) {
        ids << QStringLiteral("missing-%1").arg(i);
    }
    // item is listed twice, so the list has 1,002 entries; the result is a set and names it once.
    ids << QStringLiteral("plain") << QStringLiteral("item") << QStringLiteral("item");
    // plain is stored but shown, and the missing ids are not stored, so neither is reported as a
    // hidden root.
    EXPECT_EQ(await(hiddenRootsAmong(session, ids)), QSet<QString>{QStringLiteral("item")});
    // Batches of 500, 500 and 1 make three statements.
    EXPECT_EQ(session.statements, 3);  // 1,001 distinct ids
}

TEST_F(MessageStoreReadsTest, LiveWindowsShowTheTopLevelAndReRunOncePerTransaction) {
    d.row(QStringLiteral("a"), t0);
    d.row(QStringLiteral("b"), t0 + 10);
    d.row(QStringLiteral("item"), t0 + 20, QStringLiteral("work_item"));
    d.row(QStringLiteral("reply"), t0 + 30, QStringLiteral("text"), QStringLiteral("a"));
    auto latest = d.store->watchLatest(kGeneralId);
    ASSERT_TRUE(vantery::test::processUntil([&] { return latest->hasValue(); }));
    // Newest first. item is left out for its kind and reply because it belongs to the thread of a.
    EXPECT_EQ(idsOf(latest->value()), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

    // A page of sixty rows in one transaction re-runs the window once and caps it at 50.
    const int before = latest->publishCount();
    auto tx = d.org.db->transaction();
    // The ids are padded to two digits, p00 to p59, and each row is a microsecond newer than the
    // one before. With a and b there are 62 top-level rows, of which the newest 50 fit, p59 down
    // to p10.
    for (int i = 0; i < 60; ++i) {
        await(tx->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, kind, body, created_at) VALUES (?, ?, 'text', "
                           "'x', ?)"),
            {QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), kGeneralId, t0 + 100 + i}));
    }
    await(tx->commit());
    ASSERT_TRUE(vantery::test::processUntil([&] { return latest->publishCount() > before; }));
    // processUntil returns at the first new publish. Draining the loop gives a second one the
    // chance to arrive, without which the exact count below would prove little.
    vantery::test::drainEvents();
    EXPECT_EQ(latest->publishCount(), before + 1);
    EXPECT_EQ(latest->value().size(), 50);
    EXPECT_EQ(latest->value().first().id, QStringLiteral("p59"));

    // With a lower cursor the window is not capped and includes the cursor's row.
    auto fromCursor = d.store->watchLatest(kGeneralId, MessageCursor{t0 + 10, QStringLiteral("b")});
    ASSERT_TRUE(vantery::test::processUntil([&] { return fromCursor->hasValue(); }));
    // The 60 page rows and b make 61. a lies before the cursor, and the hidden item and the reply
    // do not count although they are newer than b.
    EXPECT_EQ(fromCursor->value().size(), 61);
    EXPECT_EQ(fromCursor->value().last().id, QStringLiteral("b"));
}

TEST_F(MessageStoreReadsTest, WatchByIdsUsesAtMost500Ids) {
    QSet<QString> ids;
    // More rows are stored than the limit allows, so the 500 below comes from the limit and not
    // from a lack of rows.
    for (int i = 0; i < 600; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        d.row(id, t0 + i);
        ids.insert(id);
    }
    auto watched = d.store->watchByIds(ids);
    ASSERT_TRUE(vantery::test::processUntil([&] { return watched->hasValue(); }));
    EXPECT_EQ(watched->value().size(), 500);
    auto none = d.store->watchByIds({});
    // There is no processUntil here: with no ids to look up, the value has to be present as soon
    // as the watch is returned.
    ASSERT_TRUE(none->hasValue());
    EXPECT_TRUE(none->value().isEmpty());
}

TEST_F(MessageStoreReadsTest, WindowReactionsHideAQueuedRemovalAndShowAppReactions) {
    d.row(QStringLiteral("root"), t0);
    d.row(QStringLiteral("reply"), t0 + 5, QStringLiteral("text"), QStringLiteral("root"));
    d.reaction(QStringLiteral("r-own"), QStringLiteral("root"), kBobId, QStringLiteral("👍"), t0 + 1);
    d.reaction(QStringLiteral("r-other"), QStringLiteral("root"), kAliceId, QStringLiteral("👍"), t0 + 2);
    d.reaction(QStringLiteral("r-reply"), QStringLiteral("reply"), kAliceId, QStringLiteral("🎉"), t0 + 6);
    // App reactions live in a table of their own and carry an app_id instead of a user, yet the
    // window has to list them among the users' reactions.
    d.org.exec(QStringLiteral("INSERT INTO app_reactions (id, conversation_id, message_id, app_id, emoji, created_at) "
                              "VALUES ('r-app', ?, 'root', 'app-1', '🤖', ?)"),
               {kGeneralId, t0 + 3});

    // Without a root id the watch covers the top level of the conversation; with one it covers
    // that thread.
    auto top = d.store->watchWindowReactions(kGeneralId, std::nullopt);
    auto thread = d.store->watchWindowReactions(kGeneralId, QStringLiteral("root"));
    // The user id is joined to the reaction id so that the comparison also sees that an app
    // reaction has no user: it reads "r-app/" with nothing after the slash.
    const auto ids = [](const QList<Reaction> &list) {
        QStringList out;
        for (const Reaction &r : list) {
            out << r.id + QLatin1Char('/') + r.userId;
        }
        return out;
    };
    ASSERT_TRUE(vantery::test::processUntil([&] { return top->hasValue() && thread->hasValue(); }));
    // The order follows the creation times t0 + 1, + 2 and + 3. r-reply is missing because its
    // message is a reply and not part of the top level.
    EXPECT_EQ(ids(top->value()), (QStringList{QStringLiteral("r-own/") + kBobId, QStringLiteral("r-other/") + kAliceId,
                                              QStringLiteral("r-app/")}));
    // A thread window has its replies' reactions and the root's own.
    EXPECT_EQ(ids(thread->value()).size(), 4);

    const ReactionPayload payload{QStringLiteral("root"), QStringLiteral("👍"), std::nullopt};
    // The entry goes straight into the queue and the row of r-own stays in its table, so it is the
    // waiting removal alone that hides the reaction.
    await(d.queue->enqueue(outbox::OutboxOp::removeReaction, QStringLiteral("r-own"), QStringLiteral("reactions"),
                           payload.toJson(), std::nullopt, kGeneralId));
    ASSERT_TRUE(vantery::test::processUntil([&] { return top->value().size() == 2; }));
    EXPECT_EQ(ids(top->value()), (QStringList{QStringLiteral("r-other/") + kAliceId, QStringLiteral("r-app/")}));
    // An add queued behind the removal for the same reaction id brings the row back into view,
    // although the row itself was never touched.
    await(d.queue->enqueue(outbox::OutboxOp::addReaction, QStringLiteral("r-own"), QStringLiteral("reactions"),
                           payload.toJson(), std::nullopt, kGeneralId));
    ASSERT_TRUE(vantery::test::processUntil([&] { return top->value().size() == 3; }));
}

TEST_F(MessageStoreReadsTest, RangeReadIncludesTheLowerCursorAndExcludesTheUpper) {
    d.row(QStringLiteral("before"), t0);
    d.row(QStringLiteral("low"), t0 + 10);
    d.row(QStringLiteral("mid"), t0 + 20);
    d.row(QStringLiteral("high"), t0 + 30);
    d.reaction(QStringLiteral("r1"), QStringLiteral("mid"), kAliceId, QStringLiteral("👍"), t0 + 21);
    d.reaction(QStringLiteral("r2"), QStringLiteral("high"), kAliceId, QStringLiteral("👍"), t0 + 31);
    // The range is half open. low at t0 + 10 equals the lower cursor and is included, high at t0 +
    // 30 equals the upper one and is not, and before at t0 lies below both.
    const MessageRange range = await(d.store->readRange(kGeneralId, MessageCursor{t0 + 10, QStringLiteral("low")},
                                                        std::nullopt, MessageCursor{t0 + 30, QStringLiteral("high")}));
    QStringList ids = idsOf(range.messages);
    // Sorted because this case checks which rows are in the range and not the order they come in.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("low"), QStringLiteral("mid")}));
    // r2 belongs to high, which is outside the range, so only the reaction on mid comes along. The
    // assertion stops the test before first() could be called on an empty list.
    ASSERT_EQ(range.reactions.size(), 1);
    EXPECT_EQ(range.reactions.first().id, QStringLiteral("r1"));

    const MessageReads none = await(d.store->readMessages({}));
    EXPECT_TRUE(none.messages.isEmpty());
    // An id that is not stored is left out of the answer without an error, and the reaction of
    // high is read together with its message.
    const MessageReads some = await(d.store->readMessages({QStringLiteral("high"), QStringLiteral("gone")}));
    EXPECT_EQ(idsOf(some.messages), QStringList{QStringLiteral("high")});
    EXPECT_EQ(some.reactions.size(), 1);
}

TEST_F(MessageStoreReadsTest, TouchLogReportsWhatChangedInARange) {
    // The log is fetched before a row is written, so its position starts at 0 and each insert
    // below moves it by one.
    auto log = await(d.store->touchLog());
    EXPECT_EQ(await(log->position()), 0);
    d.row(QStringLiteral("in"), t0 + 10);
    EXPECT_EQ(await(log->position()), 1);
    d.row(QStringLiteral("out"), t0 + 100);
    const MessageCursor lower{t0, QStringLiteral("")};
    const MessageCursor upper{t0 + 50, QStringLiteral("")};
    const MessageRange range = await(d.store->readRange(kGeneralId, lower, std::nullopt, upper));
    // The range read hands back the log position that goes with its rows. Later questions start
    // from it, so a change after the read is not lost.
    const qint64 at = range.position;

    // The answer is optional. No value means that the log cannot tell what changed, which is
    // different from an empty set of ids.
    const auto touched = [&](qint64 after) {
        return await(d.store->touchedSince(after, kGeneralId, lower, std::nullopt, upper));
    };
    // Nothing new: an empty answer at the same position.
    EXPECT_EQ(touched(at)->ids, QSet<QString>{});
    // The position does not advance when there was nothing new, so a caller can go on asking from
    // the same point.
    EXPECT_EQ(touched(at)->position, at);

    // An edit outside the range reports nothing; a reaction inside does.
    d.org.exec(QStringLiteral("UPDATE messages SET body = 'x' WHERE id = 'out'"));
    EXPECT_EQ(touched(at)->ids, QSet<QString>{});
    // The touch is reported under the id of the message that was reacted to, not under the id of
    // the reaction.
    d.reaction(QStringLiteral("r1"), QStringLiteral("in"), kAliceId, QStringLiteral("👍"), t0 + 11);
    EXPECT_EQ(touched(at)->ids, QSet<QString>{QStringLiteral("in")});

    // Reaction entries of the outbox touch their message; other entries and ids do not.
    const qint64 mark = await(log->position());
    // This payload names the message in as well, but a read mark changes nothing that a window
    // shows, so the position must stay where it is.
    await(d.queue->enqueue(outbox::OutboxOp::markRead, kGeneralId, QStringLiteral("conversation_user_state"),
                           MarkReadPayload{QStringLiteral("in"), std::nullopt}.toJson(), std::nullopt, kGeneralId));
    EXPECT_EQ(await(log->position()), mark);
    await(d.queue->enqueue(outbox::OutboxOp::addReaction, QStringLiteral("r2"), QStringLiteral("reactions"),
                           ReactionPayload{QStringLiteral("in"), QStringLiteral("🎉"), std::nullopt}.toJson(),
                           std::nullopt, kGeneralId));
    // No reaction row is written here, only the entry, and still the position moves by one: the
    // message id is taken from the payload, since the entity id is r2.
    EXPECT_EQ(await(log->position()), mark + 1);
    EXPECT_EQ(touched(mark)->ids, QSet<QString>{QStringLiteral("in")});

    // A deleted message is reported so the caller can drop it.
    d.org.exec(QStringLiteral("DELETE FROM messages WHERE id = 'in'"));
    EXPECT_TRUE(touched(mark)->ids.contains(QStringLiteral("in")));

    // After more than 20,000 touches the log no longer reaches back: read everything again.
    const qint64 old = await(log->position());
    // The recursive query counts from 1 to 20,001 and inserts that many rows in one statement.
    // They belong to another conversation, which shows that the log's limit is shared by all
    // conversations.
    d.org.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) "
                              "INSERT INTO messages (id, conversation_id, body, created_at) SELECT 'bulk' || i, ?, "
                              "'x', ? FROM n"),
               {QStringLiteral("elsewhere"), t0});
    // The inserts take the positions old + 1 to old + 20,001, and the 20,000 kept start at old +
    // 2. A caller at old would miss old + 1, so it gets no answer.
    EXPECT_FALSE(touched(old).has_value());
    // A caller at old + 1 needs the entries from old + 2 on, and those are all still there.
    EXPECT_TRUE(touched(old + 1).has_value());
    // The table is in the temp schema, so it belongs to the connection and is gone when the
    // connection closes.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM temp.vty_message_touches")), TouchLog::kKept);
}

TEST_F(MessageStoreReadsTest, WindowChangesAndOutboxStateFollowTheirTables) {
    auto changes = d.store->windowChanges();
    int notices = 0;
    QObject::connect(changes.get(), &ChangeNotice::changed, [&] { ++notices; });
    d.org.exec(QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES (?, '', 'x', 1)"),
               {kGeneralId});
    // Gives a wrongly sent notice time to arrive; without it the check for 0 would pass simply by
    // being early.
    vantery::test::drainEvents();
    EXPECT_EQ(notices, 0);
    d.row(QStringLiteral("m"), t0);
    ASSERT_TRUE(vantery::test::processUntil([&] { return notices == 1; }));

    auto state = d.store->watchOutboxState(kGeneralId);
    ASSERT_TRUE(vantery::test::processUntil([&] { return state->hasValue(); }));
    // Counted after the first value is in, so only publishes caused by the two entries below make
    // a difference.
    const int published = state->publishCount();
    EXPECT_TRUE(state->value().pending.isEmpty());
    // A draft save changes no message's state: the same value is not published again.
    await(d.queue->enqueue(outbox::OutboxOp::saveDraft, kGeneralId, QStringLiteral("drafts"),
                           local_db::JsonMap::object(), std::nullopt, kGeneralId));
    await(d.queue->enqueue(outbox::OutboxOp::editMessage, QStringLiteral("m"), QStringLiteral("messages"),
                           local_db::JsonMap::object(), std::nullopt, kGeneralId));
    ASSERT_TRUE(vantery::test::processUntil([&] { return state->value().pending.contains(QStringLiteral("m")); }));
    // Two entries were queued but only one publish followed, the one for the edit.
    EXPECT_EQ(state->publishCount(), published + 1);
}

TEST_F(MessageStoreReadsTest, ConcurrentFirstUsesShareOneCreation) {
    // The counter belongs to the class and not to this device, so other tests may have raised it
    // already and only the difference is compared.
    const int before = TouchLog::creationsRun();
    // Both calls are made before either is awaited, so the second one arrives before the test has
    // seen the first finish.
    auto first = TouchLog::of(d.org.db);
    auto second = TouchLog::of(d.org.db);
    auto a = await(std::move(first));
    auto b = await(std::move(second));
    // Both callers get the same log object, not two logs over one table.
    EXPECT_EQ(a, b);
    EXPECT_EQ(TouchLog::creationsRun(), before + 1);
}

TEST_F(MessageStoreReadsTest, OutboxStateOfEntries) {
    // Builds an entry in memory, so the mapping can be tested without a database or a queue. The
    // payload matters only for sends here, because that is where the id of a channel copy is
    // found.
    const auto entry = [](outbox::OutboxOp op, const QString &id, local_db::OutboxState state,
                          std::optional<QString> code, const char *payload = "{}") {
        outbox::OutboxEntry e;
        e.op = op;
        e.entityTable = QStringLiteral("messages");
        e.entityId = id;
        e.state = state;
        e.errorCode = std::move(code);
        e.payload = local_db::JsonMap::parse(payload);
        return e;
    };
    using outbox::OutboxOp;
    using local_db::OutboxState;
    // a has two failed entries with different codes, b has an edit but no send, and c has a send
    // whose message is nested inside an attachment payload.
    const auto state = LocalMessageRepository::outboxStateOf({
        entry(OutboxOp::sendMessage, QStringLiteral("a"), OutboxState::failed, QStringLiteral("P0001"),
              R"({"body":"x","broadcast_id":"a-copy"})"),
        entry(OutboxOp::editMessage, QStringLiteral("a"), OutboxState::failed, QStringLiteral("later")),
        entry(OutboxOp::editMessage, QStringLiteral("b"), OutboxState::failed, std::nullopt),
        entry(OutboxOp::sendMessageWithAttachment, QStringLiteral("c"), OutboxState::queued, std::nullopt,
              R"({"message":{"broadcast_id":"c-copy"}})"),
    });
    // The first failed entry for a message decides its code: "P0001" stays and "later" does not
    // replace it.
    EXPECT_EQ(state.failed.value(QStringLiteral("a")), QStringLiteral("P0001"));
    // The copy has no entry of its own; it takes over the state of the send that names it as
    // broadcast_id.
    EXPECT_EQ(state.failed.value(QStringLiteral("a-copy")), QStringLiteral("P0001"));
    // A failure without a code still needs one to show, so it is reported as "unexpected".
    EXPECT_EQ(state.failed.value(QStringLiteral("b")), QStringLiteral("unexpected"));
    // A message is unsent while a send for it is in the outbox, be it queued or failed. b is
    // absent since only its edit failed.
    EXPECT_EQ(state.unsent, (QSet<QString>{QStringLiteral("a"), QStringLiteral("a-copy"), QStringLiteral("c"),
                                           QStringLiteral("c-copy")}));
    // Only entries still waiting count as pending, so the failed a and b are not here. The copy's
    // id is found one level deeper, under message, for a send with an attachment.
    EXPECT_EQ(state.pending, (QSet<QString>{QStringLiteral("c"), QStringLiteral("c-copy")}));
}

}  // namespace
}  // namespace vantery::messages
