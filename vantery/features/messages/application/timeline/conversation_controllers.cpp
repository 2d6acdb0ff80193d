#include "vantery/features/messages/application/timeline/conversation_controllers.h"

namespace vantery::messages {

std::optional<Message> readTargetOf(const QList<Message> &readable, const QSet<QString> &unsent,
                                    const std::optional<QString> &me) {
    for (auto it = readable.crbegin(); it != readable.crend(); ++it) {
        if (unsent.contains(it->id)) {
            continue;
        }
        if (me && it->senderId == *me) {
            continue;
        }
        return *it;
    }
    return std::nullopt;
}

std::optional<Message> ConversationController::readTarget() const {
    if (!state().value) {
        return std::nullopt;
    }
    return readTargetOf(readable(*state().value), state().value->unsent, currentUserId());
}

QCoro::Task<void> ConversationController::markRead(bool force) {
    auto keep = shared_from_this();
    const std::optional<Message> target = readTarget();
    if (!target) {
        co_return;
    }
    if (!force && _lastMarked == target->id) {
        co_return;
    }
    // Set before the store call, so calls while this one runs do not mark it twice.
    _lastMarked = target->id;
    try {
        auto marking = repo()->markRead(conversationId(), target->id);
        co_await std::move(marking);
    } catch (...) {
        _lastMarked.reset();
    }
}

std::optional<Message> ThreadController::readTarget() const {
    if (!state().value) {
        return std::nullopt;
    }
    return readTargetOf(readable(*state().value), state().value->unsent, currentUserId());
}

const ProviderFamily<std::shared_ptr<ConversationController>, QString> conversationControllerProvider(
    QStringLiteral("conversationControllerProvider"), [](Ref &ref, const QString &conversationId) {
        auto controller = std::make_shared<ConversationController>(conversationId);
        RoomTimelineController::start(controller, ref);
        return controller;
    });

const ProviderFamily<std::shared_ptr<ThreadController>, std::pair<QString, QString>> threadControllerProvider(
    QStringLiteral("threadControllerProvider"), [](Ref &ref, const std::pair<QString, QString> &key) {
        auto controller = std::make_shared<ThreadController>(key.first, key.second);
        RoomTimelineController::start(controller, ref);
        return controller;
    });

}  // namespace vantery::messages
