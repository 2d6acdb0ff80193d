/*
 * Maps a socket event, together with the state the socket is in when the event arrives, to the
 * connectivity callback that should run, or to none.
 */
#include "vantery/core/connectivity/realtime_socket_source.h"

namespace vantery {

std::optional<RealtimeSocketCallback> realtimeSocketCallbackFor(RealtimeSocketEvent event, RealtimeSocketState state) {
    const bool closing = state == RealtimeSocketState::disconnecting || state == RealtimeSocketState::disconnected;
    switch (event) {
    case RealtimeSocketEvent::opened: return RealtimeSocketCallback::up;
    case RealtimeSocketEvent::closed: return closing ? RealtimeSocketCallback::idle : RealtimeSocketCallback::down;
    case RealtimeSocketEvent::failed:
        if (closing) {
            return std::nullopt;
        }
        return RealtimeSocketCallback::down;
    }
    // Reached only for a value outside the three enumerators.
    return std::nullopt;
}

}  // namespace vantery
