#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <deque>
#include <functional>

class QLocalServer;

namespace vantery {

// One running app per user: a later start hands its links to the running one over a
// local socket that only this user can reach, then exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Sends `links` to a running instance; true when one took them.
    bool handOff(const QStringList &links, int timeoutMs = 1000);
    // Starts listening for later starts; false when the socket cannot be made.
    bool listen();

    static QString defaultName();

Q_SIGNALS:
    void linkReceived(const QString &link);

private:
    QString _name;
    QLocalServer *_server = nullptr;
};

// The app-links service of the executable, answered on the channel "app.vantery/app_links":
// "getInitialLink" gives the link the app was started with (or none); "nextLink" answers
// with the next link that arrives while the app runs.
class AppLinksHost : public QObject {
    Q_OBJECT
public:
    AppLinksHost(QString initialLink, QObject *parent = nullptr);
    ~AppLinksHost() override;
    void registerChannel();
    void deliver(const QString &link);

private:
    QString _initial;
    std::deque<QString> _queue;
    std::deque<std::function<void(QString)>> _waiters;
};

}  // namespace vantery
