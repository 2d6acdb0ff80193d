#pragma once

// The member's work notification level per project: read from the organisation database,
// changed online.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/data/project_repository.h"

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::projects {

struct ProjectNotifyKey {
    QString orgId;
    QString projectId;
    // The family key of myProjectNotifyProvider.
    QString text() const { return orgId + QLatin1Char('|') + projectId; }
    static ProjectNotifyKey fromText(const QString &text);
};

QString notifyLevelLabel(const AppLocalizations &texts, work::ProjectNotifyLevel level);
QString notifyLevelHint(const AppLocalizations &texts, work::ProjectNotifyLevel level);

// None until the database answered.
class MyProjectNotifyController final : public Controller<std::optional<work::ProjectNotifyLevel>> {
public:
    explicit MyProjectNotifyController(std::unique_ptr<work::WorkRowWatch<work::ProjectNotifyLevel>> watch);

private:
    std::unique_ptr<work::WorkRowWatch<work::ProjectNotifyLevel>> watch_;
};

extern const ProviderFamily<std::shared_ptr<MyProjectNotifyController>, QString> myProjectNotifyProvider;

class ProjectNotifyActions {
public:
    explicit ProjectNotifyActions(ProviderContainer *container) : container_(container) {}
    // Offline: WorkNeedsConnection. The answer is written locally only while the same user
    // is signed in.
    QCoro::Task<void> set(ProjectNotifyKey key, work::ProjectNotifyLevel level);

private:
    ProviderContainer *container_;
};

extern const Provider<std::shared_ptr<ProjectNotifyActions>> projectNotifyActionsProvider;

}  // namespace vantery::projects
