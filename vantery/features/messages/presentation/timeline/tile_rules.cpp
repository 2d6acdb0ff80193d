/*
 * Decides, from the facts passed in, how a timeline row is grouped, named, labelled and acted on.
 * The functions keep no state between calls apart from two constants built on first use. Menus
 * take two steps: messagePermissions reduces a row and its context to flags, then contextMenuRows
 * or actionSheetRows turns the flags into rows, and both finish in appendCommon so that the shared
 * items keep one order. The follow, GIF and poll flags are read in that second step but not set by
 * messagePermissions. Member names in senders, pins and labels share one lookup with the same
 * fallbacks.
 */
#include "vantery/features/messages/presentation/timeline/tile_rules.h"

#include "vantery/core/models/chat/channel_event_text.h"
#include "vantery/core/models/time/local_offset.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/features/messages/presentation/body/photo_set_layout.h"
#include <QtCore/QRegularExpression>
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

namespace {

// Five minutes in microseconds, the unit of createdAtMicros.
constexpr qint64 kGroupGapMicros = 300'000'000;

// The deleted-user id is tested before the lookup, so it gets its own wording even if the map
// holds an entry for it. A missing id and an id not in the map read the same: unknown member.
QString memberNameOf(const AppLocalizations &l10n, const QHash<QString, MemberProfile> &members,
                     const std::optional<QString> &id) {
    if (!id) return l10n.conversationsUnknownMember();
    if (*id == QLatin1String(kDeletedUserIdLatin1)) return l10n.profileDeletedUser();
    const auto it = members.constFind(*id);
    if (it == members.constEnd()) return l10n.conversationsUnknownMember();
    return isolatedName(it->displayName);
}

MemberNames namesOf(const MessageListContext &context) { return context.mentionNames(); }

AppNames appNamesOf(const MessageListContext &context) {
    AppNames names;
    for (auto it = context.apps.constBegin(); it != context.apps.constEnd(); ++it) names.insert(it.key(), it.value());
    return names;
}

}  // namespace

// Calls, meetings and system notices are not message rows. The menu, quote, forward, pin, work
// item and agent rules below all rest on this test, so adding a kind here opens those actions to
// it.
bool isMessageRow(const Message &message) {
    return message.kind == MessageKind::text || message.kind == MessageKind::threadBroadcast;
}

// The first row has no previous one and counts as a new day. Dates are compared in local time, so
// 23:59 and 00:01 fall on different days although two minutes apart.
bool isNewDay(const Message &message, const Message *previous) {
    if (!previous) return true;
    return localDateOf(message.createdAt) != localDateOf(previous->createdAt);
}

// True when the row can't continue the group above it. isNewDay must stay first: it returns true
// for a null previous, which lets the lines below dereference the pointer.
bool startsGroup(const Message &message, const Message *previous) {
    if (isNewDay(message, previous)) return true;
    if (message.kind == MessageKind::threadBroadcast) return true;
    if (message.senderId != previous->senderId) return true;
    if (message.appId != previous->appId) return true;
    if (message.viaAgent != previous->viaAgent) return true;
    // Only a plain text message can be continued, so the row after a broadcast, call, meeting or
    // notice starts a new group even from the same sender.
    if (previous->kind != MessageKind::text) return true;
    // The comparison is strict: a gap of exactly 300 seconds stays in the group, one microsecond
    // more starts a new one. The gap is measured from the previous message, not from the group's
    // first, so a steady run can last far longer than five minutes.
    return message.createdAtMicros - previous->createdAtMicros > kGroupGapMicros;
}

// Both sources must agree: the message's list of mentioned ids and the body itself. An empty
// viewer id or an absent list gives false before the body is looked at.
bool mentionsMe(const Message &message, const QString &me, const std::optional<QString> &myName) {
    return !me.isEmpty() && message.mentionedUserIds && message.mentionedUserIds->contains(me) &&
           bodyMentions(message.body, me, myName);
}

