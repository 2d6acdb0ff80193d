/*
 * Pins down how backend rows become messages and what may then be done with them: timestamps,
 * kinds, photos, whole rows, edit and delete rights, equality and merging. Most inputs are JSON
 * literals parsed by the shared test helpers, while the later tests build messages through a small
 * local factory. A theme throughout is the difference between a value that is absent and one that
 * is known to be empty or zero. Apart from the time zone test, which changes the process
 * environment for two calls, the tests share no state.
 */
#include "vantery/core/models/chat/message.h"

#include <gtest/gtest.h>

#include "vantery/core/models/chat/chat_test_support.h"
#include "vantery/core/models/time/timestamp_text.h"

namespace vantery {
namespace {

using test::jsonObject;
using test::jsonValue;

TEST(Timestamps, FormatAndParse) {
    EXPECT_EQ(formatTimestampMicros(1700000000123456), QStringLiteral("2023-11-14T22:13:20.123456Z"));
    EXPECT_EQ(formatTimestampMicros(0), QStringLiteral("1970-01-01T00:00:00.000000Z"));
    // One microsecond before the epoch must borrow from the second, giving 59.999999 of the day
    // before rather than a negative fraction.
    EXPECT_EQ(formatTimestampMicros(-1), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    const qint64 day = 1714521600000000;  // 2024-05-01T00:00:00Z
    const qint64 ten = day + 10LL * 3600 * 1000000;
    // The rows cover the accepted spellings. A seventh fraction digit is cut, not rounded, a short
    // fraction is scaled (.5 is 500000 microseconds), and an offset is taken off: 12:00 at +02:00
    // is 10:00 UTC.
    const struct {
        const char *text;
        qint64 micros;
    } rows[] = {
        {"2024-05-01T10:00:00.1234567Z", ten + 123456},
        {"2024-05-01 10:00:00.5+00:00", ten + 500000},
        {"2024-05-01T10:00:00Z", ten},
        {"2024-05-01T12:00:00.000001+02:00", ten + 1},
        {"2024-05-01", day},
        // The backend writes UTC: no zone is UTC, not the device's local time.
        {"2024-05-01T10:00:00", ten},
        {"2024-05-01 10:00:00.25", ten + 250000},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(parseTimestampMicros(QString::fromLatin1(r.text)), r.micros) << r.text;
    }
    // Unreadable text must throw rather than yield some default time: empty text, a month 13, an
    // offset sign without digits and a wrong separator are all refused.
    for (const char *bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-05-01T10:00:00+", "2024-05-01X10"}) {
        EXPECT_THROW(parseTimestampMicros(QString::fromLatin1(bad)), TimestampFormatException) << bad;
    }
    // The middle value lies before the epoch and has a fraction, -1.500001 s, so the round trip
    // also covers rounding below zero.
    for (qint64 m : {qint64(0), qint64(-1500001), qint64(1700000000123456)}) {
        EXPECT_EQ(parseTimestampMicros(formatTimestampMicros(m)), m);
    }
}

TEST(Timestamps, ZonelessLocalOnlyWhenAsked) {
    qputenv("TZ", "America/New_York");
    // In January New York is five hours behind UTC, so 10:00 there is 15:00 UTC and the local
    // reading is larger by five hours. A summer date would give four.
    const qint64 utc = parseTimestampMicros(u"2024-01-15T10:00:00");
    const qint64 local = parseTimestampMicros(u"2024-01-15T10:00:00", ZonelessTime::local);
    qunsetenv("TZ");
    EXPECT_EQ(utc, parseTimestampMicros(u"2024-01-15T10:00:00Z"));
    EXPECT_EQ(local - utc, 5LL * 3600 * 1000000);
}

TEST(MessageKinds, ParseByExactStoredName) {
    // No kind at all means text, but an empty or differently cased name is unknown: names are
    // matched exactly.
    EXPECT_EQ(parseMessageKind(std::nullopt), MessageKind::text);
    EXPECT_EQ(parseMessageKind(QStringLiteral("thread_broadcast")), MessageKind::threadBroadcast);
    EXPECT_EQ(parseMessageKind(QStringLiteral("work_item")), MessageKind::workItem);
    EXPECT_EQ(parseMessageKind(QStringLiteral("Thread_Broadcast")), MessageKind::unknown);
    EXPECT_EQ(parseMessageKind(QStringLiteral("")), MessageKind::unknown);
    // work_item parses to a kind of its own yet is not among the shown kinds.
    EXPECT_EQ(shownMessageKinds(), (QStringList{"text", "system", "call", "meeting", "thread_broadcast"}));
}

TEST(MessagePhotos, KeepValidEntriesInPositionOrder) {
    // The second entry has no position and takes its index 1, which puts it before the two at 2;
    // those keep their list order, b then c. The bare text and the empty id are dropped, and an
    // empty alt text reads as none.
    const QList<MessagePhoto> photos = MessagePhoto::listFrom(
        jsonValue(R"([{"file_id":"b","position":2},{"id":"a","alt_text":""},"x",{"id":""},{"id":"c","alt":"C","position":2}])"));
    EXPECT_EQ(photos, (QList<MessagePhoto>{{"a", std::nullopt}, {"b", std::nullopt}, {"c", QStringLiteral("C")}}));
    // A text that happens to contain a JSON array is not parsed a second time; it counts as no
    // list.
    EXPECT_TRUE(MessagePhoto::listFrom(jsonValue(R"("[{\"id\":\"a\"}]")")).isEmpty());
    // The row's own file_id comes first, the null "files" gives way to "message_files", and the
    // second "f" is left out.
    EXPECT_EQ(MessagePhoto::fileIdsOfRow(jsonObject(R"({"file_id":"f","files":null,"message_files":[{"id":"p"},{"file_id":"f"}]})")),
              (QStringList{"f", "p"}));
    EXPECT_EQ(MessagePhoto{QStringLiteral("a")}.toJson(), jsonObject(R"({"id":"a","alt":null})"));
}

TEST(MessageRows, ReadBackendRows) {
    const Message m = Message::fromRow(jsonObject(R"({
        "id": "AB-1", "conversation_id": "c", "created_at": "2023-11-14T22:13:20.123456+00:00",
        "kind": null, "body": null, "parent_id": "ROOT", "edited_at": "2023-11-15T00:00:00Z",
        "message_mentions": [{"user_id": "u1"}, 3, {"user_id": 4}, {"user_id": "u2"}],
        "replies": [{"count": 3}], "reply_user_ids": ["u1", 2],
        "event": {"type": "joined"}, "gif": {"id": "g", "url": "u", "still": "s", "w": 2, "h": 3},
        "files": null, "message_files": [{"id": "p"}]})"));
    // Ids enter the store lower-cased, so its byte order agrees with the timeline's order.
    EXPECT_EQ(m.id, QStringLiteral("ab-1"));
    EXPECT_EQ(m.parentId, QStringLiteral("root"));
    // The microsecond field keeps the full precision, while the QDateTime holds milliseconds:
    // .123456 becomes .123.
    EXPECT_EQ(m.createdAtMicros, 1700000000123456);
    EXPECT_EQ(m.createdAt, QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    EXPECT_EQ(m.kind, MessageKind::text);
    EXPECT_EQ(m.body, QString());
    EXPECT_TRUE(m.isEdited());
    // Elements that are not objects, or whose user_id is not a text, are skipped without failing
    // the row.
    EXPECT_EQ(m.mentionedUserIds, (QStringList{"u1", "u2"}));
    EXPECT_EQ(m.replyCount, 3);
    EXPECT_EQ(m.replyUserIds, QStringList{"u1"});
    EXPECT_EQ(m.event->type, ChannelEventType::joined);
    EXPECT_EQ(m.gif->provider, QStringLiteral("klipy"));
    EXPECT_EQ(m.photos, (QList<MessagePhoto>{{"p", std::nullopt}}));

    // With no mention list the mentions are not known, and an empty replies array likewise leaves
    // the count unknown. Further down, a count of 0 and an empty mention list are real answers and
    // must stay distinct from these.
    const Message bare = Message::fromRow(jsonObject(R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z","replies":[]})"));
    EXPECT_EQ(bare.mentionedUserIds, std::nullopt);
    EXPECT_EQ(bare.replyCount, std::nullopt);
    // Counted by the service with no reply: the row's repliers and last reply are no thread.
    const Message unanswered = Message::fromRow(
        jsonObject(R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z","replies":[{"count":0}],)"
                   R"("reply_user_ids":["u1"],"last_reply_at":"2024-01-02T00:00:00Z"})"));
    EXPECT_EQ(unanswered.replyCount, 0);
    EXPECT_TRUE(unanswered.replyUserIds.isEmpty());
    EXPECT_EQ(unanswered.lastReplyAt, std::nullopt);
    EXPECT_EQ(Message::fromRow(jsonObject(R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z","message_mentions":[]})"))
                  .mentionedUserIds,
              QStringList{});

    // One fault per row: no id, an unreadable time, a code that is not a text, a reply count given
    // as text. Each must reject the row instead of being skipped as a bad list element is.
    for (const char *bad : {R"({"conversation_id":"c","created_at":"2024-01-01T00:00:00Z"})",
                            R"({"id":"x","conversation_id":"c","created_at":"soon"})",
                            R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z","code":5})",
                            R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z","replies":[{"count":"3"}]})"}) {
        EXPECT_THROW(Message::fromRow(jsonObject(bad)), MessageRowError) << bad;
    }
}

// A row of a kind only the service writes speaks from what that kind carries; one without it
// (an older service's, another client's) is its sender's message, its body never a notice.
TEST(MessageRows, ServiceKindsWithoutWhatTheyCarryAreTheSendersMessages) {
    struct Case {
        const char *what;
        const char *extra;
        MessageKind kind;
    } cases[] = {
        {"a notice with its event", R"("kind":"system","event":{"type":"joined","actor":"u1"})", MessageKind::system},
        {"a notice of a type this app does not know", R"("kind":"system","event":{"type":"later"})", MessageKind::system},
        {"a notice with no event", R"("kind":"system","body":"Ada made Ben an owner")", MessageKind::text},
        {"a notice whose event is no event", R"("kind":"system","event":{"actor":"u1"})", MessageKind::text},
        {"a meeting with its call", R"("kind":"meeting","call_session_id":"s1")", MessageKind::meeting},
        {"a meeting with no call", R"("kind":"meeting","body":"Standup")", MessageKind::text},
        {"a call's end with its call", R"("kind":"call","call_session_id":"s1","body":"missed")", MessageKind::call},
        {"a call's end with no call", R"("kind":"call","body":"missed")", MessageKind::text},
    };
    // The kind column alone does not decide: a notice needs an event with a type, even an unknown
    // one, and a meeting or call needs its call_session_id. Otherwise the row falls back to text.
    for (const Case &c : cases) {
        const QByteArray json = QByteArray(R"({"id":"x","conversation_id":"c","created_at":"2024-01-01T00:00:00Z",)") +
                                c.extra + "}";
        EXPECT_EQ(Message::fromRow(jsonObject(json.constData())).kind, c.kind) << c.what;
    }
}

// The default sender matches the user id the permission test asks about, so a bare message("a") is
// the user's own text message.
Message message(const char *id, std::optional<QString> sender = QStringLiteral("me"), MessageKind kind = MessageKind::text) {
    Message m;
    m.id = QString::fromLatin1(id);
    m.conversationId = QStringLiteral("c");
    m.senderId = sender;
    m.kind = kind;
    return m;
}

// Editing asks for the user's own message of kind text or thread broadcast, neither deleted nor
// carrying a card. Deleting has two further flags, tried one at a time below so that each is seen
// to work alone.
TEST(MessagePermissions, EditAndDelete) {
    const QString me = QStringLiteral("me");
    EXPECT_TRUE(canEditMessage(message("a"), me));
    EXPECT_TRUE(canEditMessage(message("a", me, MessageKind::threadBroadcast), me));
    for (MessageKind k : {MessageKind::system, MessageKind::call, MessageKind::meeting, MessageKind::workItem}) {
        EXPECT_FALSE(canEditMessage(message("a", me, k), me));
    }
    Message deleted = message("a");
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    // Both times are set on purpose: a deleted message must not report itself as edited.
    deleted.editedAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(canEditMessage(deleted, me));
    EXPECT_FALSE(deleted.isEdited());
    Message carded = message("a");
    // A card of an unrecognised type still bars editing.
    carded.card = MessageCard::fromJson(test::jsonObject(R"({"type":"nonsense"})"));
    EXPECT_FALSE(canEditMessage(carded, me));
    EXPECT_FALSE(canEditMessage(message("a", QStringLiteral("other")), me));

    // Deletion cannot be repeated, even with both flags granted.
    EXPECT_FALSE(canDeleteMessage(deleted, me, true, true));
    EXPECT_TRUE(canDeleteMessage(message("a"), me, false, false));
    // An agent's post has an app id and no sender. The first flag opens it to deletion, and with
    // both flags off it is refused; the second flag is what opens another user's message.
    Message agentPost = message("a", std::nullopt);
    agentPost.appId = QStringLiteral("agent");
    EXPECT_TRUE(canDeleteMessage(agentPost, me, true, false));
    EXPECT_FALSE(canDeleteMessage(agentPost, me, false, false));
    EXPECT_TRUE(canDeleteMessage(message("a", QStringLiteral("other")), me, false, true));
}

TEST(MessageEquality, ComparesTheListedFieldsOnly) {
    Message a = message("a");
    Message b = a;
    b.kind = MessageKind::call;
    b.conversationId = QStringLiteral("other");
    b.codeLanguage = QStringLiteral("js");
    EXPECT_EQ(a, b);
    // Equal messages must also hash alike, so a field left out of equality may not enter the hash.
    EXPECT_EQ(qHash(a), qHash(b));
    b.body = QStringLiteral("x");
    EXPECT_NE(a, b);
    Message c = a;
    c.mentionedUserIds = QStringList{};
    EXPECT_NE(a, c);  // "nobody" is not "not known"
}

TEST(MessageExtras, KnownValuesFillOnlyGaps) {
    Message held = message("a");
    held.replyCount = 4;
    held.mentionedUserIds = QStringList{"u"};
    Message incoming = message("a");
    incoming.body = QStringLiteral("new");
    const Message merged = incoming.withKnownExtras(held);
    EXPECT_EQ(merged.replyCount, 4);
    EXPECT_EQ(merged.mentionedUserIds, QStringList{"u"});
    EXPECT_EQ(merged.body, QStringLiteral("new"));
    // Zero is a known count, not a gap, so the held 4 must not replace it.
    incoming.replyCount = 0;
    EXPECT_EQ(incoming.withKnownExtras(held).replyCount, 0);
    EXPECT_EQ(incoming.withKnownExtras(std::nullopt), incoming);

    // Fields not named in the initialiser keep the held values, as the mentions show.
    const Message copied = held.copyWith({.body = QStringLiteral("b"), .replyCount = 5});
    EXPECT_EQ(copied.body, QStringLiteral("b"));
    EXPECT_EQ(copied.replyCount, 5);
    EXPECT_EQ(copied.mentionedUserIds, QStringList{"u"});
}

}  // namespace
}  // namespace vantery
