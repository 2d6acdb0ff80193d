/*
 * Turns a backend JSON row into a Message and holds the rules that work on the finished record:
 * call notice wording, merging, comparing, and who may edit or delete. Message::fromRow drives the
 * reading; its small helpers check each value's type and throw MessageRowError, so a bad timestamp
 * or a wrong type in a text field rejects the row. Some fields must be read before others, because
 * the card takes the app id, the repliers depend on the reply count, and the final change of kind
 * looks at the event and the call session.
 */
#include "vantery/core/models/chat/message.h"

#include <QtCore/QHash>
#include <algorithm>
#include <QtCore/QJsonDocument>

#include "vantery/core/models/time/timestamp_text.h"

namespace vantery {

namespace {
struct KindText {
    MessageKind kind;
    const char *text;
};
// Both directions search this table, so a new stored kind needs one row here. MessageKind::unknown
// has none: it is the result when the search finds nothing.
constexpr KindText kKinds[] = {
    {MessageKind::text, "text"},
    {MessageKind::system, "system"},
    {MessageKind::call, "call"},
    {MessageKind::meeting, "meeting"},
    {MessageKind::threadBroadcast, "thread_broadcast"},
    {MessageKind::workItem, "work_item"},
};

// An absent key, a null and a wrong type all fail the same check, since an absent key gives an
// undefined value. An empty text passes.
QString requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) {
        throw MessageRowError(QStringLiteral("%1 is missing or not a text").arg(QLatin1String(key)));
    }
    return v.toString();
}

std::optional<QString> optionalText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    // Null and absent both mean no value, but an empty text is kept as a value.
    if (v.isNull() || v.isUndefined()) {
        return std::nullopt;
    }
    if (!v.isString()) {
        throw MessageRowError(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
    }
    return v.toString();
}

std::optional<QString> lowerId(std::optional<QString> id) {
    if (id) {
        *id = id->toLower();
    }
    return id;
}

// Rounds down to whole milliseconds. C++ division rounds toward zero, so times before 1970 need
// the extra step: -1500 micros gives -1 with remainder -500, and becomes -2.
QDateTime utcOf(qint64 micros) {
    qint64 ms = micros / 1000;
    if (micros % 1000 < 0) {
        --ms;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<QDateTime> optionalTime(const QJsonObject &row, const char *key) {
    const std::optional<QString> text = optionalText(row, key);
    if (!text) {
        return std::nullopt;
    }
    try {
        return utcOf(parseTimestampMicros(*text));
    } catch (const TimestampFormatException &) {
        // Turned into the row error so that a caller of fromRow has one exception type to handle
        // for bad times and bad texts.
        throw MessageRowError(QStringLiteral("%1 is not a timestamp").arg(QLatin1String(key)));
    }
}

// The work_refs value in the form the work records read (a list, or the JSON text of one).
work::Json workJsonOf(const QJsonValue &v) {
    // A text is wrapped as a JSON string and not parsed here; an array goes through compact text
    // to get from Qt's JSON type to work::Json.
    if (v.isString()) {
        return work::Json(v.toString().toStdString());
    }
    if (v.isArray()) {
        return work::Json::parse(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString(), nullptr,
                                 false);
    }
    return work::Json();
}
}  // namespace

MessageKind parseMessageKind(const std::optional<QString> &value) {
    if (!value) {
        return MessageKind::text;
    }
    for (const KindText &k : kKinds) {
        if (*value == QLatin1String(k.text)) {
            return k.kind;
        }
    }
    return MessageKind::unknown;
}

QString messageKindText(MessageKind kind) {
    for (const KindText &k : kKinds) {
        if (k.kind == kind) {
            return QString::fromLatin1(k.text);
        }
    }
    return QStringLiteral("unknown");
}

const QStringList &shownMessageKinds() {
    // Built once, on the first call, so the returned reference stays valid. "work_item" is not
    // among the shown kinds.
    static const QStringList kinds{QStringLiteral("text"), QStringLiteral("system"), QStringLiteral("call"),
                                   QStringLiteral("meeting"), QStringLiteral("thread_broadcast")};
    return kinds;
}

QString callNoticeOutcome(const QString &body, bool readByCaller) {
    if (!readByCaller && body == QLatin1String("cancelled")) return QStringLiteral("missed");
    return body;
}

bool callNoticeIsNews(const QString &body, bool readByCaller) {
    // Passing false is right here because the first test has already ruled out the caller. Both
    // "missed" and "cancelled" count as news to the one who was rung.
    return !readByCaller && callNoticeOutcome(body, false) == QLatin1String("missed");
}

int cutAtServiceLimit(QString &text) {
    if (text.size() <= kServiceTextLimit) return 0;
    qsizetype keep = kServiceTextLimit;
    // A high surrogate as the last kept unit would lose its other half, so it goes too and 19999
    // units stay.
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    // The note counts characters, as a reader does: an emoji is one.
    qsizetype cut = text.size() - keep;
    // Takes one off for each whole pair in the removed part. With 19999 letters and one emoji,
    // keep is 19999 and cut starts at 2; the low half at 20000 follows its high half, so the
    // result is 1.
    for (qsizetype i = keep + 1; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate()) --cut;
    }
    text.truncate(keep);
    return int(cut);
}