// Maps a failure code to a sentence. No code and an unrecognised code both give nullopt, which
// notSentText turns into the plain "not sent" text, so a new code still shows something sensible
// until it gets a line here.
std::optional<QString> notSentReason(const AppFormats &formats, const std::optional<QString> &code) {
    if (!code) return std::nullopt;
    const AppLocalizations &t = formats.l10n();
    const QString &c = *code;
    if (c == QLatin1String("too_long")) return t.messagesErrorTooLong();
    if (c == QLatin1String("empty")) return t.messagesErrorEmpty();
    if (c == QLatin1String("send_not_allowed")) return t.messagesNotSentNotAllowed();
    if (c == QLatin1String("thread_root_gone")) return t.messagesNotSentThreadGone();
    if (c == QLatin1String("mention_refused")) return t.messagesNotSentMentionRefused();
    if (c == QLatin1String("edit_refused")) return t.messagesErrorEditNotOwn();
    if (c == QLatin1String("poll_not_allowed")) return t.pollsNotSentGuest();
    if (c == QLatin1String("poll_closing_passed")) return t.pollsNotSentClosingPassed();
    if (c == QLatin1String("poll_anonymous_small")) return t.pollsNotSentAnonymousSmall();
    // The size is in bytes: 250 × 1024 × 1024 = 262,144,000.
    if (c == QLatin1String("video_too_large")) return t.filesErrorTooLarge(formats.fileSize(262'144'000));
    if (c == QLatin1String("video_canceled")) return t.messagesNotSentVideoCanceled();
    if (c == QLatin1String("disk_full")) return t.errorDiskFull();
    return std::nullopt;
}

QString notSentText(const AppFormats &formats, const std::optional<QString> &code) {
    const std::optional<QString> reason = notSentReason(formats, code);
    return reason ? formats.l10n().messagesNotSentBecause(*reason) : formats.l10n().messagesNotSent();
}

// An app pin is named by its app even if pinnedBy is also set. An app that is missing from the map
// or has an empty name falls back to the generic app wording.
QString pinnerName(const AppLocalizations &l10n, const PinInfo &pin, const QHash<QString, QString> &apps,
                   const QHash<QString, MemberProfile> &members) {
    if (pin.pinnedByApp) {
        const auto it = apps.constFind(*pin.pinnedByApp);
        const QString name = it != apps.constEnd() && !it->isEmpty() ? appLabel(*it) : l10n.appsSomeApp();
        return l10n.messagesReactionAppName(name);
    }
    return memberNameOf(l10n, members, pin.pinnedBy);
}

// The "you" wording needs a pin without an app: if an app pinned with the viewer's id in pinnedBy,
// the marker still names the app.
QString pinMarkerText(const AppLocalizations &l10n, const PinInfo &pin, const QHash<QString, QString> &apps,
                      const QHash<QString, MemberProfile> &members, const QString &me) {
    if (!pin.pinnedByApp && pin.pinnedBy && *pin.pinnedBy == me) return l10n.messagesPinMarkerYou();
    return l10n.messagesPinMarker(pinnerName(l10n, pin, apps, members));
}

// The app names the row only when there is no sender id; a message with both is shown under the
// member. For an app the order is its name in the context, then the agent session label, then the
// generic wording.
QString senderName(const AppLocalizations &l10n, const Message &message, const MessageListContext &context) {
    if (!message.senderId && message.appId) {
        const auto it = context.apps.constFind(*message.appId);
        if (it != context.apps.constEnd() && !it->isEmpty()) return appLabel(*it);
        if (message.agentSessionLabel) return appLabel(*message.agentSessionLabel);
        return l10n.appsSomeApp();
    }
    return memberNameOf(l10n, context.members, message.senderId);
}

