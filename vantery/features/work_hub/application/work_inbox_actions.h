#pragma once

// What the inbox screens do with entries (mark read, mark all read) and the unread count the
// rail's badge shows.

#include <QCoroTask>
#include <memory>

#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::work_hub {

// The user's unread count in the current organisation (rows without one included); 0 without one.
class WorkInboxUnreadController final : public Controller<int> {
public:
    explicit WorkInboxUnreadController(std::unique_ptr<QObject> watch = nullptr);
    void set(int count) { if (count != state()) setState(count); }
    void hold(std::unique_ptr<QObject> watch) { _watch = std::move(watch); }

private:
    std::unique_ptr<QObject> _watch;
};

class WorkInboxActions {
public:
    explicit WorkInboxActions(ProviderContainer &container) : _container(container) {}
    // Unread and online: the entry alone is marked; a failure is only logged.
    QCoro::Task<void> markOpened(work::InboxEntry entry);
    // The unread ones among `entries`; none unread makes no call. Failures reach the caller.
    QCoro::Task<void> markRead(QList<work::InboxEntry> entries);
    QCoro::Task<void> markAllRead(QString orgId);

private:
    ProviderContainer &_container;
};

extern const Provider<std::shared_ptr<WorkInboxUnreadController>> workInboxUnreadCountProvider;
extern const Provider<std::shared_ptr<WorkInboxActions>> workInboxActionsProvider;

}  // namespace vantery::work_hub