void drawnAsItsSendersWithoutItsEvent(Message &m) {
    const bool sessionless = !m.callSessionId || m.callSessionId->isEmpty();
    if ((m.kind == MessageKind::system && !m.event) ||
        ((m.kind == MessageKind::meeting || m.kind == MessageKind::call) && sessionless)) {
        // From here on the row counts as an ordinary message, so canEditMessage and
        // canDeleteMessage also treat it as its sender's text.
        m.kind = MessageKind::text;
    }
}

Message Message::fromRow(const QJsonObject &row) {
    Message m;
    m.id = requiredText(row, "id").toLower();
    m.conversationId = requiredText(row, "conversation_id");
    const QString created = requiredText(row, "created_at");
    try {
        m.createdAtMicros = parseTimestampMicros(created);
    } catch (const TimestampFormatException &) {
        throw MessageRowError(QStringLiteral("created_at is not a timestamp"));
    }
    // Dated past the clock by more than a few minutes: placed as of the service's own write, or now.
    const qint64 latest = QDateTime::currentMSecsSinceEpoch() * 1000 + kFutureMarginMicros;
    if (m.createdAtMicros > latest) {
        // Read in this branch alone, so a malformed updated_at rejects just a row dated in the
        // future.
        const std::optional<QDateTime> written = optionalTime(row, "updated_at");
        const qint64 at = written ? written->toMSecsSinceEpoch() * 1000 : latest;
        // Never later than now, which is latest less the margin. At 12:00, a row dated 14:00 and
        // written at 11:58 is placed at 11:58; without updated_at, or with one in the future, it
        // is placed at 12:00.
        m.createdAtMicros = std::min(at, latest - kFutureMarginMicros);
    }
    // Derived after the correction so that both fields name the same moment; the part below a
    // millisecond stays in createdAtMicros alone.
    m.createdAt = utcOf(m.createdAtMicros);
    m.senderId = optionalText(row, "sender_id");
    m.kind = parseMessageKind(optionalText(row, "kind"));
    m.body = optionalText(row, "body").value_or(QString());
    m.code = optionalText(row, "code");
    m.bodyCut = cutAtServiceLimit(m.body) + (m.code ? cutAtServiceLimit(*m.code) : 0);
    m.codeLanguage = optionalText(row, "code_language");
    m.parentId = lowerId(optionalText(row, "parent_id"));
    m.replyToId = lowerId(optionalText(row, "reply_to_id"));
    m.fileId = optionalText(row, "file_id");
    m.callSessionId = optionalText(row, "call_session_id");
    m.editedAt = optionalTime(row, "edited_at");
    m.deletedAt = optionalTime(row, "deleted_at");
    m.lastReplyAt = optionalTime(row, "last_reply_at");
    const QJsonValue mentions = row.value(QLatin1String("message_mentions"));
    // An empty array gives an empty list, meaning no mentions, while any other type leaves the
    // field unset, meaning not known. withKnownExtras relies on that difference.
    if (mentions.isArray()) {
        QStringList ids;
        for (const QJsonValue &e : mentions.toArray()) {
            const QJsonValue id = e.toObject().value(QLatin1String("user_id"));
            if (e.isObject() && id.isString()) {
                ids.append(id.toString());
            }
        }
        m.mentionedUserIds = ids;
    }
    const QJsonValue replies = row.value(QLatin1String("replies"));
    // The count comes inside a list: [{"count": 3}] gives 3. An empty list leaves the count
    // unknown, not zero.
    if (replies.isArray() && !replies.toArray().isEmpty() && replies.toArray().first().isObject()) {
        const QJsonValue count = replies.toArray().first().toObject().value(QLatin1String("count"));
        if (!count.isNull() && !count.isUndefined()) {
            if (!count.isDouble()) {
                throw MessageRowError(QStringLiteral("replies count is not a number"));
            }
            m.replyCount = qint64(count.toDouble());
        }
    }
    // A root the service counts no reply for has no repliers and no last reply, whatever the row says.
    if (m.replyCount == 0) {
        m.lastReplyAt.reset();
    } else {
        // An unknown count comes here too, since an empty optional does not equal 0. A value that
        // is not an array gives no entries.
        for (const QJsonValue &e : row.value(QLatin1String("reply_user_ids")).toArray()) {
            if (e.isString()) {
                m.replyUserIds.append(e.toString());
            }
        }
    }
    m.broadcastOfId = lowerId(optionalText(row, "broadcast_of_id"));
    m.broadcastRootId = lowerId(optionalText(row, "broadcast_root_id"));
    m.forwardedFromId = lowerId(optionalText(row, "forwarded_from_id"));
    m.forwardedWorkItemId = optionalText(row, "forwarded_work_item_id");
    m.viaAgent = optionalText(row, "via_agent");
    m.appId = optionalText(row, "app_id");
    m.agentSessionId = optionalText(row, "agent_session_id");
    m.agentSessionLabel = optionalText(row, "agent_session_label");
    m.workRefs = work::WorkRef::listFrom(workJsonOf(row.value(QLatin1String("work_refs"))));
    m.linkPreviews = LinkPreview::listFrom(row.value(QLatin1String("link_previews")));
    m.event = ChannelEvent::fromJson(row.value(QLatin1String("event")));
    m.gif = MessageGif::fromJson(row.value(QLatin1String("gif")));
    // Needs m.appId, so app_id has to be read first.
    m.card = MessageCard::fromJson(row.value(QLatin1String("card")), m.appId);
    m.cardState = CardState::fromJson(row.value(QLatin1String("card_state")));
    const QJsonValue files = row.value(QLatin1String("files"));
    // "message_files" is used when "files" is absent or null; an empty "files" array still takes
    // precedence.
    m.photos = MessagePhoto::listFrom((files.isNull() || files.isUndefined()) ? row.value(QLatin1String("message_files"))
                                                                             : files);
    // Must come after kind, event and callSessionId are set, because it decides from all three.
    drawnAsItsSendersWithoutItsEvent(m);
    return m;
}

