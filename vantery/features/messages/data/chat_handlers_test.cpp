/*
 * Replays chat writes against a simulated backend and Bob's local store, then compares the replay
 * result with the server's rows and the mirrored rows. Tests either put an entry straight into the
 * outbox table and replay it by its sequence number, or start a real queue and let it work, or
 * discard an entry. Both ways share the handlers and the context that the fixture builds. Time is
 * fake, and a handler's waits are recorded and end at once unless a test asks for waits on the
 * fake clock. The order of entries in the outbox matters throughout, since a handler holds a local
 * row back while another entry for it is queued.
 */
#include "vantery/features/messages/data/chat_handlers.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/signed_in_org.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/messages/data/message_handlers.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::messages {
namespace {

using namespace std::chrono_literals;
using local_db::SqlArgs;
using outbox::OutboxOp;
using test::await;
using test::Fault;
using test::kAliceId;
using test::kBoardId;
using test::kBobId;
using test::kGeneralId;
using test::kOrgId;

// The form without braces, because ids are compared as text with those in server rows and in the
// local tables.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Finishes at once, so a handler that waits goes on without the fake clock having to move.
QCoro::Task<void> noWait() { co_return; }

// Bob's device: his encrypted store, his backend client and the chat handlers on them; Alice
// writes through a client of her own.
class ChatHandlersTest : public ::testing::Test {
protected:
    // Builds one context and the handlers on it. The remote gets a function returning a raw client
    // pointer, and the sleep captures the fixture, so both depend on the fixture's members
    // outliving the handlers.
    ChatHandlersTest() {
        auto c = std::make_shared<ChatHandlerContext>();
        SupabaseClient *client = org.client.get();
        c->remote = std::make_shared<SupabaseChatRemote>([client] { return client; }, RequestLimits(nullptr, org.time));
        c->database = org.db;
        c->clock = org.time->nowFn();
        // The span is recorded before the wait starts, so a test can tell that a handler has
        // reached its wait even when the wait does not end.
        c->sleep = [this](std::chrono::milliseconds span) {
            sleeps.push_back(span);
            return sleepOnFakeTime ? delayFor(*org.time, span) : noWait();
        };
        context = c;
        // Keyed by operation, so an entry read from the table finds its handler through its own
        // op.
        for (const auto &h : buildChatHandlers(context)) {
            handlers[h->op()] = h;
        }
    }
    // The queue is disposed and awaited here, while the store, clock and backend it works with
    // still exist; the members are destroyed only after this body has run.
    ~ChatHandlersTest() override {
        if (queue) {
            await(queue->dispose());
        }
    }

    qint64 nowMicros() { return local_db::toMicros(org.time->now()); }
    // Inserts the row directly, without going through a queue, so a test without one decides when
    // the entry is replayed, or that it only lies there and holds others back. The fields are
    // passed one by one, so a hand-built write with an unreadable payload can be queued as well.
    qint64 queueWrite(const ChatWrite &w, std::optional<qint64> dependsOn = std::nullopt) {
        return await(outbox::insertOutboxEntry(*org.db, w.op, w.entityId, w.entityTable, w.payload, w.base,
                                               w.conversationId, dependsOn, nowMicros()));
    }
    // Reads the entry back from the table, so the handler gets it in its stored form. The sequence
    // number must still be queued, since the first row is taken without a check.
    outbox::OutboxEntry entry(qint64 seq) {
        const local_db::$OutboxEntriesTable table;
        const auto rows = await(org.db->select(table, QStringLiteral("seq = ?"), {seq}));
        return outbox::OutboxEntry::fromRow(rows.at(0));
    }
    // Replays one entry and then removes it, as the queue does once an entry ends.
    QString replay(qint64 seq) {
        // The entry is still in the outbox while its handler runs, as in a real replay. The
        // handler's search for other entries of the same entity therefore has to leave this one
        // out.
        const outbox::OutboxEntry e = entry(seq);
        const QString result = await(handlers.at(e.op)->replay(e)).toString();
        // Removed whatever the result was, so that a refused entry does not hold back the local
        // row in a later replay.
        forgetEntry(seq);
        return result;
    }
    void forgetEntry(qint64 seq) { org.exec(QStringLiteral("DELETE FROM outbox WHERE seq = ?"), {seq}); }
    QJsonValue rpcAs(SupabaseClient &c, const QString &name, const QJsonObject &params) {
        return await(c.rpc(name, params));
    }
    // A message stored on the server by `c`, and mirrored into Bob's store as the sync would.
    QJsonObject post(SupabaseClient &c, const QString &body, const QJsonObject &extra = {},
                     const QString &conversation = kGeneralId) {
        QJsonObject params{{QStringLiteral("p_conversation_id"), conversation},
                           {QStringLiteral("p_body"), body},
                           {QStringLiteral("p_id"), newId()}};
        // Inserting under an existing key replaces its value, so an extra can add a parameter such
        // as p_mentions or override one of the three set above.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            params.insert(it.key(), it.value());
        }
        const QJsonObject row = rpcAs(c, QStringLiteral("send_message"), params).toObject();
        mirror(QStringLiteral("messages"), row);
        return row;
    }
    void mirror(const QString &table, const QJsonObject &row) {
        await(local_db::upsertRows(*org.db, table, {row}, org.time->now()));
    }
    // A message written on this device and not yet confirmed.
    void localMessage(const QString &id, const QString &body, const QString &conversation = kGeneralId,
                      const QString &extraColumns = {}, const QString &extraValues = {}) {
        // The extra columns and values are joined into the statement as text. Both must start with
        // a comma and name the same number of items, and a text value brings its own quotes: ",
        // parent_id" goes with ", 'r1'". fetched_at is not set here, so a value found there later
        // shows that the server's row has been written over this one.
        org.exec(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state") +
                     extraColumns + QStringLiteral(") VALUES (?, ?, ?, ?, ?, 'pending'") + extraValues +
                     QLatin1Char(')'),
                 {id, conversation, kBobId, body, nowMicros()});
    }
    // The table and its key column are joined into the statement, since names cannot be bound;
    // only the id is bound. Messages are found by id, thread rows by root_id.
    QString stateOf(const QString &table, const QString &key, const QString &id) {
        return org.text(QStringLiteral("SELECT local_state FROM ") + table + QStringLiteral(" WHERE ") + key +
                            QStringLiteral(" = ?"),
                        {id});
    }
    int requestsTo(const QByteArray &method, const QString &path) {
        return int(org.backend.transport().requestsTo(method, path).size());
    }
    std::shared_ptr<outbox::OutboxQueue> startQueue(bool online) {
        outbox::OutboxHandlerList list;
        for (const auto &[op, h] : handlers) {
            list.push_back(h);
        }
        // The queue gets the fake clock both for reading the time and for its delays, so a pause
        // after a failed attempt lasts until a test advances that clock.
        queue = std::make_shared<outbox::OutboxQueue>(org.db, list, kOrgId, org.time->nowFn(), nullptr, org.time);
        // Set before the start, so a queue meant to be offline does not begin by sending.
        queue->setOnline(online);
        await(queue->start());
        return queue;
    }
    bool outboxEmpty() { return org.count(QStringLiteral("SELECT count(*) FROM outbox")) == 0; }

