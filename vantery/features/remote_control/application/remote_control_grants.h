#pragma once

// Remote control is negotiated through the backend: one `remote_control_grants` row per request,
// changed only by its procedures. The grant record, the channel grant a request or a grant
// answers, the repository over the backend client and the feed that keeps one call's grants.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace vantery {
class SupabaseClient;
}

namespace vantery::calls {
class CallEventHub;
}

namespace vantery::remote_control {

enum class GrantStatus { pending, active, ended };
enum class SurfaceKind { display, window };
enum class EndReason {
    denied,
    cancelled,
    requestExpired,
    presenterStopped,
    hotkey,
    expired,
    surfaceGone,
    protocolViolation,
    flooding,
    permissionDenied,
    hostUnavailable,
    localDeviceLost,
    elevatedHost,
    linkClosed,
    appExit,
    startTimeout,
    viewerStopped,
    superseded,
    shareEnded,
    presenterLeft,
    viewerLeft,
    mediaSessionEnded,
    callEnded,
    legacy,
};
enum class ErrorKind { notAllowed, notFound, invalidArgument, wrongState, tooSoon, network, other };

QString backendText(GrantStatus s);
QString backendText(SurfaceKind k);
QString backendText(EndReason r);
std::optional<EndReason> endReasonFromText(const QString &text);
bool isPresenterReason(EndReason r);
bool isViewerReason(EndReason r);  // besides `cancelled`
QString nameOf(ErrorKind k);
// The first kind whose SQLSTATE is `code`; no code gives `network`, an unknown one `other`.
ErrorKind errorKindFromSqlState(const QString &code);

struct RemoteControlGrant {
    QString id;
    QString orgId;
    QString callSessionId;
    QString presenterId;
    QString controllerId;
    std::optional<QString> presenterMediaSessionId;
    std::optional<QString> controllerMediaSessionId;
    std::optional<QString> presenterDeviceId;
    std::optional<QString> controllerDeviceId;
    GrantStatus status = GrantStatus::pending;
    QDateTime createdAt;
    std::optional<QDateTime> grantedAt;
    std::optional<int> minutes;
    std::optional<bool> allowKeyboard;
    std::optional<SurfaceKind> surfaceKind;
    QDateTime expiresAt;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> revokedAt;
    std::optional<QString> revokedBy;
    std::optional<EndReason> endReason;
    std::optional<QString> supersededBy;

    // A format error "remote_control_grants.<column>" for a missing or unreadable column.
    static RemoteControlGrant fromRow(const QJsonObject &row);
    // A grant that vanished from the backend: ended, without who or why.
    RemoteControlGrant asGone() const;
    QString toString() const;
    bool operator==(const RemoteControlGrant &) const = default;
};

inline const QString kGrantColumns = QStringLiteral(
    "id,org_id,call_session_id,presenter_id,controller_id,presenter_media_session_id,controller_media_session_id,"
    "presenter_device_id,controller_device_id,status,created_at,granted_at,minutes,allow_keyboard,surface_kind,"
    "expires_at,started_at,revoked_at,revoked_by,end_reason,superseded_by");

struct ChannelGrant {
    QString grantId;
    QString channelKey;  // 32 lower-case hexadecimal digits
    QDateTime expiresAt;
    QDateTime serverNow;

    qint64 remainingMs() const { return serverNow.msecsTo(expiresAt); }
    QDateTime localExpiresAt(const QDateTime &now) const { return now.addMSecs(remainingMs()); }
    // A procedure's answer: a list whose first element is the row, or the row.
    static ChannelGrant fromAnswer(const QJsonValue &answer);
    static bool isChannelKey(const QString &text);
    bool operator==(const ChannelGrant &) const = default;
};

class RemoteControlException : public std::runtime_error {
public:
    RemoteControlException(ErrorKind kind, QString underlying);
    ErrorKind kind;
    QString underlying;
    // For logs: the kind only, the backend's words left out.
    QString safeLogText() const;
};

class GrantFormatError : public std::runtime_error {
public:
    explicit GrantFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class RemoteControlRepository {
public:
    virtual ~RemoteControlRepository() = default;
    virtual QCoro::Task<ChannelGrant> request(QString controllerMediaSessionId, QString presenterMediaSessionId) = 0;
    virtual QCoro::Task<ChannelGrant> grant(QString grantId, bool allowKeyboard, int minutes, SurfaceKind kind) = 0;
    virtual QCoro::Task<void> deny(QString grantId) = 0;
    virtual QCoro::Task<void> revoke(QString grantId, EndReason reason) = 0;
    virtual QCoro::Task<void> stop(QString grantId, EndReason reason) = 0;
    virtual QCoro::Task<void> started(QString grantId) = 0;
    virtual QCoro::Task<void> setHost(QString mediaSessionId, std::optional<QString> platform) = 0;
    virtual QCoro::Task<QList<RemoteControlGrant>> fetchOpenGrants(QString callSessionId) = 0;
    virtual QCoro::Task<QList<RemoteControlGrant>> fetchGrants(QStringList ids) = 0;
    // The user's active grants as presenter, on every device, oldest first.
    virtual QCoro::Task<QList<RemoteControlGrant>> fetchActiveGrantsAsPresenter(QString userId) = 0;
};

class SupabaseRemoteControlRepository final : public RemoteControlRepository {
public:
    explicit SupabaseRemoteControlRepository(std::function<SupabaseClient *()> client);
    QCoro::Task<ChannelGrant> request(QString controllerMediaSessionId, QString presenterMediaSessionId) override;
    QCoro::Task<ChannelGrant> grant(QString grantId, bool allowKeyboard, int minutes, SurfaceKind kind) override;
    QCoro::Task<void> deny(QString grantId) override;
    QCoro::Task<void> revoke(QString grantId, EndReason reason) override;
    QCoro::Task<void> stop(QString grantId, EndReason reason) override;
    QCoro::Task<void> started(QString grantId) override;
    QCoro::Task<void> setHost(QString mediaSessionId, std::optional<QString> platform) override;
    QCoro::Task<QList<RemoteControlGrant>> fetchOpenGrants(QString callSessionId) override;
    QCoro::Task<QList<RemoteControlGrant>> fetchGrants(QStringList ids) override;
    QCoro::Task<QList<RemoteControlGrant>> fetchActiveGrantsAsPresenter(QString userId) override;

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    std::function<SupabaseClient *()> _client;
};

// Any failure as the repository reports it.
RemoteControlException remoteControlExceptionFrom(std::exception_ptr error);

// The grants of one call, kept current from the call's realtime feed: one fetch at a time with
// one follow-up, and a grant never goes back (ended stays ended).
class RemoteControlGrantFeed : public QObject {
    Q_OBJECT
public:
    RemoteControlGrantFeed(QString callSessionId, std::shared_ptr<calls::CallEventHub> events,
                           std::shared_ptr<RemoteControlRepository> repository);
    ~RemoteControlGrantFeed() override;
    void start();
    QCoro::Task<void> refetch();
    void dispose();
    // Sorted by creation, oldest first.
    QList<RemoteControlGrant> current() const;
    // Returns whether something was taken.
    bool merge(const QList<RemoteControlGrant> &grants);

Q_SIGNALS:
    void grantsChanged();

private:
    QCoro::Task<void> fetchLoop();
    QString _callId;
    std::shared_ptr<calls::CallEventHub> _events;
    std::shared_ptr<RemoteControlRepository> _repository;
    std::shared_ptr<void> _subscription;
    QMap<QString, RemoteControlGrant> _known;
    bool _running = false, _followUp = false, _disposed = false, _started = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::remote_control
