#pragma once

// Display words for the machine keys of work items: statuses, categories, types, priorities,
// estimates, view-bar fields and group titles. Names given by users win over built-in ones.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

QString workStatusName(const AppLocalizations &l, const WorkflowStatus &status);
std::optional<QString> workStatusSystemName(const AppLocalizations &l, const QString &systemKey);
QString workCategoryName(const AppLocalizations &l, WorkStatusCategory category);
QString workTypeName(const AppLocalizations &l, const WorkItemType &type);
std::optional<QString> workTypeSystemName(const AppLocalizations &l, const QString &systemKey);
QString workPriorityName(const AppLocalizations &l, WorkPriority priority);
std::optional<QString> workEstimateText(const AppLocalizations &l, const std::optional<double> &estimate,
                                        EstimateScale scale);
QString workTshirtSizeName(const AppLocalizations &l, const QString &size);

QString workColumnName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config);
QString workSortFieldName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config);
QString workGroupByName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config);

QString workGroupTitle(const AppLocalizations &l, const WorkItemGroup &group, const std::optional<ProjectConfig> &config,
                       const QHash<QString, MemberProfile> &members, const QList<Release> &releases = {},
                       const QList<Sprint> &sprints = {});

// An initiative's name for one line, isolated: "Untitled initiative" when nothing of it shows (a
// null or blank name from the row).
QString initiativeName(const AppLocalizations &l, const Initiative &initiative);

}  // namespace vantery::work
