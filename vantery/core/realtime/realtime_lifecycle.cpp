/*
 * Turns the app's lifecycle state and the realtime holds into one wish, socket up or down, and
 * brings the client's connection in line with it. Both inputs end in apply(), which records the
 * wish and queues a step; run() takes the steps one by one, and process() drops those that no
 * longer match the latest wish. There is no lock: callers and steps must share one thread.
 */
#include "vantery/core/realtime/realtime_lifecycle.h"

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/realtime/realtime_holds.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

QCoro::Task<void> SupabaseRealtimeConnection::connect() { co_await _client.connect(); }

QCoro::Task<void> SupabaseRealtimeConnection::disconnect() { co_await _client.disconnect(); }

void SupabaseRealtimeConnection::rejoin() {
    // Works on a copy, so a change to the client's own list during a rejoin does not disturb the
    // loop.
    const auto channels = _client.channels();
    for (RealtimeChannel *ch : channels) {
        if (ch->state() == ChannelState::Joined) {
            ch->rejoin();
        }
    }
}

bool SupabaseRealtimeConnection::isUp() const {
    // Connecting counts as up, so no second connect is started, and going to the background also
    // ends an unfinished one.
    return _client.state() == SocketState::Connecting || _client.state() == SocketState::Open;
}

bool SupabaseRealtimeConnection::hasChannels() const { return !_client.channels().isEmpty(); }

RealtimeLifecycle::RealtimeLifecycle(std::shared_ptr<RealtimeConnection> connection, bool background, QObject *parent)
    : QObject(parent), _connection(std::move(connection)), _background(background) {}

RealtimeLifecycle::~RealtimeLifecycle() {
    if (_stopListening) {
        _stopListening();
    }
}

void RealtimeLifecycle::setHeld(bool held) {
    if (held == _held) {
        return;
    }
    _held = held;
    apply();
}

void RealtimeLifecycle::onLifecycleChanged(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        _background = false;
        apply();
        break;
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        _background = true;
        apply();
        break;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
        break;
    }
}

void RealtimeLifecycle::apply() {
    const bool wanted = _background ? _held : true;
    _target = wanted;
    _queue.push_back(wanted);
    // A run already under way picks up the new entry itself; a second one would let steps overlap.
    if (!_running) {
        run();
    }
}

// await-safe: the lifecycle is a child of the app's one client, which lives as long as the process
QCoro::Task<void> RealtimeLifecycle::run() {
    _running = true;
    while (!_queue.empty()) {
        const bool wanted = _queue.front();
        _queue.pop_front();
        // A failed step must not end the loop: `_running` would stay true and no later step would
        // ever start.
        try {
            co_await process(wanted);
        } catch (...) {
            logSafe(QStringLiteral("realtime: lifecycle"), std::current_exception());
        }
    }
    _running = false;
}

// await-safe: the lifecycle is a child of the app's one client, which lives as long as the process
QCoro::Task<void> RealtimeLifecycle::process(bool wanted) {
    if (wanted != _target) {
        co_return;  // a later request took over
    }
    if (wanted) {
        // Without channels the socket stays down on return to the foreground.
        if (_connection->hasChannels() && !_connection->isUp()) {
            co_await _connection->connect();
            // `_target` may have changed during the connect; the disconnect already queued then
            // follows, and a rejoin would be wasted.
            if (_target) {
                _connection->rejoin();
            }
        }
        co_return;
    }
    if (_connection->isUp()) {
        co_await _connection->disconnect();
    }
}

RealtimeLifecycle *followAppLifecycle(ProviderContainer &container, SupabaseClient &client, AppLifecycleSource *source) {
    AppLifecycleSource &lifecycle = source ? *source : appLifecycleSource();
    const auto current = lifecycle.current();
    // Any other state, or none known yet, counts as foreground.
    const bool background =
        current && (*current == AppLifecycleState::paused || *current == AppLifecycleState::detached);
    auto *rl = new RealtimeLifecycle(std::make_shared<SupabaseRealtimeConnection>(client.realtime()), background, &client);
    // Turns null when the object is destroyed, so a late callback does nothing.
    QPointer<RealtimeLifecycle> guard(rl);
    rl->_stopListening = lifecycle.listen([guard](AppLifecycleState s) {
        if (guard) {
            guard->onLifecycleChanged(s);
        }
    });
    rl->_holdsSubscription = container.listen<std::shared_ptr<RealtimeHolds>>(
        realtimeHoldsProvider,
        [guard](const std::shared_ptr<RealtimeHolds> &holds) {
            if (guard) {
                guard->setHeld(!holds->state().isEmpty());
            }
        },
        true);
    return rl;
}

}  // namespace vantery
