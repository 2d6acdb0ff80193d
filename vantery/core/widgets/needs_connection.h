#pragma once

#include <QtWidgets/QWidget>

#include "vantery/core/connectivity/connectivity_state.h"

class QLabel;

namespace vantery {

enum class NeedsConnectionHint { tooltip, caption };

// Wraps a control that only works online. Offline: the control is dimmed to 38 %, takes
// no input and no focus, and says "Needs a connection" (tooltip or caption); the wrapper
// is keyed "needs-connection" then. Connecting counts as online.
class NeedsConnection : public QWidget {
    Q_OBJECT
public:
    NeedsConnection(QWidget *child, NeedsConnectionHint hint, QWidget *parent = nullptr);
    void setConnectivity(ConnectivityState state);
    bool isOffline() const { return _offline; }
    QWidget *child() const { return _child; }
    // The wrapper around a control, or none when it is not wrapped.
    static NeedsConnection *around(const QWidget *child);

private:
    QWidget *_child;
    QWidget *_holder;
    QLabel *_caption;
    NeedsConnectionHint _hint;
    bool _offline = false;
};

}  // namespace vantery
