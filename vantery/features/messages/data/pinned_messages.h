#pragma once

// The pinned list with its messages, and the state of the message one pin points to. Messages
// not stored here are asked from the backend once (again only after a failure) while online.

#include <QtCore/QSet>
#include <functional>
#include <memory>

#include "vantery/features/messages/data/message_pins.h"

namespace vantery::messages {

class LocalMessageRepository;

using PinnedMessagesValue = LiveValue<QList<PinnedMessage>>;
using PinTargetValue = LiveValue<PinTarget>;

// `store` is null when there is no organisation database: pins are listed without messages.
// `asked` holds the ids already requested, shared by every list of the container.
std::unique_ptr<PinnedMessagesValue> watchPinnedMessages(std::unique_ptr<ConversationPinsValue> pins,
                                                         std::shared_ptr<LocalMessageRepository> store,
                                                         std::function<bool()> offline,
                                                         std::shared_ptr<QSet<QString>> asked);

std::unique_ptr<PinTargetValue> watchPinTarget(QString messageId, std::shared_ptr<LocalMessageRepository> store,
                                               std::function<bool()> offline);

}  // namespace vantery::messages