// Builds the spoken label from name, time and a single state word. Deleted outranks the rest, and
// edited combines with a mention into one word because only one state is passed on.
QString tileSemanticsLabel(const AppFormats &formats, const Message &message, const MessageListContext &context) {
    const AppLocalizations &t = formats.l10n();
    const bool mine = message.senderId && *message.senderId == context.viewerId;
    QString name;
    if (mine) {
        name = t.settingsGroupYou();
    } else {
        name = senderName(t, message, context);
        // The app wording goes around the finished name, so it covers the fallback names from
        // senderName too.
        if (!message.senderId && message.appId) name = t.appsSenderSemantics(name);
    }
    // The agent is left out once the message is deleted.
    if (message.viaAgent && !message.deletedAt) name = t.agentViaName(name, *message.viaAgent);
    QString state = QStringLiteral("none");
    if (message.deletedAt) {
        state = QStringLiteral("deleted");
    } else {
        // The viewer's own message is not announced as a mention, even if it names the viewer.
        const bool mention = !mine && mentionsMe(message, context.viewerId, context.myName());
        if (message.isEdited()) {
            state = mention ? QStringLiteral("editedMention") : QStringLiteral("edited");
        } else if (mention) {
            state = QStringLiteral("mention");
        }
    }
    return t.messagesTileSemantics(name, formats.time(message.createdAt), state);
}

EventLineText eventLineText(const AppFormats &formats, const Message &message, const MessageListContext &context,
                            PinTargetState pinTarget) {
    const AppLocalizations &t = formats.l10n();
    const QString time = formats.time(message.createdAt);
    EventLineText line;
    // An event is taken from system messages alone; on a row of another kind it is ignored.
    const std::optional<ChannelEvent> &event = message.kind == MessageKind::system ? message.event : std::nullopt;
    if (event && event->type == ChannelEventType::messagePinned && event->message) {
        const QString actor = pinEventActor(t, *event, namesOf(context), appNamesOf(context));
        // An event carrying an app does not count as the viewer's own, even when its actor is the
        // viewer.
        const bool mine = !event->app && event->actor && *event->actor == context.viewerId;
        const bool inThread = event->thread.has_value();
        line.pinEvent = true;
        // With the target deleted there is nothing to jump to: the whole sentence goes into
        // `before`, and link and tappable keep their defaults.
        if (pinTarget == PinTargetState::deleted) {
            line.before = t.planningJoined(pinEventText(t, actor, inThread, true, mine), time);
            return line;
        }
        // The link words sit where a NUL stands in the sentence.
        const QString marker(QChar(u'\0'));
        // The marker goes through translation and joining like an ordinary argument, so each
        // language can put the link where its grammar wants it. The split below relies on the
        // translated sentence keeping that argument.
        const QString sentence = mine ? t.messagesPinEventYou(marker) : t.messagesPinEvent(actor, marker);
        const QString joined = t.planningJoined(sentence, time);
        // If the NUL is at index 11, `before` takes characters 0 to 10 and `after` starts at 12,
        // so the marker itself is not shown.
        const qsizetype at = joined.indexOf(QChar(u'\0'));
        line.before = joined.left(at);
        line.link = pinEventLink(t, inThread);
        line.after = joined.mid(at + 1);
        line.underlined = inThread;
        line.tappable = true;
        return line;
    }
    QString text;
    // The call test comes before the event test, because `event` is empty for a call and the row
    // would otherwise read as a plain system notice.
    if (message.kind == MessageKind::call) {
        text = t.messagesCallEvent(callNoticeOutcome(message.body, message.senderId == context.viewerId));
    } else if (!event) {
        // The body is a member's to write: a notice speaks only from its event.
        text = t.messagesSystemEvent();
    } else {
        text = channelEventText(formats, *event, namesOf(context), appNamesOf(context));
        line.tappable = true;
    }
    line.before = t.planningJoined(text, time);
    return line;
}

