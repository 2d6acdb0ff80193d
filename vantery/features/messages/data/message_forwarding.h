#pragma once

// Forwarding a message into another conversation (one backend procedure; the copy and its note
// arrive through the next pull), and where a forwarded copy came from, asked in batches.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/request_limits.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::messages {

struct ForwardOrigin {
    std::optional<QString> originId;
    std::optional<QString> senderId;
    std::optional<QString> appId;
    std::optional<QString> conversationId;
    bool operator==(const ForwardOrigin &) const = default;
    static ForwardOrigin fromRow(const QJsonObject &row);
};

class MessageForwarding {
public:
    virtual ~MessageForwarding() = default;
    // The id of the new message. A blank note counts as none.
    virtual QCoro::Task<QString> forward(QString conversationId, QString copyId, QString messageId,
                                         std::optional<QString> note) = 0;
    // Origins by forwarded message id; ids without an origin are absent.
    virtual QCoro::Task<QHash<QString, ForwardOrigin>> origins(QStringList messageIds) = 0;
};

class SupabaseMessageForwarding final : public MessageForwarding {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    // `offline` (may be empty) refuses a call at once with "needs_connection".
    SupabaseMessageForwarding(ClientReader client, RequestLimits limits, std::function<QString()> newId = {},
                              std::function<bool()> offline = {});

    QCoro::Task<QString> forward(QString conversationId, QString copyId, QString messageId,
                                 std::optional<QString> note) override;
    QCoro::Task<QHash<QString, ForwardOrigin>> origins(QStringList messageIds) override;

private:
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params);
    ClientReader _client;
    RequestLimits _limits;
    std::function<QString()> _newId;
    std::function<bool()> _offline;
};

namespace detail {
class OriginBatch : public QObject {
    Q_OBJECT
public:
    QStringList ids;
    int running = 0;
    bool done = false;
    QHash<QString, ForwardOrigin> found;
    QHash<QString, std::exception_ptr> errors;  // ids of a failed call
Q_SIGNALS:
    void settled();
};
}  // namespace detail

// Gathers the ids asked in one turn of the event loop and asks for them together, at most
// `kBatch` per call. A loaded origin (or its absence) is kept for the loader's life; a failed
// batch is not, so asking again retries.
class ForwardOriginLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatch = 100;
    explicit ForwardOriginLoader(std::shared_ptr<MessageForwarding> forwarding) : _forwarding(std::move(forwarding)) {}

    QCoro::Task<std::optional<ForwardOrigin>> load(QString messageId);

private:
    void flush();
    static QCoro::Task<void> run(std::shared_ptr<MessageForwarding> forwarding,
                                 std::shared_ptr<detail::OriginBatch> batch, QStringList ids);
    void settle(detail::OriginBatch *batch);

    std::shared_ptr<MessageForwarding> _forwarding;
    QHash<QString, std::optional<ForwardOrigin>> _loaded;
    QHash<QString, std::shared_ptr<detail::OriginBatch>> _inFlight;
    std::shared_ptr<detail::OriginBatch> _gathering;  // the ids asked in this turn
};

}  // namespace vantery::messages
