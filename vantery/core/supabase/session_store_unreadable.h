#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QObject>

namespace vantery {

// True while the saved session cannot be read from the keychain (a keyring still locked
// after a restart): the app then runs signed out without treating it as a sign-out.
class SessionStoreUnreadableFlag : public QObject {
    Q_OBJECT
public:
    bool value() const { return _value; }
    void set(bool value) {
        if (_value != value) {
            _value = value;
            Q_EMIT changed(value);
        }
    }
Q_SIGNALS:
    void changed(bool value);

private:
    bool _value = false;
};

// The process-wide flag (`appSessionStoreUnreadable`).
SessionStoreUnreadableFlag &appSessionStoreUnreadable();

// Follows appSessionStoreUnreadable(), rebuilt on every change.
extern const Provider<bool> sessionStoreUnreadableProvider;

}  // namespace vantery
