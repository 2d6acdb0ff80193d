#pragma once

// Tells when a watched X window is destroyed, from the X server's own notice, so a shared
// window that closes is reported at once rather than at the next re-listing.

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace vantery::calls {

class X11WindowWatcher : public QObject {
    Q_OBJECT
public:
    explicit X11WindowWatcher(QObject *parent = nullptr);
    ~X11WindowWatcher() override;
    // Without an X display nothing is watched.
    void watch(quint32 window);

Q_SIGNALS:
    void destroyed(quint32 window);

private:
    void drain();
    struct Connection;
    std::unique_ptr<Connection> _x;
};

}  // namespace vantery::calls
