/*
 * Holds the records of a project's configuration and the lookups over them. Types belong to the
 * organisation, and a ProjectType entry ties one to a project and its workflow; statuses and
 * transitions hang on the workflow, and a status may name a board column. ProjectConfig gathers
 * these lists, built by fromRows or put in order by ordered, and its lookups rely on that order.
 * It carries only the project's id: the Project record is read separately.
 */
#pragma once

// A project's configuration as the work rules read it: the project, its item types, workflows
// with statuses and transitions, board columns, custom fields and admins.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class EstimateScale { none, points, tshirt };
// A new kind also needs its text in the table in project_config.cpp, and a decision in isSelect
// and isMulti below.
enum class CustomFieldKind { text, number, date, singleSelect, multiSelect, member, multiMember, url, checkbox };
enum class ProjectNotifyLevel { all, mine, none };

// Unknown or missing texts read as none, text and all respectively.
EstimateScale parseEstimateScale(const Json &value);
CustomFieldKind parseCustomFieldKind(const Json &value);
ProjectNotifyLevel parseProjectNotifyLevel(const Json &value);
QString wireName(EstimateScale value);
QString wireName(CustomFieldKind value);
QString wireName(ProjectNotifyLevel value);
// The two tests overlap only in multiSelect: singleSelect is a select but not multi, multiMember
// is multi but not a select.
inline bool isSelect(CustomFieldKind k) { return k == CustomFieldKind::singleSelect || k == CustomFieldKind::multiSelect; }
inline bool isMulti(CustomFieldKind k) { return k == CustomFieldKind::multiSelect || k == CustomFieldKind::multiMember; }

// Records read from rows of the organisation database or the backend; a required text column
// that is missing fails the read with WorkFormatException.
struct Project {
    QString id;
    QString channelId;
    QString key;
    std::optional<WorkTime> archivedAt;
    // Applies only to a Project built by hand; fromRow replaces it, and there an unknown text
    // gives `none`.
    EstimateScale estimateScale = EstimateScale::points;
    bool sprintsEnabled = false;
    bool releasesEnabled = false;
    QString orgId;
    std::optional<QString> templateKey;
    std::optional<qint64> templateVersion;
    bool calendarEnabled = true;
    QList<double> estimateValues;
    // Both day counts default to 14, the same fallback fromRow uses when the row has no value.
    qint64 sprintLengthDays = 14;
    qint64 boardDoneDays = 14;
    std::optional<QString> defaultTypeId;
    QString timeZone = QStringLiteral("UTC");
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static Project fromRow(const WorkRow &row);
    QString toString() const { return QStringLiteral("Project(") + key + QStringLiteral(", ") + id + QLatin1Char(')'); }
    // Compares every member, timestamps included, so two reads of a project that differ only in
    // updatedAt are unequal.
    friend bool operator==(const Project &, const Project &) = default;
};

// Has no project id because it is shared across the organisation; which projects use it is
// recorded in ProjectType.
struct WorkItemType {
    QString id;
    QString name;  // empty when the row has none
    WorkItemLevel level = WorkItemLevel::standard;
    int position = 0;
    QString orgId;
    std::optional<QString> systemKey;
    std::optional<QString> icon;
    std::optional<QString> color;
    std::optional<QString> createdBy;
    std::optional<WorkTime> archivedAt;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static WorkItemType fromRow(const WorkRow &row);
    friend bool operator==(const WorkItemType &, const WorkItemType &) = default;
};

// Links one item type to one project and names the workflow its items follow there, so the same
// type can follow different workflows in different projects.
struct ProjectType {
    QString typeId;
    QString workflowId;
    // Sets the order of ProjectConfig::types, not WorkItemType::position.
    int position = 0;
    QString orgId;
    QString projectId;

    static ProjectType fromRow(const WorkRow &row);
    friend bool operator==(const ProjectType &, const ProjectType &) = default;
};

struct Workflow {
    QString id;
    // Only carried here: transitionsOf returns the same list whether it is set or not, so callers
    // must look at this flag themselves.
    bool restrictTransitions = false;
    QString orgId;
    QString projectId;
    QString name;
    std::optional<QString> systemKey;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static Workflow fromRow(const WorkRow &row);
    friend bool operator==(const Workflow &, const Workflow &) = default;
};

struct WorkflowStatus {
    QString id;
    QString workflowId;
    std::optional<QString> systemKey;
    QString name;
    WorkStatusCategory category = WorkStatusCategory::notStarted;
    // Nothing here enforces a single initial status per workflow; initialStatus takes the first
    // live one.
    bool isInitial = false;
    std::optional<QString> boardColumnId;
    std::optional<WorkTime> archivedAt;
    QString orgId;
    QString projectId;
    std::optional<QString> color;
    int position = 0;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static WorkflowStatus fromRow(const WorkRow &row);
    friend bool operator==(const WorkflowStatus &, const WorkflowStatus &) = default;
};

struct WorkflowTransition {
    QString workflowId;
    std::optional<QString> fromStatusId;  // absent: from any status
    QString toStatusId;
    QStringList requiredFields;
    bool adminsOnly = false;
    QString id;
    QString orgId;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static WorkflowTransition fromRow(const WorkRow &row);
    friend bool operator==(const WorkflowTransition &, const WorkflowTransition &) = default;
};

