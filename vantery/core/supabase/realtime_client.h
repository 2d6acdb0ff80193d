#pragma once

#include "vantery/core/supabase/http_client.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace vantery {

class RealtimeChannel;
class Timer;
class TimerFactory;
struct ChannelOptions;

enum class SocketState { Connecting, Open, Disconnecting, Disconnected };

// The realtime socket: one WebSocket speaking the Phoenix channel protocol (vsn 1.0.0)
// to "/realtime/v1/websocket", heartbeats on topic "phoenix", reconnects after an
// unexpected close, and routes messages to its channels.
class RealtimeClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl baseUrl;
        QString anonKey;
        HttpHeaders headers;
        std::shared_ptr<TimerFactory> timers;
        std::chrono::milliseconds heartbeatInterval{25000};
        std::chrono::milliseconds pushTimeout{10000};
    };
    explicit RealtimeClient(Options options, QObject *parent = nullptr);
    ~RealtimeClient() override;

    SocketState state() const { return _state; }
    bool isConnected() const { return _state == SocketState::Open; }

    // Opens the socket; completes once it is open or the attempt failed.
    QCoro::Task<void> connect();
    // Closes the socket at the app's request (no reconnect); completes once closed.
    QCoro::Task<void> disconnect();

    // A new channel on "realtime:" + `topic`; join it with subscribe().
    RealtimeChannel *channel(const QString &topic, const ChannelOptions &options);
    // Leaves and forgets the channel; the socket closes when no channel remains.
    QCoro::Task<void> removeChannel(RealtimeChannel *channel);
    const QList<RealtimeChannel *> &channels() const { return _channels; }

    // The access token sent on joins and pushed to every joined channel when it changes.
    void setAuth(std::optional<QString> accessToken);
    // Held back, no socket opens (one open closes) and joins wait: a session that has not
    // passed its second factor reaches no channel. Let go, the waiting channels join.
    void setHeldBack(bool held);
    bool heldBack() const { return _heldBack; }
    const std::optional<QString> &accessToken() const { return _accessToken; }

    // For channels.
    QString makeRef();
    bool push(const QJsonObject &message);
    TimerFactory &timers() { return *_o.timers; }
    std::chrono::milliseconds pushTimeout() const { return _o.pushTimeout; }

Q_SIGNALS:
    // Emitted while state() still tells an expected close (Disconnecting) from an
    // unexpected one (Open or Connecting).
    void opened();
    void closed();
    void failed();
    void stateChanged();
    // The service closed a joined channel that the app did not leave (a session it ended hears
    // nothing more): whoever holds the session checks it now rather than at its next request.
    void channelClosedByService();

private:
    void onConnected();
    void onDisconnected();
    void onError();
    void onText(const QString &text);
    void sendHeartbeat();
    void scheduleReconnect();
    void setState(SocketState s);
    QUrl socketUrl() const;

    Options _o;
    std::unique_ptr<QWebSocket> _socket;
    SocketState _state = SocketState::Disconnected;
    QList<RealtimeChannel *> _channels;
    std::optional<QString> _accessToken;
    std::unique_ptr<Timer> _heartbeatTimer;
    std::unique_ptr<Timer> _reconnectTimer;
    std::optional<QString> _pendingHeartbeat;
    quint64 _ref = 0;
    int _reconnectTries = 0;
    bool _closeRequested = false;
    bool _failedEmitted = false;
    bool _heldBack = false;
};

}  // namespace vantery
