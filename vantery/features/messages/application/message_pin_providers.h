#pragma once

// Pins as the screens reach them: the current organisation's pin source and the pin calls.
// Both follow the organisation on screen.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class MessagePinSource;
class MessagePinRepository;
class SupabaseMessagePinRepository;

// Null when no organisation is open.
extern const Provider<std::shared_ptr<MessagePinSource>> messagePinSourceProvider;
extern const Provider<std::shared_ptr<SupabaseMessagePinRepository>> remoteMessagePinRepositoryProvider;
// The online repository over the remote one and the current organisation's database.
extern const Provider<std::shared_ptr<MessagePinRepository>> messagePinRepositoryProvider;
// Ids of pinned messages already asked from the backend for pinned lists; lives as long as the
// container, so each missing message is asked once (again only after a failure).
extern const Provider<std::shared_ptr<QSet<QString>>> askedPinTargetsProvider;

}  // namespace vantery::messages
