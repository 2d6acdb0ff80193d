#pragma once

#include <QtCore/QString>

namespace vantery {

// The app-wide verdict on whether the backend can be reached.
enum class ConnectivityState {
    online,
    connecting,
    offline,
};

// "ConnectivityState.online" and so on.
QString toString(ConnectivityState state);

}  // namespace vantery