// Gives one name per id, people first and then apps, in the group's order. Unknown ids get a
// placeholder instead of being skipped, so the list length matches the reactor count used by
// reactionTooltip.
QStringList reactorNames(const AppLocalizations &l10n, const ReactionGroup &group, const MessageListContext &context,
                         bool markApps) {
    QStringList names;
    for (const QString &id : group.userIds) {
        if (id == QLatin1String(kDeletedUserIdLatin1)) {
            names << l10n.profileDeletedUser();
            continue;
        }
        const auto it = context.members.constFind(id);
        names << (it != context.members.constEnd() ? isolatedName(it->displayName) : l10n.scheduleUnknownPerson());
    }
    for (const QString &id : group.appIds) {
        const auto it = context.apps.constFind(id);
        const QString name = it != context.apps.constEnd() && !it->isEmpty() ? appLabel(*it) : l10n.appsUnknownApp();
        names << (markApps ? l10n.messagesReactionAppName(name) : name);
    }
    return names;
}

QString reactionTooltip(const AppFormats &formats, const ReactionGroup &group, const MessageListContext &context,
                        const QString &label) {
    const QStringList names = reactorNames(formats.l10n(), group, context);
    const qint64 count = group.userIds.size() + group.appIds.size();
    return formats.l10n().messagesReactionTooltip(count, describeReactors(formats, names), label);
}

// A custom emoji shows as :name: only if a source is given, it knows the id and the entry is not
// purged. Otherwise the group's own emoji text is used.
QString reactionLabel(const ReactionGroup &group, const CustomEmojiSource *emoji) {
    if (group.customEmojiId && emoji) {
        if (const std::optional<CustomEmojiEntry> entry = emoji->find(*group.customEmojiId); entry && !entry->purged) {
            return QLatin1Char(':') + isolatedName(entry->name) + QLatin1Char(':');
        }
    }
    return group.emoji;
}

// Custom reactions are keyed by id, not name, so the key does not depend on the emoji catalog. The
// prefix keeps them apart from plain emoji keys.
QString reactionKey(const ReactionGroup &group) {
    return group.customEmojiId ? QStringLiteral("custom:") + *group.customEmojiId : group.emoji;
}

// Custom emoji tokens become shortcodes so that the copied text is readable elsewhere. Body and
// code are separated by a blank line when both exist; an empty part adds no separator, and with
// neither the result is an empty string.
QString messageCopyText(const Message &message, const CustomEmojiCatalog *catalog) {
    QStringList parts;
    const QString body = emojiTokensAsShortcodes(message.body, catalog ? *catalog : CustomEmojiCatalog::empty());
    if (!body.isEmpty()) parts << body;
    if (message.code && !message.code->isEmpty()) parts << *message.code;
    return parts.join(QStringLiteral("\n\n"));
}

bool hasMenuTarget(const RowFacts &f) { return !f.message.deletedAt && isMessageRow(f.message) && !f.failedUnsent(); }

// The same conditions as hasMenuTarget, plus the right to write here.
bool isQuotable(const RowFacts &f, const MessageListContext &context) {
    return context.canWrite && !f.message.deletedAt && !f.failedUnsent() && isMessageRow(f.message);
}

