#pragma once

// The planning services several screens share: the start preview of a sprint and the three
// reports. Each is fetched once per evaluation while online; offline its value is the
// needs-connection error at once, and coming back online fetches again.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery::planning {

// A number that grows with each call: what happened before what, within the process.
quint64 planningSequence();

template <class T>
struct PlanningFetchState {
    bool loading = true;
    std::optional<T> value;
    std::exception_ptr error;
    // planningSequence() when the answer came.
    quint64 answeredAt = 0;
};

// One fetch of a backend answer; a fetch that ends after the controller is gone is dropped.
template <class T>
class PlanningFetchController : public Controller<PlanningFetchState<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>()>;
    // Offline: the needs-connection error without a call.
    PlanningFetchController(bool offline, Fetch fetch) {
        if (offline) {
            fail(needsConnection());
            return;
        }
        refetch(std::move(fetch));
    }
    // Fetches again now (the velocity follows the set of completed sprints).
    void refetch(Fetch fetch) {
        const int generation = ++generation_;
        auto running = run(QPointer<PlanningFetchController>(this), generation, std::move(fetch));
        Q_UNUSED(running);
    }

private:
    static std::exception_ptr needsConnection();
    void fail(std::exception_ptr error) {
        PlanningFetchState<T> next;
        next.loading = false;
        next.error = error;
        this->setState(std::move(next));
    }
    static QCoro::Task<void> run(QPointer<PlanningFetchController> self, int generation, Fetch fetch) {
        try {
            auto task = fetch();
            T value = co_await std::move(task);
            if (!self || self->generation_ != generation) co_return;
            PlanningFetchState<T> next;
            next.loading = false;
            next.value = std::move(value);
            next.answeredAt = planningSequence();
            self->setState(std::move(next));
        } catch (...) {
            if (self && self->generation_ == generation) self->fail(std::current_exception());
        }
    }
    int generation_ = 0;
};

// The burndown is fetched again when the sprint's state or row changes.
struct SprintReportKey {
    QString sprintId;
    work::SprintState state = work::SprintState::planned;
    std::optional<work::WorkTime> updatedAt;
    static SprintReportKey of(const work::Sprint &sprint);
    friend bool operator==(const SprintReportKey &, const SprintReportKey &) = default;
};
QString providerKeyString(const SprintReportKey &key);

using StartPreviewController = PlanningFetchController<work::SprintStartPlan>;
using SprintReportController = PlanningFetchController<work::SprintReport>;
using BurnUpController = PlanningFetchController<work::BurnUp>;

// Follows the project's sprints and fetches again exactly when the ids of its completed sprints
// (in list order) change.
class VelocityController : public PlanningFetchController<work::Velocity> {
public:
    VelocityController(bool offline, Fetch fetch, std::shared_ptr<ControllerBase> sprints,
                       std::function<QString()> completedIds);

private:
    std::shared_ptr<ControllerBase> sprints_;
    QString completed_;
};

// The ids of the completed sprints in list order, joined by ",".
QString completedSprintIds(const QList<work::Sprint> &sprints);

extern const Provider<bool> planningOfflineProvider;
extern const ProviderFamily<std::shared_ptr<StartPreviewController>, QString> planningStartPreviewProvider;
extern const ProviderFamily<std::shared_ptr<SprintReportController>, SprintReportKey> sprintReportProvider;
extern const ProviderFamily<std::shared_ptr<VelocityController>, QString> planningVelocityProvider;
extern const ProviderFamily<std::shared_ptr<BurnUpController>, QString> releaseBurnUpProvider;

}  // namespace vantery::planning
