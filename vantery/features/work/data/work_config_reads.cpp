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
    // One statement for the whole configuration: a create or a move reads it inside its write
    // transaction, where every extra statement is another trip to the database worker.
    static const QString sql = QStringLiteral(
        "SELECT 0 AS part, row_number() OVER (ORDER BY pt.position, pt.id) AS seq, json_object('type_id', "
        "pt.type_id, 'workflow_id', pt.workflow_id, 'position', pt.position, 'name', t.name, 'level', t.level) "
        "FROM project_types pt LEFT JOIN work_item_types t ON t.id = pt.type_id WHERE pt.project_id = ?1 "
        "UNION ALL SELECT 1, row_number() OVER (ORDER BY created_at, id), json_object('id', id, "
        "'restrict_transitions', restrict_transitions) FROM workflows WHERE project_id = ?1 "
        "UNION ALL SELECT 2, row_number() OVER (ORDER BY position, id), json_object('id', id, 'workflow_id', "
        "workflow_id, 'system_key', system_key, 'name', name, 'category', category, 'is_initial', is_initial, "
        "'board_column_id', board_column_id, 'archived_at', archived_at) FROM workflow_statuses WHERE project_id = ?1 "
        "UNION ALL SELECT 3, row_number() OVER (ORDER BY t.created_at, t.id), json_object('workflow_id', "
        "t.workflow_id, 'from_status_id', t.from_status_id, 'to_status_id', t.to_status_id, 'required_fields', "
        "t.required_fields, 'admins_only', t.admins_only) FROM workflow_transitions t JOIN workflows w ON "
        "w.id = t.workflow_id WHERE w.project_id = ?1 "
        "UNION ALL SELECT 4, row_number() OVER (ORDER BY position, id), json_object('id', id) FROM board_columns "
        "WHERE project_id = ?1 "
        "UNION ALL SELECT 5, row_number() OVER (ORDER BY position, id), json_object('id', id, 'name', name, "
        "'type_ids', type_ids, 'archived_at', archived_at) FROM custom_field_defs WHERE project_id = ?1 "
        "UNION ALL SELECT 6, 0, json_object('user_id', user_id) FROM project_admins WHERE project_id = ?1 "
        "ORDER BY 1, 2");
    const QString projectId = project.id;
    ProjectConfig c;
    c.projectId = projectId;
    SqlArgs args{projectId};
    auto selecting = session.customSelect(sql, std::move(args));
    const auto found = co_await std::move(selecting);
    for (const auto &values : found.rows) {
        const qint64 part = std::get<qint64>(values.at(0));
        const WorkRow r = Json::parse(std::get<QString>(values.at(2)).toStdString());
        switch (part) {
        case 0: {
            const QString typeId = rowString(r, "type_id");
            c.projectTypes.push_back(
                ProjectType{typeId, rowString(r, "workflow_id"), static_cast<int>(rowInt(r, "position"))});
            if (!c.type(typeId)) {
                c.types.push_back(WorkItemType{typeId, rowStringOrNull(r, "name").value_or(QString()),
                                               parseWorkItemLevel(rowValue(r, "level")),
                                               static_cast<int>(rowInt(r, "position"))});
            }
            break;
        }
        case 1:
            c.workflows.push_back(Workflow{rowString(r, "id"), rowBool(r, "restrict_transitions")});
            break;
        case 2: {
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
            break;
        }
        case 3:
            c.transitions.push_back(WorkflowTransition{rowString(r, "workflow_id"), rowStringOrNull(r, "from_status_id"),
                                                       rowString(r, "to_status_id"), rowStrings(r, "required_fields"),
                                                       rowBool(r, "admins_only")});
            break;
        case 4:
            c.boardColumns.push_back(BoardColumn{rowString(r, "id")});
            break;
        case 5:
            c.fields.push_back(CustomFieldDef{rowString(r, "id"), rowStringOrNull(r, "name").value_or(QString()),
                                              rowStringsOrNull(r, "type_ids"), rowTimeOrNull(r, "archived_at")});
            break;
        default:
            c.adminIds.push_back(rowString(r, "user_id"));
            break;
        }
    }
    co_return c;
}

}  // namespace vantery::work
