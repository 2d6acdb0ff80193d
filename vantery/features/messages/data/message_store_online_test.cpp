// The store's paths that go to the backend (messages not stored on this device, fallbacks)
// and the sends that carry files.
#include <gtest/gtest.h>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;

class MessageStoreOnlineTest : public ::testing::Test {
protected:
    // A message Alice posts on the backend; this device does not store it.
    QString postAsAlice(const QString &body, const QJsonObject &extra = {}) {
        const QString id = newUuid();
        QJsonObject params{{QStringLiteral("p_conversation_id"), kGeneralId},
                           {QStringLiteral("p_body"), body},
                           {QStringLiteral("p_id"), id}};
        // Inserted after the defaults, and an insert replaces a key that is already there, so a
        // caller can add p_parent_id to make a reply or override the body.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            params.insert(it.key(), it.value());
        }
        await(alice->rpc(QStringLiteral("send_message"), params));
        return id;
    }
    // The count is a running total, so tests compare it with an earlier reading or rely on the
    // path not having been used before.
    qsizetype requests(const QByteArray &method, const QString &path) {
        return d.org.backend.transport().requestsTo(method, path).size();
    }

    // Must be declared before the client below, which is signed in through it; members are built
    // in this order and destroyed in reverse.
    StoreDevice d;
    std::unique_ptr<SupabaseClient> alice =
        d.org.signIn(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
};

TEST_F(MessageStoreOnlineTest, EditsOfMessagesNotStoredHereGoToTheBackend) {
    const QString id = newUuid();
    // Sent through the remote store instead of the local one, so neither a local row nor an outbox
    // entry is made. The next check proves the message did reach the backend, without which the
    // edits would test nothing.
    await(d.remote->send(kGeneralId, [] {
        MessageDraft draft;
        draft.body = QStringLiteral("from the backend store");
        draft.mentions = {kAliceId};
        return draft;
    }(), id));
    ASSERT_TRUE(d.org.backend.world().row(QStringLiteral("messages"), id).has_value());

    // Without previews: a table update, and the unchanged mentions make no mention request.
    const auto mentionCalls = [&] {
        // Additions and removals are summed, so a mention rewritten as a delete plus an insert
        // would show up as well.
        return requests("POST", QStringLiteral("/rest/v1/message_mentions")) +
               requests("DELETE", QStringLiteral("/rest/v1/message_mentions"));
    };
    const auto before = mentionCalls();
    // An absent preview list and an empty one take different routes: std::nullopt leaves the
    // previews out of the edit, while the empty QStringList further down is a value to store and
    // goes through edit_message.
    const Message edited = await(d.store->edit(QStringLiteral("edited"), std::nullopt, QStringLiteral("cpp"),
                                               std::nullopt, {kAliceId}, id));
    EXPECT_EQ(edited.body, QStringLiteral("edited"));
    EXPECT_EQ(edited.mentionedUserIds, QStringList{kAliceId});
    EXPECT_EQ(mentionCalls(), before);
    EXPECT_EQ(requests("POST", QStringLiteral("/rest/v1/rpc/edit_message")), 0);
    // With an empty list of previews: the procedure; dropping the mention deletes its row.
    await(d.store->edit(QStringLiteral("again"), std::nullopt, std::nullopt, QStringList{}, {}, id));
    EXPECT_EQ(requests("POST", QStringLiteral("/rest/v1/rpc/edit_message")), 1);
    // The mentions went from Alice to nobody, so exactly one removal is expected.
    EXPECT_EQ(requests("DELETE", QStringLiteral("/rest/v1/message_mentions")), 1);
    // Editing online leaves no copy behind: the device still stores no messages after both edits.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM messages")), 0);

    // Someone else's message: the backend says no, with the edit's text.
    const QString hers = postAsAlice(QStringLiteral("hers"));
    // ADD_FAILURE records a failure without throwing, so the catch only ever sees the store's own
    // refusal.
    try {
        await(d.store->edit(QStringLiteral("mine now"), std::nullopt, std::nullopt, std::nullopt, {}, hers));
        ADD_FAILURE() << "edited someone else's message";
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("42501"));
    }
}

