/*
 * Runs each write of the message store and checks what it leaves in the local database: the
 * message row, its channel copy, the counts of the thread and conversation, and the outbox entry
 * that carries the change to the service. Tests call the store and then read single columns back
 * with SQL, often several joined into one text. Comparing seq with depends_on shows which entry
 * waits for which. failEntries plays the part of a service that refused an entry, and
 * RefusingOutbox that of a queue that cannot store one. The last cases cover rows fetched from the
 * backend, typing events and the texts for backend refusals.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/message_store_test_support.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using outbox::OutboxOp;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kBoardId;
using vantery::test::kGeneralId;
using vantery::test::kOrgId;

// The code and English text of the AppException `run` throws.
template <class F>
std::pair<QString, QString> appErrorOf(F run) {
    // Only AppException is turned into a pair. Another exception type leaves this helper and fails
    // the test by itself, so it cannot pass for an expected refusal.
    try {
        run();
    } catch (const AppException &e) {
        return {e.code().value_or(QString()), e.message()};
    }
    // Stands for a run that threw nothing, and it differs from the empty code of an exception that
    // has none.
    return {QStringLiteral("<none>"), {}};
}

class MessageStoreWritesTest : public ::testing::Test {
protected:
    MessageDraft draft(const QString &body) {
        MessageDraft out;
        out.body = body;
        return out;
    }
    // The clock moves one millisecond before each send, so messages sent one after the other have
    // distinct, rising times. The caller picks the id so that the test can find the row and its
    // entry afterwards.
    Message send(const QString &id, MessageDraft what, const QString &conversation = kGeneralId) {
        d.tick();
        return await(d.store->send(conversation, std::move(what), id));
    }
    // The column text is pasted into the statement while the id is bound, so callers can pass a
    // whole expression such as "body || deleted_by".
    QString column(const QString &column, const QString &id) {
        return d.org.text(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM messages WHERE id = ?"), {id});
    }
    // An entity can have several entries with the same op, as when a reaction is added again. The
    // descending order puts the latest first.
    QString entryColumn(const QString &column, const QString &op, const QString &entityId) {
        return d.org.text(QStringLiteral("SELECT ") + column +
                              QStringLiteral(" FROM outbox WHERE op = ? AND entity_id = ? ORDER BY seq DESC"),
                          {op, entityId});
    }
    // Marks every entry of the entity as failed, whatever its op, with the code of a refusal by
    // the service. Nothing is sent for this.
    void failEntries(const QString &entityId) {
        d.org.exec(QStringLiteral("UPDATE outbox SET state = 'failed', error_code = 'P0001' WHERE entity_id = ?"),
                   {entityId});
    }

    StoreDevice d;
};

TEST_F(MessageStoreWritesTest, ContentRuleAndIdempotentSend) {
    // Exactly 20,000 characters is the longest body that is accepted; the first refused case below
    // has one more.
    const QString exact(20000, QLatin1Char('a'));
    EXPECT_EQ(send(QStringLiteral("exact"), draft(exact)).body.size(), 20000);
    // The second body has 19,999 letters and two spaces, 20,001 in all, so the length is measured
    // before any trimming. The third has only spaces and is refused as empty, so the check for
    // content does ignore blanks.
    const std::vector<std::tuple<QString, bool, QString, QString>> refused{
        {QString(20001, QLatin1Char('a')), false, QStringLiteral("23514"), QStringLiteral("That message is too long.")},
        {QString(19999, QLatin1Char('a')) + QStringLiteral("  "), false, QStringLiteral("23514"),
         QStringLiteral("That message is too long.")},
        {QStringLiteral("   "), false, QStringLiteral("23514"), QStringLiteral("A message needs some text or a file.")},
    };
    for (const auto &[body, gif, code, text] : refused) {
        // A fresh id for each case, because a send under a known id returns the stored message
        // instead of judging the new body.
        const auto error = appErrorOf([&] { send(newUuid(), draft(body)); });
        EXPECT_EQ(error.first, code);
        EXPECT_EQ(error.second, text);
    }
    // The gif counts as content, so the same three spaces that were refused above are accepted
    // here and stored as they were typed.
    MessageDraft withGif = draft(QStringLiteral("   "));
    withGif.gif = MessageGif{};
    withGif.gif->url = QStringLiteral("https://media.example/cat.gif");
    EXPECT_EQ(send(QStringLiteral("gif"), withGif).body, QStringLiteral("   "));

    send(QStringLiteral("twice"), draft(QStringLiteral("hello")));
    // The entry is failed first, so that the second send under the same id has something to put
    // right.
    failEntries(QStringLiteral("twice"));
    // Sending the same id again acts as a retry. The stored message comes back with "hello", the
    // new body is ignored, and the failed entry returns to queued without a second row or entry.
    const Message again = send(QStringLiteral("twice"), draft(QStringLiteral("changed")));
    EXPECT_EQ(again.body, QStringLiteral("hello"));
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'twice'")), 1);
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = 'twice'")), 1);
    EXPECT_EQ(entryColumn(QStringLiteral("state"), QStringLiteral("sendMessage"), QStringLiteral("twice")),
              QStringLiteral("queued"));
}

// A poll can only be posted at the top level, and the refusal has to come before the first write.
TEST_F(MessageStoreWritesTest, APollWithAParentIsRefusedAndWritesNothing) {
    MessageDraft poll = draft(QStringLiteral("Lunch?"));
    poll.poll = std::make_shared<QJsonObject>(
        QJsonObject{{QStringLiteral("question"), QStringLiteral("Lunch?")},
                    {QStringLiteral("options"), QJsonArray{QStringLiteral("yes"), QStringLiteral("no")}}});
    poll.parentId = QStringLiteral("root");
    // The error type is MessageArgumentError and not an AppException: the caller passed a
    // combination that is not allowed, which is no message for the user.
    EXPECT_THROW(send(QStringLiteral("poll"), poll), MessageArgumentError);
    EXPECT_EQ(d.outboxCount(), 0);
    EXPECT_EQ(column(QStringLiteral("id"), QStringLiteral("poll")), QStringLiteral("<none>"));
}

TEST_F(MessageStoreWritesTest, APollIsStoredWithItsCardAtOnce) {
    MessageDraft poll = draft(QStringLiteral("📊 Poll: Lunch?"));
    poll.poll = std::make_shared<QJsonObject>(
        QJsonObject{{QStringLiteral("question"), QStringLiteral("Lunch?")},
                    {QStringLiteral("options"), QJsonArray{QStringLiteral("Tacos"), QStringLiteral("Noodles")}}});
    const Message sent = send(QStringLiteral("poll"), poll);
    // The card is read back from the local row right after the send, while the entry still waits,
    // so it was built on the device and not by the service.
    const QJsonObject card =
        QJsonDocument::fromJson(column(QStringLiteral("card"), QStringLiteral("poll")).toUtf8()).object();
    EXPECT_EQ(card.value(QStringLiteral("source")).toString(), QStringLiteral("poll"));
    EXPECT_EQ(card.value(QStringLiteral("header")).toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Lunch?"));
    // The choices sit in the first element of inputs, each as an object with a label, although the
    // draft gave them as plain strings.
    const QJsonArray options =
        card.value(QStringLiteral("inputs")).toArray().first().toObject().value(QStringLiteral("options")).toArray();
    // Ends the test here if the count is wrong, because options[1] below needs a second element.
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[1].toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Noodles"));
    // The returned message already carries the card in parsed form, so the sender can show it
    // without reading the row again.
    EXPECT_EQ(sent.card.kind(), MessageCard::Kind::supported);
    // A plain message has none.
    send(QStringLiteral("plain"), draft(QStringLiteral("hi")));
    // column pastes its first argument into the SELECT, so the coalesce turns a null card into a
    // text that can be compared.
    EXPECT_EQ(column(QStringLiteral("coalesce(card, 'none')"), QStringLiteral("plain")), QStringLiteral("none"));
}

TEST_F(MessageStoreWritesTest, ReplyingInAnOptedOutThreadFollowsItAgain) {
    d.row(QStringLiteral("root"), d.tick());
    // The starting state is a thread that the user left: not following, no source, opted out, with
    // two unread replies.
    d.org.exec(QStringLiteral("INSERT INTO thread_state (root_id, org_id, conversation_id, following, follow_source, "
                              "opted_out, unread_count, local_state) VALUES ('root', ?, ?, 0, NULL, 1, 2, 'synced')"),
               {kOrgId, kGeneralId});
    MessageDraft reply = draft(QStringLiteral("reply"));
    reply.parentId = QStringLiteral("root");
    send(QStringLiteral("reply"), reply);
    // The joined text reads following 1, source "replied", opted_out 0 and unread_count 2. The
    // reply takes back the opt-out but leaves the unread count alone.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT following || follow_source || opted_out || unread_count FROM "
                                        "thread_state WHERE root_id = 'root'")),
              QStringLiteral("1replied02"));
}

TEST_F(MessageStoreWritesTest, ThreadReplyCountsFollowsCopiesAndDependsOnTheRootsSend) {
    send(QStringLiteral("root"), draft(QStringLiteral("root")));
    // The root's send is still in the outbox, as the device is offline, and its seq is what the
    // reply has to wait for.
    const qint64 rootSeq =
        entryColumn(QStringLiteral("seq"), QStringLiteral("sendMessage"), QStringLiteral("root")).toLongLong();
    // Puts the root's last reply far into the future, so that the check below can tell whether the
    // reply lowers it.
    d.org.exec(QStringLiteral("UPDATE messages SET last_reply_at = 9999999999999999 WHERE id = 'root'"));
    MessageDraft reply = draft(QStringLiteral("reply"));
    reply.parentId = QStringLiteral("root");
    reply.broadcastId = QStringLiteral("copy");
    // The same person is mentioned twice on purpose; the payload must hold the id once.
    reply.mentions = {kAliceId, kAliceId};
    send(QStringLiteral("reply"), reply);

    // The channel copy of the reply is not counted, so one reply with a copy gives 1.
    EXPECT_EQ(column(QStringLiteral("reply_count"), QStringLiteral("root")), QStringLiteral("1"));
    // The reply's own time is earlier than the stored value, so the stored one stays:
    // last_reply_at only moves forward.
    EXPECT_EQ(column(QStringLiteral("last_reply_at"), QStringLiteral("root")), QStringLiteral("9999999999999999"));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT following || follow_source FROM thread_state WHERE root_id = 'root'")),
              QStringLiteral("1replied"));
    // The reply's entry points at the root's, because the root has to exist at the service before
    // a reply to it can be accepted.
    EXPECT_EQ(entryColumn(QStringLiteral("depends_on"), QStringLiteral("sendMessage"), QStringLiteral("reply")),
              QString::number(rootSeq));
    // The two values are joined into one text, the copy's id followed directly by the JSON list of
    // mentions with a single id in it.
    EXPECT_EQ(entryColumn(QStringLiteral("json_extract(payload, '$.broadcast_id') || json_extract(payload, "
                                         "'$.mentions')"),
                          QStringLiteral("sendMessage"), QStringLiteral("reply")),
              QStringLiteral("copy[\"") + kAliceId + QStringLiteral("\"]"));
    // The channel copy: top level, no entry of its own.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT kind || '|' || broadcast_of_id || '|' || broadcast_root_id || '|' || "
                                        "coalesce(parent_id, '-') || '|' || mention_ids FROM messages WHERE id = "
                                        "'copy'")),
              QStringLiteral("thread_broadcast|reply|root|-|[]"));
    // The copy travels as broadcast_id in the payload of the reply. An entry of its own would send
    // it a second time.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = 'copy'")), 0);

    // A quoted message queued later than the root wins the dependency.
    send(QStringLiteral("quoted"), draft(QStringLiteral("quoted")));
    // This reply refers to two messages that are both unsent, its thread root and the message it
    // quotes.
    MessageDraft quoting = draft(QStringLiteral("quoting"));
    quoting.parentId = QStringLiteral("root");
    quoting.replyToId = QStringLiteral("quoted");
    send(QStringLiteral("quoting"), quoting);
    // depends_on holds a single seq, so one of the two has to be chosen, and it is the higher one,
    // that of quoted.
    EXPECT_EQ(entryColumn(QStringLiteral("depends_on"), QStringLiteral("sendMessage"), QStringLiteral("quoting")),
              entryColumn(QStringLiteral("seq"), QStringLiteral("sendMessage"), QStringLiteral("quoted")));

    // A broadcast id without a thread root is refused.
    MessageDraft stray = draft(QStringLiteral("x"));
    // A copy records the thread it came from in broadcast_root_id, and without a parent there
    // would be nothing to put there.
    stray.broadcastId = QStringLiteral("c2");
    EXPECT_THROW(send(QStringLiteral("stray"), stray), MessageArgumentError);
}

TEST_F(MessageStoreWritesTest, ATopLevelSendClearsTheDraftAndItsQueuedSave) {
    await(d.store->saveDraft(kGeneralId, draft(QStringLiteral("draft"))));
    // A second draft in the same conversation but for a thread, which the top-level send must not
    // touch.
    MessageDraft threadDraft = draft(QStringLiteral("thread draft"));
    threadDraft.parentId = QStringLiteral("root");
    await(d.store->saveDraft(kGeneralId, threadDraft));
    // conversation_state keeps a draft and a flag of its own besides the drafts table, so the send
    // has to clear both places.
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, draft, has_draft) VALUES (?, '{}', 1)"),
               {kGeneralId});
    // Two drafts were saved but only one entry was queued: a thread's draft stays on the device.
    ASSERT_EQ(d.outboxCount(QStringLiteral("saveDraft")), 1);

    send(QStringLiteral("m"), draft(QStringLiteral("sent")));
    // If the queued save stayed behind, it would still carry the old text to the service after the
    // message had been sent.
    EXPECT_EQ(d.outboxCount(QStringLiteral("saveDraft")), 0);
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM drafts")), 1);  // the thread's draft stays
    // Reads "none" for the cleared draft, followed by 0 for the flag.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT coalesce(draft, 'none') || has_draft FROM conversation_state")),
              QStringLiteral("none0"));
}

// An outbox that refuses every entry: nothing of the send may stay behind.
class RefusingOutbox final : public outbox::Outbox {
public:
    QCoro::Task<qint64> enqueue(OutboxOp, QString, QString, JsonMap, std::optional<JsonMap>, std::optional<QString>,
                                std::optional<qint64>, local_db::Transaction *) override {
        // The throw happens inside the coroutine, so it reaches the store where the task is
        // awaited, just as a real database error would.
        throw std::runtime_error("disk full");
        // Never reached, but a co_return in the body is what makes this function a coroutine.
        // Without it the exception would leave the plain call before a task existed.
        co_return 0;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
};

TEST_F(MessageStoreWritesTest, AFailingEnqueueLeavesNoRowCopyOrCount) {
    // Sent through the normal store, so the database starts with one row and one entry that belong
    // to the root.
    send(QStringLiteral("root"), draft(QStringLiteral("root")));
    LocalMessageRepositoryConfig c;
    c.db = d.org.db;
    c.outbox = std::make_shared<RefusingOutbox>();
    c.orgId = kOrgId;
    c.userId = kBobId;
    c.remote = d.remote;
    // A second store on the same database and backend store; only its outbox differs, so a
    // difference in the result comes from the refused entry.
    LocalMessageRepository refusing(c);
    MessageDraft reply = draft(QStringLiteral("reply"));
    reply.parentId = QStringLiteral("root");
    reply.broadcastId = QStringLiteral("copy");
    // The error comes out with its own type and is not wrapped into a message for the user.
    EXPECT_THROW(await(refusing.send(kGeneralId, reply, QStringLiteral("reply"))), std::runtime_error);
    // The one row left is the root. The reply, its copy and the raised count belong together with
    // the entry: a reply without an entry would look sent and never go out.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM messages")), 1);
    EXPECT_EQ(column(QStringLiteral("reply_count"), QStringLiteral("root")), QStringLiteral("0"));
    EXPECT_EQ(d.outboxCount(), 1);
}

TEST_F(MessageStoreWritesTest, EditsAreOwnAndLiveAndMirroredOntoCopies) {
    // row makes kAliceId the sender unless told otherwise, while the device belongs to kBobId, so
    // this message is not the user's own.
    d.row(QStringLiteral("alice"), d.tick());
    EXPECT_EQ(appErrorOf([&] { await(d.store->edit(QStringLiteral("x"), {}, {}, {}, {}, QStringLiteral("alice"))); }),
              std::make_pair(QStringLiteral("42501"), QStringLiteral("You can only edit your own messages.")));

    send(QStringLiteral("root"), draft(QStringLiteral("root")));
    MessageDraft reply = draft(QStringLiteral("reply"));
    reply.parentId = QStringLiteral("root");
    reply.broadcastId = QStringLiteral("copy");
    send(QStringLiteral("reply"), reply);
    d.tick();
    // The edit names the copy, not the reply it was made from, and also passes a code language
    // without any code.
    const Message edited = await(d.store->edit(QStringLiteral("better"), std::nullopt, QStringLiteral("cpp"), {},
                                               {kAliceId}, QStringLiteral("copy")));
    // The caller gets back the message it named, so a window that shows the copy can update it
    // directly, although the entry is written for the reply.
    EXPECT_EQ(edited.id, QStringLiteral("copy"));
    EXPECT_EQ(edited.body, QStringLiteral("better"));
    // The source has the new body as well. The "-" stands for a null language: without code there
    // is nothing for "cpp" to describe, so it is dropped.
    EXPECT_EQ(column(QStringLiteral("body || coalesce(code_language, '-')"), QStringLiteral("reply")),
              QStringLiteral("better-"));
    // Editing the copy edits its source: one entry, for the source, waiting for its send.
    EXPECT_EQ(d.outboxCount(QStringLiteral("editMessage")), 1);
    // The reply has not been sent yet, so its edit has to wait for that send.
    EXPECT_EQ(entryColumn(QStringLiteral("depends_on"), QStringLiteral("editMessage"), QStringLiteral("reply")),
              entryColumn(QStringLiteral("seq"), QStringLiteral("sendMessage"), QStringLiteral("reply")));
    // base holds the edited fields as they were before the change, here the body "reply" with no
    // code and no mentions, and not the new values.
    EXPECT_EQ(entryColumn(QStringLiteral("base"), QStringLiteral("editMessage"), QStringLiteral("reply")),
              QStringLiteral(R"({"body":"reply","code":null,"code_language":null,"mention_ids":[],"edited_at":null})"));
    // The edit mentions someone, but the copy's list stays empty, as it did on the send: mentions
    // belong to the source alone.
    EXPECT_EQ(column(QStringLiteral("mention_ids"), QStringLiteral("copy")), QStringLiteral("[]"));

    await(d.store->deleteMessage(QStringLiteral("reply")));
    // The message is the user's own this time but deleted. The code is 42501 as above, so only the
    // text tells the two refusals apart.
    EXPECT_EQ(appErrorOf([&] { await(d.store->edit(QStringLiteral("x"), {}, {}, {}, {}, QStringLiteral("reply"))); }),
              std::make_pair(QStringLiteral("42501"), QStringLiteral("This message was deleted, so it can't be edited.")));
}

TEST_F(MessageStoreWritesTest, DeleteTombstonesCopiesAndGivesTheCountBackOnce) {
    send(QStringLiteral("root"), draft(QStringLiteral("root")));
    MessageDraft reply = draft(QStringLiteral("reply"));
    reply.parentId = QStringLiteral("root");
    reply.broadcastId = QStringLiteral("copy");
    send(QStringLiteral("reply"), reply);
    // With the send marked as failed, the later discard has something to act on.
    failEntries(QStringLiteral("reply"));

    await(d.store->deleteMessage(QStringLiteral("reply")));
    // The expected text starts with the user id, so the body adds nothing to it and is cleared,
    // while the mentions are back to an empty list. The row itself stays as a tombstone.
    EXPECT_EQ(column(QStringLiteral("body || deleted_by || mention_ids"), QStringLiteral("reply")),
              kBobId + QStringLiteral("[]"));
    // The copy in the channel has to be marked as deleted with its source, or the text would stay
    // readable there.
    EXPECT_NE(column(QStringLiteral("deleted_at"), QStringLiteral("copy")), QStringLiteral("<null>"));
    // The reply had raised the count to 1 when it was sent, and deleting it takes that one back.
    EXPECT_EQ(column(QStringLiteral("reply_count"), QStringLiteral("root")), QStringLiteral("0"));
    EXPECT_EQ(d.outboxCount(QStringLiteral("deleteMessage")), 1);
    // The message is identified by the entry's entity_id, so the payload has nothing to say.
    EXPECT_EQ(entryColumn(QStringLiteral("payload"), QStringLiteral("deleteMessage"), QStringLiteral("reply")),
              QStringLiteral("{}"));

    // Deleting again writes nothing; discarding the failed send does not lower the count again.
    d.org.exec(QStringLiteral("UPDATE messages SET reply_count = 3 WHERE id = 'root'"));
    await(d.store->deleteMessage(QStringLiteral("reply")));
    EXPECT_EQ(d.outboxCount(QStringLiteral("deleteMessage")), 1);
    // Discarding by the id of the copy reaches the source's entries, since the copy has none.
    await(d.store->discardFailed(QStringLiteral("copy")));
    // Both entries of the reply are gone, the failed send and the deletion queued after it: the
    // service never had the message, so there is nothing to delete there.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = 'reply'")), 0);
    // The count was already given back at the deletion, so the discard leaves it alone.
    EXPECT_EQ(column(QStringLiteral("reply_count"), QStringLiteral("root")), QStringLiteral("3"));

    // A failed reply that was not deleted gives its count back when discarded, never below 0.
    MessageDraft second = draft(QStringLiteral("second"));
    second.parentId = QStringLiteral("root");
    send(QStringLiteral("second"), second);
    // Forced down to 0 before the discard, so that a plain subtraction would leave -1.
    d.org.exec(QStringLiteral("UPDATE messages SET reply_count = 0 WHERE id = 'root'"));
    failEntries(QStringLiteral("second"));
    await(d.store->discardFailed(QStringLiteral("second")));
    EXPECT_EQ(column(QStringLiteral("reply_count"), QStringLiteral("root")), QStringLiteral("0"));
    // An undeleted message that was never accepted is removed as a row when it is discarded; no
    // tombstone is left.
    EXPECT_EQ(column(QStringLiteral("id"), QStringLiteral("second")), QStringLiteral("<none>"));
}

TEST_F(MessageStoreWritesTest, ReactionsAreWrittenOnceAndReAddedAfterAQueuedRemoval) {
    send(QStringLiteral("m"), draft(QStringLiteral("m")));
    const Reaction first = await(d.store->addReaction(std::nullopt, QStringLiteral("👍"), QStringLiteral("m")));
    // The same user, emoji and message give the same reaction. The second call returns the first
    // one's id and queues nothing more.
    const Reaction second = await(d.store->addReaction(std::nullopt, QStringLiteral("👍"), QStringLiteral("m")));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(d.outboxCount(QStringLiteral("addReaction")), 1);
    // The message is still unsent, so the reaction has to wait for its send.
    EXPECT_EQ(entryColumn(QStringLiteral("depends_on"), QStringLiteral("addReaction"), first.id),
              entryColumn(QStringLiteral("seq"), QStringLiteral("sendMessage"), QStringLiteral("m")));
    const Reaction custom =
        await(d.store->addReaction(QStringLiteral("emoji-1"), QStringLiteral(":party:"), QStringLiteral("m")));
    // A custom emoji on the same message is a reaction of its own, with its own id.
    EXPECT_NE(custom.id, first.id);

    await(d.store->removeReaction(first.id));
    // The row disappears at once and does not wait for the service to confirm.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM reactions WHERE id = ?"), {first.id}), 0);
    // coalesce makes the null visible: the removal names no entry it has to wait for.
    EXPECT_EQ(entryColumn(QStringLiteral("coalesce(depends_on, 'none')"), QStringLiteral("removeReaction"), first.id),
              QStringLiteral("none"));

    // A row of the reaction comes back (from the server) while its removal waits: re-adding
    // keeps that row and queues an add after the removal.
    d.reaction(first.id, QStringLiteral("m"), kBobId, QStringLiteral("👍"), d.tick());
    // The queued removal would take the returned row away again, so finding the row is not enough
    // reason to do nothing here.
    const Reaction again = await(d.store->addReaction(std::nullopt, QStringLiteral("👍"), QStringLiteral("m")));
    EXPECT_EQ(again.id, first.id);
    // entryColumn returns the latest entry of each kind. The add needs the higher seq, because
    // whichever of the two runs last decides what the service keeps.
    EXPECT_GT(entryColumn(QStringLiteral("seq"), QStringLiteral("addReaction"), first.id).toLongLong(),
              entryColumn(QStringLiteral("seq"), QStringLiteral("removeReaction"), first.id).toLongLong());

    // Another user's reaction is left alone.
    d.reaction(QStringLiteral("alices"), QStringLiteral("m"), kAliceId, QStringLiteral("🎉"), d.tick());
    // The call returns without an error even though it does nothing, so a caller cannot tell from
    // it whether something was removed.
    await(d.store->removeReaction(QStringLiteral("alices")));
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM reactions WHERE id = 'alices'")), 1);
}

TEST_F(MessageStoreWritesTest, DraftsQueueOnlyRealChangesOfTheConversationsOwnDraft) {
    MessageDraft own = draft(QStringLiteral("hello"));
    own.mentions = {kAliceId, kBobId};
    await(d.store->saveDraft(kGeneralId, own));
    // The second save has the same content as the stored draft and must not queue anything, which
    // keeps the count at 1.
    await(d.store->saveDraft(kGeneralId, own));
    EXPECT_EQ(d.outboxCount(QStringLiteral("saveDraft")), 1);
    // The same two people in another order count as a change, so mentions are compared as a list
    // and not as a set.
    own.mentions = {kBobId, kAliceId};
    await(d.store->saveDraft(kGeneralId, own));
    EXPECT_EQ(d.outboxCount(QStringLiteral("saveDraft")), 2);

    MessageDraft thread = draft(QStringLiteral("in a thread"));
    thread.parentId = QStringLiteral("root");
    // The watch starts before the thread's draft exists, so its first value may be an absent
    // draft.
    auto watched = d.store->watchDraft(kGeneralId, QStringLiteral("root"));
    await(d.store->saveDraft(kGeneralId, thread));
    EXPECT_EQ(d.outboxCount(QStringLiteral("saveDraft")), 2);
    // There are two levels to wait for: the watch has published, and what it published is a draft
    // and not the absence of one.
    ASSERT_TRUE(vantery::test::processUntil([&] { return watched->hasValue() && watched->value().has_value(); }));
    EXPECT_EQ(watched->value()->body, QStringLiteral("in a thread"));
    EXPECT_EQ(watched->value()->parentId, QStringLiteral("root"));

    // A draft with only blanks counts as no draft. The local row is deleted, and an entry with an
    // empty body is queued so that the service clears its draft too.
    await(d.store->saveDraft(kGeneralId, draft(QStringLiteral("  "))));
    // Rows with an empty root_id are the conversation's own drafts; the thread's draft has "root"
    // there and is not counted.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM drafts WHERE root_id = ''")), 0);
    EXPECT_EQ(entryColumn(QStringLiteral("payload"), QStringLiteral("saveDraft"), kGeneralId).contains(
                  QStringLiteral("\"body\":\"\"")),
              true);
    const qint64 entries = d.outboxCount(QStringLiteral("saveDraft"));
    // There is no draft left to clear, so an empty save changes nothing and queues nothing.
    await(d.store->saveDraft(kGeneralId, draft(QString())));
    EXPECT_EQ(d.outboxCount(QStringLiteral("saveDraft")), entries);
}

TEST_F(MessageStoreWritesTest, ReadMarksNeverMoveBackAndSkipWhatIsAlreadyRead) {
    const qint64 t = d.tick();
    d.row(QStringLiteral("a1"), t + 10);
    d.row(QStringLiteral("a2"), t + 20);
    // The newest top-level message is the user's own, which is the case the first mark has to deal
    // with.
    d.row(QStringLiteral("own"), t + 30, QStringLiteral("text"), std::nullopt, kGeneralId, kBobId);
    // Newer than all the others but inside a thread, so it must not become the position read in
    // the conversation.
    d.row(QStringLiteral("reply"), t + 40, QStringLiteral("text"), QStringLiteral("a1"));
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, unread_count, mention_count) VALUES "
                              "(?, 4, 1)"),
               {kGeneralId});
    // Marking one's own message reads the newest message of someone else before it.
    await(d.store->markRead(kGeneralId, QStringLiteral("own")));
    // The joined text is "a2", 0 unread, 0 mentions and "pending". The mark named own at t + 30,
    // and the newest message of someone else before it is a2 at t + 20.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_message_id || unread_count || mention_count || local_state "
                                        "FROM conversation_state")),
              QStringLiteral("a200pending"));
    EXPECT_EQ(d.outboxCount(QStringLiteral("markRead")), 1);
    // The position is a2 and the counts are 0 already, so there is nothing left to tell the
    // service.
    await(d.store->markRead(kGeneralId, QStringLiteral("own")));
    EXPECT_EQ(d.outboxCount(QStringLiteral("markRead")), 1);

    // An older message zeroes the counts but never moves the position back.
    d.org.exec(QStringLiteral("UPDATE conversation_state SET unread_count = 2"));
    // a1 at t + 10 is older than the stored position a2 at t + 20, so only the count of 2 is
    // cleared and the text reads "a2" and 0.
    await(d.store->markRead(kGeneralId, QStringLiteral("a1")));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_message_id || unread_count FROM conversation_state")),
              QStringLiteral("a20"));
    // A message not stored here: counts zeroed, the payload names only the id.
    await(d.store->markRead(kGeneralId, QStringLiteral("elsewhere")));
    // The time of a message that is not stored is unknown, so created_at is left out.
    EXPECT_EQ(entryColumn(QStringLiteral("payload"), QStringLiteral("markRead"), kGeneralId),
              QStringLiteral(R"({"message_id":"elsewhere"})"));
}

// A row the service dates far ahead (placed here at its arrival) is read here through its
// placement, but the service is told the newest row up to it that it dates by the store's clock:
// it moves the mark to the named row's own time, past every message still to come.
TEST_F(MessageStoreWritesTest, AReadMarkNamesNoRowTheServiceDatesFarAhead) {
    const qint64 t = d.tick();
    d.row(QStringLiteral("a1"), t + 10);
    // This row gets a service time of t + 60,000,000 microseconds below, one minute ahead, and may
    // still be named. The rows ahead and alone get one far beyond the margin.
    d.row(QStringLiteral("soon"), t + 20);
    d.row(QStringLiteral("ahead"), t + 30);
    d.row(QStringLiteral("alone"), t + 40, QStringLiteral("text"), std::nullopt, kBoardId);
    // Ahead within the margin: the service's time passes soon enough.
    d.org.exec(QStringLiteral("UPDATE messages SET service_created_at = ? WHERE id = 'soon'"), {t + 60'000'000});
    d.org.exec(QStringLiteral("UPDATE messages SET service_created_at = 253370764800000000 WHERE id IN ('ahead', "
                              "'alone')"));
    d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, unread_count, mention_count) VALUES "
                              "(?, 3, 1), (?, 1, 0)"),
               {kGeneralId, kBoardId});
    // The mark splits in two from here: the local position takes the row that was asked for, while
    // the entry for the service names another one.
    await(d.store->markRead(kGeneralId, QStringLiteral("ahead")));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_at || '/' || unread_count || mention_count FROM "
                                        "conversation_state WHERE conversation_id = ?"),
                         {kGeneralId}),
              QString::number(t + 30) + QStringLiteral("/00"));
    // ahead at t + 30 is passed over and soon is named instead. created_at is its local time t +
    // 20 and not the service time set above.
    EXPECT_EQ(entryColumn(QStringLiteral("payload"), QStringLiteral("markRead"), kGeneralId),
              QStringLiteral(R"({"message_id":"soon","created_at":%1})").arg(t + 20));

    // Nothing else to name: read here, and nothing is queued.
    await(d.store->markRead(kBoardId, QStringLiteral("alone")));
    // alone is the only message in its conversation, so there is no earlier row to name, but the
    // user has still read it here and the count drops to 0.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_at || '/' || unread_count FROM conversation_state WHERE "
                                        "conversation_id = ?"),
                         {kBoardId}),
              QString::number(t + 40) + QStringLiteral("/0"));
    // The single entry is the one from the first conversation.
    EXPECT_EQ(d.outboxCount(QStringLiteral("markRead")), 1);
}

TEST_F(MessageStoreWritesTest, BackendRowsFetchedAsAFallbackKeepEveryColumn) {
    const QString app = QStringLiteral("a9900000-0000-4000-8000-000000000001");
    const QString call = QStringLiteral("ca110000-0000-4000-8000-000000000001");
    // The message below refers to this call session, so it is put into the backend first.
    d.org.backend.world().insert(QStringLiteral("call_sessions"),
                                 QJsonObject{{QStringLiteral("id"), call},
                                             {QStringLiteral("org_id"), kOrgId},
                                             {QStringLiteral("conversation_id"), kGeneralId},
                                             {QStringLiteral("mode"), QStringLiteral("meeting")},
                                             {QStringLiteral("status"), QStringLiteral("ended")}});
    // Fills many of the optional columns at once, such as the event, app, call session and agent,
    // so that one lost on the way into the local table is noticed. It gives no reply_count.
    QJsonObject row{{QStringLiteral("id"), QStringLiteral("eeeeeeee-0000-4000-8000-000000000001")},
                    {QStringLiteral("org_id"), kOrgId},
                    {QStringLiteral("conversation_id"), kGeneralId},
                    {QStringLiteral("kind"), QStringLiteral("system")},
                    {QStringLiteral("body"), QString()},
                    {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("member_joined")},
                                                          {QStringLiteral("user_id"), kAliceId}}},
                    {QStringLiteral("app_id"), app},
                    {QStringLiteral("call_session_id"), call},
                    {QStringLiteral("via_agent"), QStringLiteral("agent")},
                    {QStringLiteral("reply_user_ids"), QJsonArray{kAliceId}},
                    {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000006Z")},
                    {QStringLiteral("updated_at"), QStringLiteral("2026-01-02T03:04:05.000006Z")}};
    d.org.backend.world().insert(QStringLiteral("messages"), row);
    const QString id = row.value(QStringLiteral("id")).toString();
    // Alice's reply, which the service counts.
    QJsonObject reply = row;
    // Starts as a copy of the first row, so the fields that differ between a system row and a text
    // reply are replaced one by one.
    reply.insert(QStringLiteral("id"), QStringLiteral("eeeeeeee-0000-4000-8000-000000000002"));
    reply.insert(QStringLiteral("kind"), QStringLiteral("text"));
    reply.insert(QStringLiteral("body"), QStringLiteral("a reply"));
    reply.insert(QStringLiteral("sender_id"), kAliceId);
    reply.insert(QStringLiteral("parent_id"), id);
    d.org.backend.world().insert(QStringLiteral("messages"), reply);
    // The row exists only in the backend so far. Fetching it returns the message and stores it
    // locally as well, which the column checks below rely on.
    const QList<Message> got = await(d.store->fetchByIds({id}));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got.first().appId, app);
    // The trailing 1 is the reply_count. The row itself did not set it, so it comes from the
    // service counting the reply.
    EXPECT_EQ(
        column(QStringLiteral("kind || app_id || call_session_id || via_agent || reply_user_ids || reply_count"), id),
        QStringLiteral("system") + app + call + QStringLiteral("agent[\"") + kAliceId + QStringLiteral("\"]1"));
    EXPECT_TRUE(column(QStringLiteral("event"), id).contains(QStringLiteral("member_joined")));

    // Nothing asked, nothing sent; 1,200 missing ids go in three requests.
    const auto requests = [&] { return d.org.backend.transport().requestsTo("GET", QStringLiteral("/rest/v1/messages")).size(); };
    // Taken after the first fetch, so its request does not count towards the checks below.
    const auto before = requests();
    EXPECT_TRUE(await(d.store->fetchByIds({})).isEmpty());
    EXPECT_EQ(requests(), before);
    QStringList many;
    for (int i = 0; i < 1200; ++i) {
        // The number is padded to twelve digits to keep the ids in the form of a UUID.
        many << QStringLiteral("ffffffff-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    }
    EXPECT_TRUE(await(d.store->fetchByIds(many)).isEmpty());
    // Three requests for 1,200 ids mean that a full batch holds between 400 and 599 of them.
    EXPECT_EQ(requests(), before + 3);
}

TEST_F(MessageStoreWritesTest, TypingReachesTheCallerOnlyForMembers) {
    auto room = d.store->watch(kGeneralId);
    QStringList typing;
    // The listener fills a local list by reference and skips events of other kinds; a broadcast
    // adds the user id from its payload.
    room->listen([&](const FeedEvent &e) {
        if (const auto *b = std::get_if<FeedBroadcast>(&e)) {
            typing << b->payload.value(QStringLiteral("user_id")).toString();
        }
    });
    // Only kAliceId becomes a member, and only in the local table, which is where the store can
    // look membership up.
    d.org.exec(QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id) VALUES ('cm', ?, ?)"),
               {kGeneralId, kAliceId});
    // Stops the test if the store did not open exactly one watch, because front() below needs one.
    ASSERT_EQ(d.feed->watches.size(), 1u);
    EXPECT_EQ(d.feed->watches.front()->topic, QStringLiteral("room:") + kGeneralId);
    EXPECT_EQ(d.feed->watches.front()->events, QStringList{QStringLiteral("typing")});
    EXPECT_EQ(d.feed->watches.front()->tables.size(), 4);
    // The stranger goes first. Once the member's event has come through, the stranger's has
    // already been emitted and could have shown up too.
    for (const QString &user : {QStringLiteral("stranger"), kAliceId}) {
        // The stamped sender matches the user id in both events, so membership is the one thing
        // that differs between them.
        d.feed->emit(QStringLiteral("room:") + kGeneralId,
                     FeedBroadcast{QStringLiteral("typing"),
                                   QJsonObject{{QStringLiteral("user_id"), user}, {kStampedSenderKey, user},
                                               {QStringLiteral("typing"), true}}});
    }
    ASSERT_TRUE(vantery::test::processUntil([&] { return !typing.isEmpty(); }));
    // A late event from the stranger gets its chance to arrive before the list is compared.
    vantery::test::drainEvents();
    EXPECT_EQ(typing, QStringList{kAliceId});
}

// No fixture is needed: mapMessageError is a plain mapping from an exception and a kind of write
// to a code and a text.
TEST(MessageErrors, BackendRefusalsAsTheUserReadsThem) {
    // Wraps the refusal in an exception_ptr, the form the mapping takes, and joins the code and
    // the text so that one comparison covers both.
    const auto text = [](const char *code, const char *message, MessageWrite write) {
        const AppException e =
            mapMessageError(std::make_exception_ptr(PostgrestException(QString::fromUtf8(message), QString::fromUtf8(code))),
                            write);
        return e.code().value_or(QString()) + QLatin1Char('|') + e.message();
    };
    // The code alone does not settle the text. For 23514 the name of the constraint decides, with
    // a general text for one that is not known. For 42501 the kind of write decides, except that
    // "channel_archived" gives the same text for an edit as for a send.
    const std::vector<std::tuple<const char *, const char *, MessageWrite, QString>> cases{
        {"23514", "violates check constraint \"messages_has_content\"", MessageWrite::send,
         QStringLiteral("23514|A message needs some text or a file.")},
        {"23514", "violates messages_code_check", MessageWrite::edit, QStringLiteral("23514|That message is too long.")},
        {"23514", "violates other_check", MessageWrite::send,
         QStringLiteral("23514|This message couldn't be sent: the message it replies to or its file isn't in this "
                        "conversation.")},
        {"42501", "denied", MessageWrite::edit, QStringLiteral("42501|This message was deleted, so it can't be edited.")},
        {"42501", "denied", MessageWrite::remove,
         QStringLiteral("42501|Only the sender or an admin can delete this message.")},
        {"P0002", "gone", MessageWrite::remove, QStringLiteral("P0002|That message no longer exists.")},
        {"42501", "channel_archived", MessageWrite::edit, QStringLiteral("42501|This channel is archived.")},
        {"42501", "channel_archived", MessageWrite::send, QStringLiteral("42501|This channel is archived.")},
    };
    for (const auto &[code, message, write, expected] : cases) {
        // The loop reports every wrong case and not just the first, so the code and message are
        // printed to tell them apart.
        EXPECT_EQ(text(code, message, write), expected) << code << ' ' << message;
    }
    // A P0002 on an edit is not the delete's text.
    EXPECT_NE(text("P0002", "gone", MessageWrite::edit), QStringLiteral("P0002|That message no longer exists."));
}

}  // namespace
}  // namespace vantery::messages
