#include "vantery/core/notifications/freedesktop_notification_clearer.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace vantery {

void FreedesktopNotificationClearer::close(quint32 id) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("CloseNotification"));
    call << id;
    // Nobody waits for the answer: a notification already gone is no error worth reporting.
    bus.call(call, QDBus::NoBlock);
}

}  // namespace vantery
