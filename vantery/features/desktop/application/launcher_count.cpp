/*
 * Publishes an unread count on the session bus for docks that speak the launcher protocol. The
 * badge text becomes a number and an application URI, which one long-lived bus object stores and
 * broadcasts as an Update signal. The same stored pair answers a dock's Query and goes out again
 * when a dock's service registers.
 */
#include "vantery/features/desktop/application/launcher_count.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusServiceWatcher>

namespace vantery {

namespace {
const QString kPath = QStringLiteral("/com/canonical/unity/launcherentry/vantery");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

// The count as the launcher protocol has it: answered to a dock's Query, and sent again when a
// dock comes after the app (a login's panel, a restarted dock), which the signal alone misses.
class LauncherEntry final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.Unity.LauncherEntry")
public:
    LauncherEntry() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
        auto *docks = new QDBusServiceWatcher(QStringLiteral("com.canonical.Unity"), bus,
                                              QDBusServiceWatcher::WatchForRegistration, this);
        connect(docks, &QDBusServiceWatcher::serviceRegistered, this, [this] { send(); });
    }

    void set(const QString &uri, qint64 count) {
        _uri = uri;
        // A count of 0 is still sent, with count-visible false, so that a dock takes down a number
        // it showed earlier.
        _props = QVariantMap{{QStringLiteral("count"), count}, {QStringLiteral("count-visible"), count > 0}};
        send();
    }

public Q_SLOTS:
    // Qt D-Bus treats the non-const reference as a second output, so the reply carries the URI and
    // then the map.
    QString Query(QVariantMap &properties) {
        properties = _props;
        return _uri;
    }

private:
    void send() {
        if (_uri.isEmpty()) return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
        signal << _uri << _props;
        QDBusConnection::sessionBus().send(signal);
    }

    QString _uri;
    QVariantMap _props;
};
}  // namespace

void publishLauncherCount(const QString &desktopId, const QString &badge) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    static QPointer<LauncherEntry> entry;
    if (!entry) entry = new LauncherEntry;
    // "99+" becomes 99; empty or non-numeric text fails the conversion and counts as 0.
    const QString digits = QString(badge).remove(QLatin1Char('+'));
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    entry->set(QStringLiteral("application://") + desktopId + QStringLiteral(".desktop"), ok ? count : qint64(0));
}

}  // namespace vantery

#include "launcher_count.moc"
