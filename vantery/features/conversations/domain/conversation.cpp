/*
 * Turns backend rows and stored preferences into the conversation types, and answers small
 * questions about them. Two kinds of reading meet here: identifiers, texts, flags and times are
 * checked and throw ConversationRowError on a wrong type, while kinds, levels, policies and sort
 * orders fall back to a default. Times pass through isoToMicros, so that activityAt can compare
 * them as plain numbers. The list order is written and read back under the same JSON keys and
 * names.
 */
#include "vantery/features/conversations/domain/conversation.h"

#include "vantery/core/prefs/account_prefs.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>

namespace vantery::conversations {

ConversationKind parseConversationKind(const std::optional<QString> &text) {
    return text && *text == QLatin1String("dm") ? ConversationKind::dm : ConversationKind::channel;
}

QString notifyLevelName(NotifyLevel level) {
    // No default label, so a compiler can warn when a new level is left out. `all` leaves the
    // switch and shares the final return, which parseNotifyLevel reads back as `all`.
    switch (level) {
        case NotifyLevel::mentions:
            return QStringLiteral("mentions");
        case NotifyLevel::none:
            return QStringLiteral("none");
        case NotifyLevel::all:
            break;
    }
    return QStringLiteral("all");
}

NotifyLevel parseNotifyLevel(const std::optional<QString> &text) {
    if (text && *text == QLatin1String("mentions")) return NotifyLevel::mentions;
    if (text && *text == QLatin1String("none")) return NotifyLevel::none;
    return NotifyLevel::all;
}

PinPolicy parsePinPolicy(const std::optional<QString> &text) {
    return text && *text == QLatin1String("managers") ? PinPolicy::managers : PinPolicy::everyone;
}

// Cuts the fraction out, lets Qt parse the rest, then adds the fraction back as microseconds. The
// text after the digits, such as "Z" or "+02:00", stays in `rest`, so the offset still counts. A
// text without an offset is read as local time.
std::optional<qint64> isoToMicros(const QString &text) {
    // Qt reads at most milliseconds: the fraction is read here, to the microsecond.
    QString rest = text.trimmed();
    qint64 micros = 0;
    const int dot = rest.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        int end = dot + 1;
        while (end < rest.size() && rest[end].isDigit()) ++end;
        // Pads or cuts to six digits: ".5" becomes "500000", and ".1234567" becomes "123456",
        // truncated and not rounded.
        micros = rest.mid(dot + 1, end - dot - 1).left(6).leftJustified(6, QLatin1Char('0')).toLongLong();
        rest.remove(dot, end - dot);
    }
    const QDateTime t = QDateTime::fromString(rest, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    // `rest` holds whole seconds by now, so the fraction is not counted twice. It is also right
    // before 1970: half a second before the epoch is -1000000 + 500000.
    return t.toMSecsSinceEpoch() * 1000 + micros;
}

namespace {
QString requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    // A missing key gives an undefined value, which is no string, so it throws as null does. An
    // empty string passes.
    if (!v.isString()) throw ConversationRowError(QString::fromLatin1(key));
    return v.toString();
}

std::optional<QString> optionalText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw ConversationRowError(QString::fromLatin1(key));
    return v.toString();
}

bool optionalBool(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw ConversationRowError(QString::fromLatin1(key));
    return v.toBool();
}

std::optional<qint64> optionalTime(const QJsonObject &row, const char *key) {
    const std::optional<QString> text = optionalText(row, key);
    if (!text) return std::nullopt;
    const std::optional<qint64> micros = isoToMicros(*text);
    // An absent time is none, but a text that does not parse is an error, so bad data is not taken
    // for "no time".
    if (!micros) throw ConversationRowError(QString::fromLatin1(key));
    return micros;
}

QString sortName(ConversationSort sort) {
    return sort == ConversationSort::recent ? QStringLiteral("recent") : QStringLiteral("az");
}

