#pragma once

// One message search as the screens watch it: the device's rows at once, then the server's
// answer merged with them (or the device rows as final offline or when the server fails).
// Replies in a work item's comment thread carry the item's root; replies under other hidden
// roots are dropped.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/features/search/domain/message_search_hit.h"
#include "vantery/features/search/domain/search_results.h"

namespace vantery {

class ProviderContainer;
class ConnectivitySignals;

namespace local_db {
class OrgDatabase;
}

using MessageSearchResults = SearchResults<MessageSearchHit>;

struct MessageSearchDeps {
    std::function<QCoro::Task<QList<search::LocalHit>>()> device;
    std::function<bool()> offline;
    std::function<QCoro::Task<QList<MessageSearchHit>>()> server;
    // The kinds of those of the ids that are stored and not chat kinds.
    std::function<QCoro::Task<QHash<QString, MessageKind>>(QStringList ids)> hiddenRootKinds;
    // Loads missing roots from the server; empty offline.
    std::function<QCoro::Task<void>(QStringList ids)> fetchRoots;
};

class MessageSearch : public QObject {
    Q_OBJECT
public:
    // Starts from the event loop; an unsearchable query has its one empty value of stage `server`
    // at once.
    MessageSearch(QString query, MessageSearchDeps deps, QObject *parent = nullptr);
    const std::optional<MessageSearchResults> &value() const { return _value; }
    // The last value has come (merged, deviceOnly or server).
    bool done() const { return _done; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<MessageSearch> self, MessageSearchDeps deps);
    void emitValue(MessageSearchResults value, bool last);
    std::optional<MessageSearchResults> _value;
    bool _done = false;
};

// The rows with replies in work item threads marked and replies under other hidden roots gone.
QCoro::Task<MessageSearchResults> withItemThreads(MessageSearchResults results, MessageSearchDeps deps);

// "SELECT id, kind FROM messages WHERE id IN (…) AND kind NOT IN (chat kinds)" in chunks of 500.
QCoro::Task<QHash<QString, MessageKind>> hiddenRootKinds(std::shared_ptr<local_db::OrgDatabase> db, QStringList ids);

// Runs the call, telling the connectivity signals whether it reached the server.
QCoro::Task<QList<MessageSearchHit>> reportingOutcome(std::shared_ptr<ConnectivitySignals> signals_,
                                                      std::function<QCoro::Task<QList<MessageSearchHit>>()> call);

// The device search of the organisation's messages and pages; null while its database is closed.
std::shared_ptr<search::SqlLocalSearch> localSearchFor(ProviderContainer &container, const QString &orgId);

// A search of the organisation's messages (of one conversation, or all) wired to the app's
// device index, server, connectivity and fetcher.
std::unique_ptr<MessageSearch> startMessageSearch(ProviderContainer &container, QString orgId, QString query,
                                                  std::optional<QString> conversationId, QObject *parent = nullptr);

// From when the device's copy of messages reaches back: the oldest message, else the last good
// sync, else none. Follows the tables.
class DeviceCopySince : public QObject {
    Q_OBJECT
public:
    DeviceCopySince(std::shared_ptr<local_db::OrgDatabase> db, QObject *parent = nullptr);
    ~DeviceCopySince() override;
    bool hasValue() const { return _hasValue; }
    std::optional<QDateTime> value() const { return _value; }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::unique_ptr<QObject> _watch;
    bool _hasValue = false;
    std::optional<QDateTime> _value;
};

}  // namespace vantery
