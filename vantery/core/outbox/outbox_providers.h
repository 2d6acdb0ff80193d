#pragma once

// The providers of an organisation's queue and the list of replay handlers that features
// plug into it.

#include <QtCore/QObject>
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

// Whether a session is there to send the queued writes with. Without one they would go as no
// one, and the service's answer to that (no rows) reads as a page gone or a write refused: the
// queue waits as it does offline. The app binds it to its client's session; here always there.
class OutboxSender : public QObject {
    Q_OBJECT
public:
    virtual bool signedIn() const { return true; }
Q_SIGNALS:
    void changed();
};
extern const Provider<std::shared_ptr<OutboxSender>> outboxSenderProvider;

// Every registered handler, by slot and then registration order.
extern const ProviderFamily<OutboxHandlerList, QString> outboxHandlersProvider;
// The organisation database the queue works on.
extern const ProviderFamily<std::shared_ptr<local_db::OrgDatabase>, QString> outboxOrgDatabaseProvider;
// One queue per organisation, kept alive; rebuilt when its database or handlers change.
extern const ProviderFamily<std::shared_ptr<OutboxQueue>, QString> outboxQueueProvider;
// The same queue, as features see it.
extern const ProviderFamily<std::shared_ptr<Outbox>, QString> outboxProvider;

}  // namespace vantery::outbox
