#pragma once

// How screens reach the message store: the local store of the organisation on screen when
// someone is signed in, else the backend store. Switching organisation or signing out
// rebuilds it.

#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class LocalMessageRepository;
class MessageRepository;
class SupabaseMessageRepository;

// The backend store over the app's client and realtime feed.
extern const Provider<std::shared_ptr<SupabaseMessageRepository>> supabaseMessageRepositoryProvider;
// The current organisation's local store; null without an organisation or a signed-in user.
extern const Provider<std::shared_ptr<LocalMessageRepository>> localMessageRepositoryProvider;
// The local store when there is one, else the backend store.
extern const Provider<std::shared_ptr<MessageRepository>> messageRepositoryProvider;

}  // namespace vantery::messages
