/*
 * Marks inbox entries as read and keeps the unread count for the badge. The actions look up the
 * repository in the container at each call and hand the work to it; opening an entry swallows a
 * failure, while the two list actions let it reach the caller. The count flows the other way: the
 * repository's watch calls back into a controller, which owns that watch.
 */
#include "vantery/features/work_hub/application/work_inbox_actions.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"

namespace vantery::work_hub {

// The provider below passes no watch here and adds it later with hold, because the watch's
// callback needs a controller that already exists.
WorkInboxUnreadController::WorkInboxUnreadController(std::unique_ptr<QObject> watch) : Controller<int>(0), _watch(std::move(watch)) {}

namespace {
std::shared_ptr<work::WorkInboxRepository> repositoryOf(ProviderContainer &container) {
    std::shared_ptr<work::WorkInboxRepository> repo = container.read(work::workInboxRepositoryProvider);
    return repo;
}
}  // namespace

QCoro::Task<void> WorkInboxActions::markOpened(work::InboxEntry entry) {
    // An entry already read, or a missing connection, ends this quietly, unlike markRead, which
    // throws when there is no repository.
    if (!entry.unread() || _container.read(connectivityProvider) == ConnectivityState::offline) co_return;
    const std::shared_ptr<work::WorkInboxRepository> repo = repositoryOf(_container);
    if (!repo) co_return;
    try {
        const QStringList ids{entry.id};
        auto marking = repo->markRead(ids);
        co_await std::move(marking);
    } catch (...) {
        logSafe(QStringLiteral("work inbox: marking an entry read failed"), std::current_exception());
    }
}

QCoro::Task<void> WorkInboxActions::markRead(QList<work::InboxEntry> entries) {
    QStringList ids;
    for (const work::InboxEntry &e : entries) {
        if (e.unread()) ids.push_back(e.id);
    }
    // Comes before the repository check, so a list with nothing unread succeeds even without a
    // repository.
    if (ids.isEmpty()) co_return;
    const std::shared_ptr<work::WorkInboxRepository> repo = repositoryOf(_container);
    if (!repo) throw work::WorkNeedsConnection();
    // Taken before the wait: the actions are often temporaries, and the container may go meanwhile.
    const auto clearer = _container.read(notificationClearerProvider);
    auto marking = repo->markRead(ids);
    co_await std::move(marking);
    // Then the delivered notifications of every item the list names, read or not.
    if (clearer) {
        // Reached only if marking succeeded; when markRead throws, the notifications stay. An
        // entry without an item has none to clear.
        for (const work::InboxEntry &e : entries)
            if (e.workItemId) clearer->clearRead(ClearTarget::workItem(*e.workItemId));
    }
}

QCoro::Task<void> WorkInboxActions::markAllRead(QString orgId) {
    const std::shared_ptr<work::WorkInboxRepository> repo = repositoryOf(_container);
    if (!repo) throw work::WorkNeedsConnection();
    auto marking = repo->markAllRead(orgId);
    co_await std::move(marking);
}

const Provider<std::shared_ptr<WorkInboxUnreadController>> workInboxUnreadCountProvider(
    QStringLiteral("workInboxUnreadCountProvider"), [](Ref &ref) {
        auto controller = std::make_shared<WorkInboxUnreadController>();
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::shared_ptr<work::WorkInboxRepository> repo = ref.watch(work::workInboxRepositoryProvider);
        // The controller is returned without a watch and keeps its initial 0.
        if (!orgId || !repo) return controller;
        // The controller owns the watch and the watch holds this callback, so a shared pointer
        // here would keep both alive for good.
        std::weak_ptr<WorkInboxUnreadController> weak = controller;
        controller->hold(repo->watchUnreadCount(*orgId, [weak](int n) {
            if (auto c = weak.lock()) c->set(n);
        }));
        return controller;
    });

const Provider<std::shared_ptr<WorkInboxActions>> workInboxActionsProvider(
    QStringLiteral("workInboxActionsProvider"),
    [](Ref &ref) { return std::make_shared<WorkInboxActions>(ref.container()); });

}  // namespace vantery::work_hub
