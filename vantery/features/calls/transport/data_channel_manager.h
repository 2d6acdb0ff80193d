#pragma once

// Named data channels of an SFU session: channels this session publishes and channels of
// other sessions it subscribes to, each a negotiated channel on the session's own connection
// with the id the SFU assigns. Requests of one turn go to the broker in batches of at most 32
// on the session's queue. Channel objects outlive a session: they are interrupted when it
// fails or closes and can be published or subscribed again on the next one.

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QCoroTask>

#include <memory>
#include <optional>
#include <variant>

#include "vantery/features/calls/engine/peer_connection.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/transport/sfu_session.h"

namespace vantery::calls {

class DataChannelManager;

enum class SfuDataChannelState { pending, connecting, open, interrupted, closed, failed };
enum class DataChannelProfile { reliable, unreliable };

QString sfuDataChannelStateName(SfuDataChannelState s);
QString dataChannelProfileName(DataChannelProfile p);

class SfuDataChannelException : public SfuSessionException {
public:
    SfuDataChannelException(const QString &operation_, QString name_, std::optional<QString> code)
        : SfuSessionException(operation_), operation(operation_), name(std::move(name_)), errorCode(std::move(code)) {}
    std::optional<QString> logSafeCode() const override { return errorCode; }
    QString text() const override {
        return QStringLiteral("SfuDataChannelException(%1, name: %2%3)")
            .arg(operation, name, errorCode ? QStringLiteral(", errorCode: ") + *errorCode : QStringLiteral(", no result"));
    }
    QString operation;
    QString name;
    std::optional<QString> errorCode;
};

class SfuDataChannel;
struct SfuDataMessage {
    SfuDataChannel *channel = nullptr;
    std::optional<QString> from;  // the publisher's session id on a remote channel
    std::variant<QByteArray, QString> payload;
    bool isBinary() const { return payload.index() == 0; }
    QString text() const;  // "DataChannelMessage(name, from: s, 12 bytes)"
};

class SfuDataChannel {
public:
    SfuDataChannel(QString name, DataChannelProfile profile) : _name(std::move(name)), _profile(profile) {}
    virtual ~SfuDataChannel();
    const QString &name() const { return _name; }
    DataChannelProfile profile() const { return _profile; }
    SfuDataChannelState state();
    bool isOpen() { return state() == SfuDataChannelState::open; }
    StateStream<SfuDataChannelState> &stateChanges() { return _state; }
    Broadcast<SfuDataMessage> &messages() { return _messages; }
    Broadcast<int> &bufferedLow() { return _bufferedLow; }
    std::optional<int> id() const { return _id; }
    int bufferedAmount() const { return _native ? _native->bufferedAmount() : 0; }
    // True when handed to an open channel; never throws.
    bool send(const QByteArray &bytes);
    QCoro::Task<void> close();
    virtual QString text();

    virtual std::optional<QString> remoteSessionId() const { return std::nullopt; }

private:
    friend class DataChannelManager;
    void bind(DataChannelManager *manager);
    void activate(PeerDataChannelPtr native, int id);
    void detach(SfuDataChannelState state);
    void closeLocally();
    void setState(SfuDataChannelState s);
    void checkStillOpen();

    QString _name;
    DataChannelProfile _profile;
    StateStream<SfuDataChannelState> _state{SfuDataChannelState::pending, true};
    Broadcast<SfuDataMessage> _messages;
    Broadcast<int> _bufferedLow;
    std::vector<Subscription> _listeners;
    DataChannelManager *_manager = nullptr;
    PeerDataChannelPtr _native;
    std::optional<int> _id;
};

class LocalDataChannel : public SfuDataChannel {
public:
    using SfuDataChannel::SfuDataChannel;
    QString text() override;
};

class RemoteDataChannel : public SfuDataChannel {
public:
    using SfuDataChannel::SfuDataChannel;
    std::optional<QString> remoteSessionId() const override { return _remote; }
    QString text() override;

private:
    friend class DataChannelManager;
    QString _remote;
};

using LocalDataChannelPtr = std::shared_ptr<LocalDataChannel>;
using RemoteDataChannelPtr = std::shared_ptr<RemoteDataChannel>;

class DataChannelManager {
public:
    explicit DataChannelManager(SfuSession &session);
    ~DataChannelManager();

    QCoro::Task<LocalDataChannelPtr> publish(QString name, DataChannelProfile profile = DataChannelProfile::reliable);
    QCoro::Task<RemoteDataChannelPtr> subscribe(QString remoteSessionId, QString name,
                                                 DataChannelProfile profile = DataChannelProfile::reliable);
    QCoro::Task<void> republish(LocalDataChannelPtr channel);
    QCoro::Task<void> resubscribe(RemoteDataChannelPtr channel, QString remoteSessionId);
    QCoro::Task<void> establishTransport();
    QCoro::Task<void> close(SfuDataChannel *channel);
    void detachAll();
    QList<std::shared_ptr<SfuDataChannel>> channels() const;

    struct Item;

private:
    friend class SfuDataChannel;
    QCoro::Task<void> publishChannel(LocalDataChannelPtr channel);
    QCoro::Task<void> subscribeChannel(RemoteDataChannelPtr channel, QString remoteSessionId);
    void enqueue(QList<std::shared_ptr<Item>> items, bool requireAlive);
    QCoro::Task<void> runBatch(QList<std::shared_ptr<Item>> items);
    QCoro::Task<void> runNewBatch(QList<std::shared_ptr<Item>> items, bool publishing);
    QCoro::Task<void> runCloseBatch(QList<std::shared_ptr<Item>> items);
    QCoro::Task<void> establish();
    QCoro::Task<void> open(QList<std::shared_ptr<Item>> items, broker::DataChannelsResponse response, bool publishing);
    void lost(SfuDataChannel *channel);
    std::shared_ptr<SfuDataChannel> forget(SfuDataChannel *channel);
    std::exception_ptr unboundError(const QString &operation) const;
    std::shared_ptr<Item> closeItem(int id, const QString &name);
    void checkMovable(SfuDataChannel &channel);

    SfuSession &_session;
    std::unique_ptr<BatchDispatcher<std::shared_ptr<Item>>> _publishes, _subscribes, _closes;
    QList<LocalDataChannelPtr> _local;
    QMap<QPair<QString, QString>, RemoteDataChannelPtr> _remote;
    bool _established = false;
};

}  // namespace vantery::calls
