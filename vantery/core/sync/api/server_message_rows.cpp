/*
 * Turns JSON rows from the backend into Message, Reaction and FileInfo records. Each reader takes
 * its required fields through requiredText, which throws ServerRowError, and its optional ones
 * through helpers that leave an absent value empty. Message ids, and the fields that refer to
 * messages, are lower-cased on the way so that they still match each other. The functions share no
 * state, and a row that fails yields no partial record.
 */
#include "vantery/core/sync/api/server_message_rows.h"

#include <QtCore/QJsonArray>

#include "vantery/core/local_db/mappers/org_mappers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::sync {

namespace {

using local_db::asInt;
using local_db::asString;

// Missing, null and numeric values all throw, with the key named in the message; an empty text is
// accepted.
QString requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) {
        throw ServerRowError(QStringLiteral("%1 is missing or not a text").arg(QLatin1String(key)));
    }
    return v.toString();
}

std::optional<QString> text(const QJsonObject &row, const char *key) { return asString(row.value(QLatin1String(key))); }

std::optional<QString> lowerId(std::optional<QString> id) {
    if (id) {
        *id = id->toLower();
    }
    return id;
}

// An unreadable time is rethrown as ServerRowError, so callers have one error type to catch. An
// absent time comes back empty, and the caller decides whether that is allowed.
std::optional<qint64> micros(const QJsonObject &row, const char *key) {
    try {
        return local_db::timestampMicros(row.value(QLatin1String(key)));
    } catch (const local_db::ServerValueFormatException &) {
        throw ServerRowError(QStringLiteral("%1 is not a time").arg(QLatin1String(key)));
    }
}

std::optional<QDateTime> time(const QJsonObject &row, const char *key) {
    const std::optional<qint64> m = micros(row, key);
    return m ? std::optional<QDateTime>(local_db::fromMicros(*m)) : std::nullopt;
}

// Empty means the row said nothing about mentions, which differs from an empty list. The key
// mention_ids wins whenever it is present, even as null; the embedded message_mentions rows are
// read only without it. There, [{"user_id":"x"},{"user_id":5}] gives just x, as entries without a
// text id are skipped.
std::optional<QStringList> mentionsOf(const QJsonObject &row) {
    if (row.contains(QLatin1String("mention_ids"))) {
        return local_db::asStringList(row.value(QLatin1String("mention_ids")));
    }
    if (!row.contains(QLatin1String("message_mentions"))) {
        return std::nullopt;
    }
    const QJsonValue list = row.value(QLatin1String("message_mentions"));
    if (!list.isArray()) {
        return std::nullopt;
    }
    QStringList ids;
    for (const QJsonValue &e : list.toArray()) {
        const QJsonValue id = e.toObject().value(QLatin1String("user_id"));
        if (id.isString()) {
            ids.append(id.toString());
        }
    }
    return ids;
}

}  // namespace

Message messageFromServerRow(const QJsonObject &whole) {
    // A page of history read from the service keeps its texts to the same limits as stored rows.
    const QJsonObject row = local_db::cutToServiceLimits(local_db::messageFromServer, whole);
    Message m;
    // Message ids are stored lower-cased, so SQL's byte order agrees with the timeline's.
    m.id = requiredText(row, "id").toLower();
    m.conversationId = requiredText(row, "conversation_id");
    const std::optional<qint64> created = micros(row, "created_at");
    if (!created) {
        throw ServerRowError(QStringLiteral("created_at is missing"));
    }
    m.createdAtMicros = *created;
    m.createdAt = local_db::fromMicros(*created);
    m.senderId = text(row, "sender_id");
    m.kind = parseMessageKind(text(row, "kind"));
    m.body = text(row, "body").value_or(QString());
    m.code = text(row, "code");
    m.codeLanguage = text(row, "code_language");
    // References to other messages need the same lower-casing as `id`: a reply that kept the
    // parent "P" would not find the message stored as "p". File, call and sender ids are taken as
    // sent.
    m.parentId = lowerId(text(row, "parent_id"));
    m.replyToId = lowerId(text(row, "reply_to_id"));
    m.fileId = text(row, "file_id");
    m.callSessionId = text(row, "call_session_id");
    m.editedAt = time(row, "edited_at");
    m.deletedAt = time(row, "deleted_at");
    m.mentionedUserIds = mentionsOf(row);
    bool counted = false;
    m.replyCount = local_db::serviceReplyCount(row, &counted);
    // A zero that serviceReplyCount marks as counted means no thread, so any reply authors or last
    // reply time still in the row are left out. An unknown count, or a zero not so marked, keeps
    // them.
    if (!(counted && m.replyCount == 0)) {
        m.replyUserIds = local_db::asStringList(row.value(QLatin1String("reply_user_ids")));
        m.lastReplyAt = time(row, "last_reply_at");
    }
    m.broadcastOfId = lowerId(text(row, "broadcast_of_id"));
    m.broadcastRootId = lowerId(text(row, "broadcast_root_id"));
    // The presence of `files` decides, not its content: a null `files` is still used and
    // message_files ignored.
    m.photos = MessagePhoto::listFrom(row.contains(QLatin1String("files")) ? row.value(QLatin1String("files"))
                                                                           : row.value(QLatin1String("message_files")));
    m.appId = text(row, "app_id");
    // The card is read with the app id, so `appId` has to be set first.
    m.card = MessageCard::fromJson(row.value(QLatin1String("card")), m.appId);
    m.cardState = CardState::fromJson(row.value(QLatin1String("card_state")));
    return m;
}

namespace {
// The fields both kinds of reaction share; `by` is "user_id" or "app_id".
Reaction reactionWith(const QJsonObject &row, const char *by) {
    Reaction r;
    r.id = requiredText(row, "id");
    // Lower-cased to match Message::id; the reaction's own id keeps its case.
    r.messageId = requiredText(row, "message_id").toLower();
    const QString who = requiredText(row, by);
    r.emoji = requiredText(row, "emoji");
    r.customEmojiId = text(row, "custom_emoji_id");
    r.createdAt = time(row, "created_at");
    // Just one of appId and userId is filled. Any `by` other than "app_id" would land in userId.
    if (QLatin1String(by) == QLatin1String("app_id")) {
        r.appId = who;
    } else {
        r.userId = who;
    }
    return r;
}
}  // namespace

Reaction reactionFromServerRow(const QJsonObject &row) { return reactionWith(row, "user_id"); }

Reaction appReactionFromServerRow(const QJsonObject &row) { return reactionWith(row, "app_id"); }

// Only the id is required. A missing size reads as 0 and a missing content type as plain bytes,
// while width, height and duration stay empty, so an unknown measure is not mistaken for zero.
FileInfo fileInfoFromServerRow(const QJsonObject &row) {
    FileInfo f;
    f.id = requiredText(row, "id");
    f.fileName = MemberText(text(row, "file_name").value_or(QString()));
    f.contentType = text(row, "content_type").value_or(QStringLiteral("application/octet-stream"));
    f.sizeBytes = asInt(row.value(QLatin1String("size_bytes"))).value_or(0);
    f.status = parseFileStatus(text(row, "status"));
    f.width = asInt(row.value(QLatin1String("width")));
    f.height = asInt(row.value(QLatin1String("height")));
    f.blurhash = text(row, "blurhash");
    f.durationMs = asInt(row.value(QLatin1String("duration_ms")));
    return f;
}

}  // namespace vantery::sync