// Two sorts of flag come out: the can… flags decide whether an item is offered, the …Blocked ones
// mostly whether an offered item is greyed out. Reactions differ, as the menus drop them when
// blocked.
MessagePermissions messagePermissions(const RowFacts &f, const MessageListContext &context) {
    const Message &m = f.message;
    const bool mine = f.mine(context.viewerId);
    const bool deleted = m.deletedAt.has_value();
    // A row held only for this session, while offline: edit, delete and react are all blocked on
    // it.
    const bool memoryOffline = context.offline && f.sessionOnly;
    MessagePermissions p;
    p.canReply = context.canWrite;
    p.hasThread = f.hasThreadOpener;
    p.canEdit = context.canWrite && canEditMessage(m, context.viewerId);
    p.canDelete = canDeleteMessage(m, context.viewerId, f.ownsApp, context.isAdmin);
    p.editNeedsServer = memoryOffline;
    // Offline, the viewer can still delete an own message that is not session-only, but not
    // someone else's, whatever the admin rights.
    p.deleteBlocked = memoryOffline || (context.offline && !mine);
    p.reactBlocked = memoryOffline;
    p.offline = context.offline;
    // Preview cards can be removed by the author or an admin, and only once the message is on the
    // server.
    if (f.onServer() && (mine || context.isAdmin)) p.removablePreviews = m.linkPreviewCards();
    p.previewsBlocked = context.offline;
    p.canForward = !f.unsent && !deleted && isMessageRow(m);
    p.forwardBlocked = context.offline;
    // A card without body text can't be pinned; a body of nothing but white space counts as empty.
    const bool cardBlocksPin = m.cardDisplay().has_value() && m.body.trimmed().isEmpty();
    p.canPin = context.canPin && !context.workItemChannel && !f.unsent && !deleted && isMessageRow(m) && !cardBlocksPin;
    p.pinned = f.pinned;
    p.pinBlocked = context.offline;
    // Without the channel's name (its list still loading) there is nothing to offer by name.
    if (context.workItemChannel && !context.workItemChannel->isEmpty() && f.onServer())
        p.shareChannel = context.workItemChannel;
    p.canCreateWorkItem = context.canCreateWorkItem && f.onServer() && !deleted && isMessageRow(m);
    // A thread is asked about by its root: a message of the conversation itself.
    p.canAskAgent = context.canAskAgentThreadToItems && f.onServer() && !deleted && isMessageRow(m) && !m.parentId &&
                    !context.workItemChannel;
    // A message already asked about keeps its item, but disabled, so the same request is not sent
    // twice from the menu.
    p.askAgentBlocked = context.offline || context.agentThreadsAsked.contains(m.id);
    return p;
}

// Built on the first call and kept for the program's lifetime, so callers may hold the reference.
const QStringList &quickReactionEmoji() {
    static const QStringList list{
        QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\U0001F602"),
        QStringLiteral("\U0001F389"), QStringLiteral("\U0001F62E"),   QStringLiteral("\U0001F622"),
        QStringLiteral("\U0001F440"), QStringLiteral("\u2705"),
    };
    return list;
}