TEST_F(MessageStoreOnlineTest, ReactionsAndDeletesOfMessagesNotStoredHere) {
    const QString hers = postAsAlice(QStringLiteral("react to me"));
    const Reaction first = await(d.store->addReaction(std::nullopt, QStringLiteral("👍"), hers));
    const Reaction second = await(d.store->addReaction(std::nullopt, QStringLiteral("👍"), hers));
    // Adding the same emoji twice yields the existing reaction, not a duplicate or an error.
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(first.userId, kBobId);
    // Stored as a confirmed row.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT local_state FROM reactions WHERE id = ?"), {first.id}),
              QStringLiteral("synced"));

    // Alice's message stored here: Bob's delete goes online, is refused, and the row stays.
    await(local_db::upsertRows(*d.org.db, QStringLiteral("messages"),
                               {*d.org.backend.world().row(QStringLiteral("messages"), hers)}, d.org.time->now()));
    try {
        await(d.store->deleteMessage(hers));
        ADD_FAILURE() << "deleted someone else's message";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Only the sender or an admin can delete this message."));
    }
    // A null deleted_at reads as 'live', so a local deletion written ahead of the refusal and not
    // undone would change this text.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT coalesce(deleted_at, 'live') FROM messages WHERE id = ?"), {hers}),
              QStringLiteral("live"));
    // The refused delete must not stay queued, or it would be sent again later.
    EXPECT_EQ(d.outboxCount(), 0);
}

TEST_F(MessageStoreOnlineTest, AReactionWithARemovedCustomEmojiIsThatEmojisProblem) {
    const QString hers = postAsAlice(QStringLiteral("react to me"));
    // The same canned refusal answers both passes of the loop, so the custom emoji id is the only
    // difference between them.
    d.org.backend.transport().on("POST", QStringLiteral("/rest/v1/reactions"),
                                 vantery::test::StandInReply::json(400, QJsonObject{{QStringLiteral("code"), QStringLiteral("P0001")},
                                                                     {QStringLiteral("message"),
                                                                      QStringLiteral("emoji_not_found")}}));
    for (const bool custom : {true, false}) {
        try {
            await(d.store->addReaction(custom ? std::optional<QString>(newUuid()) : std::nullopt,
                                       QStringLiteral(":party:"), hers));
            ADD_FAILURE() << "the refused reaction was taken";
        } catch (const AppException &e) {
            // Only a custom emoji reaction reads the message as the emoji's problem.
            EXPECT_EQ(e.code() == QStringLiteral("emoji_not_found"), custom) << custom;
        }
    }
}

TEST_F(MessageStoreOnlineTest, FetchPageAsksTheBackendOnlyWhenTheHistoryIsNotLoaded) {
    const QString root = postAsAlice(QStringLiteral("root"));
    postAsAlice(QStringLiteral("reply"), {{QStringLiteral("p_parent_id"), root}});
    // The history is marked as loaded while no message is stored, so the empty page is itself the
    // answer and no request may follow.
    d.org.exec(QStringLiteral("INSERT INTO scope_state (conversation_id, loaded) VALUES (?, 1)"), {kGeneralId});
    const auto before = requests("GET", QStringLiteral("/rest/v1/messages"));
    EXPECT_TRUE(await(d.store->fetchPage(kGeneralId)).isEmpty());
    EXPECT_EQ(requests("GET", QStringLiteral("/rest/v1/messages")), before);

    d.org.exec(QStringLiteral("UPDATE scope_state SET loaded = 0"));
    const QList<Message> page = await(d.store->fetchPage(kGeneralId));
    // The page holds top-level messages; the reply posted above shows only as the root's count of
    // 1.
    EXPECT_TRUE(idsOf(page).contains(root));
    // Stored with its live reply count from the embedded count.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT reply_count FROM messages WHERE id = ?"), {root}), QStringLiteral("1"));
    // Now the device answers.
    const auto after = requests("GET", QStringLiteral("/rest/v1/messages"));
    EXPECT_FALSE(await(d.store->fetchPage(kGeneralId)).isEmpty());
    EXPECT_EQ(requests("GET", QStringLiteral("/rest/v1/messages")), after);
}

TEST_F(MessageStoreOnlineTest, PhotoSendsQueueOneEntryWithTheirBytes) {
    OutgoingPhoto photo;
    photo.file.name = QStringLiteral("cat.jpg");
    photo.file.bytes = QByteArray("jpeg bytes");
    photo.file.contentType = QStringLiteral("image/jpeg");
    photo.meta = ImageMeta{640, 480, QStringLiteral("LKO2?U%2Tw=w")};
    // The outer spaces are deliberate: the queued payload below must hold the trimmed text.
    photo.alt = QStringLiteral("  a cat  ");
    MessageDraft draft;
    // The two counts sit just outside the allowed range of 1 to 10, and both must be refused
    // before anything is queued.
    for (const int count : {0, 11}) {
        QList<OutgoingPhoto> photos(count, photo);
        try {
            await(d.store->sendWithPhotos(kGeneralId, draft, newUuid(), photos));
            ADD_FAILURE() << count << " photos were accepted";
        } catch (const MessageArgumentError &e) {
            EXPECT_EQ(e.message, QStringLiteral("from 1 to 10"));
        }
    }
    EXPECT_EQ(d.outboxCount(), 0);

    const QString id = newUuid();
    const Message sent = await(d.store->sendWithPhotos(kGeneralId, draft, id, {photo, photo}));
    EXPECT_EQ(sent.body, QString());
    EXPECT_EQ(sent.photos.size(), 2);
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM files WHERE local_state = 'pending'")), 2);
    EXPECT_EQ(d.outboxCount(QStringLiteral("sendMessageWithAttachment")), 1);
    // Joins the second file's alt text and the number of files into one string: "a cat" and 2 give
    // "a cat2".
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT json_extract(payload, '$.files[1].alt') || json_array_length(payload, "
                                        "'$.files') FROM outbox")),
              QStringLiteral("a cat2"));
    // The bytes are kept per photo, outside the JSON payload: two identical photos still make two
    // blobs under one outbox entry.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM outbox_blobs")), 2);
}

