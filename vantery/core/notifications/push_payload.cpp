#include "vantery/core/notifications/push_payload.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <algorithm>
#include <array>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

struct KindRow {
    PushKind kind;
    const char *wire;
    bool isCall;
    bool needsCallId;
};
// Rows must stand in the order of the PushKind enumerators, because rowOf uses the enumerator's
// value as an unchecked index: callMissed is 3 and reads the fourth row. A kind added to the enum
// needs its row at the same position here, or the kinds after it read their neighbour's flags.
constexpr std::array<KindRow, 10> kKinds{{
    {PushKind::message, "message", false, false},
    {PushKind::callIncoming, "call_incoming", true, true},
    {PushKind::callCancel, "call_cancel", true, true},
    {PushKind::callMissed, "call_missed", true, true},
    {PushKind::callDeclined, "call_declined", true, true},
    {PushKind::callNoAnswer, "call_no_answer", true, true},
    {PushKind::workItem, "work_item", false, false},
    {PushKind::workDigest, "work_digest", false, false},
    {PushKind::meetingStarted, "meeting_started", false, true},
    {PushKind::channelAdded, "channel_added", false, false},
}};

const KindRow &rowOf(PushKind kind) { return kKinds[std::size_t(kind)]; }

// The text rule: a present, non-empty text.
std::optional<QString> textOf(const PushData &data, const char *key) {
    for (const auto &[k, v] : data) {
        // The first pair with the key decides: if its value is empty the result is none, even when
        // a later duplicate holds text.
        if (k == QLatin1String(key)) return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    }
    return std::nullopt;
}

// Gives an empty text both for a missing key and for an empty value, for callers that treat the
// two alike.
QString rawOf(const PushData &data, const char *key) {
    for (const auto &[k, v] : data) {
        if (k == QLatin1String(key)) return v;
    }
    return {};
}

bool flagOf(const QString &value) { return value == QLatin1String("1") || value == QLatin1String("true"); }