struct BoardColumn {
    QString id;
    QString orgId;
    QString projectId;
    // Unlike the other records, a column keeps a missing name as absent and doesn't turn it into
    // an empty text.
    std::optional<QString> name;
    std::optional<QString> systemKey;
    int position = 0;
    // Optional so that a stored 0 stays distinct from having no limit.
    std::optional<qint64> wipLimit;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static BoardColumn fromRow(const WorkRow &row);
    friend bool operator==(const BoardColumn &, const BoardColumn &) = default;
};

struct CustomFieldOption {
    QString id;
    QString label;
    std::optional<QString> color;
    Json toJson() const;
    friend bool operator==(const CustomFieldOption &, const CustomFieldOption &) = default;
};

// The only record here that can also be written back as a row.
struct CustomFieldDef {
    QString id;
    QString name;
    std::optional<QStringList> typeIds;  // absent: every type; empty: none
    std::optional<WorkTime> archivedAt;
    QString orgId;
    QString projectId;
    std::optional<QString> systemKey;
    // A kind this code doesn't know is read as text, and toRow then writes "text".
    CustomFieldKind kind = CustomFieldKind::text;
    QList<CustomFieldOption> options;
    bool requiredOnCreate = false;
    int position = 0;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static CustomFieldDef fromRow(const WorkRow &row);
    WorkRow toRow() const;
    bool appliesTo(const QString &typeId) const { return !typeIds || typeIds->contains(typeId); }
    // Null for an unknown id; otherwise a pointer into `options`, valid until that list changes or
    // the definition goes away.
    const CustomFieldOption *option(const QString &optionId) const;
    friend bool operator==(const CustomFieldDef &, const CustomFieldDef &) = default;
};

struct Label {
    QString id;
    QString orgId;
    QString projectId;
    QString name;
    std::optional<QString> color;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static Label fromRow(const WorkRow &row);
    friend bool operator==(const Label &, const Label &) = default;
};

struct ProjectAdmin {
    QString id;
    QString orgId;
    QString projectId;
    QString userId;
    std::optional<QString> grantedBy;
    std::optional<WorkTime> createdAt;

    static ProjectAdmin fromRow(const WorkRow &row);
    friend bool operator==(const ProjectAdmin &, const ProjectAdmin &) = default;
};

// Plain data with no hidden state: changing a list by hand neither sorts it nor updates the
// derived ones, so pass the result through ordered before relying on the lookups.
struct ProjectConfig {
    QString projectId;
    // Derived from projectTypes, in their order and with archived types included; assigning it
    // before a call to ordered has no effect.
    QList<WorkItemType> types;
    QList<ProjectType> projectTypes;
    QList<Workflow> workflows;
    QList<WorkflowStatus> statuses;
    QList<WorkflowTransition> transitions;
    QList<BoardColumn> boardColumns;
    QList<CustomFieldDef> fields;
    // Derived from `admins`, one entry per row, so a user with two rows appears twice.
    QStringList adminIds;
    QList<Label> labels;
    QList<ProjectAdmin> admins;

    // Rows by table name ("project_types", "workflows", "work_item_types", "workflow_statuses",
    // "workflow_transitions", "board_columns", "custom_field_defs", "labels", "project_admins"):
    // rows of other projects are skipped, transitions kept only for the project's workflows,
    // every list ordered. One bad row fails the whole read.
    static ProjectConfig fromRows(const QString &projectId, const Json &rowsByTable);
    // Orders every list as fromRows does and rebuilds `types` from the project types; for
    // configurations assembled by hand.
    static ProjectConfig ordered(ProjectConfig config, const QList<WorkItemType> &orgTypes);
    // Lists compare element by element in order. Because ordering breaks ties by id, the same rows
    // delivered in another sequence still compare equal as long as the ids are unique.
    friend bool operator==(const ProjectConfig &, const ProjectConfig &) = default;

    // This and the other pointer lookups return null when nothing matches, and otherwise point
    // into this configuration's own lists; don't keep them past a change to it.
    const Label *label(const QString &id) const;
    QList<WorkItemType> activeTypes() const;
    QList<WorkflowStatus> statusesInColumn(const QString &columnId) const;

    const WorkflowStatus *status(const QString &id) const;
    const WorkItemType *type(const QString &id) const;
    const CustomFieldDef *field(const QString &id) const;
    const Workflow *workflow(const QString &id) const;
    // The workflow of the first project type entry of the type.
    std::optional<QString> workflowForType(const QString &typeId) const;
    const WorkflowStatus *initialStatus(const QString &workflowId) const;
    const WorkflowStatus *initialStatusForType(const QString &typeId) const;
    // Leaves archived statuses out unless asked, whereas status() finds them either way.
    QList<WorkflowStatus> statusesOf(const QString &workflowId, bool includeArchived = false) const;
    QList<WorkflowTransition> transitionsOf(const QString &workflowId) const;
    // Live fields whose type list is empty or holds the type (all live fields for no type).
    QList<CustomFieldDef> fieldsFor(const std::optional<QString> &typeId) const;
    // Tells only whether project_admins has a row for the user; rights that come from elsewhere
    // are not considered.
    bool hasAdminRow(const QString &userId) const { return adminIds.contains(userId); }
};

}  // namespace vantery::work
