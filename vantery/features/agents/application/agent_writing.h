#pragma once

// Which agents are writing in a conversation, from the service's "typing" broadcasts on the
// conversation's room (app_id, an optional thread_id, typing, ttl_s). Only a broadcast the
// service stamped as its own counts: one naming a member (user_id) or without the stamp is
// dropped. An entry lasts its time to live, clamped to 5..60 s (30 s when absent or not a
// number); typing false removes it at once.

#include <QtCore/QJsonObject>
#include <chrono>
#include <map>
#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery::agents {

struct AgentWriter {
    QString appId;
    QString threadId;  // empty: the conversation itself
    friend bool operator==(const AgentWriter &, const AgentWriter &) = default;
};

// The time to live of a payload's "ttl_s".
std::chrono::milliseconds agentWritingTtl(const QJsonValue &ttl);

class AgentWritingController final : public Controller<QList<AgentWriter>> {
public:
    explicit AgentWritingController(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}
    ~AgentWritingController() override;
    // A "typing" broadcast's payload.
    void onBroadcast(const QJsonObject &payload);
    QList<AgentWriter> writersIn(const QString &threadId) const;

private:
    void drop(const QString &key);
    std::shared_ptr<TimerFactory> _timers;
    std::map<QString, std::unique_ptr<Timer>> _expiry;
};

// By conversation id; fed by the conversation's room while anyone listens.
extern const ProviderFamily<std::shared_ptr<AgentWritingController>, QString> agentWritingProvider;

}  // namespace vantery::agents
