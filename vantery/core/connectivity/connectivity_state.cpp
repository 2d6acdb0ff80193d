/*
 * Spells a connectivity state as text through a switch over its three values; a value outside them
 * yields a null QString.
 */
#include "vantery/core/connectivity/connectivity_state.h"

namespace vantery {

QString toString(ConnectivityState state) {
    switch (state) {
    case ConnectivityState::online: return QStringLiteral("ConnectivityState.online");
    case ConnectivityState::connecting: return QStringLiteral("ConnectivityState.connecting");
    case ConnectivityState::offline: return QStringLiteral("ConnectivityState.offline");
    }
    return {};
}

}  // namespace vantery
