#pragma once

// The chat message record.

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/models/chat/channel_event.h"
#include "vantery/core/models/chat/link_preview.h"
#include "vantery/core/models/chat/message_gif.h"
#include "vantery/core/models/chat/message_photo.h"
#include "vantery/core/models/chat/reaction.h"
#include "vantery/core/models/work/work_keys.h"

namespace vantery {

enum class MessageKind { text, system, call, meeting, threadBroadcast, workItem, unknown };

// None gives text; the six stored names their kinds (exact case); anything else unknown.
MessageKind parseMessageKind(const std::optional<QString> &value);
// The stored name ("thread_broadcast", ...; "unknown" for unknown, which is never read back).
QString messageKindText(MessageKind kind);
// The kinds a conversation's chat shows, in order.
const QStringList &shownMessageKinds();

// A call notice's outcome as its reader sees it: the body ("completed", "missed", "declined",
// "cancelled", ...), except that a ring its caller called off is a missed call to whoever it
// rang (the notice's sender is the caller).
QString callNoticeOutcome(const QString &body, bool readByCaller);
// Whether a call notice tells its reader of something they did not see: a ring that reached them
// and was not taken. A call they took part in, or declined, is nothing new.
bool callNoticeIsNews(const QString &body, bool readByCaller);

// The backend write that failed.
enum class MessageWrite { send, edit, remove };

// A backend row that is not a message row.
class MessageRowError : public std::runtime_error {
public:
    explicit MessageRowError(QString message_) : std::runtime_error("message row"), message(std::move(message_)) {}
    QString message;
};

// How far past the clock a row's time may be before it counts as dated at its arrival.
inline constexpr qint64 kFutureMarginMicros = qint64(5) * 60 * 1000 * 1000;
// The longest body, and the longest code, the service keeps (UTF-16 code units).
inline constexpr int kServiceTextLimit = 20000;
// Cuts `text` at the service's limit, never inside a surrogate pair; returns how many
// characters (code points) went. A longer row came from an older service or another client: shown, it is laid out
// and painted whole on every open.
int cutAtServiceLimit(QString &text);

struct Message;
// A row of a kind only the service writes (a notice, a meeting, a call's end) is drawn from what
// it carries for that kind: a notice's readable event, a meeting's or a call's session. One
// without it was left by an older service or another client and is its sender's message: its
// body never speaks in the app's voice.
void drawnAsItsSendersWithoutItsEvent(Message &m);

struct Message {
    QString id;
    QString conversationId;
    std::optional<QString> senderId;
    MessageKind kind = MessageKind::text;
    QString body;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    std::optional<QString> parentId;
    std::optional<QString> replyToId;
    std::optional<QString> fileId;
    std::optional<QString> callSessionId;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedAt;
    QDateTime createdAt;  // UTC
    std::optional<QStringList> mentionedUserIds;  // none: not known here
    std::optional<qint64> replyCount;             // none: not known here
    QStringList replyUserIds;
    std::optional<QDateTime> lastReplyAt;
    std::optional<QString> broadcastOfId;
    std::optional<QString> broadcastRootId;
    std::optional<QList<work::WorkRef>> workRefs;
    std::optional<QString> forwardedFromId;
    std::optional<QString> forwardedWorkItemId;
    std::optional<QString> viaAgent;
    std::optional<QList<LinkPreview>> linkPreviews;
    std::optional<ChannelEvent> event;
    std::optional<MessageGif> gif;
    QList<MessagePhoto> photos;
    std::optional<QString> appId;
    std::optional<QString> agentSessionId;
    std::optional<QString> agentSessionLabel;
    MessageCard card;
    std::optional<CardState> cardState;
    qint64 createdAtMicros = 0;  // the timeline orders by it
    int bodyCut = 0;             // characters of the body and code past the service's limit, not kept here

    // One backend message row. Message ids are lower-cased, so that the store's byte-wise order
    // and the timeline's case-insensitive order agree. Throws MessageRowError.
    static Message fromRow(const QJsonObject &row);

    // Edited and not deleted.
    bool isEdited() const { return editedAt.has_value() && !deletedAt.has_value(); }
    // The previews that show as cards, in stored order.
    QList<LinkPreview> linkPreviewCards() const;
    // The card with its state (or its fallback); none without a card.
    std::optional<CardDisplay> cardDisplay() const;
    // Takes the mention ids and reply count from `known` where this record lacks them.
    Message withKnownExtras(const std::optional<Message> &known) const;

    struct Changes {
        std::optional<QString> body;
        std::optional<QStringList> mentionedUserIds;
        std::optional<qint64> replyCount;
        std::optional<QStringList> replyUserIds;
        std::optional<QDateTime> lastReplyAt;
    };
    // A copy with the given fields replaced (given fields cannot clear a value).
    Message copyWith(const Changes &changes) const;

    bool operator==(const Message &other) const;
};

size_t qHash(const Message &message, size_t seed = 0);

// Only the sender's own text or broadcast message, not deleted and without a card.
bool canEditMessage(const Message &message, const QString &me);
// `ownsApp`: the message's app is an agent of the viewer; `otherwise`: the conversation's answer.
bool canDeleteMessage(const Message &message, const QString &me, bool ownsApp, bool otherwise);

}  // namespace vantery
