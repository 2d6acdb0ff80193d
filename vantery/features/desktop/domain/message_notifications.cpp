/*
 * Decides whether a new chat message or meeting notifies the user, words the notification and
 * holds it back when the user already has its subject in view. A raw record is first screened by
 * isNotificationCandidate; an IncomingMessage then goes through decideMessageNotification or
 * decideMeetingNotification, and the matching payload function turns it into key and value strings
 * for PushPayload::tryParse. shouldSuppress compares such a payload with a ViewingState. The
 * functions keep no state between calls, so the caller passes in the user, the calls and the
 * viewing state each time.
 */
#include "vantery/features/desktop/domain/message_notifications.h"

#include <QtCore/QRegularExpression>
#include <algorithm>

#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
bool isText(const QJsonValue &v) { return v.isString(); }

QString isoUtc(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Lower-cases both sides, so neither the set nor the value needs a fixed case; a missing value
// matches nothing.
bool containsIgnoringCase(const QSet<QString> &set, const std::optional<QString> &value) {
    if (!value) return false;
    const QString lower = value->toLower();
    return std::any_of(set.cbegin(), set.cend(), [&](const QString &s) { return s.toLower() == lower; });
}

// A meeting links to its channel, with neither the DM form nor a parent message, whatever the
// message holds.
QString linkFor(const IncomingMessage &m, bool meeting) {
    const PushLink base = PushLink::conversation(m.conversationId, m.orgId, meeting ? false : m.isDm);
    return base.withMessage(m.id, meeting ? std::nullopt : m.parentId).toString();
}
}  // namespace

// Screens the raw record before levels, mentions or calls come in, and drops other kinds, the
// user's own messages and deleted ones.
bool isNotificationCandidate(const QJsonObject &record, const QString &userId) {
    if (!isText(record.value(QLatin1String("id")))) return false;
    const QString kind = record.value(QLatin1String("kind")).toString();
    const QJsonValue parent = record.value(QLatin1String("parent_id"));
    // A null parent_id and an absent one both mean top level.
    const bool topLevel = parent.isNull() || parent.isUndefined();
    if (!(kind == QLatin1String("text") || (kind == QLatin1String("thread_broadcast") && topLevel) ||
          (kind == QLatin1String("meeting") && topLevel))) {
        return false;
    }
    const QJsonValue sender = record.value(QLatin1String("sender_id"));
    const bool fromOther = sender.isString() && sender.toString() != userId;
    // An app's message has no sender, so it needs a textual app_id and the kind "text"; a record
    // with neither sender nor app is refused.
    const bool fromApp = (sender.isNull() || sender.isUndefined()) &&
                         record.value(QLatin1String("app_id")).isString() && kind == QLatin1String("text");
    if (!fromOther && !fromApp) return false;
    const QJsonValue deleted = record.value(QLatin1String("deleted_at"));
    return deleted.isNull() || deleted.isUndefined();
}

MessageNotifyDecision decideMessageNotification(const IncomingMessage &m, const QSet<QString> &callIds,
                                                const QString &userId) {
    const MessageNotifyDecision nothing;
    if (m.deleted) return nothing;
    const bool text = m.kind == QLatin1String("text");
    if (!text && m.kind != QLatin1String("thread_broadcast")) return nothing;
    // An app's message has no senderId, and an empty optional equals no user id, so it passes
    // here.
    if (m.senderId == userId) return nothing;
    if (m.notifyLevel == MessageNotifyLevel::none) return nothing;
    // A thread message of a meeting whose call is in callIds gives nothing, even when it mentions
    // the user.
    if (m.inMeetingThread() && containsIgnoringCase(callIds, m.callSessionId)) return nothing;
    // Top-level text: at level mentions it takes a mention or a reply to the user's own message;
    // at level all nothing more is needed.
    if (text && !m.parentId) {
        const bool replyToMe = m.repliedToSenderId == userId;
        if (!(m.mentionsMe || replyToMe || m.notifyLevel == MessageNotifyLevel::all)) return nothing;
        return {true, m.mentionsMe, replyToMe};
    }
    // In a thread, level all is not enough: the user must be mentioned or follow it, and following
    // is what sets reply.
    if (text) {
        if (!(m.mentionsMe || m.followsThread)) return nothing;
        return {true, m.mentionsMe, m.followsThread};
    }
    // Only thread_broadcast is left here. It notifies at level all, and just a user who neither
    // follows the thread nor is mentioned.
    if (m.notifyLevel == MessageNotifyLevel::all && !m.followsThread && !m.mentionsMe) return {true, false, false};
    return nothing;
}

