#include "vantery/features/desktop/application/launcher_count.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace vantery {

void publishLauncherCount(const QString &desktopId, const QString &badge) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString digits = QString(badge).remove(QLatin1Char('+'));
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/vantery"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << QStringLiteral("application://") + desktopId + QStringLiteral(".desktop")
           << QVariantMap{{QStringLiteral("count"), ok ? count : qint64(0)},
                          {QStringLiteral("count-visible"), ok && count > 0}};
    bus.send(signal);
}

}  // namespace vantery
