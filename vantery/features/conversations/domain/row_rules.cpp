/*
 * Turns conversation data into what a list row says: its title, badge, spoken label, menu actions
 * and preview line. The functions keep no state between calls; wording comes from the
 * localizations and names from the maps passed in. A title or preview looks people and apps up by
 * id and falls back to a general wording, or leaves the name out, when the lookup fails.
 * dmPreviewText handles deleted, call, system and meeting messages itself and leaves the rest to
 * contentText, adding the sender afterwards.
 */
#include "vantery/features/conversations/domain/row_rules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/channel_event_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {

namespace {
constexpr int kChannelNameMax = 100;

std::optional<QString> appName(const AppNames &apps, const QString &appId) {
    auto it = apps.constFind(appId);
    if (it == apps.constEnd()) return std::nullopt;
    // The stored value is itself optional, so an app that is known but nameless gives the same
    // empty result as an unknown one.
    return *it;
}

bool isPhotoType(const std::optional<QString> &type) {
    return type && type->trimmed().toLower().startsWith(QLatin1String("image/"));
}
}  // namespace

QString conversationTitle(const AppFormats &formats, const Conversation &conversation, const QStringList &participantIds,
                          const Members &members, const QString &currentUserId, const AppNames &apps) {
    const AppLocalizations &l10n = formats.l10n();
    if (conversation.kind == ConversationKind::channel) {
        return l10n.conversationsChannelName(
            isolatedName(conversation.name.value_or(QString()), l10n.conversationsUnnamedChannel()));
    }
    // An agent conversation is titled by its app, and the participants are not looked at, even
    // when the app's name is missing.
    if (conversation.agentAppId) {
        if (auto name = appName(apps, *conversation.agentAppId)) return isolatedName(*name);
        return l10n.agentsDmUnknownAgent();
    }
    QStringList names;
    for (const QString &id : participantIds) {
        // The current user is left out of the title. With participants me, X and Y the title lists
        // X and Y; with me alone the list stays empty and the "just you" wording is used.
        if (id == currentUserId) continue;
        // Tested before the member lookup, so the sentinel id gets the deleted-user wording
        // whatever the map holds.
        if (id == QLatin1String(kDeletedUserIdLatin1)) {
            names << l10n.profileDeletedUser();
        } else if (auto it = members.constFind(id); it != members.constEnd()) {
            names << isolatedName(it->displayName);
        } else {
            names << l10n.conversationsUnknownMember();
        }
    }
    if (names.isEmpty()) return l10n.conversationsDmJustYou();
    return formats.list(names);
}

QString summaryTitle(const AppFormats &formats, const ConversationSummary &summary, const Members &members,
                     const QString &currentUserId, const AppNames &apps) {
    return conversationTitle(formats, summary.conversation, summary.participantIds, members, currentUserId, apps);
}

ShownText summaryLine(const AppFormats &formats, const ConversationSummary &summary, const Members &members,
                      const QString &currentUserId, const AppNames &apps) {
    if (summary.conversation.kind == ConversationKind::channel) {
        return shownIsolated(summary.conversation.name.value_or(QString()), formats.l10n().conversationsUnnamedChannel());
    }
    return ShownText::appWords(summaryTitle(formats, summary, members, currentUserId, apps));
}

QString notifyLevelLabel(const AppLocalizations &l10n, NotifyLevel level) {
    return l10n.conversationsNotifyLevel(notifyLevelName(level));
}

std::optional<QString> validateChannelName(const AppFormats &formats, const std::optional<QString> &text) {
    const QString name = text.value_or(QString()).trimmed();
    // A name of only invisible characters would show as a bare "#".
    if (name.isEmpty() || !hasVisibleText(name)) return formats.l10n().conversationsChannelNameEmpty();
    // The length is that of the trimmed name in UTF-16 units: 100 plain letters pass, while 51
    // emoji of two units each make 102 and fail.
    if (name.size() > kChannelNameMax) return formats.l10n().conversationsChannelNameTooLong(kChannelNameMax);
    return std::nullopt;
}