    // Declared first and so destroyed last: the context's remote holds a raw pointer to this
    // object's client, and Alice's client is made from it as well.
    test::SignedInOrg org{QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"), kBobId};
    std::unique_ptr<SupabaseClient> alice =
        org.signIn(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
    std::shared_ptr<const ChatHandlerContext> context;
    std::map<OutboxOp, std::shared_ptr<outbox::OutboxHandler>> handlers;
    // The spans the handlers asked to wait, in order, whichever kind of wait is in use.
    std::vector<std::chrono::milliseconds> sleeps;
    // When true, a wait ends only when the fake clock moves or the handler's settling cuts it
    // short.
    bool sleepOnFakeTime = false;
    // Null in tests that replay entries by hand; the destructor checks for this.
    std::shared_ptr<outbox::OutboxQueue> queue;
};

// Three entries cannot be turned into a request: mentions given as a number, no conversation id,
// and a notify level in capitals. Each has to end as a bad payload before the network is touched.
// The request count is compared with its value at the start and not with zero, because the
// fixture's own sign-ins may already have been counted.
TEST_F(ChatHandlersTest, UnreadablePayloadsFailWithoutARequest) {
    const auto before = org.backend.transport().requests().size();
    const qint64 bad = queueWrite(ChatWrite{OutboxOp::sendMessage, QStringLiteral("messages"), newId(), kGeneralId,
                                            JsonMap::parse(R"({"body":"x","mentions":5})"), std::nullopt});
    EXPECT_EQ(replay(bad), QStringLiteral("Permanent(bad_payload)"));
    ChatWrite noConversation = ChatWrite::send(kGeneralId, newId(), {});
    // The payload itself is readable here; only the entry's conversation id is missing, and that
    // counts as a bad payload too.
    noConversation.conversationId.reset();
    EXPECT_EQ(replay(queueWrite(noConversation)), QStringLiteral("Permanent(bad_payload)"));
    // The level is "ALL", while the notify level test below uses "none" and "all" in small
    // letters.
    const qint64 badLevel = queueWrite(
        ChatWrite{OutboxOp::setNotifyLevel, QStringLiteral("conversation_user_state"), kGeneralId, kGeneralId,
                  JsonMap::parse(R"({"conversation_id":"c","notify_level":"ALL"})"), std::nullopt});
    EXPECT_EQ(replay(badLevel), QStringLiteral("Permanent(bad_payload)"));
    EXPECT_EQ(org.backend.transport().requests().size(), before);
}

// The backend stores the message and then drops the connection, so the sender cannot tell a stored
// message from a lost one. What keeps a retry from adding a second row is the id chosen on the
// device: both attempts carry the same p_id.
TEST_F(ChatHandlersTest, ASendWhoseAnswerWasLostEndsWithExactlyOneServerRow) {
    const QString id = newId();
    localMessage(id, QStringLiteral("hello"));
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/send_message"), Fault::commitThenDrop());
    startQueue(true);
    SendMessagePayload payload;
    payload.body = QStringLiteral("hello");
    await(enqueueChatWrite(*queue, ChatWrite::send(kGeneralId, id, payload)));
    // The lost answer fails the attempt (or Qt sends the request again at once); the next send
    // meets the stored row and adopts it.
    bool waited = false;
    // After a failed attempt the queue pauses until a moment of the fake clock, which would never
    // come by itself. The clock is moved once by two seconds, and the flag keeps later rounds of
    // polling from moving it again. No check requires the pause, because an immediate resend by Qt
    // goes through without one.
    ASSERT_TRUE(test::processUntil([&] {
        if (queue->pausedUntil() && !waited) {
            waited = true;
            org.time->advance(2s);
        }
        return outboxEmpty();
    }));

    int stored = 0;
    for (const QJsonObject &m : org.backend.world().rows(QStringLiteral("messages"))) {
        stored += m.value(QLatin1String("id")).toString() == id ? 1 : 0;
    }
    // A count of 0 would mean a lost message and 2 a doubled one; a result of "Done" alone could
    // not tell these apart.
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(stateOf(QStringLiteral("messages"), QStringLiteral("id"), id), QStringLiteral("synced"));
    // A null column reads as "<null>" here. The local row began without fetched_at, so any other
    // text shows that the server's row was adopted, beyond the change of local_state.
    EXPECT_NE(org.text(QStringLiteral("SELECT fetched_at FROM messages WHERE id = ?"), {id}), QStringLiteral("<null>"));
    const auto bodies = org.bodiesTo("POST", QStringLiteral("/rest/v1/rpc/send_message"));
    // Stops the test before the first body is read from an empty list.
    ASSERT_FALSE(bodies.isEmpty());
    // Keys without a value are left out.
    EXPECT_EQ(bodies[0], (QJsonObject{{QStringLiteral("p_conversation_id"), kGeneralId},
                                      {QStringLiteral("p_body"), QStringLiteral("hello")},
                                      {QStringLiteral("p_id"), id}}));
}

// The cases run one after another on the same backend and differ in what the server holds under
// the id or the conversation of the send.
TEST_F(ChatHandlersTest, SendOutcomes) {
    // Bob's own message already stored (an earlier attempt whose answer was lost): adopted.
    const QJsonObject own = rpcAs(*org.client, QStringLiteral("send_message"),
                                  {{QStringLiteral("p_conversation_id"), kGeneralId},
                                   {QStringLiteral("p_body"), QStringLiteral("once")},
                                   {QStringLiteral("p_id"), newId()}})
                                .toObject();
    const QString ownId = own.value(QLatin1String("id")).toString();
    // The row above was stored through the plain call and not mirrored, so the local message is
    // still unconfirmed, and a fetched_at found afterwards can only come from the replay.
    localMessage(ownId, QStringLiteral("once"));
    SendMessagePayload once;
    once.body = QStringLiteral("once");
    EXPECT_EQ(replay(queueWrite(ChatWrite::send(kGeneralId, ownId, once))), QStringLiteral("Done"));
    EXPECT_NE(org.text(QStringLiteral("SELECT fetched_at FROM messages WHERE id = ?"), {ownId}),
              QStringLiteral("<null>"));
    // Another member's message id.
    const QJsonObject theirs = post(*alice, QStringLiteral("mine"));
    SendMessagePayload payload;
    payload.body = QStringLiteral("copy");
    // The same clash of ids as in the first case, but the stored message belongs to Alice.
    // Adopting it would report Bob's "copy" as sent while the server holds her "mine".
    const qint64 taken = queueWrite(ChatWrite::send(kGeneralId, theirs.value(QLatin1String("id")).toString(), payload));
    EXPECT_EQ(replay(taken), QStringLiteral("Permanent(id_taken)"));
    // A public conversation Bob is not in, and a private one, which answers as one that is not there.
    const QString announcements = newId();
    // Inserted straight into the backend's tables with no membership for Bob, which makes the
    // refusal one of permission and not of a missing conversation.
    org.backend.world().insert(QStringLiteral("conversations"),
                               QJsonObject{{QStringLiteral("id"), announcements},
                                           {QStringLiteral("org_id"), kOrgId},
                                           {QStringLiteral("kind"), QStringLiteral("channel")},
                                           {QStringLiteral("name"), QStringLiteral("announcements")},
                                           {QStringLiteral("visibility"), QStringLiteral("public")}});
    EXPECT_EQ(replay(queueWrite(ChatWrite::send(announcements, newId(), payload))),
              QStringLiteral("Permanent(send_not_allowed)"));
    EXPECT_EQ(replay(queueWrite(ChatWrite::send(kBoardId, newId(), payload))), QStringLiteral("Permanent(not_found)"));
    // An empty message.
    payload.body = QStringLiteral("  ");
    EXPECT_EQ(replay(queueWrite(ChatWrite::send(kGeneralId, newId(), payload))), QStringLiteral("Permanent(empty)"));

    // A poll queued a day ago closes one hour after it reaches the backend.
    SendMessagePayload poll;
    // 3600 is a duration in seconds and not a closing time; the closing time is worked out only
    // when the entry is replayed.
    poll.poll = CreatePollPayload{QStringLiteral("Lunch?"),
                                  std::nullopt,
                                  3600,
                                  {QStringLiteral("a"), QStringLiteral("b")},
                                  false,
                                  false,
                                  false,
                                  true};
    // The body was never set, yet this does not end as "empty" like the case before: the poll is
    // the message's content.
    const qint64 seq = queueWrite(ChatWrite::send(kGeneralId, newId(), poll));
    // One day passes between queueing and replay. Counted from the queueing, the poll would close
    // after one hour and so reach the server 23 hours too late to be answered. The expected time
    // is the moved clock plus 3,600,000,000 microseconds.
    org.time->setNow(org.time->now().addDays(1));
    EXPECT_EQ(replay(seq), QStringLiteral("Done"));
    const QJsonObject sent = org.bodiesTo("POST", QStringLiteral("/rest/v1/rpc/create_poll")).last();
    EXPECT_EQ(sent.value(QLatin1String("p_closes_at")).toString(),
              local_db::formatTimestampMicros(nowMicros() + 3600'000'000LL));
    EXPECT_EQ(sent.value(QLatin1String("p_results")).toString(), QStringLiteral("live"));
}

// A reply can have three local rows: the message, its copy in the channel and the state of its
// thread. The reply's own replay settles the copy at once, but the thread row may be shared with
// other queued writes and waits for the last of them.
TEST_F(ChatHandlersTest, AThreadReplySettlesItsChannelCopyAndThread) {
    const QString root = post(*alice, QStringLiteral("root")).value(QLatin1String("id")).toString();
    const QString reply = newId();
    const QString copy = newId();
    localMessage(reply, QStringLiteral("answer"), kGeneralId, QStringLiteral(", parent_id"),
                 QStringLiteral(", '") + root + QLatin1Char('\''));
    // The copy has an id of its own and points to the reply through broadcast_of_id. The payload
    // carries that id as broadcastId, which links the server's copy to this local row.
    localMessage(copy, QStringLiteral("answer"), kGeneralId, QStringLiteral(", kind, broadcast_of_id"),
                 QStringLiteral(", 'thread_broadcast', '") + reply + QLatin1Char('\''));
    org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, local_state) "
                            "VALUES (?, ?, 1, 'pending')"),
             {root, kGeneralId});
    SendMessagePayload payload;
    payload.body = QStringLiteral("answer");
    payload.parentId = root;
    payload.broadcastId = copy;
    const qint64 first = queueWrite(ChatWrite::send(kGeneralId, reply, payload));
    // A second reply still queued holds the thread row back.
    SendMessagePayload second = payload;
    // Without a broadcast id the second reply concerns the same thread but no channel copy, so it
    // can hold back only the thread row.
    second.broadcastId.reset();
    const qint64 next = queueWrite(ChatWrite::send(kGeneralId, newId(), second));
    EXPECT_EQ(replay(first), QStringLiteral("Done"));
    EXPECT_EQ(stateOf(QStringLiteral("messages"), QStringLiteral("id"), copy), QStringLiteral("synced"));
    // The first entry is gone by now, but the second still names the same parent, so the row keeps
    // its pending state. Replaying the second leaves no other entry for the thread, and only then
    // does the row turn synced.
    EXPECT_EQ(stateOf(QStringLiteral("thread_state"), QStringLiteral("root_id"), root), QStringLiteral("pending"));
    EXPECT_EQ(replay(next), QStringLiteral("Done"));
    EXPECT_EQ(stateOf(QStringLiteral("thread_state"), QStringLiteral("root_id"), root), QStringLiteral("synced"));
}

