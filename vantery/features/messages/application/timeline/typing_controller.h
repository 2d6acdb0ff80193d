#pragma once

// Who else is typing in a conversation (each until 5 s after their last signal), and the
// user's own throttled signal on the conversation's room.

#include <QtCore/QStringList>
#include <map>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"

namespace vantery::messages {

class MessageRepository;

class TypingController final : public Controller<QStringList> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kExpiry{5000};

    struct Deps {
        QString conversationId;
        // Sends the user's signal without waiting; failures are ignored.
        std::function<void(const QString &conversationId, const QString &userId, bool typing)> broadcast;
        std::function<std::optional<QString>()> userId;
        NowFn now;
        std::shared_ptr<TimerFactory> timers;
    };
    explicit TypingController(Deps deps);
    ~TypingController() override;

    // The composer's text changed.
    void onInput(const QString &text);
    // The composer was sent, cleared or abandoned.
    void stopped();
    void onEvent(const FeedEvent &event);

private:
    void publish();
    void send(bool typing);

    Deps _d;
    // Insertion order is the order of the latest signal: a counter keys the order.
    std::map<QString, std::unique_ptr<Timer>> _timers;
    QStringList _order;
    TypingThrottle _throttle;
    bool _on = false;
};

// The clock the typing throttle reads; tests override it.
extern const Provider<NowFn> typingClockProvider;
extern const Provider<std::shared_ptr<TimerFactory>> typingTimersProvider;
extern const ProviderFamily<std::shared_ptr<TypingController>, QString> typingProvider;

}  // namespace vantery::messages
