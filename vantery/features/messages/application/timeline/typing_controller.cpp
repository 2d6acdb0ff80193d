/*
 * Keeps the list of other people typing in a conversation and announces the local user's own
 * typing. Incoming broadcasts add or remove a sender and give each one typing an expiry timer, so
 * a lost stop signal still clears. Local input passes a throttle before it is sent, and a stop
 * goes out only after a start was let through. The provider at the end joins both directions to
 * the room's events and the message repository.
 */
#include "vantery/features/messages/application/timeline/typing_controller.h"

#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"
#include "vantery/features/messages/data/message_repository.h"

namespace vantery::messages {

TypingController::TypingController(Deps deps) : _d(std::move(deps)) {}

TypingController::~TypingController() { _timers.clear(); }

void TypingController::onEvent(const FeedEvent &event) {
    const auto *broadcast = std::get_if<FeedBroadcast>(&event);
    if (!broadcast || broadcast->event != QLatin1String("typing")) {
        return;
    }
    // Who types is who the service says sent it, whatever the payload names.
    const QString id = stampedSender(broadcast->payload);
    if (id.isEmpty()) {
        return;
    }
    // The user's own broadcasts are ignored. When signed out the id is empty and matches no
    // sender.
    if (_d.userId && _d.userId() == id) {
        return;
    }
    // Removing first restarts the expiry and prevents duplicates. A sender who types again moves
    // to the end: with a, b listed, a new event from a gives b, a.
    _timers.erase(id);
    _order.removeAll(id);
    // Only a literal false means stopped; a payload without the key yields an undefined value and
    // counts as typing.
    if (broadcast->payload.value(QLatin1String("typing")) != QJsonValue(false)) {
        QPointer<TypingController> guard(this);
        _timers[id] = _d.timers->oneShot(kExpiry, [guard, id] {
            if (!guard) {
                return;
            }
            guard->_order.removeAll(id);
            // Erasing the timer inside its own callback is left to the next turn.
            std::shared_ptr<Timer> done(guard->_timers[id].release());
            guard->_timers.erase(id);
            // The queued call holds a reference to the timer, keeping it alive until this callback
            // has returned.
            QMetaObject::invokeMethod(guard, [done] {}, Qt::QueuedConnection);
            guard->publish();
        });
        _order.push_back(id);
    }
    publish();
}

void TypingController::publish() {
    // A repeat from the only person typing rebuilds the same list, so listeners aren't notified.
    if (_order != state()) {
        setState(_order);
    }
}

void TypingController::onInput(const QString &text) {
    // Blank or whitespace-only text counts as having stopped.
    if (text.trimmed().isEmpty()) {
        stopped();
        return;
    }
    // Checked before the throttle, so input while signed out doesn't use up a turn.
    if (!_d.userId || !_d.userId()) {
        return;
    }
    if (!_throttle.onInput(_d.now())) {
        return;
    }
    _on = true;
    send(true);
}

void TypingController::stopped() {
    // Reset even when nothing was announced, so earlier input can't hold back the next start.
    _throttle = TypingThrottle();
    if (!_on) {
        return;
    }
    // Cleared whether or not the stop can be sent, so repeated calls send at most one.
    _on = false;
    if (_d.userId && _d.userId()) {
        send(false);
    }
}

void TypingController::send(bool typing) {
    // Calls userId unchecked; both callers test that it is set first.
    const std::optional<QString> me = _d.userId();
    if (_d.broadcast && me) {
        _d.broadcast(_d.conversationId, *me, typing);
    }
}

namespace {
// Takes its arguments by value, as they must outlive the caller across the suspension. Errors end
// here because the caller drops the task and a lost typing signal needs no handling.
QCoro::Task<void> sendQuietly(std::shared_ptr<MessageRepository> repo, QString conversation, QString user, bool on) {
    try {
        auto sending = repo->sendTyping(conversation, user, on);
        co_await std::move(sending);
    } catch (...) {
    }
}
}  // namespace

const Provider<NowFn> typingClockProvider(QStringLiteral("typingClockProvider"),
                                          [](Ref &) -> NowFn { return [] { return systemNow(); }; });

const Provider<std::shared_ptr<TimerFactory>> typingTimersProvider(QStringLiteral("typingTimersProvider"),
                                                                   [](Ref &) { return systemTimerFactory(); });

const ProviderFamily<std::shared_ptr<TypingController>, QString> typingProvider(
    QStringLiteral("typingProvider"), [](Ref &ref, const QString &conversationId) {
        TypingController::Deps d;
        d.conversationId = conversationId;
        std::shared_ptr<MessageRepository> repo = ref.watch(messageRepositoryProvider);
        d.broadcast = [repo](const QString &conversation, const QString &user, bool on) {
            // Dropping a QCoro task doesn't cancel it; the send runs on by itself.
            auto t = sendQuietly(repo, conversation, user, on);
            Q_UNUSED(t);
        };
        ProviderContainer *container = &ref.container();
        // Read at each call, not watched, so a change of user doesn't rebuild the controller. The
        // raw pointer requires the container to outlive these calls.
        d.userId = [container] { return container->read(currentUserIdProvider); };
        d.now = ref.watch(typingClockProvider);
        d.timers = ref.watch(typingTimersProvider);
        auto controller = std::make_shared<TypingController>(std::move(d));
        std::shared_ptr<RoomEvents> room = ref.watch(roomEventsProvider(conversationId));
        // A weak guard, so the room's listener doesn't keep the controller alive.
        QPointer<TypingController> guard(controller.get());
        auto sub = std::make_shared<ProviderSubscription>(room->listen([guard](const FeedEvent &event) {
            if (guard) {
                guard->onEvent(event);
            }
        }));
        ref.onDispose([sub] { sub->close(); });
        return controller;
    });

}  // namespace vantery::messages
