// The login manager's part of a desktop's system bus, for journeys on machines that have none:
// "org.freedesktop.login1" with one active session that every process belongs to. A line
// "lock" or "unlock" on stdin sets its lock state; "ready" is printed once the name is owned.
// Usage: login_session (the bus is the one DBUS_SYSTEM_BUS_ADDRESS names)

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusObjectPath>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char *const kSession = "/org/freedesktop/login1/session/c1";

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(QString::fromLatin1(kSession)); }
};

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(bool Active READ active)
public:
    bool lockedHint() const { return locked; }
    bool active() const { return true; }
    bool locked = false;
};

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "login_session: no system bus\n");
        return 3;
    }
    Manager manager;
    Session session;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerObject(QString::fromLatin1(kSession), &session, QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "login_session: could not take the login manager's name\n");
        return 4;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        if (std::strncmp(line, "lock", 4) == 0) session.locked = true;
        if (std::strncmp(line, "unlock", 6) == 0) session.locked = false;
        std::printf("%s\n", session.locked ? "locked" : "unlocked");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "login_session.moc"