namespace {

// A blocked action still gives a row, disabled and with the connection hint, so the user sees that
// it exists.
MenuRow row(QString key, QString text, MessageActionKind kind, bool blocked, const AppLocalizations &l10n,
            QString argument = {}) {
    MenuRow r;
    r.key = std::move(key);
    r.text = std::move(text);
    r.enabled = !blocked;
    if (blocked) r.hint = l10n.localDataNeedsConnection();
    r.action = {kind, std::move(argument)};
    return r;
}

// The items both forms share, from forward onwards; `prefix` is "menu-" or "action-".
void appendCommon(QList<MenuRow> &rows, const AppLocalizations &t, const MessagePermissions &p, const QString &prefix,
                  bool withCopy) {
    if (p.canForward) {
        rows << row(prefix + QStringLiteral("forward"), t.messagesForwardSubmit(), MessageActionKind::forward,
                    p.forwardBlocked, t);
    }
    if (p.canPin) {
        rows << (p.pinned ? row(prefix + QStringLiteral("unpin"), t.messagesPinActionUnpin(), MessageActionKind::unpin,
                                p.pinBlocked, t)
                          : row(prefix + QStringLiteral("pin"), t.messagesPinActionPin(), MessageActionKind::pin,
                                p.pinBlocked, t));
    }
    // Three states: unset adds no row, true offers unfollow, false offers follow.
    if (p.following) {
        rows << (*p.following ? row(prefix + QStringLiteral("unfollow-thread"), t.threadsActionUnfollow(),
                                    MessageActionKind::unfollowThread, false, t)
                              : row(prefix + QStringLiteral("follow-thread"), t.threadsActionFollow(),
                                    MessageActionKind::followThread, false, t));
    }
    if (withCopy) {
        rows << row(prefix + QStringLiteral("copy"), t.messagesActionCopyText(), MessageActionKind::copyText, false, t);
        rows << row(prefix + QStringLiteral("select"), t.messagesActionSelectText(), MessageActionKind::selectText,
                    false, t);
    }
    if (p.canCreateWorkItem) {
        rows << row(prefix + QStringLiteral("create-work-item"), t.workChatCreateItem(),
                    MessageActionKind::createWorkItem, p.offline, t);
    }
    if (p.canAskAgent) {
        rows << row(prefix + QStringLiteral("agent-thread-to-items"), t.agentsRequestKindThreadToItems(),
                    MessageActionKind::agentThreadToItems, p.askAgentBlocked, t);
    }
    if (p.shareChannel) {
        rows << row(prefix + QStringLiteral("share-to-channel"), t.workItemActionShareTitle(*p.shareChannel),
                    MessageActionKind::shareToChannel, p.offline, t);
    }
    // The url is part of the key, so several previews on one message get distinct rows, and it is
    // also the argument that tells the action which card to remove. A lone preview needs no domain
    // in its text; with two or more, each row names its domain, or the url if there is none.
    for (const LinkPreview &preview : p.removablePreviews) {
        const QString text = p.removablePreviews.size() == 1
                                 ? t.messagesLinkPreviewRemove()
                                 : t.messagesLinkPreviewRemoveDomain(preview.domain.value_or(preview.url));
        rows << row(prefix + QStringLiteral("remove-preview-") + preview.url, text, MessageActionKind::removeLinkPreview,
                    p.previewsBlocked, t, preview.url);
    }
    if (p.gif) {
        // The argument carries the state wanted after the click: "0" for a current favorite, "1"
        // otherwise.
        rows << row(prefix + QStringLiteral("gif-favorite"), p.gifFavorite ? t.gifsFavoriteRemove() : t.gifsFavoriteAdd(),
                    MessageActionKind::gifFavorite, false, t, p.gifFavorite ? QStringLiteral("0") : QStringLiteral("1"));
    }
    if (p.gifMedia) {
        rows << row(prefix + QStringLiteral("gif-full-screen"), t.filesVideoFullScreen(), MessageActionKind::gifFullScreen,
                    false, t);
        rows << row(prefix + QStringLiteral("gif-download"), t.gifsDownload(), MessageActionKind::gifDownload, false, t);
    }
    // Tested apart from the favorite row above so that report comes after the media items.
    if (p.gif) {
        rows << row(prefix + QStringLiteral("gif-report"), t.gifsReport(), MessageActionKind::gifReport, false, t);
    }
    if (p.canClosePoll) {
        rows << row(prefix + QStringLiteral("close-poll"), t.pollsActionClose(), MessageActionKind::closePoll,
                    p.closePollBlocked, t);
    }
    if (p.canEdit) {
        rows << row(prefix + QStringLiteral("edit"), t.schedulePanelRowEdit(), MessageActionKind::edit,
                    p.editNeedsServer, t);
    }
    if (p.canDelete) {
        // Kept in a variable because row() has no parameter for the danger mark. Delete stays last
        // in both menus.
        MenuRow r = row(prefix + QStringLiteral("delete"), t.schedulePanelRowDelete(), MessageActionKind::remove,
                        p.deleteBlocked, t);
        r.danger = true;
        rows << r;
    }
}

}  // namespace