// The fourth field of the edit is the list of mentions, and absent and empty mean different
// things: {} keeps what the server has, while an empty QStringList removes it all.
TEST_F(ChatHandlersTest, EditsKeepOrReplaceMentionsAndMeetDeletions) {
    const QJsonObject mine =
        post(*org.client, QStringLiteral("hi"), {{QStringLiteral("p_mentions"), QJsonArray{kAliceId}}});
    const QString id = mine.value(QLatin1String("id")).toString();
    // Counts the server's rows anew on each call, so the same check serves before and after the
    // mentions are cleared.
    const auto mentionRows = [&] {
        int n = 0;
        for (const QJsonObject &m : org.backend.world().rows(QStringLiteral("message_mentions"))) {
            n += m.value(QLatin1String("message_id")).toString() == id ? 1 : 0;
        }
        return n;
    };
    // The values before the edit, in the same field order as the edit itself, with Alice as the
    // only mention.
    EditMessageBase base{QStringLiteral("hi"), std::nullopt, std::nullopt, QStringList{kAliceId}, std::nullopt};
    EXPECT_EQ(replay(queueWrite(ChatWrite::edit(kGeneralId, id, {QStringLiteral("hi again"), {}, {}, {}, {}}, base))),
              QStringLiteral("Done"));
    EXPECT_EQ(mentionRows(), 1);
    // Keeping the mentions must not cost a request to read them first.
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/rest/v1/message_mentions")), 0);
    EXPECT_EQ(org.text(QStringLiteral("SELECT body FROM messages WHERE id = ?"), {id}), QStringLiteral("hi again"));

    const qint64 clearing =
        queueWrite(ChatWrite::edit(kGeneralId, id, {QStringLiteral("plain"), {}, {}, QStringList{}, {}}, base));
    EXPECT_EQ(replay(clearing), QStringLiteral("Done"));
    EXPECT_EQ(mentionRows(), 0);
    // An empty list is stored as "[]" and not as null, so the mirror says that there are no
    // mentions.
    EXPECT_EQ(org.text(QStringLiteral("SELECT mention_ids FROM messages WHERE id = ?"), {id}), QStringLiteral("[]"));

    // Deleted on the server meanwhile: the edit is dropped and the row shows the deletion.
    org.backend.world().update(QStringLiteral("messages"), id,
                               {{QStringLiteral("deleted_at"), test::World::timestampText(org.backend.world().stamp())},
                                {QStringLiteral("deleted_by"), kBobId}});
    // The local row takes the text of the edit first, as it would on a device that had not heard
    // of the deletion. The checks below then show that the server's version has replaced it.
    org.exec(QStringLiteral("UPDATE messages SET body = 'late edit', local_state = 'pending' WHERE id = ?"), {id});
    const qint64 late =
        queueWrite(ChatWrite::edit(kGeneralId, id, {QStringLiteral("late edit"), {}, {}, {}, {}}, base));
    EXPECT_EQ(replay(late), QStringLiteral("Dropped(edit_not_saved_deleted)"));
    EXPECT_NE(org.text(QStringLiteral("SELECT deleted_at FROM messages WHERE id = ?"), {id}), QStringLiteral("<null>"));
    EXPECT_EQ(stateOf(QStringLiteral("messages"), QStringLiteral("id"), id), QStringLiteral("synced"));

    // Someone else's message still there: refused.
    const QString theirs = post(*alice, QStringLiteral("alice")).value(QLatin1String("id")).toString();
    // Compare with the deleted message above. There the edit has lost its object and is dropped;
    // here the message still exists and the refusal is a matter of rights, so the entry ends as a
    // permanent failure.
    EXPECT_EQ(replay(queueWrite(ChatWrite::edit(kGeneralId, theirs, {QStringLiteral("x"), {}, {}, {}, {}}, base))),
              QStringLiteral("Permanent(edit_refused)"));
}