QString rowActionName(ConversationRowAction action) {
    switch (action) {
        case ConversationRowAction::pin:
            return QStringLiteral("pin");
        case ConversationRowAction::unpin:
            return QStringLiteral("unpin");
        case ConversationRowAction::moveUp:
            return QStringLiteral("moveUp");
        case ConversationRowAction::moveDown:
            return QStringLiteral("moveDown");
        case ConversationRowAction::reorderPins:
            return QStringLiteral("reorderPins");
        case ConversationRowAction::mute:
            return QStringLiteral("mute");
        case ConversationRowAction::unmute:
            return QStringLiteral("unmute");
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum. With no
    // default case, a compiler can warn when an enumerator is added without a name.
    return {};
}

QString rowActionLabel(const AppLocalizations &l10n, ConversationRowAction action) {
    switch (action) {
        case ConversationRowAction::pin:
            return l10n.conversationsPin();
        case ConversationRowAction::unpin:
            return l10n.conversationsUnpin();
        case ConversationRowAction::moveUp:
            return l10n.conversationsMoveUp();
        case ConversationRowAction::moveDown:
            return l10n.conversationsMoveDown();
        case ConversationRowAction::reorderPins:
            return l10n.conversationsReorderPins();
        case ConversationRowAction::mute:
            return l10n.conversationsMute();
        case ConversationRowAction::unmute:
            return l10n.conversationsUnmute();
    }
    return {};
}

std::vector<ConversationRowAction> conversationRowActions(const ConversationSummary &summary, bool allowReorder,
                                                          std::optional<PinPlace> pin) {
    std::vector<ConversationRowAction> actions;
    actions.push_back(summary.isPinned() ? ConversationRowAction::unpin : ConversationRowAction::pin);
    // The moves depend on the place among the pins. The first of three pins (index 0, count 3)
    // gets unpin, moveDown, reorderPins if allowed, then mute; a sole pin gets just unpin and the
    // mute action. A pinned row without a place has no move actions.
    if (summary.isPinned() && pin) {
        if (pin->index > 0) actions.push_back(ConversationRowAction::moveUp);
        if (pin->index < pin->count - 1) actions.push_back(ConversationRowAction::moveDown);
        if (allowReorder && pin->count > 1) actions.push_back(ConversationRowAction::reorderPins);
    }
    actions.push_back(summary.isMuted() ? ConversationRowAction::unmute : ConversationRowAction::mute);
    return actions;
}

std::optional<RowBadge> rowBadge(const AppFormats &formats, const ConversationSummary &summary) {
    // Muting hides the unread count but not the mentions. With 5 unread and 2 mentions an unmuted
    // row shows "@5", the unread count, while a muted one shows "@2", the mentions. The leading
    // "@" matters beyond the text: the row delegate picks the badge colours by it.
    const bool unread = summary.unreadCount >= 1 && !summary.isMuted();
    const qint64 mentions = summary.mentionCount + summary.threadMentionCount;
    const AppLocalizations &l10n = formats.l10n();
    if (unread) {
        const QString count = formats.number(summary.unreadCount);
        if (mentions >= 1) {
            return RowBadge{RowBadge::Kind::unread, QStringLiteral("@") + count,
                            l10n.conversationsUnreadMentionSemantics(summary.unreadCount)};
        }
        return RowBadge{RowBadge::Kind::unread, count, l10n.conversationsUnreadSemantics(summary.unreadCount)};
    }
    if (mentions >= 1) {
        return RowBadge{RowBadge::Kind::mentions, QStringLiteral("@") + formats.number(mentions),
                        l10n.conversationsMentionSemantics(mentions)};
    }
    return std::nullopt;
}

std::optional<QString> titleSemantics(const AppLocalizations &l10n, const ConversationSummary &summary,
                                      const QString &title) {
    if (!summary.isPinned() && !summary.isMuted()) return std::nullopt;
    QString label = title;
    // The wrappers nest: a row both pinned and muted has its pinned wording placed inside the
    // muted one.
    if (summary.isPinned()) label = l10n.conversationsRowPinnedSemantics(label);
    if (summary.isMuted()) label = l10n.conversationsRowMutedSemantics(label);
    return label;
}

OutboxMark outboxMark(const ConversationSummary &summary) {
    // A failed send outranks pending ones, so one failure among several waiting messages still
    // shows.
    if (summary.failedSends > 0) return OutboxMark::failed;
    if (summary.pendingSends >= 1) return OutboxMark::pending;
    return OutboxMark::none;
}

QString oneLine(const QString &text) {
    // The Unicode option makes \s match blanks such as the no-break space as well as the ASCII
    // ones.
    static const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.trimmed().replace(runs, QStringLiteral(" "));
}

std::optional<QString> firstName(const QString &userId, const std::optional<QString> &displayName) {
    if (!displayName) return std::nullopt;
    const QString name = displayName->trimmed();
    if (name.isEmpty()) return std::nullopt;
    // The deleted-user wording is a phrase, not a first and last name, so it must not be cut at
    // its first space.
    if (userId == QLatin1String(kDeletedUserIdLatin1)) return name;
    static const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    // "Anna Maria" gives "Anna"; a name without a blank is returned whole.
    const int at = name.indexOf(space);
    return at < 0 ? name : name.left(at);
}

namespace {
std::optional<QString> contentText(const AppFormats &formats, const DmLastMessage &m) {
    const AppLocalizations &l10n = formats.l10n();
    // The order of the checks decides what a message with several parts is called: a card beats
    // text, text beats attachments, and a set of files beats a single one.
    if (m.card) {
        const QJsonObject header = m.card->value(QLatin1String("header")).toObject();
        const QString title = header.value(QLatin1String("title")).toString().trimmed();
        // A card that claims to be a poll but was sent by an app is previewed as an ordinary card.
        const bool poll = m.card->value(QLatin1String("source")).toString() == QLatin1String("poll") && !m.appId;
        if (poll) return l10n.conversationsPreviewPoll(oneLine(title));
        if (!title.isEmpty()) return l10n.conversationsPreviewCard(oneLine(title));
        return l10n.conversationsPreviewCardUntitled();
    }
    const QString text = oneLine(messagePlainText(m.body));
    if (!text.isEmpty()) {
        static const QRegularExpression url(QStringLiteral("^https?://\\S+$"), QRegularExpression::CaseInsensitiveOption);
        if (m.linkPreviews > 0 && url.match(text).hasMatch()) return l10n.conversationsPreviewLink();
        return text;
    }
    if (m.hasFileSet) {
        MediaCount count;
        // Whatever isVideoType does not accept is counted as a photo, so each entry of the set
        // lands in one of the two counts.
        for (const auto &type : m.setTypes) {
            if (isVideoType(type)) {
                ++count.videos;
            } else {
                ++count.photos;
            }
        }
        // When the counts yield no label, the message falls through to the single-file checks
        // below.
        if (auto label = count.label(l10n)) return label;
    }
    if (!m.fileId) {
        if (m.hasGif) return l10n.conversationsPreviewGif();
        if (m.code && !m.code->trimmed().isEmpty()) return l10n.conversationsPreviewCode();
        // With no file, GIF or code there is nothing to show, and dmPreviewText passes this on as
        // no preview.
        return std::nullopt;
    }
    if (isVideoType(m.fileType)) return l10n.messagesQuoteVideos(1);
    if (isPhotoType(m.fileType)) return l10n.messagesQuotePhotos(1);
    // Files that are neither video nor image show their own name; a blank name gives the general
    // attachment wording.
    const QString name = m.fileName.value_or(QString()).trimmed();
    return name.isEmpty() ? l10n.conversationsPreviewAttachment() : name;
}
}  // namespace

std::optional<QString> dmPreviewText(const AppFormats &formats, const DmLastMessage &last, const AppNames &apps,
                                     bool isGroup, const Members &members, const QString &currentUserId) {
    const AppLocalizations &l10n = formats.l10n();
    // Checked before the kind, so a deleted message does not show its body whatever sort it was.
    if (last.deleted) return l10n.messagesDeleted();
    if (last.kind == QLatin1String("call")) {
        return l10n.messagesCallEvent(callNoticeOutcome(last.body, last.senderId == currentUserId));
    }
    if (last.kind == QLatin1String("system")) {
        // An event that is missing or cannot be read falls back to the message body, and an empty
        // body to the general system wording.
        if (last.event) {
            if (auto event = ChannelEvent::fromJson(*last.event)) {
                MemberNames names;
                for (auto it = members.constBegin(); it != members.constEnd(); ++it) names.insert(it.key(), it->displayName);
                return channelEventText(formats, *event, names, apps);
            }
        }
        const QString body = last.body.trimmed();
        return body.isEmpty() ? l10n.messagesSystemEvent() : body;
    }
    if (last.kind == QLatin1String("meeting")) {
        const QString text = oneLine(messagePlainText(last.body));
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    const std::optional<QString> content = contentText(formats, last);
    if (!content) return std::nullopt;
    // One's own messages get the "you" form even in a group, so this comes before the group check.
    if (last.senderId && *last.senderId == currentUserId) return l10n.conversationsPreviewYou(*content);
    if (!isGroup) return content;
    std::optional<QString> name;
    // An app's message is named by the app alone: when the app has no known name, the sender is
    // not used instead and the content stands without a name.
    if (last.appId) {
        if (auto app = appName(apps, *last.appId)) name = *app;
    } else if (last.senderId) {
        if (*last.senderId == QLatin1String(kDeletedUserIdLatin1)) {
            name = firstName(*last.senderId, l10n.profileDeletedUser());
        } else if (auto it = members.constFind(*last.senderId); it != members.constEnd()) {
            name = firstName(*last.senderId, it->displayName);
        }
    }
    return name ? l10n.conversationsPreviewSender(*name, *content) : *content;
}

}  // namespace vantery::conversations
