#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vantery {

class RealtimeClient;
class Timer;

struct ChannelOptions {
    bool isPrivate = true;
    bool broadcastAck = false;
    bool broadcastSelf = false;
    QString presenceKey;
    bool presenceEnabled = false;
};

enum class ChannelState { Closed, Errored, Joined, Joining, Leaving };
enum class SubscribeStatus { Subscribed, ChannelError, Closed, TimedOut };
enum class PushStatus { Ok, Error, TimedOut };

struct PushResult {
    PushStatus status = PushStatus::Error;
    QJsonObject response;
    bool ok() const { return status == PushStatus::Ok; }
};

// One Phoenix channel of the realtime socket: the join with its config (database
// changes, broadcast, presence), the messages it receives, and its pushes.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    using StatusCallback = std::function<void(SubscribeStatus, QVariant error)>;

    RealtimeChannel(RealtimeClient *client, QString subTopic, ChannelOptions options);
    ~RealtimeChannel() override;

    QString topic() const { return QStringLiteral("realtime:") + _subTopic; }
    const QString &subTopic() const { return _subTopic; }
    ChannelState state() const { return _state; }
    const ChannelOptions &options() const { return _options; }

    // Before subscribe(): database changes of `table` ("*" or INSERT/UPDATE/DELETE;
    // filter like "col=eq.value"); the callback gets the change's "data" object.
    void onPostgresChanges(const QString &event, const QString &schema, const QString &table, const QString &filter,
                           std::function<void(const QJsonObject &data)> callback);
    // The callback gets the whole broadcast message {type, event, payload}.
    void onBroadcast(const QString &event, std::function<void(const QJsonObject &message)> callback);
    void onPresenceSync(std::function<void()> callback);
    void onSystem(std::function<void(const QJsonObject &message)> callback);

    // This client's and everyone's presence payloads, flattened over keys in order.
    QList<QJsonObject> presencePayloads() const;
    // The same with each payload's presence key (which the server binds to its user).
    QList<QPair<QString, QJsonObject>> presenceEntries() const;

    // Joins; `callback` gets every later status of this channel.
    void subscribe(StatusCallback callback);
    // Sends the join again (after the socket reopened, or a lifecycle rejoin).
    void rejoin();

    QCoro::Task<PushResult> sendBroadcast(QString event, QJsonObject payload);
    QCoro::Task<PushResult> track(QJsonObject payload);
    QCoro::Task<PushResult> untrack();
    QCoro::Task<PushResult> unsubscribe();

    // From the client.
    void handleMessage(const QString &event, const QJsonValue &payload, const QString &ref, const QString &joinRef);
    void socketDropped();
    void socketOpened();
    void pushAccessToken(const QString &token);
    const QString &joinRef() const { return _joinRef; }

private:
    struct Waiter;
    struct PostgresBinding {
        QString event, schema, table, filter;
        std::function<void(const QJsonObject &)> callback;
        std::optional<qint64> serverId;
    };
    QJsonObject joinPayload() const;
    void sendJoin();
    void onJoinReply(const QJsonObject &payload);
    void onJoinTimeout();
    void setErrored(const QVariant &error, SubscribeStatus status);
    void scheduleRejoin();
    void applyPresenceDiff(const QJsonObject &diff);
    void notify(SubscribeStatus status, const QVariant &error = {});
    QCoro::Task<PushResult> pushAndWait(QString event, QJsonObject payload);

    RealtimeClient *_client;
    QString _subTopic;
    ChannelOptions _options;
    ChannelState _state = ChannelState::Closed;
    QString _joinRef;
    bool _joinedOnce = false;
    StatusCallback _statusCallback;
    QList<PostgresBinding> _postgres;
    QList<QPair<QString, std::function<void(const QJsonObject &)>>> _broadcast;
    QList<std::function<void()>> _presenceSync;
    QList<std::function<void(const QJsonObject &)>> _system;
    QList<QPair<QString, QJsonArray>> _presence;  // key -> metas, in arrival order
    bool _presenceStateSeen = false;
    QList<QJsonObject> _pendingDiffs;
    std::map<QString, std::shared_ptr<Waiter>> _waiters;
    std::unique_ptr<Timer> _joinTimer;
    std::unique_ptr<Timer> _rejoinTimer;
    int _rejoinTries = 0;
};

}  // namespace vantery
