#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <vector>

namespace vantery {

class ConnectivityBarController;
class OutboxNoticeSource;
class ProviderContainer;
class ProviderSubscription;
namespace local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace local_db
namespace outbox {
class OutboxEntriesWatch;
class OutboxQueue;
}  // namespace outbox

// Feeds the shell from the current organisation's store: the connectivity strip gets the
// outbox's writes and the last successful sync, the notice host gets the outbox's notices.
// Follows the current organisation, and its outbox queue when the queue is rebuilt with the
// organisation's database; without one the strip sees no writes and no time.
class ShellFeeds final : public QObject {
    Q_OBJECT
public:
    ShellFeeds(ProviderContainer &container, std::shared_ptr<ConnectivityBarController> bar, QObject *parent = nullptr);
    ~ShellFeeds() override;
    OutboxNoticeSource *notices() const { return _notices; }

private:
    void follow(const std::optional<QString> &orgId);
    void attach();
    void detach();
    void onEntries();
    void onSyncState();

    ProviderContainer &_container;
    std::shared_ptr<ConnectivityBarController> _bar;
    OutboxNoticeSource *_notices;
    std::unique_ptr<ProviderSubscription> _orgSub;
    std::unique_ptr<ProviderSubscription> _queueSub;
    std::optional<QString> _orgId;
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::unique_ptr<outbox::OutboxEntriesWatch> _entries;
    std::unique_ptr<local_db::QueryWatch> _syncState;
    std::shared_ptr<outbox::OutboxQueue> _queue;
    QMetaObject::Connection _noticeConnection;
};

}  // namespace vantery
