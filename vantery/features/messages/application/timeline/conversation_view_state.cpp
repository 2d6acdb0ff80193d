/*
 * Answers lookups on a view's state: which message an id stands for, how far its delivery got, and
 * whether a kind is shown at all.
 */
#include "vantery/features/messages/application/timeline/conversation_view_state.h"

namespace vantery::messages {

QString toString(MessageDelivery delivery) {
    switch (delivery) {
    case MessageDelivery::pending:
        return QStringLiteral("MessageDelivery.pending");
    case MessageDelivery::sent:
        return QStringLiteral("MessageDelivery.sent");
    case MessageDelivery::failed:
        return QStringLiteral("MessageDelivery.failed");
    }
    return {};
}

// The timeline's row wins over the root, and the root over a quoted copy, so an id held in several
// places gives the row on screen.
std::optional<Message> ConversationViewState::find(const QString &id) const {
    if (auto m = timeline.byId(id)) {
        return m;
    }
    if (root && root->id == id) {
        return root;
    }
    auto it = quoted.constFind(id);
    if (it != quoted.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

// Failed is tested before pending, so an id in both reads as failed. An id in neither counts as
// sent, even one the state has never seen.
MessageDelivery ConversationViewState::deliveryOf(const QString &id) const {
    if (failed.contains(id)) {
        return MessageDelivery::failed;
    }
    if (pending.contains(id)) {
        return MessageDelivery::pending;
    }
    return MessageDelivery::sent;
}

QString ConversationViewKey::toString() const {
    return QStringLiteral("[ConversationViewKey ") + pageKey + QLatin1Char(' ') + conversationId + QLatin1Char(']');
}

size_t qHash(const ConversationViewKey &key, size_t seed) { return qHashMulti(seed, key.pageKey, key.conversationId); }

bool isChatKind(MessageKind kind) {
    switch (kind) {
    case MessageKind::text:
    case MessageKind::system:
    case MessageKind::call:
    case MessageKind::meeting:
    case MessageKind::threadBroadcast:
        return true;
    default:
        return false;
    }
}

}  // namespace vantery::messages
