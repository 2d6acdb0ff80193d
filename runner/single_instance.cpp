#include "runner/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <memory>

#include "vantery/core/channels/platform_channels.h"

namespace vantery {

SingleInstance::SingleInstance(QString path, QObject *parent) : QObject(parent), _path(std::move(path)) {}

SingleInstance::~SingleInstance() = default;

namespace {

// A directory only this user can enter: ours, a real directory (no link), no access for
// others. A missing one is made so when `create` is set.
bool isPrivateDirectory(const QString &path, bool create) {
    const QByteArray p = QFile::encodeName(path);
    if (create) {
        ::mkdir(p.constData(), S_IRWXU);
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Our own folder, left open by something else: close it before use.
        return create && ::chmod(p.constData(), S_IRWXU) == 0;
    }
    return true;
}

// Something at `path` that another user made (a squatted socket name).
bool ownedByAnotherUser(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid != ::getuid();
}

}  // namespace

QString SingleInstance::socketPath(const QString &runtimeDir, const QString &fallbackParent) {
    if (!runtimeDir.isEmpty() && isPrivateDirectory(runtimeDir, false)) {
        return runtimeDir + QStringLiteral("/vantery.sock");
    }
    const QString own = fallbackParent + QStringLiteral("/vantery-%1").arg(::getuid());
    if (!fallbackParent.isEmpty() && isPrivateDirectory(own, true)) {
        return own + QStringLiteral("/instance.sock");
    }
    return {};
}

QString SingleInstance::defaultPath() { return socketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath()); }

bool SingleInstance::handOff(const QStringList &links, int timeoutMs) {
    if (_path.isEmpty() || ownedByAnotherUser(_path)) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(_path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    QByteArray payload;
    for (const QString &link : links) {
        payload += link.toUtf8() + '\n';
    }
    payload += '\n';  // an empty line ends the hand-off
    socket.write(payload);
    socket.waitForBytesWritten(timeoutMs);
    // The running instance answers once it has the links, then closes.
    QByteArray answer;
    while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            break;
        }
        answer += socket.readAll();
    }
    answer += socket.readAll();
    if (answer.startsWith("ok\n")) {
        return true;
    }
    // Closed without an answer: a quitting app that took nothing. Still connected: a busy one
    // that reads the links when it gets to them.
    return socket.state() == QLocalSocket::ConnectedState;
}

bool SingleInstance::listen() {
    if (_path.isEmpty() || ownedByAnotherUser(_path)) {
        return false;
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_path)) {
        // A stale socket of a crashed run: nobody answered handOff, so take it over.
        QLocalServer::removeServer(_path);
        if (!_server->listen(_path)) {
            return false;
        }
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            if (_refusing) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // The links count only once the hand-off is complete and answered.
            auto links = std::make_shared<QStringList>();
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket, links] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    if (line.isEmpty()) {
                        if (_refusing) {
                            socket->abort();
                            return;
                        }
                        socket->write("ok\n");
                        socket->disconnectFromServer();
                        for (const QString &link : std::as_const(*links)) {
                            Q_EMIT linkReceived(link);
                        }
                        Q_EMIT activationRequested();
                        return;
                    }
                    links->append(line);
                }
                if (socket->bytesAvailable() > 64 * 1024) {
                    socket->abort();  // no line is that long
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

void SingleInstance::refuseHandOffs() {
    _refusing = true;
    if (!_server) {
        return;
    }
    // Closing removes the socket; starts waiting in its queue see it close.
    _server->close();
    for (QLocalSocket *socket : _server->findChildren<QLocalSocket *>()) {
        socket->abort();
    }
}

bool raiseMainWindow() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget)) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    return false;
}

AppLinksHost::AppLinksHost(QString initialLink, QObject *parent) : QObject(parent), _initial(std::move(initialLink)) {}

AppLinksHost::~AppLinksHost() { PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/app_links"), {}); }

void AppLinksHost::registerChannel() {
    PlatformChannels::instance().setHandler(
        QStringLiteral("app.vantery/app_links"),
        [this](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            if (method == QLatin1String("getInitialLink")) {
                reply(ChannelReply::success(_initial.isEmpty() ? QVariant() : QVariant(_initial)));
            } else if (method == QLatin1String("nextLink")) {
                if (!_queue.empty()) {
                    reply(ChannelReply::success(_queue.front()));
                    _queue.pop_front();
                } else {
                    _waiters.push_back([reply](QString link) { reply(ChannelReply::success(link)); });
                }
            } else if (method == QLatin1String("quitBegun")) {
                if (_quitBegun) _quitBegun();
                reply(ChannelReply::success());
            } else if (method == QLatin1String("routeLink")) {
                // The app opened a link that the system would hand back to it: it arrives as
                // any link opened elsewhere does.
                const QUrl url(arguments.toString(), QUrl::StrictMode);
                if (url.isValid() && url.scheme() == QLatin1String("https")) {
                    deliver(url.toString(QUrl::FullyEncoded));
                }
                reply(ChannelReply::success(url.isValid()));
            } else {
                reply(ChannelReply::notImplemented());
            }
        });
}

void AppLinksHost::deliver(const QString &link) {
    if (!_waiters.empty()) {
        auto waiter = std::move(_waiters.front());
        _waiters.pop_front();
        waiter(link);
        return;
    }
    _queue.push_back(link);
}

}  // namespace vantery