// The room of a conversation feeds the organisation's engine too, which applies its row
// changes; an engine of another organisation is left out.
TEST(MessageStoreRoom, TheOwnEngineGetsTheRoomsEventsAndTheCallerItsMembersTyping) {
    StoreDevice d;
    std::vector<QString> applied;
    const auto engineOf = [&](const QString &orgId) {
        sync::OrgSyncEngineConfig c;
        c.orgId = orgId;
        c.userId = kBobId;
        c.db = d.org.db;
        c.timers = d.org.time;
        c.now = d.org.time->nowFn();
        // Replaces the applying of events with a recorder: a row change leaves its table name, a
        // broadcast the word "broadcast", and other events leave nothing.
        c.parts.applyEvent = [&applied](FeedEvent event) -> QCoro::Task<void> {
            if (const auto *change = std::get_if<FeedChange>(&event)) {
                applied.push_back(change->change.table);
            } else if (std::holds_alternative<FeedBroadcast>(event)) {
                applied.push_back(QStringLiteral("broadcast"));
            }
            co_return;
        };
        return std::make_shared<sync::OrgSyncEngine>(std::move(c));
    };
    std::shared_ptr<sync::SyncEngine> engine = engineOf(vantery::test::kOtherOrgId);
    LocalMessageRepositoryConfig c;
    c.db = d.org.db;
    c.outbox = d.queue;
    c.orgId = vantery::test::kOrgId;
    c.userId = kBobId;
    c.remote = d.remote;
    // Captures the variable by reference, so assigning another engine later changes what this
    // store is given without rebuilding it.
    c.syncEngine = [&engine] { return engine; };
    LocalMessageRepository store(c);

    const QString topic = QStringLiteral("room:") + kGeneralId;
    const FeedEvent change = FeedChange{DbChange{QStringLiteral("messages"), DbEvent::Insert, {}, {}}};
    // Payload and stamped sender both name Alice, so a mismatch between them cannot be why the
    // event is held back.
    const FeedEvent typing =
        FeedBroadcast{QStringLiteral("typing"), {{QStringLiteral("user_id"), kAliceId}, {kStampedSenderKey, kAliceId}}};
    QStringList seen;
    const auto listen = [&seen](FeedStream &room) {
        room.listen([&seen](const FeedEvent &e) {
            seen << (std::holds_alternative<FeedChange>(e) ? QStringLiteral("change") : QStringLiteral("other"));
        });
    };
    {
        // This room lives only inside the block, so it is gone before the engine is swapped and a
        // fresh one is opened.
        auto room = store.watch(kGeneralId);
        listen(*room);
        d.feed->emit(topic, change);
        // An absence cannot be waited for, so pending events are run first to give a wrong
        // delivery the chance to appear.
        vantery::test::drainEvents();
        EXPECT_TRUE(applied.empty()) << "another organisation's engine was fed";
    }
    engine = engineOf(vantery::test::kOrgId);
    auto room = store.watch(kGeneralId);
    listen(*room);
    // Drops what the first room reported, since both listeners write to the same list.
    seen.clear();
    d.feed->emit(topic, change);
    d.feed->emit(topic, typing);
    // Waits for both events to reach the engine; the drain after it lets any surplus event arrive
    // before the exact comparisons.
    ASSERT_TRUE(vantery::test::processUntil([&] { return applied.size() == 2; }));
    vantery::test::drainEvents();
    // The engine gets the typing broadcast too: the membership filter applies to the caller's
    // stream, not to what the engine is fed.
    EXPECT_EQ(applied, (std::vector<QString>{QStringLiteral("messages"), QStringLiteral("broadcast")}));
    // Alice is no member of the conversation on this device: her typing is not shown.
    EXPECT_EQ(seen, QStringList{QStringLiteral("change")});
    // Ends the listening while the list and the store it depends on still exist.
    await(room->cancel());
}

}  // namespace
}  // namespace vantery::messages
