/*
 * Supplies the default planning actions, which log the request and finish without showing a
 * dialog, so work views can call the hook before anything is bound to it.
 */
#include "vantery/features/work/application/planning_actions.h"

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::work {

namespace {

class UnboundPlanningActions final : public PlanningActions {
public:
    QCoro::Task<void> startSprint(QWidget *, QString) override {
        logSafe(QStringLiteral("planning: no sprint dialogs bound"));
        // Makes the function a coroutine; with nothing awaited, the task is already complete when
        // the caller receives it.
        co_return;
    }
    QCoro::Task<void> completeSprint(QWidget *, QString) override {
        logSafe(QStringLiteral("planning: no sprint dialogs bound"));
        co_return;
    }
};

}  // namespace

const Provider<std::shared_ptr<PlanningActions>> planningActionsProvider(
    QStringLiteral("planningActionsProvider"),
    [](Ref &) -> std::shared_ptr<PlanningActions> { return std::make_shared<UnboundPlanningActions>(); });

}  // namespace vantery::work