// A meeting needs level all, so a channel set to mentions stays quiet, and it needs a
// callSessionId. Its sender hears nothing, nor does a user whose callIds hold the call.
bool decideMeetingNotification(const IncomingMessage &m, const QSet<QString> &callIds, const QString &userId) {
    return m.kind == QLatin1String("meeting") && !m.deleted && !m.parentId && m.callSessionId && m.senderId != userId &&
           m.notifyLevel == MessageNotifyLevel::all && !containsIgnoringCase(callIds, m.callSessionId);
}

QString messageSnippet(const QString &body) {
    // With Unicode properties, \s also folds spaces outside ASCII.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = messagePlainText(body);
    text.replace(space, QStringLiteral(" "));
    text = text.trimmed();
    // Counted in code points, so a cut cannot split a surrogate pair: 140 stay whole, 141 become
    // the first 139 and an ellipsis.
    QList<uint> points = text.toUcs4();
    if (points.size() > 200) points.resize(200);
    if (points.size() > 140) {
        points.resize(139);
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size()).trimmed() +
               QChar(0x2026);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
}

// Words the title and body first, then fills the data pairs; preview sets how much of the message
// both reveal. The result is empty when tryParse yields no payload, so callers must check it.
std::optional<PushPayload> messageNotificationPayload(const IncomingMessage &m, const MessageNotifyDecision &d,
                                                      PushPreview preview, const AppLocalizations &t) {
    const bool fromApp = !m.senderId;
    // A sender is always marked as a member's or an app's: the app's own notices never are.
    const QString name = m.senderName.value_or(QString());
    const QString sender = fromApp ? appInNotification(name, t) : personInNotification(name, t);
    const QString channelName = shownLine(m.conversationName.value_or(QString()));
    // Empty for a DM or a name with no visible text; the title then falls back to the sender.
    const QString channel = !m.isDm && hasVisibleText(channelName) ? QStringLiteral("#") + channelName : QString();
    QString content = withoutDirectionControls(messageSnippet(m.body));
    // Tested after the direction controls are taken out, so a body made of them alone also falls
    // back: media first, then file, code and the general text.
    if (content.isEmpty()) {
        const std::optional<QString> media = MediaCount{m.photoCount, m.videoCount}.sentLabel(t);
        content = media       ? *media
                  : m.hasFile ? t.desktopNotificationAttachment()
                  : m.hasCode ? t.desktopNotificationCode()
                              : t.desktopNotificationNewMessage();
    }
    const bool inThread = m.parentId || m.kind == QLatin1String("thread_broadcast") || m.hasChannelCopy;
    QString title;
    QString body;
    switch (preview) {
        // A channel title leaves the sender to be named in the body; a DM is titled by its sender,
        // so the body holds the content alone.
        case PushPreview::full:
            title = channel.isEmpty() ? sender : channel;
            if (inThread) {
                body = channel.isEmpty() ? t.desktopNotificationThreadText(content)
                                         : t.desktopNotificationThreadInChannel(sender, content);
            } else {
                body = channel.isEmpty() ? content : t.scheduleTileTimeOff(sender, content);
            }
            break;
        // Tells who wrote and where but keeps the content out; a mention is worded ahead of a
        // thread reply.
        case PushPreview::sender:
            title = channel.isEmpty() ? sender : channel;
            body = d.mentioned          ? t.desktopNotificationMentionedBy(sender)
                   : inThread           ? t.desktopNotificationThreadReplyBy(sender)
                   : !channel.isEmpty() ? t.desktopNotificationSentInChannel(sender)
                                        : t.desktopNotificationSentToYou();
            break;
        case PushPreview::none:
            title = t.desktopNotificationFromApp();
            body = d.mentioned ? t.desktopNotificationMentioned() : t.desktopNotificationNewMessage();
            break;
    }
    // With preview none the names stay out of the data as well as out of the texts. The ids still
    // go in, as shouldSuppress matches on them.
    const bool named = preview != PushPreview::none;
    PushData data{{QStringLiteral("v"), QStringLiteral("1")},
                  {QStringLiteral("kind"), QStringLiteral("message")},
                  {QStringLiteral("org_id"), m.orgId},
                  {QStringLiteral("conversation_id"), m.conversationId},
                  {QStringLiteral("conversation_kind"), m.isDm ? QStringLiteral("dm") : QStringLiteral("channel")}};
    if (named)
        data.emplace_back(QStringLiteral("conversation_name"),
                          m.isDm ? QString() : m.conversationName.value_or(QString()));
    if (m.senderId) data.emplace_back(QStringLiteral("actor_id"), *m.senderId);
    if (named) data.emplace_back(QStringLiteral("actor_name"), m.senderName.value_or(QString()));
    if (fromApp) {
        data.emplace_back(QStringLiteral("actor_app"), QStringLiteral("1"));
        data.emplace_back(QStringLiteral("app_id"), m.appId.value_or(QString()));
    }
    data.emplace_back(QStringLiteral("message_id"), m.id);
    data.emplace_back(QStringLiteral("thread_id"), m.parentId.value_or(QString()));
    // The snippet travels just with full, the one preview whose body shows the message text.
    if (preview == PushPreview::full) data.emplace_back(QStringLiteral("snippet"), messageSnippet(m.body));
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    data.emplace_back(QStringLiteral("has_file"), flag(m.hasFile));
    if (m.photoCount > 0) data.emplace_back(QStringLiteral("photo_count"), QString::number(m.photoCount));
    if (m.videoCount > 0) data.emplace_back(QStringLiteral("video_count"), QString::number(m.videoCount));
    data.emplace_back(QStringLiteral("has_code"), flag(m.hasCode));
    data.emplace_back(QStringLiteral("mentioned"), flag(d.mentioned));
    data.emplace_back(QStringLiteral("reply"), flag(d.reply));
    if (m.broadcastFlag()) data.emplace_back(QStringLiteral("broadcast"), QStringLiteral("1"));
    data.emplace_back(QStringLiteral("link"), linkFor(m, false));
    if (m.createdAt) data.emplace_back(QStringLiteral("created_at"), isoUtc(*m.createdAt));
    data.emplace_back(QStringLiteral("title"), title);
    data.emplace_back(QStringLiteral("body"), body);
    return PushPayload::tryParse(data);
}

