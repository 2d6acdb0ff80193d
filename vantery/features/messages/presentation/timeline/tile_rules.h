#pragma once

// The rules a message row follows, without painting: grouping, day breaks, the texts of its
// decorations, what the user may do with it and the items of its menus.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/reactions.h"
#include "vantery/features/messages/application/timeline/conversation_view_state.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

namespace vantery {
class AppFormats;
class AppLocalizations;
class CustomEmojiCatalog;
}  // namespace vantery

namespace vantery::timeline {

enum class MessageLayout { list, bubbles };

// Text and broadcast messages are drawn as message rows; other kinds as event lines.
bool isMessageRow(const Message &message);
// No previous message, or the two fall on different local calendar days.
bool isNewDay(const Message &message, const Message *previous);
// A message row starts a sender group (see the grouping rules in the tile).
bool startsGroup(const Message &message, const Message *previous);
// Below 760 logical pixels the bubble column is narrowed.
inline bool phoneTimelineLayout(int width) { return width < 760; }
// The message's mention ids hold the viewer and its body names the viewer (`myName`, or a link).
bool mentionsMe(const Message &message, const QString &me, const std::optional<QString> &myName);

// The reason shown after "Not sent." for a refusal code; none for unknown codes.
std::optional<QString> notSentReason(const AppFormats &formats, const std::optional<QString> &code);
QString notSentText(const AppFormats &formats, const std::optional<QString> &code);

// The pin of a message as a tile needs it.
struct PinInfo {
    std::optional<QString> pinnedBy;
    std::optional<QString> pinnedByApp;
};
QString pinnerName(const AppLocalizations &l10n, const PinInfo &pin, const QHash<QString, QString> &apps,
                   const QHash<QString, MemberProfile> &members);
QString pinMarkerText(const AppLocalizations &l10n, const PinInfo &pin, const QHash<QString, QString> &apps,
                      const QHash<QString, MemberProfile> &members, const QString &me);

// The sender's name: the app's name (made safe) for an app, else the member's, else "Unknown".
QString senderName(const AppLocalizations &l10n, const Message &message, const MessageListContext &context);
// The accessible label of a tile.
QString tileSemanticsLabel(const AppFormats &formats, const Message &message, const MessageListContext &context);
// The three parts of an event line: the text before the link, the link words and the rest.
struct EventLineText {
    QString before;
    QString link;
    QString after;
    bool pinEvent = false;
    bool underlined = false;  // a pin in a thread
    bool tappable = false;
    QString full() const { return before + link + after; }
};
enum class PinTargetState { live, deleted, unknown };
EventLineText eventLineText(const AppFormats &formats, const Message &message, const MessageListContext &context,
                            PinTargetState pinTarget = PinTargetState::unknown);

// Reactions: the names of a group's people then apps (apps marked), and the chip's tooltip.
QStringList reactorNames(const AppLocalizations &l10n, const ReactionGroup &group, const MessageListContext &context,
                         bool markApps = true);
QString reactionTooltip(const AppFormats &formats, const ReactionGroup &group, const MessageListContext &context,
                        const QString &label);
// ":name:" for a custom emoji the catalog knows, else the stored emoji text.
QString reactionLabel(const ReactionGroup &group, const CustomEmojiSource *emoji);
QString reactionKey(const ReactionGroup &group);

// What "Copy text" copies: the body with custom emoji as shortcodes, then the code.
QString messageCopyText(const Message &message, const CustomEmojiCatalog *catalog);

// Everything a menu needs to know about one message and the user.
struct MessagePermissions {
    bool canReply = false;
    bool hasThread = false;
    bool canEdit = false;
    bool canDelete = false;
    bool editNeedsServer = false;
    bool deleteBlocked = false;
    bool reactBlocked = false;
    bool canCreateWorkItem = false;
    bool canAskAgent = false;
    bool askAgentBlocked = false;  // offline, or this thread's request is being sent
    std::optional<QString> shareChannel;
    bool offline = false;
    std::optional<bool> following;
    QList<LinkPreview> removablePreviews;
    bool previewsBlocked = false;
    bool canForward = false;
    bool forwardBlocked = false;
    bool canPin = false;
    bool pinned = false;
    bool pinBlocked = false;
    // Filled by the features behind a row's contents (GIFs, polls).
    std::optional<MessageGif> gif;  // set while the GIF service is configured
    bool gifFavorite = false;
    bool gifMedia = false;  // the GIF plays (full screen, download)
    bool canClosePoll = false;
    bool closePollBlocked = false;
};

// The facts of one row that permissions and decorations read.
struct RowFacts {
    Message message;
    messages::MessageDelivery delivery = messages::MessageDelivery::sent;
    std::optional<QString> failure;
    bool unsent = false;
    bool sessionOnly = false;
    bool pinned = false;
    bool ownsApp = false;  // the message's app is an agent of the user
    bool hasThreadOpener = false;

    bool failedUnsent() const { return unsent && delivery == messages::MessageDelivery::failed; }
    bool onServer() const { return !unsent && !sessionOnly && !message.deletedAt; }
    bool mine(const QString &me) const { return message.senderId && *message.senderId == me; }
};

MessagePermissions messagePermissions(const RowFacts &facts, const MessageListContext &context);
// Only a message row that is not deleted and not a failed first send has a menu.
bool hasMenuTarget(const RowFacts &facts);
bool isQuotable(const RowFacts &facts, const MessageListContext &context);

// What a menu item, the toolbar or the sheet asks the list to do.
enum class MessageActionKind {
    react,
    moreReactions,
    quote,
    thread,
    forward,
    pin,
    unpin,
    followThread,
    unfollowThread,
    copyText,
    selectText,
    edit,
    remove,
    createWorkItem,
    agentThreadToItems,
    shareToChannel,
    removeLinkPreview,
    copySelection,
    selectAll,
    gifFavorite,  // argument "1" to add to the favourites, "0" to remove
    gifFullScreen,
    gifDownload,
    gifReport,
    closePoll,
};
struct MessageAction {
    MessageActionKind kind = MessageActionKind::copyText;
    QString argument;  // the emoji, or the preview address
    friend bool operator==(const MessageAction &, const MessageAction &) = default;
};

// One item of the context menu or the action sheet.
struct MenuRow {
    QString key;
    QString text;
    bool enabled = true;
    QString hint;  // "Needs a connection" under a blocked item
    bool divider = false;
    bool danger = false;
    bool reactions = false;  // the row of quick reactions
    MessageAction action;
};

// The eight quick reactions, in order.
const QStringList &quickReactionEmoji();
// The context menu for a target (or none) and the selected text at opening.
QList<MenuRow> contextMenuRows(const AppLocalizations &l10n, const std::optional<MessagePermissions> &target,
                               const QString &menuText);
// The bottom action sheet of a message.
QList<MenuRow> actionSheetRows(const AppLocalizations &l10n, const MessagePermissions &permissions);

// The line above a channel copy of a thread reply: "Replied to a thread: " and the root's first
// line (white space folded, at most 120 characters; its media in words when it has no text).
QString threadBroadcastLabel(const AppLocalizations &l10n, const std::optional<Message> &root);
// Under a reply also sent to the channel: "Also sent to #name" or "Also sent to the conversation".
QString threadBroadcastSentLabel(const AppLocalizations &l10n, const std::optional<QString> &channelName);

}  // namespace vantery::timeline