QList<LinkPreview> Message::linkPreviewCards() const {
    QList<LinkPreview> out;
    for (const LinkPreview &preview : linkPreviews.value_or(QList<LinkPreview>{})) {
        if (preview.isCard()) {
            out.append(preview);
        }
    }
    return out;
}

std::optional<CardDisplay> Message::cardDisplay() const { return card.display(cardState); }

Message Message::withKnownExtras(const std::optional<Message> &known) const {
    // Tests whether the values are present, not what they are: a count of 0 or an empty mention
    // list is known and is not replaced.
    if (!known || (mentionedUserIds && replyCount)) {
        return *this;
    }
    Message out = *this;
    if (!out.mentionedUserIds) {
        out.mentionedUserIds = known->mentionedUserIds;
    }
    if (!out.replyCount) {
        out.replyCount = known->replyCount;
    }
    return out;
}

// Replaces just what is given and adjusts nothing else: a reply count of 0 leaves the repliers and
// last reply as they were, unlike in fromRow.
Message Message::copyWith(const Changes &c) const {
    Message out = *this;
    if (c.body) {
        out.body = *c.body;
    }
    if (c.mentionedUserIds) {
        out.mentionedUserIds = c.mentionedUserIds;
    }
    if (c.replyCount) {
        out.replyCount = c.replyCount;
    }
    if (c.replyUserIds) {
        out.replyUserIds = *c.replyUserIds;
    }
    if (c.lastReplyAt) {
        out.lastReplyAt = c.lastReplyAt;
    }
    return out;
}

