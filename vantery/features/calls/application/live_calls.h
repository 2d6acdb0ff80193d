#pragma once

// The signed-in user's live 1:1 calls, read from the service and read again whenever one of the
// user's call rows changes (the user channel says so), the channel is joined again, or the session
// of a call the user is joined in changes (its answer, its end); a DM shows its own one
// (liveCallProvider) with a way back into it.

#include <QtCore/QHash>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/domain/live_calls.h"

namespace vantery::calls {

// None before the first answer; a new value only when the calls changed. A failed read keeps
// the last value (the next change reads again).
class LiveCallsStream final : public Controller<std::optional<QHash<QString, LiveCall>>> {
    Q_OBJECT
public:
    // `events` (may be null) tells of changes to the calls the user is joined in.
    LiveCallsStream(std::shared_ptr<CallRepository> repository, QString userId,
                    std::shared_ptr<CallEventHub> events = nullptr);
    // One read at a time; asked during a read, one more follows it.
    void refresh();
    // What the user channel said: a change of the user's call rows or a joined channel reads again.
    void onEvent(const FeedEvent &event);
    void setSubscription(ProviderSubscription events) { _events = std::move(events); }

private:
    QCoro::Task<void> run();
    void follow(const QList<CallSnapshot> &calls);
    std::shared_ptr<CallRepository> _repository;
    QString _userId;
    std::shared_ptr<CallEventHub> _hub;
    std::map<QString, CallEventHub::Subscription> _calls;
    bool _reading = false;
    bool _again = false;
    ProviderSubscription _events;
};

// Null without a signed-in user.
extern const Provider<std::shared_ptr<LiveCallsStream>> liveCallsProvider;
// The live 1:1 call of one conversation; none while unknown. Rebuilds only when that entry changes.
extern const ProviderFamily<std::optional<LiveCall>, QString> liveCallProvider;

}  // namespace vantery::calls