// Surrounding blanks are allowed, so " 7 " gives 7; an empty text, "7.5" or a number beyond 64
// bits gives none.
std::optional<qint64> integerOf(const QString &value) {
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<QDateTime> timeOf(const QString &value) {
    if (value.isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(value, Qt::ISODate);
    // Unreadable text counts as no time at all, so a payload with a malformed expires_at does not
    // expire.
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

std::optional<QString> lowerUuid(const std::optional<QString> &text) {
    // isUuid is false for an absent text, so the dereference is reached only when there is a
    // value.
    return PushLink::isUuid(text) ? std::optional<QString>(text->toLower()) : std::nullopt;
}

}  // namespace

// The match is exact, including case. An unknown name gives none, which makes tryParse refuse the
// whole payload.
std::optional<PushKind> parsePushKind(const QString &wire) {
    for (const KindRow &row : kKinds) {
        if (wire == QLatin1String(row.wire)) return row.kind;
    }
    return std::nullopt;
}
bool pushKindNeedsCallId(PushKind kind) { return rowOf(kind).needsCallId; }
// Work kinds are identified by a path instead of a conversation, which is why tryParse, tag() and
// the link code branch on this.
bool pushKindIsWork(PushKind kind) { return kind == PushKind::workItem || kind == PushKind::workDigest; }

namespace NotificationTags {
// Lower-casing keeps one id written in two cases from forming two groups.
QString conversation(const QString &id) { return QStringLiteral("conv:") + id.toLower(); }
QString thread(const QString &rootId) { return QStringLiteral("thread:") + rootId.toLower(); }
QString work(const QString &id) { return QStringLiteral("work:") + id.toLower(); }
}  // namespace NotificationTags

quint32 notificationIdOf(const QString &key) {
    quint32 hash = 0x811c9dc5u;
    for (const QChar unit : key) {
        // Mixes in a whole UTF-16 unit per step, not a byte: "€" is one step with 0x20ac. The
        // product is meant to wrap at 32 bits, so the type has to stay unsigned.
        hash ^= unit.unicode();
        hash *= 0x01000193u;
    }
    // Clears the top bit so that the id also fits a signed 32-bit integer: for "€" the hash
    // 2839424075 becomes 691940427.
    return hash & 0x7fffffffu;
}

// ---- PushLink

bool PushLink::isUuid(const std::optional<QString> &text) {
    // Checks the shape only (8-4-4-4-12 hex digits, either case), not the version or variant
    // digits.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return text && uuid.match(*text).hasMatch();
}

bool PushLink::isWorkPath(const std::optional<QString> &text) {
    if (!text) return false;
    if (*text == QLatin1String("/settings/tokens")) return true;
    // Needs at least one segment after /work, so "/work" alone fails, as do an empty segment, a
    // dot, a percent sign or a query.
    static const QRegularExpression path(QStringLiteral("^/work(/[A-Za-z0-9_-]+)+$"));
    return text->size() <= 200 && path.match(*text).hasMatch();
}

// Ids are stored as given, neither checked nor lower-cased. Links compare field by field, so ids
// that differ only in case make unequal links.
PushLink PushLink::conversation(const QString &conversationId, const QString &orgId, bool isDm) {
    PushLink link;
    link._kind = Kind::conversation;
    link._id = conversationId;
    link._orgId = orgId;
    link._isDm = isDm;
    return link;
}

PushLink PushLink::call(const QString &callId, const QString &orgId) {
    PushLink link;
    link._kind = Kind::call;
    link._id = callId;
    link._orgId = orgId;
    return link;
}

std::optional<PushLink> PushLink::work(const QString &orgId, const QString &path) {
    // The only factory that can fail: a link of kind work therefore holds a path that passed
    // isWorkPath.
    if (!isWorkPath(path)) return std::nullopt;
    PushLink link;
    link._kind = Kind::work;
    link._orgId = orgId;
    link._workPath = path;
    return link;
}

// Builds a new link from the kind, org, id and dm flag. Both arguments replace what the link held,
// so an absent or malformed id leaves that field empty, and details are not carried over. The ids
// keep their case here, while tryParse lowers them.
PushLink PushLink::withMessage(const std::optional<QString> &messageId, const std::optional<QString> &threadId) const {
    PushLink copy;
    copy._kind = _kind;
    copy._orgId = _orgId;
    copy._id = _id;
    copy._isDm = _isDm;
    copy._message = isUuid(messageId) ? messageId : std::nullopt;
    copy._thread = isUuid(threadId) ? threadId : std::nullopt;
    return copy;
}

// The org is the host, and the path selects the form: a work path, or exactly two segments such as
// /channel/<id>, /dm/<id> or /call/<id>. A wrong scheme, org or path refuses the link, while a bad
// optional parameter is merely dropped.
std::optional<PushLink> PushLink::tryParse(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("vantery")) return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!isUuid(host)) return std::nullopt;
    const QString orgId = host.toLower();
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1String("/work/")) || path == QLatin1String("/settings/tokens")) {
        // Only the path goes into a work link, so a query or fragment would vanish silently; such
        // an address is refused instead.
        if (url.hasQuery() || url.hasFragment()) return std::nullopt;
        return work(orgId, path);
    }
    // Empty parts are skipped, so a trailing slash does no harm, but a third segment refuses the
    // link.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() != 2 || !isUuid(segments.at(1))) return std::nullopt;
    const QString id = segments.at(1).toLower();
    // Returns before the query is looked at: parameters on a call link are ignored, not refused.
    if (segments.at(0) == QLatin1String("call")) return call(id, orgId);
    if (segments.at(0) != QLatin1String("channel") && segments.at(0) != QLatin1String("dm")) return std::nullopt;
    PushLink link = conversation(id, orgId, segments.at(0) == QLatin1String("dm"));
    const QUrlQuery query(url);
    const auto param = [&](const char *name) -> std::optional<QString> {
        if (!query.hasQueryItem(QLatin1String(name))) return std::nullopt;
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    link._message = lowerUuid(param("message"));
    link._thread = lowerUuid(param("thread"));
    const std::optional<QString> details = param("details");
    // Only these three values are kept; with another one the link stays valid and opens without
    // details.
    if (details && (*details == QLatin1String("about") || *details == QLatin1String("members") ||
                    *details == QLatin1String("settings"))) {
        link._details = details;
    }
    return link;
}

