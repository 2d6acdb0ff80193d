/*
 * Turns a room's "typing" broadcasts into a list of writing agents that empties itself over time.
 * The provider at the end listens to the conversation's room and hands such payloads to the
 * controller, which rewrites its state and arms one expiry timer per app and thread pair. The
 * state list and the timer map are changed together under that pair, so an entry leaves when a
 * broadcast says typing is false or when its timer runs out.
 */
#include "vantery/features/agents/application/agent_writing.h"

#include <QtCore/QPointer>
#include <algorithm>

#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"

namespace vantery::agents {

// For example, 2 gives 5000 ms, 12.5 gives 12500 ms and 600 gives 60000 ms, while the string "12"
// is not a number and gives 30000 ms.
std::chrono::milliseconds agentWritingTtl(const QJsonValue &ttl) {
    const double seconds = ttl.isDouble() ? ttl.toDouble() : 30.0;
    return std::chrono::milliseconds(qint64(std::clamp(seconds, 5.0, 60.0) * 1000.0));
}

AgentWritingController::~AgentWritingController() { _expiry.clear(); }

void AgentWritingController::onBroadcast(const QJsonObject &payload) {
    const QJsonValue app = payload.value(QLatin1String("app_id"));
    // A member's broadcast carries the service's stamp of its sender: an agent's comes from the service.
    if (!app.isString() || app.toString().isEmpty() || payload.contains(QLatin1String("user_id")) ||
        !stampedSender(payload).isEmpty() ||
        payload.value(QLatin1String("origin")) != QJsonValue(QStringLiteral("server")))
        return;
    const AgentWriter writer{app.toString(), payload.value(QLatin1String("thread_id")).toString()};
    const QString key = writer.appId + QLatin1Char(' ') + writer.threadId;
    QList<AgentWriter> next = state();
    // Removing the writer and its timer first keeps one entry per pair: a repeated broadcast moves
    // it to the end and starts its time afresh.
    next.removeAll(writer);
    _expiry.erase(key);
    // Only an explicit false ends the writing; a payload without "typing" counts as writing.
    if (payload.value(QLatin1String("typing")) != QJsonValue(false)) {
        next << writer;
        QPointer<AgentWritingController> guard(this);
        _expiry[key] = _timers->oneShot(agentWritingTtl(payload.value(QLatin1String("ttl_s"))), [guard, key] {
            // The timer is dropped after its callback returns, on the next turn.
            if (guard) QMetaObject::invokeMethod(guard, [guard, key] { if (guard) guard->drop(key); }, Qt::QueuedConnection);
        });
    }
    setState(std::move(next));
}

void AgentWritingController::drop(const QString &key) {
    _expiry.erase(key);
    QList<AgentWriter> next = state();
    next.erase(std::remove_if(next.begin(), next.end(),
                              [&](const AgentWriter &w) { return w.appId + QLatin1Char(' ') + w.threadId == key; }),
               next.end());
    // Listeners hear nothing when the entry had already gone.
    if (next != state()) setState(std::move(next));
}

QList<AgentWriter> AgentWritingController::writersIn(const QString &threadId) const {
    QList<AgentWriter> out;
    for (const AgentWriter &w : state())
        if (w.threadId == threadId) out << w;
    return out;
}

const ProviderFamily<std::shared_ptr<AgentWritingController>, QString> agentWritingProvider(
    QStringLiteral("agentWritingProvider"), [](Ref &ref, const QString &conversationId) {
        auto controller = std::make_shared<AgentWritingController>(ref.watch(messages::typingTimersProvider));
        std::shared_ptr<messages::RoomEvents> room = ref.watch(messages::roomEventsProvider(conversationId));
        QPointer<AgentWritingController> guard(controller.get());
        auto sub = std::make_shared<ProviderSubscription>(room->listen([guard](const FeedEvent &event) {
            const auto *broadcast = std::get_if<FeedBroadcast>(&event);
            if (guard && broadcast && broadcast->event == QLatin1String("typing")) guard->onBroadcast(broadcast->payload);
        }));
        ref.onDispose([sub] { sub->close(); });
        return controller;
    });

}  // namespace vantery::agents
