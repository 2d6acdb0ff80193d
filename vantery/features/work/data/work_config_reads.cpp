#include "vantery/features/work/data/work_config_reads.h"

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

QCoro::Task<QList<WorkRow>> rows(local_db::DatabaseSession &session, QString sql, QString projectId) {
    SqlArgs args{projectId};
    const auto found = co_await session.customSelect(std::move(sql), std::move(args));
    QList<WorkRow> out;
    for (const auto &values : found.rows) {
        out.push_back(rowMapOf(found.columns, values));
    }
    co_return out;
}

EstimateScale scaleOf(const QString &text) {
    if (text == QLatin1String("points")) {
        return EstimateScale::points;
    }
    if (text == QLatin1String("tshirt")) {
        return EstimateScale::tshirt;
    }
    return EstimateScale::none;
}

}  // namespace

QCoro::Task<std::optional<Project>> loadProject(local_db::DatabaseSession &session, QString projectId) {
    auto reading = rows(session,
                        QStringLiteral("SELECT id, channel_id, key, archived_at, estimate_scale, sprints_enabled, "
                                       "releases_enabled FROM projects WHERE id = ?"),
                        projectId);
    const QList<WorkRow> found = co_await std::move(reading);
    if (found.isEmpty()) {
        co_return std::nullopt;
    }
    const WorkRow &r = found.front();
    Project p;
    p.id = rowString(r, "id");
    p.channelId = rowStringOrNull(r, "channel_id").value_or(QString());
    p.key = rowStringOrNull(r, "key").value_or(QString());
    p.archivedAt = rowTimeOrNull(r, "archived_at");
    p.estimateScale = scaleOf(rowStringOrNull(r, "estimate_scale").value_or(QString()));
    p.sprintsEnabled = rowBool(r, "sprints_enabled");
    p.releasesEnabled = rowBool(r, "releases_enabled");
    co_return p;
}

QCoro::Task<std::optional<ProjectConfig>> loadProjectConfig(local_db::DatabaseSession &session, QString projectId) {
    auto projectReading = loadProject(session, projectId);
    const std::optional<Project> project = co_await std::move(projectReading);
    if (!project) {
        co_return std::nullopt;
    }
    auto configReading = loadConfigOf(session, *project);
    ProjectConfig config = co_await std::move(configReading);
    co_return config;
}

QCoro::Task<ProjectConfig> loadConfigOf(local_db::DatabaseSession &session, Project project) {
    const QString projectId = project.id;
    ProjectConfig c;
    c.projectId = projectId;
    auto typesReading = rows(session,
                             QStringLiteral("SELECT pt.type_id, pt.workflow_id, pt.position, t.name, t.level "
                                            "FROM project_types pt LEFT JOIN work_item_types t ON t.id = pt.type_id "
                                            "WHERE pt.project_id = ? ORDER BY pt.position, pt.id"),
                             projectId);
    const QList<WorkRow> typesReadingRows = co_await std::move(typesReading);
    for (const WorkRow &r : typesReadingRows) {
        const QString typeId = rowString(r, "type_id");
        c.projectTypes.push_back(
            ProjectType{typeId, rowString(r, "workflow_id"), static_cast<int>(rowInt(r, "position"))});
        if (!c.type(typeId)) {
            c.types.push_back(WorkItemType{typeId, rowStringOrNull(r, "name").value_or(QString()),
                                           parseWorkItemLevel(rowValue(r, "level")),
                                           static_cast<int>(rowInt(r, "position"))});
        }
    }
    auto workflowsReading = rows(
        session,
        QStringLiteral("SELECT id, restrict_transitions FROM workflows WHERE project_id = ? ORDER BY created_at, id"),
        projectId);
    const QList<WorkRow> workflowsReadingRows = co_await std::move(workflowsReading);
    for (const WorkRow &r : workflowsReadingRows) {
        c.workflows.push_back(Workflow{rowString(r, "id"), rowBool(r, "restrict_transitions")});
    }
    auto statusesReading = rows(session,
                                QStringLiteral("SELECT id, workflow_id, system_key, name, category, is_initial, "
                                               "board_column_id, archived_at FROM workflow_statuses "
                                               "WHERE project_id = ? ORDER BY position, id"),
                                projectId);
    const QList<WorkRow> statusesReadingRows = co_await std::move(statusesReading);
    for (const WorkRow &r : statusesReadingRows) {
        WorkflowStatus s;
        s.id = rowString(r, "id");
        s.workflowId = rowString(r, "workflow_id");
        s.systemKey = rowStringOrNull(r, "system_key");
        s.name = rowStringOrNull(r, "name").value_or(QString());
        s.category = parseWorkStatusCategory(rowValue(r, "category"));
        s.isInitial = rowBool(r, "is_initial");
        s.boardColumnId = rowStringOrNull(r, "board_column_id");
        s.archivedAt = rowTimeOrNull(r, "archived_at");
        c.statuses.push_back(std::move(s));
    }
    auto transitionsReading = rows(
        session,
        QStringLiteral("SELECT t.workflow_id, t.from_status_id, t.to_status_id, t.required_fields, t.admins_only "
                       "FROM workflow_transitions t JOIN workflows w ON w.id = t.workflow_id "
                       "WHERE w.project_id = ? ORDER BY t.created_at, t.id"),
        projectId);
    const QList<WorkRow> transitionsReadingRows = co_await std::move(transitionsReading);
    for (const WorkRow &r : transitionsReadingRows) {
        c.transitions.push_back(WorkflowTransition{rowString(r, "workflow_id"), rowStringOrNull(r, "from_status_id"),
                                                   rowString(r, "to_status_id"), rowStrings(r, "required_fields"),
                                                   rowBool(r, "admins_only")});
    }
    auto columnsReading = rows(
        session, QStringLiteral("SELECT id FROM board_columns WHERE project_id = ? ORDER BY position, id"), projectId);
    const QList<WorkRow> columnsReadingRows = co_await std::move(columnsReading);
    for (const WorkRow &r : columnsReadingRows) {
        c.boardColumns.push_back(BoardColumn{rowString(r, "id")});
    }
    auto fieldsReading = rows(session,
                              QStringLiteral("SELECT id, name, type_ids, archived_at FROM custom_field_defs "
                                             "WHERE project_id = ? ORDER BY position, id"),
                              projectId);
    const QList<WorkRow> fieldsReadingRows = co_await std::move(fieldsReading);
    for (const WorkRow &r : fieldsReadingRows) {
        c.fields.push_back(CustomFieldDef{rowString(r, "id"), rowStringOrNull(r, "name").value_or(QString()),
                                          rowStringsOrNull(r, "type_ids"), rowTimeOrNull(r, "archived_at")});
    }
    auto adminsReading =
        rows(session, QStringLiteral("SELECT user_id FROM project_admins WHERE project_id = ?"), projectId);
    const QList<WorkRow> adminsReadingRows = co_await std::move(adminsReading);
    for (const WorkRow &r : adminsReadingRows) {
        c.adminIds.push_back(rowString(r, "user_id"));
    }
    co_return c;
}

}  // namespace vantery::work