namespace {
// The fixed order of message, thread and details makes equal links print the same text. With none
// of them set the result is empty, without a stray "?".
QString queryPart(const PushLink &link) {
    QStringList parts;
    const auto add = [&](const char *name, const std::optional<QString> &value) {
        if (value) {
            parts << QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(*value));
        }
    };
    add("message", link.message());
    add("thread", link.thread());
    add("details", link.details());
    return parts.isEmpty() ? QString() : QLatin1Char('?') + parts.join(QLatin1Char('&'));
}
}  // namespace

// The route inside the app. It leaves out the org and uses other segment names than the address
// does: /dms/ and /conversations/ here, /dm/ and /channel/ in toString().
QString PushLink::location() const {
    switch (_kind) {
        case Kind::work:
            return _workPath;
        case Kind::call:
            return QStringLiteral("/call/") + _id;
        case Kind::conversation:
            break;
    }
    return (_isDm ? QStringLiteral("/dms/") : QStringLiteral("/conversations/")) + _id + queryPart(*this);
}

// Must stay in step with tryParse, which reads these forms back. The round trip gives an equal
// link when the ids are lower-case UUIDs.
QString PushLink::toString() const {
    const QString base = QStringLiteral("vantery://") + _orgId;
    switch (_kind) {
        case Kind::work:
            return base + _workPath;
        case Kind::call:
            return base + QStringLiteral("/call/") + _id;
        case Kind::conversation:
            break;
    }
    return base + (_isDm ? QStringLiteral("/dm/") : QStringLiteral("/channel/")) + _id + queryPart(*this);
}

// ---- PushPayload

std::optional<PushPayload> PushPayload::tryParse(const PushData &data) {
    const std::optional<QString> kindText = textOf(data, "kind");
    const std::optional<PushKind> kind = kindText ? parsePushKind(*kindText) : std::nullopt;
    const std::optional<QString> orgId = textOf(data, "org_id");
    const std::optional<QString> conversationId = textOf(data, "conversation_id");
    // Kind and org are required throughout, a conversation for all but the work kinds. Empty
    // values count as missing, since textOf drops them.
    if (!kind || !orgId || (!conversationId && !pushKindIsWork(*kind))) return std::nullopt;
    const std::optional<QString> callId = textOf(data, "call_id");
    if (pushKindNeedsCallId(*kind) && !callId) return std::nullopt;
    std::optional<QString> path = textOf(data, "path");
    if (pushKindIsWork(*kind)) {
        if (!PushLink::isWorkPath(path)) return std::nullopt;
    } else {
        // A path on another kind is not checked, so it is not kept in the field either; the raw
        // pair still stays in data.
        path.reset();
    }
    PushPayload p;
    p.kind = *kind;
    p.orgId = *orgId;
    p.conversationId = conversationId;
    p.callId = callId;
    p.path = path;
    // A malformed item id is dropped without refusing the payload. The tag then falls back to the
    // path, and clearTarget() gives none.
    if (pushKindIsWork(*kind)) p.workItemId = lowerUuid(textOf(data, "work_item_id"));
    p.isDm = rawOf(data, "conversation_kind") == QLatin1String("dm");
    p.actorName = textOf(data, "actor_name");
    p.messageId = textOf(data, "message_id");
    p.threadId = textOf(data, "thread_id");
    // The second key is read only when thread_id is missing or empty.
    if (!p.threadId) p.threadId = textOf(data, "thread_root_id");
    p.broadcast = flagOf(rawOf(data, "broadcast"));
    // Stricter than flagOf: "true" does not count here.
    p.withVideo = rawOf(data, "with_video") == QLatin1String("1");
    p.participantCount = integerOf(rawOf(data, "participant_count"));
    if (*kind == PushKind::callCancel) {
        const QString reason = rawOf(data, "reason");
        // A reason that is missing or unknown counts as missed. For other kinds cancelReason stays
        // unset.
        p.cancelReason = reason == QLatin1String("answered")   ? CallCancelReason::answered
                         : reason == QLatin1String("declined") ? CallCancelReason::declined
                                                               : CallCancelReason::missed;
    }
    p.badge = integerOf(rawOf(data, "badge"));
    p.link = textOf(data, "link");
    p.createdAt = timeOf(rawOf(data, "created_at"));
    p.expiresAt = timeOf(rawOf(data, "expires_at"));
    p.title = textOf(data, "title").value_or(QString());
    p.body = textOf(data, "body").value_or(QString());
    // The whole input is kept, unknown keys included: tag() reads an explicit "tag" from it and
    // dataJson() writes it out again.
    p.data = data;
    return p;
}