// The queue is offline and the entry is given up before it is sent, so the old text can come only
// from the base stored with the write, not from a server answer.
TEST_F(ChatHandlersTest, DiscardingAnEditPutsTheBaseBack) {
    const QString id = post(*org.client, QStringLiteral("before")).value(QLatin1String("id")).toString();
    startQueue(false);
    org.exec(QStringLiteral("UPDATE messages SET body = 'after', local_state = 'pending' WHERE id = ?"), {id});
    // 42 is a marker for edited_at. The mirrored message was never edited, so finding 42
    // afterwards shows that the value was taken from this base.
    const EditMessageBase base{QStringLiteral("before"), std::nullopt, std::nullopt, std::nullopt, 42};
    const qint64 seq = await(
        enqueueChatWrite(*queue, ChatWrite::edit(kGeneralId, id, {QStringLiteral("after"), {}, {}, {}, {}}, base)));
    await(queue->discard(seq));
    // In SQL, joining with || gives null as soon as one part is null, so the single comparison
    // also shows that edited_at was set.
    EXPECT_EQ(
        org.text(QStringLiteral("SELECT body || '/' || edited_at || '/' || local_state FROM messages WHERE id = ?"),
                 {id}),
        QStringLiteral("before/42/synced"));
}

TEST_F(ChatHandlersTest, DeleteOutcomes) {
    // No message has this new id. A delete that finds nothing has already reached its goal and
    // counts as done.
    EXPECT_EQ(replay(queueWrite(ChatWrite::deleteMessage(kGeneralId, newId()))), QStringLiteral("Done"));
    // Alice's message: Bob may not delete it, and it shows again.
    const QString theirs = post(*alice, QStringLiteral("keep me")).value(QLatin1String("id")).toString();
    // The local delete has also blanked the text, so the message cannot be restored from this row
    // alone. The "keep me" expected below has to come from the server's version.
    org.exec(QStringLiteral("UPDATE messages SET deleted_at = 1, body = '', local_state = 'pending' WHERE id = ?"),
             {theirs});
    EXPECT_EQ(replay(queueWrite(ChatWrite::deleteMessage(kGeneralId, theirs))),
              QStringLiteral("Dropped(delete_not_allowed)"));
    // The coalesce is needed because deleted_at should be null again, and a null would turn the
    // whole joined text into null.
    EXPECT_EQ(org.text(QStringLiteral("SELECT coalesce(deleted_at, 'none') || '/' || body || '/' || local_state "
                                      "FROM messages WHERE id = ?"),
                       {theirs}),
              QStringLiteral("none/keep me/synced"));
}