bool Message::operator==(const Message &o) const {
    // The list is kept by hand, so a new field takes no part until it is added. conversationId,
    // senderId, kind, codeLanguage, parentId, replyToId and agentSessionId are not compared.
    return id == o.id && body == o.body && code == o.code && bodyCut == o.bodyCut && editedAt == o.editedAt && deletedAt == o.deletedAt &&
           createdAtMicros == o.createdAtMicros && fileId == o.fileId && callSessionId == o.callSessionId &&
           replyCount == o.replyCount && mentionedUserIds == o.mentionedUserIds && replyUserIds == o.replyUserIds &&
           lastReplyAt == o.lastReplyAt && broadcastOfId == o.broadcastOfId && broadcastRootId == o.broadcastRootId &&
           workRefs == o.workRefs && forwardedFromId == o.forwardedFromId &&
           forwardedWorkItemId == o.forwardedWorkItemId && viaAgent == o.viaAgent && sameLinkPreviews(linkPreviews, o.linkPreviews) &&
           event == o.event && gif == o.gif && appId == o.appId && agentSessionLabel == o.agentSessionLabel &&
           photos == o.photos && card == o.card && cardState == o.cardState;
}

size_t qHash(const Message &m, size_t seed) {
    auto h = [](const std::optional<QString> &v) { return v ? qHash(*v) : size_t(0x51); };
    auto t = [](const std::optional<QDateTime> &v) { return v ? size_t(v->toMSecsSinceEpoch()) : size_t(0x52); };
    // Each field hashed here is also compared by operator==, so equal messages get equal hashes.
    // Hashing a field that is not compared would break lookups in a QHash or QSet.
    return qHashMulti(seed, m.id, m.body, h(m.code), t(m.editedAt), t(m.deletedAt), m.createdAtMicros, h(m.fileId),
                      m.replyCount ? *m.replyCount : qint64(-1));
}

bool canEditMessage(const Message &m, const QString &me) {
    // A message without a sender never matches, as an empty optional differs from any text.
    return m.senderId == me && (m.kind == MessageKind::text || m.kind == MessageKind::threadBroadcast) &&
           !m.deletedAt && m.card.kind() == MessageCard::Kind::none;
}

bool canDeleteMessage(const Message &m, const QString &me, bool ownsApp, bool otherwise) {
    // Comes first so that a deleted message is refused even when `otherwise` is true.
    if (m.deletedAt) {
        return false;
    }
    if (m.senderId == me && (m.kind == MessageKind::text || m.kind == MessageKind::threadBroadcast)) {
        return true;
    }
    // Covers messages an app posted with no sender. Unlike editing, deleting does not depend on
    // whether there is a card.
    if (ownsApp && !m.senderId && m.appId) {
        return true;
    }
    return otherwise;
}

}  // namespace vantery
