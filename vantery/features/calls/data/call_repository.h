#pragma once

// The calls feature's only way to the call rows and procedures: start, join, decline, leave,
// the heartbeat, the call's rows, its media sessions and its realtime topic "call:<id>".

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/providers/provider.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/calls/domain/call_records.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::calls {

// The backend has no heartbeat procedure (for these parameters).
class CallHeartbeatUnsupported : public std::runtime_error {
public:
    CallHeartbeatUnsupported() : std::runtime_error("call_heartbeat is not available") {}
};

// The topic of one call.
inline QString callTopic(const QString &callId) { return QStringLiteral("call:") + callId; }

class CallRepository {
public:
    virtual ~CallRepository() = default;
    virtual QCoro::Task<QString> startCall(QString conversationId, bool withVideo = false) = 0;
    virtual QCoro::Task<void> joinCall(QString callId, QString deviceId) = 0;
    virtual QCoro::Task<void> leaveCall(QString callId, QString deviceId) = 0;
    virtual QCoro::Task<void> declineCall(QString callId, QString deviceId) = 0;
    virtual QCoro::Task<bool> heartbeat(QString callId, QString deviceId) = 0;
    virtual QCoro::Task<std::optional<CallSnapshot>> fetchCall(QString callId) = 0;
    virtual std::unique_ptr<FeedStream> watchCall(const QString &callId) = 0;
    virtual QCoro::Task<QList<CallMediaSession>> fetchMediaSessions(QString callId) = 0;
    virtual QCoro::Task<bool> broadcastMedia(QString callId, QString event, QJsonObject payload) = 0;
    virtual QCoro::Task<bool> trackMedia(QString callId, QJsonObject payload) = 0;
    virtual QCoro::Task<bool> untrackMedia(QString callId) = 0;
    virtual bool wasPlacedHere(const QString &callId) const = 0;
    virtual QCoro::Task<QStringList> fetchRingingCallIds(QString userId) = 0;
    // The calls in which the user's row says joined, each with its rows; a call that cannot be
    // read any more is left out.
    virtual QCoro::Task<QList<CallSnapshot>> fetchJoinedCalls(QString userId) = 0;
    // Whether the user's media in the call ended by lapsing: none of their sessions is live and
    // the last to end ended past its expiry (the service had stopped hearing them).
    virtual QCoro::Task<bool> mediaLapsed(QString callId, QString userId) {
        Q_UNUSED(callId);
        Q_UNUSED(userId);
        co_return false;
    }
};

// Made only as a shared pointer: a call in flight holds it (an organisation switch lets the provider's go).
class SupabaseCallRepository final : public CallRepository,
                                     public std::enable_shared_from_this<SupabaseCallRepository> {
public:
    SupabaseCallRepository(std::function<SupabaseClient *()> client, std::shared_ptr<RealtimeFeed> feed);

    QCoro::Task<QString> startCall(QString conversationId, bool withVideo = false) override;
    QCoro::Task<void> joinCall(QString callId, QString deviceId) override;
    QCoro::Task<void> leaveCall(QString callId, QString deviceId) override;
    QCoro::Task<void> declineCall(QString callId, QString deviceId) override;
    QCoro::Task<bool> heartbeat(QString callId, QString deviceId) override;
    QCoro::Task<std::optional<CallSnapshot>> fetchCall(QString callId) override;
    std::unique_ptr<FeedStream> watchCall(const QString &callId) override;
    QCoro::Task<QList<CallMediaSession>> fetchMediaSessions(QString callId) override;
    QCoro::Task<bool> broadcastMedia(QString callId, QString event, QJsonObject payload) override;
    QCoro::Task<bool> trackMedia(QString callId, QJsonObject payload) override;
    QCoro::Task<bool> untrackMedia(QString callId) override;
    bool wasPlacedHere(const QString &callId) const override { return _startedHere.contains(callId); }
    QCoro::Task<QStringList> fetchRingingCallIds(QString userId) override;
    QCoro::Task<QList<CallSnapshot>> fetchJoinedCalls(QString userId) override;
    QCoro::Task<bool> mediaLapsed(QString callId, QString userId) override;

    bool heartbeatTakesCaptureNotice() const { return _captureNotice; }

private:
    QCoro::Task<void> rpcWithDevice(QString procedure, QString callId, QString deviceId, bool captureNotice);
    SupabaseClient *clientOrThrow() const;
    QCoro::Task<QStringList> callIdsWhere(QString userId, QString state);

    std::function<SupabaseClient *()> _client;
    std::shared_ptr<RealtimeFeed> _feed;
    QSet<QString> _startedHere;
    bool _captureNotice = true;
};

// The PostgREST code of a failure, when it is one.
std::optional<QString> postgrestCode(const std::exception_ptr &error);
// "P0002" and "54000" become the call's own texts; everything else AppException::from.
std::exception_ptr mapCallError(const std::exception_ptr &error, bool joining);

// One shared realtime subscription per call: opened for the first listener, cancelled after
// the last; the last presence list is replayed to every new listener.
class CallEventHub {
public:
    using Listener = std::function<void(const FeedEvent &)>;
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<CallEventHub> hub, QString callId, quint64 id)
            : _hub(std::move(hub)), _callId(std::move(callId)), _id(id) {}
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        Subscription(Subscription &&o) noexcept { *this = std::move(o); }
        Subscription &operator=(Subscription &&o) noexcept;
        ~Subscription() { cancel(); }
        void cancel();

    private:
        std::weak_ptr<CallEventHub> _hub;
        QString _callId;
        quint64 _id = 0;
    };

    static std::shared_ptr<CallEventHub> create(std::shared_ptr<CallRepository> repository);
    ~CallEventHub();

    Subscription listen(const QString &callId, Listener listener);
    // Listeners of one call (for tests).
    int listeners(const QString &callId) const;

private:
    explicit CallEventHub(std::shared_ptr<CallRepository> repository) : _repository(std::move(repository)) {}
    void remove(const QString &callId, quint64 id);
    void deliver(const QString &callId, const FeedEvent &event);

    struct Entry {
        std::unique_ptr<FeedStream> stream;
        std::vector<std::pair<quint64, std::shared_ptr<Listener>>> listeners;
        std::optional<FeedPresence> lastPresence;
    };
    std::weak_ptr<CallEventHub> _self;
    std::shared_ptr<CallRepository> _repository;
    std::map<QString, Entry> _entries;
    quint64 _nextId = 1;
};

extern const Provider<std::shared_ptr<CallRepository>> callRepositoryProvider;
extern const Provider<std::shared_ptr<CallEventHub>> callEventHubProvider;

}  // namespace vantery::calls
