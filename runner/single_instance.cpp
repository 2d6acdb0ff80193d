#include "runner/single_instance.h"

#include "vantery/core/channels/platform_channels.h"

#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

namespace vantery {

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), _name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() { return QStringLiteral("vantery-%1").arg(::getuid()); }

bool SingleInstance::handOff(const QStringList &links, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_name);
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
    // Wait for the running instance to close, so the links are taken before we exit.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_name)) {
        // A stale socket of a crashed run: nobody answered handOff, so take it over.
        QLocalServer::removeServer(_name);
        if (!_server->listen(_name)) {
            return false;
        }
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    if (line.isEmpty()) {
                        socket->disconnectFromServer();
                        return;
                    }
                    Q_EMIT linkReceived(line);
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

AppLinksHost::AppLinksHost(QString initialLink, QObject *parent) : QObject(parent), _initial(std::move(initialLink)) {}

AppLinksHost::~AppLinksHost() { PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/app_links"), {}); }

void AppLinksHost::registerChannel() {
    PlatformChannels::instance().setHandler(
        QStringLiteral("app.vantery/app_links"),
        [this](const QString &method, const QVariant &, ChannelResultCallback reply) {
            if (method == QLatin1String("getInitialLink")) {
                reply(ChannelReply::success(_initial.isEmpty() ? QVariant() : QVariant(_initial)));
            } else if (method == QLatin1String("nextLink")) {
                if (!_queue.empty()) {
                    reply(ChannelReply::success(_queue.front()));
                    _queue.pop_front();
                } else {
                    _waiters.push_back([reply](QString link) { reply(ChannelReply::success(link)); });
                }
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
