#pragma once

// What one conversation or thread view shows: the sorted timeline and everything the rows need
// (reactions, quoted messages, the root, delivery of the user's unsent messages), plus which
// rows changed since the previous state so the list re-lays out only those.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <exception>
#include <optional>

#include "vantery/core/models/chat/message_timeline.h"
#include "vantery/core/models/chat/reactions.h"

namespace vantery::messages {

enum class MessageDelivery { pending, sent, failed };
QString toString(MessageDelivery delivery);

struct ConversationViewState {
    MessageTimeline timeline = MessageTimeline::of({}, true, std::nullopt);
    bool loadingOlder = false;
    std::exception_ptr olderError;
    bool olderNeedsConnection = false;
    ReactionIndex reactions;
    QHash<QString, Message> quoted;
    std::optional<Message> root;
    QSet<QString> pending;
    QHash<QString, QString> failed;
    QSet<QString> unsent;
    QSet<QString> sessionOnly;
    bool hasMoreNewer = false;
    bool loadingNewer = false;
    std::exception_ptr newerError;
    bool newerNeedsConnection = false;
    std::optional<QString> centerId;

    // Rows of the timeline that differ from the previous state the view saw.
    QSet<QString> inserted;
    QSet<QString> updated;
    QSet<QString> removed;

    std::optional<Message> find(const QString &id) const;
    MessageDelivery deliveryOf(const QString &id) const;
};

// The key the router mounts a conversation view under (one state for both layouts).
struct ConversationViewKey {
    QString pageKey;
    QString conversationId;
    QString toString() const;
    friend bool operator==(const ConversationViewKey &, const ConversationViewKey &) = default;
};
size_t qHash(const ConversationViewKey &key, size_t seed = 0);

// The kinds a timeline shows; every other kind is dropped and hides a thread rooted on it.
bool isChatKind(MessageKind kind);

}  // namespace vantery::messages
