#pragma once

#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>

namespace vantery::calls::test {

// The screen saver's inhibit interface, counting what is held.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QSet<uint> held;
    int inhibits = 0;
    int releases = 0;

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &) {
        ++inhibits;
        const uint cookie = uint(100 + inhibits);
        held.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie) {
        ++releases;
        held.remove(cookie);
    }
};

// A private session bus for the test's process, with the fake screen saver on it.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) return;
        // Its socket in a folder of the test's own: the daemon is killed, and the default one in
        // /tmp would stay behind.
        if (!_folder.isValid()) return;
        _daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                QStringLiteral("--address=unix:path=") + _folder.filePath(QStringLiteral("bus"))});
        if (!_daemon.waitForStarted(5000) || !_daemon.waitForReadyRead(10000)) return;
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
        QDBusConnection service = QDBusConnection::connectToBus(_address, QStringLiteral("fake-screen-saver"));
        _ready = service.isConnected() && service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                 service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots);
    }
    ~PrivateSessionBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screen-saver"));
        _daemon.kill();
        _daemon.waitForFinished(5000);
    }
    bool ready() const { return _ready; }
    FakeScreenSaver saver;

private:
    QTemporaryDir _folder;
    QProcess _daemon;
    QString _address;
    bool _ready = false;
};

}  // namespace vantery::calls::test