std::optional<PushPayload> PushPayload::tryParse(const QVariantMap &map, const QStringList &order) {
    PushData data;
    // Keys named in `order` come first; the rest follow in the map's own sorted order. A name in
    // `order` that the map lacks, or a null value, is skipped below.
    QStringList keys = order;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!keys.contains(it.key())) keys << it.key();
    }
    for (const QString &key : keys) {
        const auto it = map.constFind(key);
        if (it == map.cend() || it->isNull()) continue;
        data.emplace_back(key, it->toString());
    }
    return tryParse(data);
}

// The first rule that applies wins: an explicit tag as written, then the work item or path, the
// call id, the thread of a message, and last the conversation. Pushes about one call thus share a
// tag whatever their call kind, so a later one can take the place of an earlier one.
QString PushPayload::tag() const {
    if (const std::optional<QString> explicitTag = textOf(data, "tag")) return *explicitTag;
    if (pushKindIsWork(kind)) return QStringLiteral("work:") + (workItemId ? *workItemId : path.value_or(QString()));
    if (callId) return *callId;
    if (kind == PushKind::message) {
        if (const std::optional<QString> root = threadRootId()) return NotificationTags::thread(*root);
    }
    return NotificationTags::conversation(conversationId.value_or(QString()));
}

std::optional<QString> PushPayload::threadRootId() const {
    if (threadId) return threadId;
    // The link's thread counts only if the link names this payload's own conversation. Parsed ids
    // are lower case, so conversationId is lowered before the comparison.
    if (const std::optional<PushLink> parsed = PushLink::tryParse(link);
        parsed && parsed->kind() == PushLink::Kind::conversation && conversationId &&
        parsed->id() == conversationId->toLower()) {
        return parsed->thread();
    }
    return std::nullopt;
}

std::optional<PushLink> PushPayload::target() const {
    // Prefers the link that came with the push, as it may carry a message, thread or details, but
    // only when it leads to the payload's own conversation. Otherwise the callers build one from
    // the fields.
    const auto linkFor = [&]() -> std::optional<PushLink> {
        const std::optional<PushLink> parsed = PushLink::tryParse(link);
        if (parsed && parsed->kind() == PushLink::Kind::conversation && conversationId &&
            parsed->id() == conversationId->toLower()) {
            return parsed;
        }
        return std::nullopt;
    };
    switch (kind) {
        case PushKind::message:
        case PushKind::meetingStarted:
            if (const auto parsed = linkFor()) return parsed;
            return PushLink::conversation(conversationId.value_or(QString()), orgId, isDm)
                .withMessage(messageId, threadId);
        case PushKind::channelAdded:
            if (const auto parsed = linkFor()) return parsed;
            return PushLink::conversation(conversationId.value_or(QString()), orgId, isDm);
        case PushKind::callIncoming:
            // Only an incoming call opens the call itself; the kinds below it lead to the
            // conversation.
            return PushLink::call(callId.value_or(QString()), orgId);
        case PushKind::callCancel:
        case PushKind::callMissed:
        case PushKind::callDeclined:
        case PushKind::callNoAnswer:
            return PushLink::conversation(conversationId.value_or(QString()), orgId, isDm);
        case PushKind::workItem:
        case PushKind::workDigest:
            // tryParse has already checked the path, so a parsed work payload gets a link here.
            return PushLink::work(orgId, path.value_or(QString()));
    }
    return std::nullopt;
}