// A non-empty menuText puts copy and select-all at the top, and a target adds the message's own
// actions. With neither the list is empty.
QList<MenuRow> contextMenuRows(const AppLocalizations &t, const std::optional<MessagePermissions> &target,
                               const QString &menuText) {
    QList<MenuRow> rows;
    if (!menuText.isEmpty()) {
        rows << row(QStringLiteral("menu-copy"), t.messagesMenuCopy(), MessageActionKind::copySelection, false, t);
        rows << row(QStringLiteral("menu-select-all"), t.messagesMenuSelectAll(), MessageActionKind::selectAll, false,
                    t);
        // The divider is added only when message actions will follow, so the menu can't end in
        // one.
        if (target) {
            MenuRow divider;
            divider.divider = true;
            rows << divider;
        }
    }
    if (!target) return rows;
    const MessagePermissions &p = *target;
    // Whole-message copy appears only when the selection copy above does not, so there is one copy
    // item at a time. That is also why appendCommon is called without its copy rows below.
    if (menuText.isEmpty()) {
        rows << row(QStringLiteral("menu-copy-text"), t.messagesActionCopyText(), MessageActionKind::copyText, false,
                    t);
    }
    // Reactions need the right to write, and while blocked they are left out entirely instead of
    // being greyed out.
    if (p.canReply && !p.reactBlocked) {
        MenuRow reactions;
        reactions.key = QStringLiteral("menu-react");
        reactions.reactions = true;
        reactions.action = {MessageActionKind::react, {}};
        rows << reactions;
        rows << row(QStringLiteral("menu-react-more"), t.messagesMenuMoreReactions(), MessageActionKind::moreReactions,
                    false, t);
    }
    if (p.canReply) {
        rows << row(QStringLiteral("menu-quote"), t.messagesActionQuote(), MessageActionKind::quote, false, t);
    }
    if (p.hasThread && p.canReply) {
        rows << row(QStringLiteral("menu-thread"), t.messagesActionThread(), MessageActionKind::thread, false, t);
    }
    appendCommon(rows, t, p, QStringLiteral("menu-"), false);
    return rows;
}

// The sheet has no selection to work on, so copy and select text come from appendCommon. Its reply
// row carries the quote action, like the quote row of the context menu.
QList<MenuRow> actionSheetRows(const AppLocalizations &t, const MessagePermissions &p) {
    QList<MenuRow> rows;
    if (p.canReply && !p.reactBlocked) {
        MenuRow reactions;
        reactions.key = QStringLiteral("quick");
        reactions.reactions = true;
        reactions.action = {MessageActionKind::react, {}};
        rows << reactions;
    }
    if (p.canReply) {
        rows << row(QStringLiteral("action-reply"), t.messagesActionQuote(), MessageActionKind::quote, false, t);
    }
    if (p.hasThread && p.canReply) {
        rows << row(QStringLiteral("action-thread"), t.messagesActionThread(), MessageActionKind::thread, false, t);
    }
    appendCommon(rows, t, p, QStringLiteral("action-"), true);
    return rows;
}

// A live meeting root gets its own label before its text is looked at. A missing or deleted root
// and one with nothing to show share the "no root" wording.
QString threadBroadcastLabel(const AppLocalizations &l10n, const std::optional<Message> &root) {
    if (root && !root->deletedAt && root->kind == MessageKind::meeting) return l10n.messagesBroadcastLabelMeeting();
    if (!root || root->deletedAt) return l10n.messagesBroadcastLabelNoRoot();
    QString text = messagePlainText(root->body).trimmed();
    // Only the first line is used. The text is trimmed beforehand, so leading blank lines don't
    // leave it empty: "\n\nHi there\nmore" gives "Hi there".
    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0) text = text.left(lineBreak);
    // Runs of any white space, Unicode spaces included, become one space.
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    text.replace(spaces, QStringLiteral(" "));
    if (text.isEmpty()) {
        // The file types are not known here: every file counts as a photo.
        const std::optional<QString> standIn = messageStandIn(l10n, *root);
        if (!standIn) return l10n.messagesBroadcastLabelNoRoot();
        text = *standIn;
    }
    // The cut comes after white space is collapsed, so the 120 UTF-16 units are not spent on runs
    // of spaces.
    return l10n.messagesBroadcastLabel(text.left(120));
}

// Without a channel name the label speaks of the conversation instead.
QString threadBroadcastSentLabel(const AppLocalizations &l10n, const std::optional<QString> &channelName) {
    if (channelName) return l10n.messagesBroadcastSentToChannel(*channelName);
    return l10n.messagesBroadcastSentToConversation();
}

}  // namespace vantery::timeline
