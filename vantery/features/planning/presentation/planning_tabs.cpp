/*
 * Hands the project screens one factory for each of the sprints, releases and reports tabs; a
 * factory builds its tab under the parent it is given. A tab kind can be built from here once
 * registerPlanningTabScreens() has run.
 */
#include "vantery/features/planning/presentation/planning_tabs.h"

#include "vantery/features/planning/presentation/releases_tab.h"
#include "vantery/features/planning/presentation/reports_tab.h"
#include "vantery/features/planning/presentation/sprints_tab.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"

namespace vantery::planning {

void registerPlanningTabScreens() {
    projects::registerProjectTabScreen(
        projects::ChannelTab::sprints,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId,
           QWidget *parent) -> QWidget * { return new SprintsTab(container, conversationId, projectId, parent); });
    projects::registerProjectTabScreen(
        projects::ChannelTab::releases,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId,
           QWidget *parent) -> QWidget * { return new ReleasesTab(container, conversationId, projectId, parent); });
    // The reports tab takes no conversation id, so its factory leaves that parameter unnamed,
    // while the other two pass it on.
    projects::registerProjectTabScreen(
        projects::ChannelTab::reports,
        [](ProviderContainer &container, const QString &, const QString &projectId, QWidget *parent) -> QWidget * {
            return new ReportsTab(container, projectId, parent);
        });
}

}  // namespace vantery::planning
