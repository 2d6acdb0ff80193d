#pragma once

// Initiatives for the screens: the device reads as services, the online writes, and the
// resolver of a typed work key (the server's answer first, the device's only offline).

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/planning_repository.h"
#include "vantery/features/work_hub/domain/initiative_rules.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::work {
class WorkItemRepository;
}

namespace vantery::work_hub {

// Over the current organisation's database; while none is current, one that reads nothing.
extern const Provider<std::shared_ptr<work::LocalInitiativeRepository>> initiativeRepositoryProvider;
// Keyed by "<org id>" or "<org id>|archived".
extern const ProviderFamily<std::shared_ptr<work::WorkListController<work::Initiative>>, QString> initiativesProvider;
QString initiativesKey(const QString &orgId, bool archived);
extern const ProviderFamily<std::shared_ptr<work::WorkRecordController<work::Initiative>>, QString> initiativeProvider;
// The current prefix record; callers read "INIT" while it has none.
extern const ProviderFamily<std::shared_ptr<work::WorkRecordController<QString>>, QString> initiativePrefixProvider;
QString initiativePrefixOf(ProviderContainer &container, const QString &orgId);

// The epics of one initiative, in rank order; `loaded` once the device answered.
class InitiativeEpicsController : public Controller<QList<work::WorkItemSummary>> {
public:
    explicit InitiativeEpicsController(std::unique_ptr<work::WorkItemsWatch> watch);
    bool loaded() const { return loaded_; }

private:
    std::unique_ptr<work::WorkItemsWatch> watch_;
    bool loaded_ = false;
};
extern const ProviderFamily<std::shared_ptr<InitiativeEpicsController>, QString> initiativeEpicsProvider;

// Done of total over the epics and their children (grandchildren do not count): none while the
// epics are loading; an epic whose children are loading adds only itself.
class InitiativeProgressController : public Controller<std::optional<WorkProgress>> {
public:
    InitiativeProgressController(std::shared_ptr<InitiativeEpicsController> epics,
                                 std::shared_ptr<work::WorkItemRepository> items);
    ~InitiativeProgressController() override;

private:
    void follow();
    void recompute();
    std::shared_ptr<InitiativeEpicsController> epics_;
    std::shared_ptr<work::WorkItemRepository> items_;
    std::map<QString, std::unique_ptr<work::WorkItemsWatch>> children_;
};
extern const ProviderFamily<std::shared_ptr<InitiativeProgressController>, QString> initiativeProgressProvider;

// Done of total over one epic's children; none while they load.
class EpicProgressController : public Controller<std::optional<WorkProgress>> {
public:
    explicit EpicProgressController(std::unique_ptr<work::WorkItemsWatch> children);
    ~EpicProgressController() override;

private:
    std::unique_ptr<work::WorkItemsWatch> children_;
};
extern const ProviderFamily<std::shared_ptr<EpicProgressController>, QString> epicProgressProvider;

// Whether the list shows archived initiatives: false again whenever the signed-in user changes.
class ShowArchivedController : public Controller<bool> {
public:
    ShowArchivedController() : Controller(false) {}
    bool toggle() {
        setState(!state());
        return state();
    }
};
extern const Provider<std::shared_ptr<ShowArchivedController>> initiativesShowArchivedProvider;

InitiativeAccess initiativeAccessOf(ProviderContainer &container);

// Project id to key of every project on the device (none read: empty); never fails.
QCoro::Task<QHash<QString, QString>> projectKeysOnDevice(std::shared_ptr<local_db::OrgDatabase> db);

// The online writes: each refuses at once with WorkNeedsConnection while offline (an update
// without changes sends nothing and needs no connection), and asks for a "work" pull after a
// successful call; the screens change when that pull lands.
class InitiativeActions {
public:
    explicit InitiativeActions(ProviderContainer &container) : _container(&container) {}
    QCoro::Task<work::Initiative> create(QString orgId, InitiativeValues values) const;
    QCoro::Task<void> update(work::Initiative initiative, InitiativeValues values) const;
    QCoro::Task<void> archive(work::Initiative initiative, bool archive, QDateTime nowUtc) const;
    QCoro::Task<void> linkEpic(QString epicId, std::optional<QString> initiativeId) const;
    QCoro::Task<void> renamePrefix(QString orgId, QString prefix) const;

private:
    static void online(ProviderContainer *container);
    static void pull(ProviderContainer *container);
    ProviderContainer *_container;
};

// What a typed key points at now.
struct WorkKeyResolution {
    work::WorkKeyTarget target;
    std::optional<QString> currentKey;
    QString location() const;
};

class WorkKeyResolver {
public:
    explicit WorkKeyResolver(ProviderContainer &container) : _container(&container) {}
    // None for a key that does not parse or that the server does not know. Offline (or when the
    // server call needs a connection) the device decides, and a key the device does not know
    // throws WorkNeedsConnection: it may only not be loaded yet.
    QCoro::Task<std::optional<WorkKeyResolution>> resolve(QString orgId, QString key) const;
    QCoro::Task<std::optional<work::WorkKeyTarget>> onDevice(QString orgId, work::WorkKeyRef key) const;

private:
    QCoro::Task<std::optional<QString>> currentKey(QString orgId, work::WorkKeyTarget target) const;
    ProviderContainer *_container;
};

}  // namespace vantery::work_hub