// Call this once decideMeetingNotification says yes: that check rules out a missing callSessionId,
// which would go out here as an empty call_id.
std::optional<PushPayload> meetingNotificationPayload(const IncomingMessage &m, PushPreview preview,
                                                      const AppLocalizations &t) {
    const QString sender = personInNotification(m.senderName.value_or(QString()), t);
    const bool named = preview != PushPreview::none;
    const QString name = shownLine(m.conversationName.value_or(QString()));
    // A channel without a visible name gets the app's general title, as preview none does, but its
    // body still names the sender.
    const QString title =
        !named || !hasVisibleText(name) ? t.desktopNotificationFromApp() : t.workItemSectionMentionedInChannel(name);
    const QString body = named ? t.desktopMeetingStartedBody(sender) : t.desktopMeetingStartedPrivate();
    PushData data{{QStringLiteral("v"), QStringLiteral("1")},
                  {QStringLiteral("kind"), QStringLiteral("meeting_started")},
                  {QStringLiteral("org_id"), m.orgId},
                  {QStringLiteral("conversation_id"), m.conversationId},
                  {QStringLiteral("conversation_kind"), QStringLiteral("channel")}};
    if (named) data.emplace_back(QStringLiteral("conversation_name"), name);
    data.emplace_back(QStringLiteral("actor_id"), m.senderId.value_or(QString()));
    if (named) data.emplace_back(QStringLiteral("actor_name"), m.senderName.value_or(QString()));
    data.emplace_back(QStringLiteral("message_id"), m.id);
    data.emplace_back(QStringLiteral("call_id"), m.callSessionId.value_or(QString()));
    data.emplace_back(QStringLiteral("participant_count"), QString::number(m.meetingParticipants.value_or(0)));
    data.emplace_back(QStringLiteral("link"), linkFor(m, true));
    if (m.createdAt) data.emplace_back(QStringLiteral("created_at"), isoUtc(*m.createdAt));
    data.emplace_back(QStringLiteral("title"), title);
    data.emplace_back(QStringLiteral("body"), body);
    return PushPayload::tryParse(data);
}

