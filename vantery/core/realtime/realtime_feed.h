#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vantery {

enum class DbEvent { Insert, Update, Delete };
// "DbEvent.insert", "DbEvent.update", "DbEvent.delete".
QString toString(DbEvent event);

// One database-change subscription: rows of `table` whose `column` equals `value`.
struct TableWatch {
    QString table;
    QString column;
    QString value;
    std::optional<DbEvent> event;  // none: every event

    bool operator==(const TableWatch &) const = default;
};

struct DbChange {
    QString table;
    DbEvent event = DbEvent::Insert;
    QJsonObject newRecord;  // empty when the server sends none
    QJsonObject oldRecord;
};

// The channel's database-change subscription is confirmed.
struct FeedReady {};
struct FeedChange {
    DbChange change;
};
struct FeedBroadcast {
    QString event;
    QJsonObject payload;
};
// The key under which the service stamps the user who really sent a broadcast or a presence.
inline const QString kStampedSenderKey = QStringLiteral("sender_id");
// Who sent a broadcast's payload or a presence's meta, as the service stamped it: the only word
// on it the app believes (a user id the payload names itself is anyone's to write). Empty when
// none is stamped: the service's own.
inline QString stampedSender(const QJsonObject &payload) {
    const QJsonValue v = payload.value(kStampedSenderKey);
    return v.isString() ? v.toString() : QString();
}
// Everyone's presence payloads after each presence sync.
struct FeedPresence {
    QList<QJsonObject> presences;
};
// The subscription failed or was closed: the error, else the subscription status.
struct FeedFailed {
    QVariant error;
};
using FeedEvent = std::variant<FeedReady, FeedChange, FeedBroadcast, FeedPresence, FeedFailed>;

// A single-listener stream of one watch. Listening joins; cancel() (or destruction) leaves.
class FeedStream {
public:
    virtual ~FeedStream() = default;
    // At most once per stream.
    virtual void listen(std::function<void(const FeedEvent &)> onEvent) = 0;
    virtual QCoro::Task<void> cancel() = 0;
};

// The app's one door to the backend's realtime channels.
class RealtimeFeed {
public:
    virtual ~RealtimeFeed() = default;
    virtual std::unique_ptr<FeedStream> watch(QString topic, QList<TableWatch> tables, QStringList broadcastEvents,
                                              bool presence = false,
                                              std::optional<QJsonObject> presenceTrack = std::nullopt) = 0;
    // Never throw: any failure gives false.
    virtual QCoro::Task<bool> broadcast(QString topic, QString event, QJsonObject payload) = 0;
    virtual QCoro::Task<bool> track(QString topic, QJsonObject payload) = 0;
    virtual QCoro::Task<bool> untrack(QString topic) = 0;
};

// The app's feed, over the backend client of supabaseClientProvider.
extern const Provider<std::shared_ptr<RealtimeFeed>> realtimeFeedProvider;

}  // namespace vantery
