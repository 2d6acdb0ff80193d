#pragma once

// The trailing cells of a one-line list row: which columns have a cell, how soon each hides when
// the row is narrow, and the texts of the text cells (labels, sprint, release, dates and custom
// values), all plain text.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/features/orgs/application/org_members.h"

namespace vantery {
class AppFormats;
}

namespace vantery::projects {

// Higher ranks hide first: labels go first, priority last.
int workListColumnDropRank(const QString &column);
// The width of a column's cell, or none for a column without one (type and status are shown
// elsewhere; estimate needs a scale; git summaries are not kept on this device).
std::optional<qreal> workListColumnWidth(const QString &column, bool hasEstimateScale);

// The text a custom value shows: option labels for selects, member names (the deleted user
// named so), numbers with at most two fraction digits, "Yes" for true and nothing for false.
QString workListCustomValueText(const AppFormats &f, const work::ProjectConfig *config, const QString &fieldId,
                                const work::Json &custom, const MemberMap &members);

// The text of a text cell of `column` for `item`; empty for the cells that paint marks.
QString workListCellText(const AppFormats &f, const QString &column, const work::WorkItemSummary &item,
                         const work::ProjectConfig *config, const MemberMap &members,
                         const QList<work::Sprint> &sprints, const QList<work::Release> &releases);

}  // namespace vantery::projects
