/*
 * Pins down the stored JSON of the chat payloads and the entity fields of the writes made from
 * them. Output is compared as dumped text, so key order and the difference between a missing key
 * and a null one are part of what is checked; reading back is compared through the defaulted `==`.
 * Faulty input goes through `failingField`, which turns the reader's exception into the name of
 * the key at fault. The cases share no state, so they can run in any order.
 */
#include "vantery/features/messages/data/chat_payloads.h"

#include <gtest/gtest.h>

#include <functional>

#include "vantery/core/models/time/timestamps.h"

namespace vantery::messages {
namespace {

// Lets a case feed a reader JSON that no writer here produces, such as a number where text
// belongs.
JsonMap obj(const char *json) { return JsonMap::parse(json); }

// The field named by the error `read` raises, or "<none>" when it reads.
QString failingField(const std::function<void()> &read) {
    // Only ChatPayloadError is caught. Another exception escapes and fails the test instead of
    // passing for a field name.
    try {
        read();
    } catch (const ChatPayloadError &e) {
        return e.field;
    }
    return QStringLiteral("<none>");
}

TEST(ChatPayloadsTest, PayloadsRoundTripAndLeaveOutEmptyKeys) {
    SendMessagePayload plain;
    plain.body = QString();
    // `body` is written even when empty, while unset optionals and the empty mention list leave no
    // key at all.
    EXPECT_EQ(plain.toJson().dump(), R"({"body":""})");
    // A missing `body` reads as empty text in a message; in an edit it is an error, as the table
    // of wrong keys below shows.
    EXPECT_EQ(SendMessagePayload::fromJson(obj("{}")), plain);

    SendMessagePayload full;
    full.body = QStringLiteral("hi @b");
    full.parentId = QStringLiteral("root");
    full.replyToId = QStringLiteral("q");
    full.code = QStringLiteral("x()");
    full.codeLanguage = QStringLiteral("cpp");
    full.mentions = {QStringLiteral("b")};
    full.broadcastId = QStringLiteral("copy");
    full.linkPreviews = QStringList{};
    full.gif = obj(R"({"url":"https://g/x.gif"})");
    // The initialisers are positional: no fixed time, a span of 3600 seconds, one option, then
    // multiple, anonymous, resultsOnClose and guests.
    full.poll = CreatePollPayload{
        QStringLiteral("Lunch?"), std::nullopt, 3600, {QStringLiteral("a")}, true, false, true, false};
    // The keys are not in alphabetical order, so this also fails if the map sorted them or a
    // writer changed the order of its inserts.
    EXPECT_EQ(full.toJson().dump(),
              R"j({"body":"hi @b","parent_id":"root","reply_to_id":"q","code":"x()","code_language":"cpp",)j"
              R"j("mentions":["b"],"broadcast_id":"copy","link_previews":[],"gif":{"url":"https://g/x.gif"},)j"
              R"j("poll":{"question":"Lunch?","closes_in":3600,"options":["a"],"multiple":true,"anonymous":false,)j"
              R"j("results":"on_close","guests":false}})j");
    EXPECT_EQ(SendMessagePayload::fromJson(full.toJson()), full);
    // An empty but present preview list differs from none.
    EXPECT_FALSE(SendMessagePayload::fromJson(obj(R"({"body":"x"})")).linkPreviews.has_value());
    // A wrong gif is dropped quietly.
    EXPECT_FALSE(SendMessagePayload::fromJson(obj(R"({"gif":"nope"})")).gif.has_value());

    // A language without code is written as null. This edit therefore does not come back equal to
    // itself, and only its mentions are compared after reading.
    EditMessagePayload edit{QStringLiteral("b"), std::nullopt, QStringLiteral("cpp"), QStringList{}, std::nullopt};
    EXPECT_EQ(edit.toJson().dump(), R"({"body":"b","code":null,"code_language":null,"mentions":[]})");
    EXPECT_EQ(EditMessagePayload::fromJson(edit.toJson()).mentions, QStringList{});
    // Absent and null differ for an edit: without the key the mentions stay as they are, while
    // null reads as an empty list and clears them.
    EXPECT_FALSE(EditMessagePayload::fromJson(obj(R"({"body":"b"})")).mentions.has_value());
    EXPECT_EQ(EditMessagePayload::fromJson(obj(R"({"body":"b","mentions":null})")).mentions, QStringList{});

    // Unset values are written as explicit nulls here, unlike in the message payload, which drops
    // the key.
    const MarkThreadReadPayload thread{QStringLiteral("c"), QStringLiteral("r"), std::nullopt, std::nullopt};
    EXPECT_EQ(thread.toJson().dump(), R"({"conversation_id":"c","root_id":"r","message_id":null,"read_at":null})");
    EXPECT_EQ(MarkThreadReadPayload::fromJson(thread.toJson()), thread);
    // The empty `root_id` is kept, since it marks the conversation's own draft; the empty mention
    // list is dropped.
    const DraftPayload draft{5, QString(), QStringLiteral("b"), {}, QStringLiteral("q")};
    EXPECT_EQ(draft.toJson().dump(), R"({"updated_at":5,"root_id":"","body":"b","reply_to_id":"q"})");
    EXPECT_EQ(DraftPayload::fromJson(draft.toJson()), draft);
    const ConversationPinPayload pin{QStringLiteral("c"), std::nullopt};
    EXPECT_EQ(ConversationPinPayload::fromJson(pin.toJson()), pin);
    const MarkAllThreadsReadPayload all{QStringLiteral("o"), 7};
    EXPECT_EQ(MarkAllThreadsReadPayload::fromJson(all.toJson()), all);
    const ReactionPayload reaction{QStringLiteral("m"), QStringLiteral(":+1:"), QStringLiteral("e1")};
    EXPECT_EQ(ReactionPayload::fromJson(reaction.toJson()), reaction);
}

// Some inputs hold two faults to fix the reading order: with `closes_at` "soon" and `results`
// "later", the reader must name `results`.
TEST(ChatPayloadsTest, ReadersNameTheFirstWrongKey) {
    struct Case {
        const char *name;
        // The value read is discarded; only the exception matters.
        std::function<void()> read;
        const char *field;
    } cases[] = {
        {"reaction without keys", [] { ReactionPayload::fromJson(obj("{}")); }, "message_id"},
        {"empty emoji", [] { ReactionPayload::fromJson(obj(R"({"message_id":"m","emoji":""})")); }, "emoji"},
        {"notify level in capitals",
         [] { NotifyLevelPayload::fromJson(obj(R"({"conversation_id":"c","notify_level":"ALL"})")); }, "notify_level"},
        {"notify level missing", [] { NotifyLevelPayload::fromJson(obj(R"({"conversation_id":"c"})")); },
         "notify_level"},
        {"conversation before level", [] { NotifyLevelPayload::fromJson(obj(R"({"notify_level":3})")); },
         "conversation_id"},
        {"results before closes_at",
         [] { CreatePollPayload::fromJson(obj(R"({"question":"q","closes_at":"soon","results":"later"})")); },
         "results"},
        {"closes_at not a time", [] { CreatePollPayload::fromJson(obj(R"({"question":"q","closes_at":"soon"})")); },
         "closes_at"},
        {"poll not an object", [] { SendMessagePayload::fromJson(obj(R"({"body":"b","poll":3})")); }, "poll"},
        {"int as text", [] { DraftPayload::fromJson(obj(R"({"updated_at":"12"})")); }, "updated_at"},
        {"mentions with a number", [] { SendMessagePayload::fromJson(obj(R"({"mentions":["a",1]})")); }, "mentions"},
        {"following last",
         [] { ThreadFollowPayload::fromJson(obj(R"({"conversation_id":"c","root_id":"r","following":"yes"})")); },
         "following"},
        {"root after conversation", [] { MarkThreadReadPayload::fromJson(obj(R"({"conversation_id":"c"})")); },
         "root_id"},
        {"edit body required", [] { EditMessagePayload::fromJson(obj(R"({"code":"x"})")); }, "body"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row, labelled by its name.
    for (const auto &c : cases) {
        EXPECT_EQ(failingField(c.read), QString::fromLatin1(c.field)) << c.name;
    }
    EXPECT_EQ(ChatPayloadError(QStringLiteral("emoji")).toString(), QStringLiteral("ChatPayloadError(emoji)"));
}

TEST(ChatPayloadsTest, NumbersPollsDraftsAndBases) {
    const CreatePollPayload poll = CreatePollPayload::fromJson(obj(R"({"question":"q","closes_in":90.7})"));
    // Fractions are cut off, not rounded: 90.7 gives 90.
    EXPECT_EQ(poll.closesIn, 90);
    EXPECT_TRUE(poll.guests);
    EXPECT_FALSE(poll.multiple);
    EXPECT_FALSE(poll.anonymous);
    // 1,000,000 µs plus 90 s × 1,000,000 gives 91,000,000 µs.
    EXPECT_EQ(poll.closesAtFrom(1'000'000), 91'000'000);
    const CreatePollPayload fixed =
        CreatePollPayload::fromJson(obj(R"({"question":"q","closes_at":"2026-03-01T10:00:00.123456Z"})"));
    // A fixed closing time ignores the `nowMicros` argument, and its microseconds survive parsing
    // and formatting.
    EXPECT_EQ(local_db::formatTimestampMicros(*fixed.closesAtFrom(0)), QStringLiteral("2026-03-01T10:00:00.123456Z"));
    EXPECT_EQ(DraftPayload::fromJson(obj(R"({"updated_at":12.9})")).updatedAt, 12);

    // A body of spaces alone counts as empty, so the backend would get no draft.
    DraftPayload spaces{1, QString(), QStringLiteral("   "), {}, std::nullopt};
    EXPECT_TRUE(spaces.isEmpty());
    EXPECT_FALSE(spaces.toServerDraft().has_value());
    // A reply target alone makes the draft worth keeping. The spaces are then sent untrimmed,
    // without `updated_at` or `root_id`.
    spaces.replyToId = QStringLiteral("q");
    EXPECT_FALSE(spaces.isEmpty());
    EXPECT_EQ(spaces.toServerDraft()->dump(), R"({"body":"   ","reply_to_id":"q"})");

    // A wrong body voids the whole base, whereas a wrong entry in `mention_ids` costs only that
    // entry.
    EXPECT_FALSE(EditMessageBase::fromJson(obj(R"({"body":3})")).has_value());
    EXPECT_FALSE(EditMessageBase::fromJson(std::nullopt).has_value());
    EXPECT_EQ(EditMessageBase::fromJson(obj(R"({"body":"b","mention_ids":["a",2]})"))->mentionIds,
              QStringList{QStringLiteral("a")});
    // A wrong `following` voids the base, but a wrong `opted_out` just reads as false: the number
    // 1 is not taken for true.
    EXPECT_FALSE(ThreadFollowBase::fromJson(obj(R"({"following":"yes"})")).has_value());
    EXPECT_FALSE(ThreadFollowBase::fromJson(obj(R"({"following":true,"opted_out":1})"))->optedOut);
}

TEST(ChatPayloadsTest, WritesNameTheirEntity) {
    // A thread's state is keyed by its root message, with the conversation kept beside it.
    const auto thread = ChatWrite::markThreadRead({QStringLiteral("c"), QStringLiteral("r"), {}, {}});
    EXPECT_EQ(thread.entityTable, QStringLiteral("thread_user_state"));
    EXPECT_EQ(thread.entityId, QStringLiteral("r"));
    EXPECT_EQ(thread.conversationId, QStringLiteral("c"));
    // This write spans an organisation, so it belongs to no single conversation.
    const auto all = ChatWrite::markAllThreadsRead({QStringLiteral("o"), std::nullopt});
    EXPECT_EQ(all.entityId, QStringLiteral("o"));
    EXPECT_FALSE(all.conversationId.has_value());
    // The first argument is the new pin and the second the state before it, which becomes `base`;
    // its null rank means the conversation was not pinned.
    const auto pin =
        ChatWrite::setConversationPin({QStringLiteral("c"), QStringLiteral("a")}, {QStringLiteral("c"), {}});
    EXPECT_EQ(pin.entityTable, QStringLiteral("conversation_user_state"));
    EXPECT_EQ(pin.base->dump(), R"({"conversation_id":"c","pin_rank":null})");
    const auto follow = ChatWrite::setThreadFollow({QStringLiteral("c"), QStringLiteral("r"), true}, std::nullopt);
    EXPECT_FALSE(follow.base.has_value());
    EXPECT_EQ(ChatWrite::deleteMessage(QStringLiteral("c"), QStringLiteral("m")).payload.dump(), "{}");
}

}  // namespace
}  // namespace vantery::messages