// An added reaction starts as a local row with an id made on the device and no fetched_at. The
// cases follow that row when the server accepts the reaction, when it already has it, and when the
// message does not exist.
TEST_F(ChatHandlersTest, ReactionOutcomes) {
    const QString message = post(*alice, QStringLiteral("react")).value(QLatin1String("id")).toString();
    const auto localReaction = [&](const QString &id, const QString &messageId, const QString &emoji) {
        org.exec(QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, local_state) "
                                "VALUES (?, ?, ?, ?, 'pending')"),
                 {id, messageId, kBobId, emoji});
    };
    localReaction(QStringLiteral("local-1"), message, QStringLiteral("👍"));
    const ReactionPayload thumbs{message, QStringLiteral("👍"), std::nullopt};
    // The server's row need not carry the id "local-1". If the local row stayed beside it, the
    // message would show the same reaction twice. The two counts below belong together: one
    // fetched row, and one row in all.
    EXPECT_EQ(replay(queueWrite(ChatWrite::addReaction(kGeneralId, QStringLiteral("local-1"), thumbs))),
              QStringLiteral("Done"));
    // The server's row took the place of the optimistic one.
    EXPECT_EQ(
        org.count(QStringLiteral("SELECT count(*) FROM reactions WHERE message_id = ? AND fetched_at IS NOT NULL"),
                  {message}),
        1);
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM reactions WHERE message_id = ?"), {message}), 1);
    // Already there: done.
    EXPECT_EQ(replay(queueWrite(ChatWrite::addReaction(kGeneralId, QStringLiteral("local-2"), thumbs))),
              QStringLiteral("Done"));
    // The message is gone: the local reaction goes too.
    const QString missing = newId();
    // The message id is new and unknown to the server, so the add cannot succeed on any later
    // attempt either. That is why the write is dropped and its local row removed.
    localReaction(QStringLiteral("local-3"), missing, QStringLiteral(":o:"));
    EXPECT_EQ(replay(queueWrite(ChatWrite::addReaction(kGeneralId, QStringLiteral("local-3"),
                                                       {missing, QStringLiteral(":o:"), std::nullopt}))),
              QStringLiteral("Dropped(reaction_message_gone)"));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM reactions WHERE id = 'local-3'")), 0);
    // Removing deletes Bob's reaction whatever its id.
    EXPECT_EQ(replay(queueWrite(ChatWrite::removeReaction(kGeneralId, QStringLiteral("local-1"), thumbs))),
              QStringLiteral("Done"));
    // The entry names only the local id, so the reaction has to be found by the message and the
    // emoji in the payload together with the user.
    EXPECT_TRUE(org.backend.world().rows(QStringLiteral("reactions")).isEmpty());
}

// A filled fetched_at means that the server knows the reaction. Giving up a queued add may take
// back what only this device had shown, but must not hide a reaction that is really there.
TEST_F(ChatHandlersTest, DiscardingAnAddRemovesOnlyAnUnconfirmedReaction) {
    startQueue(false);
    org.exec(
        QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, local_state, fetched_at) VALUES "
                       "('confirmed', 'm', ?, ':a:', 'pending', 5), ('optimistic', 'm', ?, ':b:', 'pending', NULL)"),
        {kBobId, kBobId});
    for (const char *id : {"confirmed", "optimistic"}) {
        // The payload's emoji ":x:" matches neither ":a:" nor ":b:", so the discard has to find
        // its row by the entry's id.
        const qint64 seq =
            await(enqueueChatWrite(*queue, ChatWrite::addReaction(kGeneralId, QString::fromLatin1(id),
                                                                  {QStringLiteral("m"), QStringLiteral(":x:"), {}})));
        await(queue->discard(seq));
    }
    // All remaining ids are joined into one text, so this checks both that "confirmed" stayed and
    // that nothing else did.
    EXPECT_EQ(org.text(QStringLiteral("SELECT group_concat(id) FROM reactions")), QStringLiteral("confirmed"));
}

// The queue replays one entry at a time, so a draft that waits for typing to stop would delay a
// message sent meanwhile. A newer draft must leave the wait alone, and a send must end it. The
// fake clock stands still throughout, so the wait cannot end by running out.
TEST_F(ChatHandlersTest, ASendQueuedBehindASettlingDraftIsReplayedAtOnce) {
    // Saving a draft changes Bob's existing state row on the server, so that row has to be there
    // first.
    org.backend.world().insert(QStringLiteral("conversation_user_state"),
                               {{QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("user_id"), kBobId}});
    sleepOnFakeTime = true;  // fake time never moves here: only the send can end the draft's wait
    startQueue(true);
    const auto inflight = [&] { return org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE state = 'inflight'")); };
    const auto draftSaves = [&] { return requestsTo("PATCH", QStringLiteral("/rest/v1/conversation_user_state")); };
    const DraftPayload draft{nowMicros(), QString(), QStringLiteral("hello"), {}, {}};
    await(enqueueChatWrite(*queue, ChatWrite::draft(kGeneralId, draft)));
    // An entry marked in flight does not yet prove that its handler has begun to wait. The
    // recorded sleep does, and the next draft must arrive during that wait.
    ASSERT_TRUE(test::processUntil([&] { return inflight() == 1 && !sleeps.empty(); }));
    // A newer draft is folded later, not a reason to stop settling.
    const DraftPayload newer{nowMicros(), QString(), QStringLiteral("hello there"), {}, {}};
    await(enqueueChatWrite(*queue, ChatWrite::draft(kGeneralId, newer)));
    // Gives the queue and the handler their turn, so that no saved draft below means the wait goes
    // on and not that nothing has run yet.
    test::drainEvents();
    EXPECT_EQ(draftSaves(), 0);
    // The one entry in flight is still the first draft; the newer one stays in the queue behind
    // it.
    EXPECT_EQ(inflight(), 1);

    const QString id = newId();
    localMessage(id, QStringLiteral("hello there"));
    SendMessagePayload payload;
    payload.body = QStringLiteral("hello there");
    await(enqueueChatWrite(*queue, ChatWrite::send(kGeneralId, id, payload)));
    // The second draft has the send behind it as well, so it too must go on without waiting. If
    // either draft waited out its span, the outbox would not empty, because no one moves the
    // clock.
    ASSERT_TRUE(test::processUntil([&] { return outboxEmpty(); }));
    EXPECT_EQ(stateOf(QStringLiteral("messages"), QStringLiteral("id"), id), QStringLiteral("synced"));
    // Queue order holds: both drafts, then the send.
    QStringList order;
    for (const auto &r : org.backend.transport().requests()) {
        // Other requests may be in the log too, so only the draft saves and the send are kept, in
        // the order they were made. Their methods are enough to tell them apart.
        if (r.path == QLatin1String("/rest/v1/conversation_user_state") || r.path.endsWith(QLatin1String("/send_message"))) {
            order << QString::fromLatin1(r.method);
        }
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("PATCH"), QStringLiteral("PATCH"), QStringLiteral("POST")}));
}