namespace {
// Makes paths comparable: "/Work/Items/AB/?tab=1" becomes "/work/items/ab". A lone "/" keeps its
// slash, and an empty path counts as none.
std::optional<QString> normalisedPath(const std::optional<QString> &raw) {
    if (!raw || raw->isEmpty()) return std::nullopt;
    QString path = raw->section(QLatin1Char('?'), 0, 0);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.toLower();
}

// Work is in view when the target is the current path, its item is open, or the current path shows
// that item inside a conversation. A payload without a path is not held back, even if it has an
// item id.
bool workSuppressed(const PushPayload &p, const std::optional<QString> &current, const ViewingState &v) {
    const std::optional<QString> target = normalisedPath(p.path);
    if (!target) return false;
    if (current == target) return true;
    QString itemId = p.workItemId.value_or(QString()).toLower();
    // Without an id in the payload, the target supplies it: "/work/items/ab" gives "ab", and a
    // path of another form gives none.
    if (itemId.isEmpty()) {
        static const QRegularExpression item(QStringLiteral("^/work/items/([^/]+)$"));
        itemId = item.match(*target).captured(1);
    }
    if (itemId.isEmpty()) return false;
    // itemId is lower case here, so openWorkItemIds must hold lower-case ids.
    if (v.openWorkItemIds.contains(itemId)) return true;
    if (!current) return false;
    static const QRegularExpression channelItem(QStringLiteral("^/conversations/[^/]+/items/([^/]+)$"));
    const auto m = channelItem.match(*current);
    return m.hasMatch() && m.captured(1) == itemId;
}
}  // namespace

bool shouldSuppressBanner(const PushPayload &p, ViewingState v) {
    // Changes its own copy of the state, so a shown but unfocused window counts as looked at for
    // the banner alone.
    v.looking = v.looking || v.shown;
    return shouldSuppress(p, v);
}

bool shouldSuppress(const PushPayload &p, const ViewingState &v) {
    const std::optional<QString> path = normalisedPath(v.path);
    // Comes before the looking test: a cancelled call is not presented even when nobody looks.
    if (p.kind == PushKind::callCancel) return true;
    if (!v.looking) return false;
    if (p.kind == PushKind::workItem || p.kind == PushKind::workDigest) return workSuppressed(p, path, v);
    if (p.kind == PushKind::meetingStarted && containsIgnoringCase(v.callIds, p.callId)) return true;
    // Threads are tested before the path, since one can be open while the path is missing or names
    // another page. openThreadIds must hold lower-case ids; meetingThreadIds may have any case.
    const std::optional<QString> root = p.threadRootId();
    if (p.kind == PushKind::message && containsIgnoringCase(v.meetingThreadIds, root)) return true;
    if (p.kind == PushKind::message && root && v.openThreadIds.contains(root->toLower())) return true;
    if (!path) return false;
    const QString conv = p.conversationId.value_or(QString()).toLower();
    const bool onConversation = p.conversationId && (*path == QStringLiteral("/conversations/") + conv ||
                                                     *path == QStringLiteral("/dms/") + conv);
    const bool onCall = p.callId && *path == (QStringLiteral("/call/") + *p.callId).toLower();
    switch (p.kind) {
        case PushKind::message:
            if (!onConversation) return false;
            // On the conversation's page a thread reply is still presented unless it was
            // broadcast; a message without a root is held back.
            return root ? p.broadcast : true;
        case PushKind::meetingStarted:
            return onConversation || onCall;
        case PushKind::channelAdded:
            return onConversation;
        // An incoming call is held back just on its own call page, while the ended calls below
        // also count as seen on the conversation's page.
        case PushKind::callIncoming:
            return onCall;
        case PushKind::callMissed:
        case PushKind::callDeclined:
        case PushKind::callNoAnswer:
            return onCall || onConversation;
        // Kinds without a rule here are presented.
        default:
            return false;
    }
}


}  // namespace vantery
