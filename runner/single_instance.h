#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <deque>
#include <functional>

class QLocalServer;

namespace vantery {

// One running app per user: a later start hands its links to the running one over a
// local socket that only this user can reach, then exits. The running one answers "ok" once
// it has taken them; a quitting one takes nothing, so the later start runs itself.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `path` is the socket's full path; empty when no safe place exists (then nothing is
    // handed off and nothing listens).
    explicit SingleInstance(QString path, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Sends `links` to a running instance; true when one took them (or is too busy to say
    // so in time: it reads them when it can). A socket that another user made is never
    // spoken to; one that closes without taking them (a quitting app) took nothing.
    bool handOff(const QStringList &links, int timeoutMs = 1000);
    // Starts listening for later starts; false when the socket cannot be made or its path
    // is taken by another user.
    bool listen();
    // The app's quit has begun: no later start is taken any more, including one being read
    // now. The socket goes, so the next start listens itself.
    void refuseHandOffs();

    // The socket in this user's runtime directory ($XDG_RUNTIME_DIR when it is the user's
    // own and closed to others), else in a 0700 folder "vantery-<uid>" made for it under
    // `fallbackParent` (the temporary folder). Empty when neither is safe.
    static QString socketPath(const QString &runtimeDir, const QString &fallbackParent);
    static QString defaultPath();

Q_SIGNALS:
    void linkReceived(const QString &link);
    // A later start finished its hand-off (with or without links): the app comes to the front.
    void activationRequested();

private:
    QString _path;
    QLocalServer *_server = nullptr;
    bool _refusing = false;
};

// Brings the app's main window to the front: shown (also after a --background start),
// no longer minimised, raised and activated. False when there is no main window yet.
bool raiseMainWindow();

// The app-links service of the executable, answered on the channel "app.vantery/app_links":
// "getInitialLink" gives the link the app was started with (or none); "nextLink" answers
// with the next link that arrives while the app runs; "routeLink" delivers an https link the app
// opened and routes itself, as a system that hands the web app's links to the app would.
class AppLinksHost : public QObject {
    Q_OBJECT
public:
    AppLinksHost(QString initialLink, QObject *parent = nullptr);
    ~AppLinksHost() override;
    void registerChannel();
    void deliver(const QString &link);
    // What "quitBegun" (the app's quit has started) runs.
    void setQuitBegun(std::function<void()> action) { _quitBegun = std::move(action); }

private:
    QString _initial;
    std::function<void()> _quitBegun;
    std::deque<QString> _queue;
    std::deque<std::function<void(QString)>> _waiters;
};

}  // namespace vantery