// The wait runs from the last change to the draft, and the cases fit a span of two seconds less
// the draft's age. Changed 500,000 microseconds ago, it waits 2000 - 500 = 1500 ms. Changed 10
// seconds ago, it has settled and does not wait. A change 30 seconds ahead of the clock would give
// 32 seconds and is held to 2000 ms.
TEST_F(ChatHandlersTest, DraftsWaitForTypingToSettle) {
    org.backend.world().insert(QStringLiteral("conversation_user_state"),
                               {{QStringLiteral("conversation_id"), kGeneralId}, {QStringLiteral("user_id"), kBobId}});
    struct Case {
        // Negative when the change lies in the future, as with a device clock that has been set
        // back.
        qint64 changedAgoMicros;
        // Empty means that sleep is not called at all, which is not the same as a wait of zero.
        std::optional<std::chrono::milliseconds> wait;
    } cases[] = {{500'000, 1500ms}, {10'000'000, std::nullopt}, {-30'000'000, 2000ms}};
    for (const auto &c : cases) {
        // The cases share one record of waits, so each has to start with an empty one.
        sleeps.clear();
        const DraftPayload draft{nowMicros() - c.changedAgoMicros, QString(), QStringLiteral("draft"), {}, {}};
        EXPECT_EQ(replay(queueWrite(ChatWrite::draft(kGeneralId, draft))), QStringLiteral("Done"));
        EXPECT_EQ(sleeps.size(), c.wait ? 1u : 0u) << c.changedAgoMicros;
        // The count above is only an expectation and lets the test go on, so this keeps the first
        // element from being read out of an empty list.
        if (c.wait && !sleeps.empty()) {
            EXPECT_EQ(sleeps.front(), *c.wait);
        }
    }
    EXPECT_EQ(org.backend.world()
                  .findRow(QStringLiteral("conversation_user_state"), {{QStringLiteral("user_id"), kBobId}})
                  ->value(QLatin1String("draft"))
                  .toObject()
                  .value(QLatin1String("body")),
              QStringLiteral("draft"));
    // Blank: the backend's draft is cleared.
    const DraftPayload blank{nowMicros() - 10'000'000, QString(), QStringLiteral("   "), {}, {}};
    // Three spaces count as blank. The draft is ten seconds old, so clearing it does not wait
    // either.
    EXPECT_EQ(replay(queueWrite(ChatWrite::draft(kGeneralId, blank))), QStringLiteral("Done"));
    // A missing key reads as undefined and not as null, so this passes only if the request names
    // "draft" with an explicit null. Leaving the key out would not tell the server to clear
    // anything.
    EXPECT_TRUE(org.bodiesTo("PATCH", QStringLiteral("/rest/v1/conversation_user_state"))
                    .last()
                    .value(QLatin1String("draft"))
                    .isNull());
    // A thread's draft stays on the device; a conversation without Bob's state is not his.
    const int before = requestsTo("PATCH", QStringLiteral("/rest/v1/conversation_user_state"));
    // The second field is the thread's root, and empty text there means the conversation's own
    // draft. A change time of 0 lies far in the past, so neither of these two replays waits. The
    // thread draft ends as done without a request, which the unchanged count shows.
    EXPECT_EQ(
        replay(queueWrite(ChatWrite::draft(kGeneralId, {0, QStringLiteral("root"), QStringLiteral("t"), {}, {}}))),
        QStringLiteral("Done"));
    EXPECT_EQ(requestsTo("PATCH", QStringLiteral("/rest/v1/conversation_user_state")), before);
    EXPECT_EQ(replay(queueWrite(ChatWrite::draft(kBoardId, {0, QString(), QStringLiteral("t"), {}, {}}))),
              QStringLiteral("Dropped(not_member)"));
}

// A read mark's answer gives the server's read position. It is taken over locally unless the
// device has already read further, and the unread numbers are counted again from whichever
// position holds afterwards.
TEST_F(ChatHandlersTest, ReadMarksApplyTheServerPositionButNeverLowerTheLocalOne) {
    const QJsonObject first = post(*alice, QStringLiteral("one"));
    const QJsonObject second =
        post(*alice, QStringLiteral("two @bob"), {{QStringLiteral("p_mentions"), QJsonArray{kBobId}}});
    const qint64 firstAt = *local_db::timestampMicros(first.value(QLatin1String("created_at")));
    // Both counts start at 5, which fits neither the two messages nor the one mention. A result
    // that was only reduced or left alone would therefore stand out.
    org.exec(
        QStringLiteral("INSERT INTO conversation_state (conversation_id, unread_count, mention_count, local_state) "
                       "VALUES (?, 5, 5, 'pending')"),
        {kGeneralId});
    const QString firstId = first.value(QLatin1String("id")).toString();
    // The mark stops at the first message. The second is later and mentions Bob, so one unread
    // message and one mention remain.
    EXPECT_EQ(replay(queueWrite(ChatWrite::markRead(kGeneralId, {firstId, firstAt}))), QStringLiteral("Done"));
    // The server's time keeps all six fraction digits; the one later message is counted again.
    EXPECT_EQ(org.text(QStringLiteral("SELECT last_read_at || '/' || unread_count || '/' || mention_count FROM "
                                      "conversation_state")),
              QString::number(firstAt) + QStringLiteral("/1/1"));

    // A later local position stays.
    org.exec(QStringLiteral("UPDATE conversation_state SET last_read_at = ?"), {firstAt + 3'600'000'000LL});
    EXPECT_EQ(replay(queueWrite(ChatWrite::markRead(kGeneralId, {firstId, firstAt}))), QStringLiteral("Done"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT last_read_at || '/' || unread_count FROM conversation_state")),
              QString::number(firstAt + 3'600'000'000LL) + QStringLiteral("/0"));
    // The second message is needed only for being stored and counted; its row is not looked at.
    Q_UNUSED(second);

    // Both marks are dropped but for different reasons: in the first Bob has no part in the
    // conversation, in the second he does but the message is unknown.
    EXPECT_EQ(replay(queueWrite(ChatWrite::markRead(kBoardId, {firstId, {}}))), QStringLiteral("Dropped(not_member)"));
    EXPECT_EQ(replay(queueWrite(ChatWrite::markRead(kGeneralId, {newId(), {}}))),
              QStringLiteral("Dropped(read_message_missing)"));
}

// Read marks, replies and mark-all entries each touch the same thread row under different entity
// ids. A handler therefore has to look for the thread in all of them and settle the row only when
// none is left.
TEST_F(ChatHandlersTest, ThreadStepsWaitForEveryOtherWriteOfTheThread) {
    const QString root = post(*alice, QStringLiteral("root")).value(QLatin1String("id")).toString();
    // Stored through the plain call, so the reply exists on the server but is not mirrored into
    // Bob's store.
    const QJsonObject reply = rpcAs(*alice, QStringLiteral("send_message"),
                                    {{QStringLiteral("p_conversation_id"), kGeneralId},
                                     {QStringLiteral("p_body"), QStringLiteral("r")},
                                     {QStringLiteral("p_id"), newId()},
                                     {QStringLiteral("p_parent_id"), root}})
                                  .toObject();
    // last_read_at is 1 as a marker: if the row still shows it after the mark, the server's
    // position has not been written.
    org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, local_state, last_read_at) "
                            "VALUES (?, ?, 1, 'pending', 1)"),
             {root, kGeneralId});
    // A read mark while a reply to the thread is still queued: the row waits for the reply.
    const MarkThreadReadPayload read{kGeneralId, root, reply.value(QLatin1String("id")).toString(), std::nullopt};
    const qint64 mark = queueWrite(ChatWrite::markThreadRead(read));
    SendMessagePayload queuedReply;
    queuedReply.body = QStringLiteral("later");
    queuedReply.parentId = root;
    // This entry is not replayed. It only has to be in the outbox while the mark runs.
    const qint64 pendingReply = queueWrite(ChatWrite::send(kGeneralId, newId(), queuedReply));
    // The result tells what the server did with the mark, so it is done even though the local row
    // has to wait.
    EXPECT_EQ(replay(mark), QStringLiteral("Done"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT local_state || '/' || last_read_at FROM thread_state")),
              QStringLiteral("pending/1"));
    // Removed without a replay, so the thread row is still pending when the mark-all entries below
    // begin.
    forgetEntry(pendingReply);

    // Two mark-all entries: the first to end settles nothing, the second everything.
    const MarkAllThreadsReadPayload all{kOrgId, std::nullopt};
    // These payloads name the organisation and no thread. While the first is replayed the second
    // still covers every thread, this one too, so the row stays pending; when the second is
    // replayed nothing else is queued.
    const qint64 a = queueWrite(ChatWrite::markAllThreadsRead(all));
    const qint64 b = queueWrite(ChatWrite::markAllThreadsRead(all));
    EXPECT_EQ(replay(a), QStringLiteral("Done"));
    EXPECT_EQ(stateOf(QStringLiteral("thread_state"), QStringLiteral("root_id"), root), QStringLiteral("pending"));
    EXPECT_EQ(replay(b), QStringLiteral("Done"));
    EXPECT_EQ(stateOf(QStringLiteral("thread_state"), QStringLiteral("root_id"), root), QStringLiteral("synced"));
    // As with a cleared draft, the null has to be in the request: a key left out would read as
    // undefined and fail here.
    EXPECT_TRUE(org.bodiesTo("POST", QStringLiteral("/rest/v1/rpc/mark_all_threads_read"))
                    .last()
                    .value(QLatin1String("p_upto"))
                    .isNull());
}

// The undo depends on whether the write carries a base. Without one the local row exists only
// because of the follow and is deleted; with one the earlier values are put back.
TEST_F(ChatHandlersTest, FollowingAVanishedThreadUndoesTheLocalChange) {
    const QString gone = newId();
    org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, local_state) "
                            "VALUES (?, ?, 1, 'pending')"),
             {gone, kGeneralId});
    EXPECT_EQ(replay(queueWrite(ChatWrite::setThreadFollow({kGeneralId, gone, true}, std::nullopt))),
              QStringLiteral("Dropped(thread_not_found)"));
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM thread_state WHERE root_id = ?"), {gone}), 0);

    // A row the server knew takes its earlier values back.
    org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, follow_source, "
                            "local_state, fetched_at, state_id) VALUES (?, ?, 0, 'manual', 'pending', 5, 's1')"),
             {gone, kGeneralId});
    // Following, its source, and a third value that is not checked here. The local row holds 0 and
    // "manual", so "1/replied" below can come only from this base.
    const ThreadFollowBase before{true, QStringLiteral("replied"), false};
    EXPECT_EQ(replay(queueWrite(ChatWrite::setThreadFollow({kGeneralId, gone, false}, before))),
              QStringLiteral("Dropped(thread_not_found)"));
    // No row has to be picked out, because the first case has deleted its own and this is the only
    // one left.
    EXPECT_EQ(
        org.text(QStringLiteral("SELECT following || '/' || follow_source || '/' || local_state FROM thread_state")),
        QStringLiteral("1/replied/synced"));

    // A thread that exists: the server's state is stored.
    const QString root = post(*alice, QStringLiteral("root")).value(QLatin1String("id")).toString();
    // There is no local row for this thread beforehand, so the one found below was created from
    // the server's answer. The table now holds two rows, which is why the next query names the
    // root.
    EXPECT_EQ(replay(queueWrite(ChatWrite::setThreadFollow({kGeneralId, root, true}, std::nullopt))),
              QStringLiteral("Done"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT follow_source || '/' || local_state FROM thread_state WHERE root_id = ?"),
                       {root}),
              QStringLiteral("manual/synced"));
}

