/*
 * Carries the participant states of a call over the presence of one realtime channel. join() opens
 * the channel, waits for the first subscribe status and tracks the own state; update() replaces
 * that state, and leave() takes it back and removes the channel. Incoming presence goes the other
 * way: a sync makes publish() rebuild the list from the channel and hand it to the listeners in a
 * later event loop turn. Callbacks hold a weak reference to _alive, so one that arrives after
 * destruction does nothing.
 */
#include "vantery/features/calls/room/presence_signaling.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

PresenceSignaling::PresenceSignaling(RealtimeClient &client, QString callId, QString userId, QString device)
    : _client(client), _topic(QStringLiteral("call:") + callId), _key(userId + u':' + device) {}

PresenceSignaling::~PresenceSignaling() {
    *_alive = false;
    if (_channel) {
        RealtimeChannel *ch = std::exchange(_channel, nullptr);
        // A destructor cannot wait, so the task is let go and the removal runs on without it.
        QCoro::Task<void> removing = _client.removeChannel(ch);
        (void)removing;
    }
}

QList<ParticipantState> PresenceSignaling::participants() const {
    if (!_channel) return {};
    QList<ReceivedState> received;
    for (const auto &[key, payload] : _channel->presenceEntries()) {
        try {
            // The part before the first colon is the user id: "u1:phone" gives "u1".
            // trustedParticipants() needs it to compare the key with the user named in the
            // payload.
            received.append({key.section(u':', 0, 0), ParticipantState::fromJson(payload)});
        } catch (const ParticipantStateFormatError &e) {
            RealtimeLog::warning(QStringLiteral("dropped a participant state that does not parse: ") + e.message());
        }
    }
    return trustedParticipants(received);
}

void PresenceSignaling::publish() {
    const QList<ParticipantState> list = participants();
    std::weak_ptr<bool> alive = _alive;
    // Delivered in a later turn, as a stream would.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, list] {
            if (alive.lock()) _lists.emit(list);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> PresenceSignaling::join(const PublishGate::PresencePass &, ParticipantState state) {
    // Joining again with a channel already there skips the subscription and just tracks the new
    // state.
    if (!_channel) {
        ChannelOptions o;
        o.isPrivate = true;
        o.presenceKey = _key;
        o.presenceEnabled = true;
        _channel = _client.channel(_topic, o);
        // These three are shared with the subscribe callback, which stays registered after this
        // coroutine has ended.
        auto joined = std::make_shared<OneShotEvent>();
        auto status = std::make_shared<std::optional<SubscribeStatus>>();
        auto firstError = std::make_shared<QString>();
        std::weak_ptr<bool> alive = _alive;
        // Registered before subscribing, so the first sync is not missed.
        _channel->onPresenceSync([this, alive] {
            if (alive.lock()) publish();
        });
        _channel->subscribe([this, alive, joined, status, firstError](SubscribeStatus s, QVariant error) {
            if (!alive.lock()) return;
            // The first status decides the join below. Later ones can no longer fail it, so a
            // status other than Subscribed goes to the error listeners instead.
            if (!joined->isSet()) {
                *status = s;
                *firstError = error.toString();
                joined->set();
            } else if (s != SubscribeStatus::Subscribed) {
                _errors.emit(QStringLiteral("the call channel failed: ") + error.toString());
            }
        });
        if (!_client.isConnected()) {
            QCoro::Task<void> connecting = _client.connect();
            co_await std::move(connecting);
        }
        co_await joined->wait();
        if (*status != SubscribeStatus::Subscribed) {
            throw std::runtime_error(("Could not join the call channel: " + *firstError).toStdString());
        }
    }
    QCoro::Task<void> tracking = update(std::move(state));
    co_await std::move(tracking);
}

QCoro::Task<void> PresenceSignaling::update(ParticipantState state) {
    if (!_channel) throw StateError(QStringLiteral("Not joined."));
    QCoro::Task<PushResult> tracking = _channel->track(state.toJson());
    const PushResult result = co_await std::move(tracking);
    if (!result.ok()) throw std::runtime_error("the presence update was not accepted");
}

QCoro::Task<void> PresenceSignaling::leave() {
    if (!_channel) co_return;
    // The signaling may be let go, and the client may drop the channel, while the leave is answered.
    // await-safe: the realtime client is the app's one (never let go), or the test's, kept past its calls
    RealtimeClient &client = _client;
    // Cleared before the first wait: participants() is empty from here on and a second leave()
    // returns at once. The QPointer turns null if the client deletes the channel meanwhile.
    const QPointer<RealtimeChannel> ch = std::exchange(_channel, nullptr);
    QCoro::Task<PushResult> untracking = ch->untrack();
    co_await std::move(untracking);
    if (!ch) co_return;
    QCoro::Task<void> removing = client.removeChannel(ch);
    co_await std::move(removing);
}

Subscription PresenceSignaling::listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                                   std::function<void(const QString &)> onError) {
    auto lists = std::make_shared<Subscription>(_lists.listen(onList));
    auto errors = std::make_shared<Subscription>(_errors.listen(onError));
    // This goes through the shared broadcast, so earlier listeners get the list again too. It is
    // queued, so the caller holds its subscription before the list arrives.
    publish();  // the current list first
    return Subscription([lists, errors] {
        lists->cancel();
        errors->cancel();
    });
}

}  // namespace vantery::calls
