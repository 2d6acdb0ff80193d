/*
 * Builds the controllers behind the planning reports: start preview, sprint report, velocity and
 * release burn-up. Each controller provider watches the shared offline flag, so a connectivity
 * flip builds a new controller, and hands it a fetch closure bound to one id and the local
 * repository. Velocity also listens to the project's sprint list and refetches when the set of
 * completed sprints changes.
 */
#include "vantery/features/planning/application/planning_reports.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/work_view_data.h"

namespace vantery::planning {

using namespace vantery::work;

template <class T>
std::exception_ptr PlanningFetchController<T>::needsConnection() {
    return std::make_exception_ptr(WorkNeedsConnection());
}

// Counts up across the whole process; the first call returns 1, so 0 is never handed out before a
// wrap.
quint64 planningSequence() {
    static quint64 next = 0;
    return ++next;
}

// State and update time are part of the key, so an edited or completed sprint maps to a different
// report entry than before.
SprintReportKey SprintReportKey::of(const Sprint &sprint) {
    return {sprint.id, sprint.state, sprint.updatedAt};
}

// A sprint "s1" updated at 1700 gives "s1|", the state's wire name, then "|1700"; without an
// update time the string ends in the bar.
QString providerKeyString(const SprintReportKey &key) {
    return key.sprintId + QLatin1Char('|') + wireName(key.state) + QLatin1Char('|') +
           (key.updatedAt ? QString::number(*key.updatedAt) : QString());
}

// Serves as a cheap fingerprint: with a and c completed and b not, the result is "a,c". List order
// counts, so a reordering also reads as a change.
QString completedSprintIds(const QList<Sprint> &sprints) {
    QStringList ids;
    for (const Sprint &s : sprints)
        if (s.state == SprintState::completed) ids.append(s.id);
    return ids.join(QLatin1Char(','));
}

VelocityController::VelocityController(bool offline, Fetch fetch, std::shared_ptr<ControllerBase> sprints,
                                       std::function<QString()> completedIds)
    : PlanningFetchController<Velocity>(offline, fetch), sprints_(std::move(sprints)), completed_(completedIds()) {
    if (offline || !sprints_) return;
    // Passing this as context drops the connection when the controller is destroyed.
    QObject::connect(sprints_.get(), &ControllerBase::changed, this, [this, fetch, completedIds] {
        const QString now = completedIds();
        // The list also signals changes that leave the completed sprints as they were; those cost
        // no fetch.
        if (now == completed_) return;
        completed_ = now;
        refetch(fetch);
    });
}

namespace {
// The fetches read the repository once per evaluation; they hold it for the call.
template <class T, class F>
std::function<QCoro::Task<T>()> fetchOf(Ref &ref, F call) {
    // Read rather than watched, so the repository does not become a dependency that rebuilds the
    // controller.
    std::shared_ptr<LocalPlanningRepository> repository = ref.read(planningRepositoryProvider);
    return [repository, call]() { return call(*repository); };
}
}  // namespace

const Provider<bool> planningOfflineProvider(QStringLiteral("planningOfflineProvider"), [](Ref &ref) {
    return ref.watch(connectivityProvider) == ConnectivityState::offline;
});

const ProviderFamily<std::shared_ptr<StartPreviewController>, QString> planningStartPreviewProvider(
    QStringLiteral("planningStartPreviewProvider"), [](Ref &ref, const QString &sprintId) {
        const bool offline = ref.watch(planningOfflineProvider);
        return std::make_shared<StartPreviewController>(
            offline, fetchOf<SprintStartPlan>(
                         ref, [sprintId](const LocalPlanningRepository &r) { return r.previewSprintStart(sprintId); }));
    });

const ProviderFamily<std::shared_ptr<SprintReportController>, SprintReportKey> sprintReportProvider(
    QStringLiteral("sprintReportProvider"), [](Ref &ref, const SprintReportKey &key) {
        const bool offline = ref.watch(planningOfflineProvider);
        const QString id = key.sprintId;
        return std::make_shared<SprintReportController>(
            offline, fetchOf<SprintReport>(ref, [id](const LocalPlanningRepository &r) { return r.sprintReport(id); }));
    });

const ProviderFamily<std::shared_ptr<VelocityController>, QString> planningVelocityProvider(
    QStringLiteral("planningVelocityProvider"), [](Ref &ref, const QString &projectId) {
        const bool offline = ref.watch(planningOfflineProvider);
        std::shared_ptr<WorkListController<Sprint>> sprints = ref.watch(workSprintsProvider(projectId));
        // The connection on the sprint list stores this closure, so a strong pointer here would
        // make the list keep itself alive.
        std::weak_ptr<WorkListController<Sprint>> weak = sprints;
        auto ids = [weak] {
            const auto s = weak.lock();
            return s ? completedSprintIds(s->state()) : QString();
        };
        return std::make_shared<VelocityController>(
            offline,
            fetchOf<Velocity>(ref, [projectId](const LocalPlanningRepository &r) { return r.velocity(projectId); }),
            sprints, ids);
    });

const ProviderFamily<std::shared_ptr<BurnUpController>, QString> releaseBurnUpProvider(
    QStringLiteral("releaseBurnUpProvider"), [](Ref &ref, const QString &releaseId) {
        const bool offline = ref.watch(planningOfflineProvider);
        return std::make_shared<BurnUpController>(
            offline,
            fetchOf<BurnUp>(ref, [releaseId](const LocalPlanningRepository &r) { return r.burnUp(releaseId); }));
    });

// The template's member bodies live in this source file, so a report of another type needs its own
// instantiation here to link.
template class PlanningFetchController<SprintStartPlan>;
template class PlanningFetchController<SprintReport>;
template class PlanningFetchController<Velocity>;
template class PlanningFetchController<BurnUp>;

}  // namespace vantery::planning