// Gives none for calls, started meetings and digests, so reading something does not clear those. A
// message in a thread clears with the thread, not with its conversation.
std::optional<ClearTarget> PushPayload::clearTarget() const {
    switch (kind) {
        case PushKind::message:
            if (const std::optional<QString> root = threadRootId()) {
                return ClearTarget::thread(*root, conversationId);
            }
            return ClearTarget::conversation(conversationId.value_or(QString()));
        case PushKind::workItem:
            if (workItemId) return ClearTarget::workItem(*workItemId);
            return std::nullopt;
        case PushKind::channelAdded:
            return ClearTarget::conversation(conversationId.value_or(QString()));
        default:
            return std::nullopt;
    }
}

// The moment of expiry itself already counts as expired; without an expiry time the answer is
// always false.
bool PushPayload::isExpired(const QDateTime &now) const { return expiresAt && !(now.toUTC() < expiresAt->toUTC()); }

QString PushPayload::notificationKey() const {
    if (messageId && !messageId->isEmpty()) return tag() + QLatin1Char('#') + messageId->toLower();
    return tag();
}

QString PushPayload::dataJson() const {
    // Written by hand: QJsonObject would sort the keys.
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto &[key, value] : data) {
        if (!first) out += QLatin1Char(',');
        first = false;
        // Each pair is written as an object of its own so that Qt does the escaping. Cutting the
        // outer braces turns {"kind":"message"} into "kind":"message", ready to be joined.
        const QJsonDocument pair(QJsonObject{{key, value}});
        const QString one = QString::fromUtf8(pair.toJson(QJsonDocument::Compact));
        out += one.mid(1, one.size() - 2);
    }
    return out + QLatin1Char('}');
}

std::optional<PushPayload> PushPayload::fromJson(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    // The stored order is the text's order.
    QStringList order;
    // Used for the order alone; the values come from the parsed document. It finds a quoted text
    // right after "{" or "," and right before ":", as dataJson() writes it. Keys it does not meet,
    // such as those after a blank, are still added behind the others by tryParse.
    static const QRegularExpression keyAt(QStringLiteral("[{,]\"((?:[^\"\\\\]|\\\\.)*)\":"));
    for (auto it = keyAt.globalMatch(text); it.hasNext();) {
        // Wrapping the raw key in a one-element array lets the JSON parser undo its escapes, so
        // that it equals the key in the map.
        order << QJsonDocument::fromJson("[\"" + it.next().captured(1).toUtf8() + "\"]").array().at(0).toString();
    }
    return tryParse(doc.object().toVariantMap(), order);
}

QString withoutDirectionControls(const QString &text) {
    QString out;
    out.reserve(text.size());
    // The Unicode bidi controls all lie in the BMP, so looking at single UTF-16 units is enough.
    for (const QChar c : text) {
        if (!isDirectionControl(c.unicode())) out.append(c);
    }
    return out;
}

QString personInNotification(const QString &name, const AppLocalizations &t) {
    // Blanks collapsed and cut: no padding pushes the marker off the line it is read on.
    const QString plain = shownLine(name);
    // "?" is how the member list shows a name with nothing visible (memberDisplayName).
    const bool shows = hasVisibleText(plain) && plain != QLatin1String("?");
    return t.desktopNotificationMemberNamed(shows ? plain : t.scheduleUnknownPerson());
}

QString appInNotification(const QString &name, const AppLocalizations &t) {
    return t.messagesReactionAppName(shownText(name, t.appsUnknownApp()).line());
}

}  // namespace vantery

namespace vantery {

QString memberMarker(const AppLocalizations &t) {
    // The member's form around a name that is not there: what follows the name in it.
    const QString form = t.desktopNotificationMemberNamed(QStringLiteral("\x01"));
    // The control character marks where the name would stand. In the form "Ben (member)" it is at
    // 0, and the text from 1 on is " (member)". A form that ends with the name, or lacks it, gives
    // an empty text.
    const qsizetype at = form.indexOf(QLatin1Char('\x01'));
    return at < 0 ? QString() : form.mid(at + 1);
}

}  // namespace vantery
