#pragma once

// The threads inbox: the order of root ids page by page from the backend (each page stored on
// the device first), the items of that order read from the device, and the "new activity"
// flag raised when followed threads gain unread replies or mentions after loading.

#include <QtCore/QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/threads/data/thread_repository.h"

class QWidget;

namespace vantery {
class AppFormats;
}

namespace vantery::threads {

struct ThreadInboxState {
    QStringList order;
    std::optional<QString> next;
    bool loadingMore = false;
    std::exception_ptr loadMoreError;
    bool hasNewActivity = false;
};

class ThreadInboxController final : public Controller<AsyncValue<ThreadInboxState>>,
                                    public std::enable_shared_from_this<ThreadInboxController> {
    Q_OBJECT
public:
    explicit ThreadInboxController(std::shared_ptr<ThreadRepository> repo);
    ~ThreadInboxController() override;

    // Subscribes to followed threads and fetches the first page.
    void start();
    QCoro::Task<void> ready();
    QCoro::Task<void> loadMore();
    // Fetches the first page again; errors reach the caller and keep the old list.
    QCoro::Task<void> refresh();
    QCoro::Task<void> markAllRead();
    const std::shared_ptr<ThreadRepository> &repository() const { return _repo; }

private:
    QCoro::Task<void> first();
    QCoro::Task<ThreadInboxPage> fetch(std::optional<QString> after);
    void onFollowed();
    bool alive() const { return !*_disposed; }

    std::shared_ptr<ThreadRepository> _repo;
    std::shared_ptr<FollowedStream> _followed;
    std::optional<FollowedStates> _snapshot;
    int _fetching = 0;
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    bool _started = false;
};

// The items of the inbox's order, read again after changes; an empty list while the inbox has
// no value.
class ThreadInboxItems final : public Controller<AsyncValue<QList<ThreadInboxItem>>> {
    Q_OBJECT
public:
    ThreadInboxItems(std::shared_ptr<ThreadInboxController> inbox);

private:
    void follow();
    std::shared_ptr<ThreadInboxController> _inbox;
    std::shared_ptr<InboxItemsStream> _stream;
    std::optional<QStringList> _order;
};

extern const Provider<std::shared_ptr<ThreadInboxController>> threadInboxProvider;
extern const Provider<std::shared_ptr<ThreadInboxItems>> threadInboxItemsProvider;

// The one-line text standing for a message on an inbox card; `mediaLabel` stands in for a
// message without text.
QString inboxExcerpt(const AppFormats &formats, const Message &message, const QHash<QString, QString> &memberNames,
                     const std::optional<QString> &mediaLabel = std::nullopt);

}  // namespace vantery::threads
