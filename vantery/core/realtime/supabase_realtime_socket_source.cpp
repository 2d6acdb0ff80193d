/*
 * Translates the realtime client's opened, closed and failed signals into the caller's up, idle
 * and down callbacks. Each signal is paired with the client's state at that moment, and
 * realtimeSocketCallbackFor() picks the callback or none. The caller ends the reports with the
 * function that listen() returns.
 */
#include "vantery/core/realtime/supabase_realtime_socket_source.h"

#include "vantery/core/supabase/realtime_client.h"

#include <QtCore/QList>

namespace vantery {

namespace {
RealtimeSocketState stateOf(SocketState s) {
    switch (s) {
    case SocketState::Connecting:
        return RealtimeSocketState::connecting;
    case SocketState::Open:
        return RealtimeSocketState::open;
    case SocketState::Disconnecting:
        return RealtimeSocketState::disconnecting;
    case SocketState::Disconnected:
        return RealtimeSocketState::disconnected;
    }
    return RealtimeSocketState::disconnected;
}
}  // namespace

std::function<void()> SupabaseRealtimeSocketSource::listen(std::function<void()> down, std::function<void()> idle,
                                                           std::function<void()> up) {
    // Captures this to read the client's state, so the source must outlive the connections;
    // destroying the source does not end them.
    auto dispatch = [this, down, idle, up](RealtimeSocketEvent event) {
        const auto callback = realtimeSocketCallbackFor(event, stateOf(_client.state()));
        if (!callback) {
            return;
        }
        switch (*callback) {
        case RealtimeSocketCallback::up:
            up();
            break;
        case RealtimeSocketCallback::idle:
            idle();
            break;
        case RealtimeSocketCallback::down:
            down();
            break;
        }
    };
    // The client is also the context object, so the connections end with it.
    QList<QMetaObject::Connection> connections{
        QObject::connect(&_client, &RealtimeClient::opened, &_client, [dispatch] { dispatch(RealtimeSocketEvent::opened); }),
        QObject::connect(&_client, &RealtimeClient::closed, &_client, [dispatch] { dispatch(RealtimeSocketEvent::closed); }),
        QObject::connect(&_client, &RealtimeClient::failed, &_client, [dispatch] { dispatch(RealtimeSocketEvent::failed); }),
    };
    // Holds copies of the connection handles, so a second call finds nothing left to disconnect
    // and does no harm.
    return [connections] {
        for (const auto &c : connections) {
            QObject::disconnect(c);
        }
    };
}

}  // namespace vantery