// Returns none for an unknown value instead of a default, because the two lists default
// differently in fromJson.
std::optional<ConversationSort> parseSort(const QJsonValue &v) {
    if (v == QJsonValue(QStringLiteral("az"))) return ConversationSort::alphabetical;
    if (v == QJsonValue(QStringLiteral("recent"))) return ConversationSort::recent;
    return std::nullopt;
}
}  // namespace

Conversation Conversation::fromRow(const QJsonObject &row) {
    Conversation c;
    c.id = requiredText(row, "id");
    c.orgId = requiredText(row, "org_id");
    const QJsonValue kind = row.value(QLatin1String("kind"));
    // A kind that is no string is passed on as none and becomes a channel, without an error.
    c.kind = parseConversationKind(kind.isString() ? std::optional<QString>(kind.toString()) : std::nullopt);
    c.name = optionalText(row, "name");
    c.description = optionalText(row, "description");
    c.createdBy = optionalText(row, "created_by");
    c.agentAppId = optionalText(row, "agent_app_id");
    (void)optionalText(row, "avatar_key");  // checked, then dropped: the record has no avatar
    c.isPrivate = row.value(QLatin1String("visibility")) == QJsonValue(QStringLiteral("private"));
    c.isOrgWide = optionalBool(row, "is_org_wide");
    c.isArchived = optionalBool(row, "is_archived");
    c.lastMessageAt = optionalTime(row, "last_message_at");
    c.createdAt = optionalTime(row, "created_at");
    const QJsonValue policy = row.value(QLatin1String("pin_policy"));
    c.pinPolicy = parsePinPolicy(policy.isString() ? std::optional<QString>(policy.toString()) : std::nullopt);
    return c;
}

// Both counts are ints, so swapped arguments would still compile: failed comes first, then
// pending.
ConversationSummary ConversationSummary::withOutbox(int failed, int pending) const {
    ConversationSummary copy = *this;
    copy.failedSends = failed;
    copy.pendingSends = pending;
    return copy;
}

qint64 ConversationSummary::activityAt() const {
    if (conversation.lastMessageAt) return *conversation.lastMessageAt;
    if (lastReadAt) return *lastReadAt;
    if (conversation.createdAt) return *conversation.createdAt;
    return 0;
}

// The pointer leads into this object's own vectors. It holds only while the list lives and those
// vectors are not changed.
const ConversationSummary *ConversationListData::byId(const QString &conversationId) const {
    for (const auto &s : channels) {
        if (s.conversation.id == conversationId) return &s;
    }
    for (const auto &s : dms) {
        if (s.conversation.id == conversationId) return &s;
    }
    return nullptr;
}

ConversationListOrder ConversationListOrder::copyWith(std::optional<ConversationSort> channels_,
                                                      std::optional<ConversationSort> dms_) const {
    // An argument left out keeps the present order of that list.
    return {channels_.value_or(channels), dms_.value_or(dms)};
}

QJsonObject ConversationListOrder::toJson() const {
    return {{QStringLiteral("channels_sort"), sortName(channels)}, {QStringLiteral("dms_sort"), sortName(dms)}};
}

ConversationListOrder ConversationListOrder::fromJson(const QJsonValue &json) {
    const QJsonObject o = json.isObject() ? json.toObject() : QJsonObject();
    ConversationListOrder order;
    order.channels = parseSort(o.value(QLatin1String("channels_sort"))).value_or(ConversationSort::alphabetical);
    order.dms = parseSort(o.value(QLatin1String("dms_sort"))).value_or(ConversationSort::recent);
    return order;
}

namespace {
const AccountPref kListOrder("nav_prefs");
}  // namespace

QString listOrderPrefsKey(const QString &userId) { return kListOrder.key(userId); }
// The "pending" part gives the same user a second key, apart from the one above.
QString listOrderPendingPrefsKey(const QString &userId) { return kListOrder.key(userId, QStringLiteral("pending")); }

}  // namespace vantery::conversations