// Each of these writes carries the new value and the old one in the same form. When the server
// refuses, the old value goes back into its column and the row counts as synced again.
TEST_F(ChatHandlersTest, PinLimitAndNotifyLevelAfterLeavingPutTheOldValueBack) {
    org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, pin_rank, notify_level, local_state) "
                            "VALUES (?, 'b', 'none', 'pending')"),
             {kGeneralId});
    // With a limit of 0 even a first pin is one too many.
    org.backend.chat().pinLimit = 0;
    // "b" is the wanted rank, already shown locally, and "a" is the one before it, which the
    // refusal has to bring back.
    EXPECT_EQ(replay(queueWrite(
                  ChatWrite::setConversationPin({kGeneralId, QStringLiteral("b")}, {kGeneralId, QStringLiteral("a")}))),
              QStringLiteral("Dropped(pin_limit)"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT pin_rank || '/' || local_state FROM conversation_state")),
              QStringLiteral("a/synced"));

    // Bob has no state row on the server: not a member any more.
    org.exec(QStringLiteral("UPDATE conversation_state SET local_state = 'pending'"));
    EXPECT_EQ(replay(queueWrite(ChatWrite::setNotifyLevel({kGeneralId, QStringLiteral("none")},
                                                          {kGeneralId, QStringLiteral("all")}))),
              QStringLiteral("Dropped(not_member)"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT notify_level || '/' || local_state FROM conversation_state")),
              QStringLiteral("all/synced"));

    // A pin kept by the server while a read mark of the conversation waits: written, still pending.
    org.backend.chat().pinLimit = 10;
    org.exec(QStringLiteral("UPDATE conversation_state SET local_state = 'pending'"));
    const qint64 pin = queueWrite(ChatWrite::setConversationPin({kGeneralId, QStringLiteral("c")}, {kGeneralId, {}}));
    // The read mark is queued after the pin and left there; it shares the conversation's state row
    // with it. Unlike the thread row held back above, the pin's own column is written at once, and
    // only the change to synced waits.
    queueWrite(ChatWrite::markRead(kGeneralId, {newId(), {}}));
    EXPECT_EQ(replay(pin), QStringLiteral("Done"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT pin_rank || '/' || local_state FROM conversation_state")),
              QStringLiteral("c/pending"));
}

// Four writes are collected offline and then sent. The edit and the reaction name the send as the
// entry they depend on, since the server cannot change or react to a message it does not have. The
// delete concerns an older message and depends on nothing.
TEST_F(ChatHandlersTest, WritesMadeOfflineReachTheServerInOrder) {
    const QString older = post(*org.client, QStringLiteral("old news")).value(QLatin1String("id")).toString();
    startQueue(false);
    // Taken after the older message was posted, which went straight through the client and not
    // through the offline queue.
    const auto before = org.backend.transport().requests().size();
    const QString id = newId();
    localMessage(id, QStringLiteral("draft text"));
    SendMessagePayload payload;
    payload.body = QStringLiteral("draft text");
    // The sequence number is kept because the two writes that follow need it as their dependency.
    const qint64 send = await(enqueueChatWrite(*queue, ChatWrite::send(kGeneralId, id, payload)));
    await(enqueueChatWrite(*queue,
                           ChatWrite::edit(kGeneralId, id, {QStringLiteral("final text"), {}, {}, {}, {}},
                                           {QStringLiteral("draft text"), {}, {}, {}, {}}),
                           send));
    await(enqueueChatWrite(*queue, ChatWrite::addReaction(kGeneralId, newId(), {id, QStringLiteral(":tada:"), {}}),
                           send));
    await(enqueueChatWrite(*queue, ChatWrite::deleteMessage(kGeneralId, older)));
    EXPECT_EQ(org.backend.transport().requests().size(), before);  // nothing while offline

    queue->setOnline(true);
    ASSERT_TRUE(test::processUntil([&] { return outboxEmpty(); }, 20s));
    QStringList bobs;
    for (const QJsonObject &m : org.backend.world().rows(QStringLiteral("messages"))) {
        // The deleted one stays as a tombstone.
        if (m.value(QLatin1String("sender_id")).toString() == kBobId && !m.value(QLatin1String("deleted_at")).isString()) {
            bobs << m.value(QLatin1String("id")).toString() + QLatin1Char('=') +
                        m.value(QLatin1String("body")).toString();
        }
    }
    // Exactly one of Bob's messages is left. It has the edited text, so the edit took effect on
    // the sent message, and the older one is missing, so the delete went through as well.
    EXPECT_EQ(bobs, QStringList{id + QStringLiteral("=final text")});
    const auto reactions = org.backend.world().rows(QStringLiteral("reactions"));
    ASSERT_EQ(reactions.size(), 1);
    // The reaction was queued before the server knew the message, and it still has to end up on
    // that id.
    EXPECT_EQ(reactions[0].value(QLatin1String("message_id")).toString(), id);
    EXPECT_EQ(org.text(QStringLiteral("SELECT body || '/' || local_state FROM messages WHERE id = ?"), {id}),
              QStringLiteral("final text/synced"));
}

// Goes through the provider the queue reads its handlers from, so it covers the registration as
// well as the list.
TEST_F(ChatHandlersTest, TheChatListJoinsTheQueuesHandlerTable) {
    registerChatOutboxHandlers();
    const outbox::OutboxHandlerList list = org.container->read(outbox::outboxHandlersProvider(kOrgId));
    QStringList ops;
    for (const auto &h : list) {
        ops << outbox::toName(h->op());
    }
    // Only the first twelve are compared, because the attachment sender follows them in the chat's
    // list. The order is part of the check, so a handler added or moved among them changes this
    // expectation.
    EXPECT_EQ(ops.mid(0, 12), (QStringList{QStringLiteral("sendMessage"), QStringLiteral("editMessage"),
                                           QStringLiteral("deleteMessage"), QStringLiteral("addReaction"),
                                           QStringLiteral("removeReaction"), QStringLiteral("markRead"),
                                           QStringLiteral("saveDraft"), QStringLiteral("markThreadRead"),
                                           QStringLiteral("setThreadFollow"), QStringLiteral("markAllThreadsRead"),
                                           QStringLiteral("setConversationPin"), QStringLiteral("setNotifyLevel")}));
}

// The server starts with Alice as the only mention, and Bob and an unknown user are wanted. Alice
// has to be removed, Bob added and the unknown user passed over without failing the whole call.
TEST_F(ChatHandlersTest, SetMentionsMakesTheServerRowsEqualTheWantedSet) {
    const QString id = post(*org.client, QStringLiteral("hi"), {{QStringLiteral("p_mentions"), QJsonArray{kAliceId}}})
                           .value(QLatin1String("id"))
                           .toString();
    const QString nobody = newId();  // no such user: its insert is refused and left out
    const QStringList result = await(context->remote->setMentions(id, {kBobId, nobody}));
    // The returned list is what the server really stored and not what was asked for, so it has to
    // agree with the rows read below.
    EXPECT_EQ(result, QStringList{kBobId});
    QStringList stored;
    for (const QJsonObject &m : org.backend.world().rows(QStringLiteral("message_mentions"))) {
        if (m.value(QLatin1String("message_id")).toString() == id) {
            stored << m.value(QLatin1String("user_id")).toString();
        }
    }
    EXPECT_EQ(stored, QStringList{kBobId});
}

// While the organisation's store is closed the context has no database. The handler must then skip
// its local steps but still send the message and report it as done.
TEST_F(ChatHandlersTest, WithoutADatabaseTheBackendStillHearsOfTheWrite) {
    // A copy, so that dropping the database leaves the fixture's own context and handlers as they
    // were.
    auto bare = std::make_shared<ChatHandlerContext>(*context);
    bare->database.reset();
    const QString id = newId();
    // Filled in by hand and never put into the outbox table, since without a database there is no
    // table to read it from.
    outbox::OutboxEntry e;
    e.seq = 1;
    e.op = OutboxOp::sendMessage;
    e.entityTable = QStringLiteral("messages");
    e.entityId = id;
    e.conversationId = kGeneralId;
    SendMessagePayload payload;
    payload.body = QStringLiteral("no store");
    e.payload = payload.toJson();
    // A handler of its own on the bare context; the ones in the fixture's map still hold the
    // database.
    EXPECT_EQ(await(SendMessageHandler(bare).replay(e)).toString(), QStringLiteral("Done"));
    EXPECT_TRUE(org.backend.world().row(QStringLiteral("messages"), id).has_value());
    // The fixture's store is still open and can be asked. No local message was written beforehand,
    // so 0 shows that the replay did not reach the store by another way.
    EXPECT_EQ(org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = ?"), {id}), 0);
}

}  // namespace
}  // namespace vantery::messages
