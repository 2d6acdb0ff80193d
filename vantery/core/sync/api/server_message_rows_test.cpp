/*
 * Checks how backend rows become records by feeding literal JSON to the readers and comparing
 * single fields. The cases cover null against absent keys, numbers sent as text, the choice
 * between two keys for the same data, and rows that must be refused with ServerRowError.
 */
#include "vantery/core/sync/api/server_message_rows.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

namespace vantery::sync {
namespace {

// A literal that does not parse becomes an empty object, so a typing slip here shows up as a
// missing required field and not as a JSON error.
QJsonObject row(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(ServerMessageRows, MessagesTakeTheirFieldsByTheRowRules) {
    const Message m = messageFromServerRow(row(R"({"id":"m","conversation_id":"c","created_at":"2024-05-01T09:30:00.5Z",
        "kind":"thread_broadcast","body":null,"sender_id":"u","reply_count":null,"mention_ids":null,
        "edited_at":"2024-05-01T10:00:00Z","files":[{"id":"f2","position":2},{"id":"f1","position":1}],
        "message_files":[{"file_id":"ignored"}],"reply_user_ids":["a","b"],"app_id":"app"})"));
    EXPECT_EQ(m.id, QStringLiteral("m"));
    EXPECT_EQ(m.conversationId, QStringLiteral("c"));
    // 09:30:00 on that day is 1714555800 seconds since the epoch; the half second adds 500000
    // microseconds.
    EXPECT_EQ(m.createdAtMicros, 1714555800500000);
    EXPECT_EQ(m.createdAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(m.kind, MessageKind::threadBroadcast);
    EXPECT_EQ(m.body, QString());
    EXPECT_EQ(m.replyCount, 0);                    // null count reads as 0
    EXPECT_EQ(m.mentionedUserIds, QStringList());  // null list reads as empty
    EXPECT_TRUE(m.editedAt);
    ASSERT_EQ(m.photos.size(), 2);
    // The list names f2 first, but position 1 puts f1 in front. The entry in message_files does
    // not count because the row also has `files`.
    EXPECT_EQ(m.photos[0].fileId, QStringLiteral("f1"));
    // The reply count is 0 here too, yet the authors stay: a null reply_count is not a zero the
    // service counted.
    EXPECT_EQ(m.replyUserIds, (QStringList{"a", "b"}));
    EXPECT_EQ(m.appId, QStringLiteral("app"));
    EXPECT_EQ(m.card.kind(), MessageCard::Kind::none);
    // Ids are lower-cased, so the cursor order and the store's byte order agree.
    const Message upper = messageFromServerRow(
        row(R"({"id":"AB","conversation_id":"c","created_at":"2024-05-01T09:30:00Z","parent_id":"P"})"));
    EXPECT_EQ(upper.id, QStringLiteral("ab"));
    EXPECT_EQ(upper.parentId, QStringLiteral("p"));

    // Here created_at is a number, already in microseconds, and mentions and files come under
    // their embedded names.
    const Message bare = messageFromServerRow(row(R"({"id":"m","conversation_id":"c","created_at":1714555800000000,
        "kind":"poll","message_mentions":[{"user_id":"x"},{"user_id":"y"}],"message_files":[{"file_id":"f"}]})"));
    // A kind that is not recognised reads as unknown, whereas a row without any kind, further
    // down, reads as text.
    EXPECT_EQ(bare.kind, MessageKind::unknown);
    EXPECT_EQ(bare.replyCount, std::nullopt);  // neither key
    EXPECT_EQ(bare.mentionedUserIds, (QStringList{"x", "y"}));
    EXPECT_EQ(bare.photos.size(), 1);
    // A count sent as text is still read as a number.
    EXPECT_EQ(messageFromServerRow(row(R"({"id":"m","conversation_id":"c","created_at":"2024-05-01T09:30:00Z",
        "replies":[{"count":"4"}]})"))
                  .replyCount,
              4);
    // An empty `replies` list holds no count, so the result is unknown and not 0.
    EXPECT_EQ(messageFromServerRow(row(R"({"id":"m","conversation_id":"c","created_at":"2024-05-01T09:30:00Z",
        "replies":[]})"))
                  .replyCount,
              std::nullopt);
    EXPECT_EQ(messageFromServerRow(row(R"({"id":"m","conversation_id":"c","created_at":"2024-05-01T09:30:00Z"})")).kind,
              MessageKind::text);

    // One broken rule per row: no id, an id that is a number, no created_at, and a created_at that
    // is not a time. The row is printed when its check fails.
    for (const char *bad :
         {R"({"conversation_id":"c","created_at":"2024-05-01T09:30:00Z"})",
          R"({"id":5,"conversation_id":"c","created_at":"2024-05-01T09:30:00Z"})",
          R"({"id":"m","conversation_id":"c"})", R"({"id":"m","conversation_id":"c","created_at":"yesterday"})"}) {
        EXPECT_THROW(messageFromServerRow(row(bad)), ServerRowError) << bad;
    }
}

TEST(ServerMessageRows, ReactionsAndFiles) {
    const Reaction user = reactionFromServerRow(
        row(R"({"id":"r","message_id":"m","user_id":"u","emoji":"+1","created_at":"2024-05-01T09:30:00Z"})"));
    EXPECT_EQ(user.userId, QStringLiteral("u"));
    EXPECT_EQ(user.appId, std::nullopt);
    EXPECT_TRUE(user.createdAt);
    const Reaction app =
        appReactionFromServerRow(row(R"({"id":"r","message_id":"m","app_id":"a","emoji":"ok","custom_emoji_id":"e"})"));
    // The user id is a plain text, so "none" is the empty text, while the absent app id of a
    // user's reaction is an empty optional. This row also shows that created_at may be missing.
    EXPECT_EQ(app.userId, QString());
    EXPECT_EQ(app.appId, QStringLiteral("a"));
    EXPECT_EQ(app.customEmojiId, QStringLiteral("e"));
    // Without user_id the reaction has no author, and that is refused.
    EXPECT_THROW(reactionFromServerRow(row(R"({"id":"r","message_id":"m","emoji":"+1"})")), ServerRowError);

    const FileInfo file =
        fileInfoFromServerRow(row(R"({"id":"f","size_bytes":"120","width":10.7,"status":"uploading"})"));
    EXPECT_EQ(file.contentType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(file.fileName.written(), QString());
    // The size arrives as text and is still read; the width of 10.7 loses its fraction.
    EXPECT_EQ(file.sizeBytes, 120);
    EXPECT_EQ(file.width, 10);
    EXPECT_EQ(file.height, std::nullopt);
    // The sent status "uploading" is read as pending.
    EXPECT_EQ(file.status, FileStatus::pending);
    EXPECT_EQ(fileInfoFromServerRow(row(R"({"id":"f","status":"ready","file_name":"a.png"})")).status,
              FileStatus::ready);
}

}  // namespace
}  // namespace vantery::sync
