#pragma once

// How work views start and complete a sprint without depending on the planning screens: they
// ask this hook, which shows the planning dialogs.

#include <QtCore/QString>
#include <QCoroTask>

#include <memory>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery::work {

class PlanningActions {
public:
    virtual ~PlanningActions() = default;
    // Each completes when its dialog has closed.
    virtual QCoro::Task<void> startSprint(QWidget *context, QString sprintId) = 0;
    virtual QCoro::Task<void> completeSprint(QWidget *context, QString sprintId) = 0;
};

// The planning screens bind the app's actions (their start and complete dialogs); unbound, a
// request is logged and completes at once.
extern const Provider<std::shared_ptr<PlanningActions>> planningActionsProvider;

}  // namespace vantery::work
