#pragma once

// Stored rows of the organisation and user databases as the records screens and repositories
// work with: the one place where a local row becomes a record (and a membership record a row).
// Direct mappers copy typed fields; the work mappers hand a row map shaped like the backend's
// row to the record's own reader, so local and server rows are read alike.

#include <QtCore/QList>

#include "vantery/core/local_db/access/record_support.h"
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_core_tables.h"
#include "vantery/core/local_db/schema/user_database_tables.h"
#include "vantery/core/local_db/schema/work_tables.h"
#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/chat/reaction.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery::local_db {

// A stored value as a row map holds it: text, integer, real; anything else null.
work::Json storedJson(const SqlValue &value);

// Every column of the row (mirror columns included) by SQL name, in stored form (list and map
// columns as JSON text, times as integers); a null org_id becomes "".
template <class Table>
work::WorkRow localRowOf(const typename Table::Row &row) {
    const TableSchema &schema = Table::tableSchema();
    work::WorkRow out = work::Json::object();
    for (const auto &[index, value] : row.toColumns(false)) {
        out[schema.columns[size_t(index)].name] = storedJson(value);
    }
    if (out.contains("org_id") && out["org_id"].is_null()) {
        out["org_id"] = "";
    }
    return out;
}

// The work item's columns (no mirror columns) in record order and memory form: lists and maps
// decoded; a null org_id, type_id or status_id becomes "".
work::WorkRow workItemRowOf(const WorkItemRow &row);
// A row map of a custom query over work_items; missing or null org, type and status read as "".
work::WorkItemSummary workItemSummaryFromData(const work::WorkRow &row);
work::WorkItem workItemFromData(const work::WorkRow &row);

work::WorkItemSummary workItemSummaryFromRow(const WorkItemRow &row);
work::WorkItem workItemFromRow(const WorkItemRow &row);
work::WorkItemType workItemTypeFromRow(const WorkItemTypeRow &row);
work::Project projectFromRow(const ProjectRow &row);
work::ProjectAdmin projectAdminFromRow(const ProjectAdminRow &row);
work::Sprint sprintFromRow(const SprintRow &row);
work::Release releaseFromRow(const ReleaseRow &row);
work::Initiative initiativeFromRow(const InitiativeRow &row);
work::WorkLink workLinkFromRow(const WorkItemLinkRow &row);
work::WorkItemPage workItemPageFromRow(const WorkItemPageRow &row);
work::SavedFilter savedFilterFromRow(const SavedFilterRow &row);
work::WorkDescriptionDraft workDescriptionDraftFromRow(const WorkDraftRow &row);

// One project's configuration from the rows of its tables (rows of other projects are left
// out by the configuration itself); a transition without a project loses the key.
struct ProjectConfigRows {
    QList<ProjectAdminRow> admins;
    QList<BoardColumnRow> columns;
    QList<CustomFieldDefRow> fields;
    QList<LabelRow> labels;
    QList<ProjectTypeRow> projectTypes;
    QList<WorkflowStatusRow> statuses;
    QList<WorkflowTransitionRow> transitions;
    QList<WorkItemTypeRow> types;
    QList<WorkflowRow> workflows;
};
work::ProjectConfig projectConfigFromRows(const QString &projectId, const ProjectConfigRows &rows);

// Direct mappers.
MemberProfile memberProfileFromRow(const MemberRow &row);
OrgMembership orgMembershipFromRow(const MembershipRow &row);
// The row that stores a membership: role by name, the fetch time, the sort order only when
// given (an update keeps the stored one); last opened and offline days are left as stored.
MembershipsCompanion membershipFromModel(const OrgMembership &membership, qint64 fetchedAtMicros,
                                         std::optional<qint64> sortOrder = std::nullopt);
CustomEmoji customEmojiFromRow(const CustomEmojiRow &row);
Reaction reactionFromRow(const ReactionRow &row);
OrgApp orgAppFromRow(const AppRow &row);
// Every app under its id, every installation under its app id (a later row replaces an earlier
// one), and each channel membership in row order.
AppDirectory appDirectoryFromRows(const std::vector<AppRow> &apps, const std::vector<AppInstallationRow> &installations,
                                  const std::vector<AppChannelMemberRow> &members);

// The text trimmed, or none when it is none or blank.
std::optional<QString> nonBlank(const std::optional<QString> &text);

}  // namespace vantery::local_db
