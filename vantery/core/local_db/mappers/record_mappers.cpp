/*
 * Turns stored rows into records by two routes. Work records go through a row map: localRowOf
 * builds it from a typed row, some mappers adjust it, and the record's own fromRow reads it, so a
 * reader's format error passes straight to the caller. Membership, emoji, reaction and app rows
 * are copied field by field, with role, status and kind texts parsed on the way. The mappers share
 * no state and keep no order of calls between them; each result depends on its arguments alone.
 */
#include "vantery/core/local_db/mappers/record_mappers.h"

#include "vantery/core/models/time/timestamps.h"

namespace vantery::local_db {

using work::Json;
using work::WorkRow;

// The alternatives are tried one by one, so an integer stays an integer and is not widened to a
// real. Text passes through UTF-8 because Json holds std::string. An empty text is still text and
// gives "", not null.
Json storedJson(const SqlValue &value) {
    if (const auto *i = std::get_if<qint64>(&value)) {
        return Json(*i);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        return Json(*d);
    }
    if (const auto *t = std::get_if<QString>(&value)) {
        return Json(t->toStdString());
    }
    return Json();
}

namespace {

// The list decides both which columns reach a work item's row map and in what order. A column
// missing here is dropped by workItemRowOf even when the table has it, so a new record field needs
// its key added.
const char *const kWorkItemKeys[] = {
    "id",           "org_id",       "project_id",   "number",         "type_id",     "status_id",
    "status_category", "parent_id", "initiative_id", "title",         "description", "description_version",
    "priority",     "assignee_id",  "assignee_agent_app_id", "reporter_id", "start_date", "due_date",
    "estimate",     "sprint_id",    "fix_release_id", "label_ids",    "needs",       "custom",
    "rank",         "source_message_id", "thread_root_id", "version", "started_at",  "completed_at",
    "canceled_at",  "created_at",   "updated_at",   "deleted_at",     "deleted_by"};

// Covers a key that is absent as well as one that holds null, so afterwards the key is sure to
// exist. Any other value stays as it is.
void emptyWhenNull(WorkRow &row, const char *key) {
    if (!row.contains(key) || row[key].is_null()) {
        row[key] = "";
    }
}

// Table can't be deduced from its nested Row type, so callers have to name it, as in
// rowsOf<$LabelsTable>(rows.labels). Row order is kept.
template <class Table>
QList<WorkRow> rowsOf(const QList<typename Table::Row> &rows) {
    QList<WorkRow> out;
    out.reserve(rows.size());
    for (const auto &r : rows) {
        out.append(localRowOf<Table>(r));
    }
    return out;
}

// Starting from an explicit array makes an empty input give [] and not null.
Json jsonList(const QList<WorkRow> &rows) {
    Json out = Json::array();
    for (const WorkRow &r : rows) {
        out.push_back(r);
    }
    return out;
}

}  // namespace

// Takes the full stored map from localRowOf and picks the listed keys out of it, which leaves the
// mirror columns behind.
WorkRow workItemRowOf(const WorkItemRow &row) {
    const WorkRow stored = localRowOf<$WorkItemsTable>(row);
    WorkRow out = Json::object();
    for (const char *key : kWorkItemKeys) {
        const auto it = stored.find(key);
        // A listed key without a stored column still goes in, as null, so the result has the same
        // keys whatever the row holds.
        Json value = it == stored.end() ? Json() : *it;
        // localRowOf leaves these three as JSON text, so the text ["l1"] becomes a real array
        // here. The string_view makes the comparison go by content and not by pointer.
        if (std::string_view(key) == "label_ids" || std::string_view(key) == "needs" ||
            std::string_view(key) == "custom") {
            value = work::decodeJsonText(value);
        }
        out[key] = std::move(value);
    }
    // Must follow the loop, which would otherwise write the nulls back. localRowOf already does
    // this for org_id, but not for type_id and status_id.
    for (const char *key : {"org_id", "type_id", "status_id"}) {
        emptyWhenNull(out, key);
    }
    return out;
}

// The caller's row is const, so the defaults go into a copy. With {"id":"i2","status_id":null},
// status_id turns from null to "" and the absent org_id and type_id are added as "". Unlike
// workItemRowOf, this decodes no JSON text: the other values reach the reader as the query gave
// them.
work::WorkItemSummary workItemSummaryFromData(const WorkRow &row) {
    WorkRow copy = row;
    for (const char *key : {"org_id", "type_id", "status_id"}) {
        emptyWhenNull(copy, key);
    }
    return work::WorkItemSummary::fromRow(copy);
}

work::WorkItem workItemFromData(const WorkRow &row) {
    WorkRow copy = row;
    for (const char *key : {"org_id", "type_id", "status_id"}) {
        emptyWhenNull(copy, key);
    }
    return work::WorkItem::fromRow(copy);
}

// Summary and full item are read from the same map, so the two agree on defaults and decoding for
// one row.
work::WorkItemSummary workItemSummaryFromRow(const WorkItemRow &row) {
    return work::WorkItemSummary::fromRow(workItemRowOf(row));
}

work::WorkItem workItemFromRow(const WorkItemRow &row) { return work::WorkItem::fromRow(workItemRowOf(row)); }

// This mapper and the ones below it that use localRowOf hand list and map columns on as JSON text;
// only work items are decoded beforehand.
work::WorkItemType workItemTypeFromRow(const WorkItemTypeRow &row) {
    return work::WorkItemType::fromRow(localRowOf<$WorkItemTypesTable>(row));
}

work::Project projectFromRow(const ProjectRow &row) { return work::Project::fromRow(localRowOf<$ProjectsTable>(row)); }

work::ProjectAdmin projectAdminFromRow(const ProjectAdminRow &row) {
    return work::ProjectAdmin::fromRow(localRowOf<$ProjectAdminsTable>(row));
}

work::Sprint sprintFromRow(const SprintRow &row) { return work::Sprint::fromRow(localRowOf<$SprintsTable>(row)); }

work::Release releaseFromRow(const ReleaseRow &row) { return work::Release::fromRow(localRowOf<$ReleasesTable>(row)); }

work::Initiative initiativeFromRow(const InitiativeRow &row) {
    return work::Initiative::fromRow(localRowOf<$InitiativesTable>(row));
}

work::WorkLink workLinkFromRow(const WorkItemLinkRow &row) {
    return work::WorkLink::fromRow(localRowOf<$WorkItemLinksTable>(row));
}

work::WorkItemPage workItemPageFromRow(const WorkItemPageRow &row) {
    return work::WorkItemPage::fromRow(localRowOf<$WorkItemPagesTable>(row));
}

// Only a null org_id is softened on the way. A null owner_id reaches the reader as null and raises
// WorkFormatException.
work::SavedFilter savedFilterFromRow(const SavedFilterRow &row) {
    return work::SavedFilter::fromRow(localRowOf<$SavedFiltersTable>(row));
}

work::WorkDescriptionDraft workDescriptionDraftFromRow(const WorkDraftRow &row) {
    return work::WorkDescriptionDraft::fromRow(localRowOf<$WorkDraftsTable>(row));
}

// Transitions need a change to each row map, so they are built in their own loop; the other tables
// go through rowsOf unchanged.
work::ProjectConfig projectConfigFromRows(const QString &projectId, const ProjectConfigRows &rows) {
    QList<WorkRow> transitions;
    for (const WorkflowTransitionRow &t : rows.transitions) {
        WorkRow r = localRowOf<$WorkflowTransitionsTable>(t);
        // localRowOf writes a null for an unset column, and erasing the key turns that into "no
        // project given". For project p1, a transition without a project then stays with its
        // workflow, while one marked p2 is left out.
        if (r.contains("project_id") && r["project_id"].is_null()) {
            r.erase("project_id");
        }
        transitions.append(std::move(r));
    }
    // The keys are table names, not the member names of ProjectConfigRows: rows.columns goes under
    // board_columns and rows.fields under custom_field_defs.
    Json byTable = Json::object();
    byTable["work_item_types"] = jsonList(rowsOf<$WorkItemTypesTable>(rows.types));
    byTable["project_types"] = jsonList(rowsOf<$ProjectTypesTable>(rows.projectTypes));
    byTable["workflows"] = jsonList(rowsOf<$WorkflowsTable>(rows.workflows));
    byTable["workflow_statuses"] = jsonList(rowsOf<$WorkflowStatusesTable>(rows.statuses));
    byTable["workflow_transitions"] = jsonList(transitions);
    byTable["board_columns"] = jsonList(rowsOf<$BoardColumnsTable>(rows.columns));
    byTable["custom_field_defs"] = jsonList(rowsOf<$CustomFieldDefsTable>(rows.fields));
    byTable["labels"] = jsonList(rowsOf<$LabelsTable>(rows.labels));
    byTable["project_admins"] = jsonList(rowsOf<$ProjectAdminsTable>(rows.admins));
    return work::ProjectConfig::fromRows(projectId, byTable);
}

// The trimmed text is what comes back, not the original: "  Ana  " gives "Ana", and "   " gives
// none.
std::optional<QString> nonBlank(const std::optional<QString> &text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

MemberProfile memberProfileFromRow(const MemberRow &row) {
    MemberProfile p;
    p.orgId = row.orgId;
    p.userId = row.userId;
    p.role = orgRoleFromText(row.role);
    // Only the exact text "active" counts; any other status, "left" for example, makes the member
    // inactive.
    p.active = row.status == QLatin1String("active");
    // A missing, empty or blank name shows as "?", so the profile always has something to display.
    p.displayName = nonBlank(row.displayName).value_or(QStringLiteral("?"));
    p.avatarKey = row.avatarKey;
    p.email = row.email;
    p.timeZone = row.timeZone;
    p.joinedAt = fromMicrosOrNull(row.joinedAt);
    return p;
}

OrgMembership orgMembershipFromRow(const MembershipRow &row) {
    OrgMembership m;
    m.orgId = row.orgId;
    // Only an empty name is replaced here. Unlike a member's display name, it is not trimmed, so "
    // " stays " ".
    m.name = row.name.isEmpty() ? QStringLiteral("?") : row.name;
    m.avatarKey = row.avatarKey;
    m.themeColor = row.themeColor;
    m.role = orgRoleFromText(row.role);
    return m;
}

// A companion field that is never assigned counts as not present, which is how a column is kept
// out of the write.
MembershipsCompanion membershipFromModel(const OrgMembership &membership, qint64 fetchedAtMicros,
                                         std::optional<qint64> sortOrder) {
    MembershipsCompanion c;
    c.orgId = membership.orgId;
    c.name = membership.name;
    c.avatarKey = membership.avatarKey;
    c.themeColor = membership.themeColor;
    c.role = orgRoleName(membership.role);
    // Assigning even an empty value would mark the column as present, so without a sort order the
    // field is not touched at all.
    if (sortOrder) {
        c.sortOrder = *sortOrder;
    }
    c.fetchedAt = std::optional<qint64>(fetchedAtMicros);
    return c;
}

CustomEmoji customEmojiFromRow(const CustomEmojiRow &row) {
    CustomEmoji e;
    e.id = row.id;
    e.orgId = row.orgId;
    e.name = row.name;
    e.animated = row.animated;
    e.stillKey = row.stillKey;
    e.animKey = row.animKey;
    e.width = row.width;
    e.height = row.height;
    e.bytes = row.bytes;
    e.createdBy = row.createdBy;
    e.createdAt = fromMicrosOrNull(row.createdAt);
    e.renamedAt = fromMicrosOrNull(row.renamedAt);
    e.retiredAt = fromMicrosOrNull(row.retiredAt);
    e.retiredBy = row.retiredBy;
    e.purgedAt = fromMicrosOrNull(row.purgedAt);
    e.purgedBy = row.purgedBy;
    return e;
}

Reaction reactionFromRow(const ReactionRow &row) {
    Reaction r;
    r.id = row.id;
    r.messageId = row.messageId;
    r.userId = row.userId;
    r.emoji = row.emoji;
    r.customEmojiId = row.customEmojiId;
    r.createdAt = fromMicrosOrNull(row.createdAt);
    return r;
}

OrgApp orgAppFromRow(const AppRow &row) {
    OrgApp a;
    a.id = row.id;
    a.orgId = row.orgId;
    a.name = row.name;
    a.description = row.description;
    a.avatarKey = row.avatarKey;
    a.createdBy = row.createdBy;
    a.createdAt = fromMicrosOrNull(row.createdAt);
    a.disabledAt = fromMicrosOrNull(row.disabledAt);
    a.deletedAt = fromMicrosOrNull(row.deletedAt);
    a.platformKind = parseAppPlatformKind(row.platformKind);
    a.kind = parseAppKind(row.kind);
    a.mode = parseAgentMode(row.mode);
    a.ownerUserId = row.ownerUserId;
    return a;
}

// Builds lookup maps from three flat lists. The lists are not checked against each other: an
// installation or channel membership goes in even when its app is not among the apps.
AppDirectory appDirectoryFromRows(const std::vector<AppRow> &apps, const std::vector<AppInstallationRow> &installations,
                                  const std::vector<AppChannelMemberRow> &members) {
    AppDirectory d;
    for (const AppRow &row : apps) {
        d.apps.insert(row.id, orgAppFromRow(row));
    }
    for (const AppInstallationRow &row : installations) {
        // The key is the app's id, while the installation's own id is kept inside the value.
        d.installations.insert(row.appId,
                               AppInstallation{row.id, row.appId, parseAppInstallStatus(row.status), row.channelPolicy,
                                               row.scopes, row.installedBy, fromMicrosOrNull(row.installedAt)});
    }
    // Each row feeds two indexes by conversation: the app ids alone, and the full memberships with
    // who added the app and when. Both must be filled together to agree. A conversation's entry is
    // created by its first row, so one without apps has no entry.
    for (const AppChannelMemberRow &row : members) {
        d.channelApps[row.conversationId].insert(row.appId);
        d.channelMemberships[row.conversationId].append(
            AppChannelMembership{row.appId, row.conversationId, row.addedBy, fromMicrosOrNull(row.addedAt)});
    }
    return d;
}

}  // namespace vantery::local_db
