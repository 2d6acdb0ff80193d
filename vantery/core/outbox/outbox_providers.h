#pragma once

// The providers of an organisation's queue and the list of replay handlers that features
// plug into it.

#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class Ref;
}

namespace vantery::outbox {

class OutboxQueue;

// Where a feature's handlers sit in the queue's handler table (this order).
enum class OutboxHandlerSlot { chat, document, work, card, feedback };

// Builds one feature's handlers for an organisation; it may watch that feature's providers,
// and a change of them rebuilds the queue.
using OutboxHandlerListBuilder = std::function<OutboxHandlerList(Ref &, const QString &orgId)>;

// Called once at start-up by each feature that brings handlers. UI thread only.
void registerOutboxHandlers(OutboxHandlerSlot slot, OutboxHandlerListBuilder build);

// Every registered handler, by slot and then registration order.
extern const ProviderFamily<OutboxHandlerList, QString> outboxHandlersProvider;
// The organisation database the queue works on.
extern const ProviderFamily<std::shared_ptr<local_db::OrgDatabase>, QString> outboxOrgDatabaseProvider;
// One queue per organisation, kept alive; rebuilt when its database or handlers change.
extern const ProviderFamily<std::shared_ptr<OutboxQueue>, QString> outboxQueueProvider;
// The same queue, as features see it.
extern const ProviderFamily<std::shared_ptr<Outbox>, QString> outboxProvider;

}  // namespace vantery::outbox
