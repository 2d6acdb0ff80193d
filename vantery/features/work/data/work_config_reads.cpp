/*
 * Loads a project's row and its full configuration from the local database, and keeps the results
 * in memory until one of their source tables changes. The two loaders are free coroutines that
 * take the session to read through, so they work without the cache. WorkConfigCache puts
 * cachedRead in front of them: a hit is answered from a map, and a miss runs the loader. The
 * table-update handler and cachedRead share one generation counter, which tells a finishing read
 * whether its result may still be stored.
 */
#include "vantery/features/work/data/work_config_reads.h"

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/record_mappers.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

// The project id is the only argument bound, so the statement must hold exactly one placeholder.
// Each row is paired with the column names, which lets callers read values by name whatever the
// order of the SELECT. The string parameters are taken by value because the coroutine may suspend
// after the caller's own strings are gone; the session is a reference and must outlive the task.
QCoro::Task<QList<WorkRow>> rows(local_db::DatabaseSession &session, QString sql, QString projectId) {
    SqlArgs args{projectId};
    const auto found = co_await session.customSelect(std::move(sql), std::move(args));
    QList<WorkRow> out;
    for (const auto &values : found.rows) {
        out.push_back(rowMapOf(found.columns, values));
    }
    co_return out;
}

// Takes the vector by value and moves its elements out, so a select's result reaches the QList
// without copying each row.
template <class Row>
QList<Row> listOf(std::vector<Row> rows) {
    return QList<Row>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// The match is exact and case-sensitive. Any other text, including the empty string loadProject
// passes for a null column, gives `none`.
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
    // The reference points into `found`, which lives in the coroutine frame and is not changed
    // again, so it stays valid until the return.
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

// await-safe: each caller awaits this while it holds the session (its transaction or database)
QCoro::Task<std::optional<ProjectConfig>> loadProjectConfig(local_db::DatabaseSession &session, QString projectId) {
    const local_db::$ProjectsTable projects;
    auto projectReading = session.select(projects, QStringLiteral("id = ?"), {projectId}, {}, 1);
    // The row only proves that the project exists: its columns are not handed to
    // projectConfigFromRows, which gets the id and the related rows.
    const auto project = co_await std::move(projectReading);
    if (project.empty()) {
        co_return std::nullopt;
    }
    local_db::ProjectConfigRows rows;
    const local_db::$WorkflowsTable workflows;
    auto workflowsReading = session.select(workflows, QStringLiteral("project_id = ?"), {projectId});
    rows.workflows = listOf(co_await std::move(workflowsReading));
    const local_db::$WorkItemTypesTable types;
    // This select has no project condition, so it returns the types of the whole database; the
    // project's own links to them come from the next read.
    auto typesReading = session.select(types);
    rows.types = listOf(co_await std::move(typesReading));
    const local_db::$ProjectTypesTable projectTypes;
    auto projectTypesReading = session.select(projectTypes, QStringLiteral("project_id = ?"), {projectId});
    rows.projectTypes = listOf(co_await std::move(projectTypesReading));
    const local_db::$WorkflowStatusesTable statuses;
    auto statusesReading = session.select(statuses, QStringLiteral("project_id = ?"), {projectId});
    rows.statuses = listOf(co_await std::move(statusesReading));
    // Transitions are read only for the project's workflows, and only when it has any.
    if (!rows.workflows.isEmpty()) {
        // Both lists grow in the same loop, so there is one placeholder for each bound id. Two
        // workflows give "workflow_id IN (?, ?)" with two ids.
        QStringList marks;
        SqlArgs ids;
        for (const auto &w : rows.workflows) {
            marks.append(QStringLiteral("?"));
            ids.emplace_back(w.id);
        }
        const local_db::$WorkflowTransitionsTable transitions;
        auto transitionsReading = session.select(
            transitions, QStringLiteral("workflow_id IN (%1)").arg(marks.join(QStringLiteral(", "))), std::move(ids));
        rows.transitions = listOf(co_await std::move(transitionsReading));
    }
    const local_db::$BoardColumnsTable columns;
    auto columnsReading = session.select(columns, QStringLiteral("project_id = ?"), {projectId});
    rows.columns = listOf(co_await std::move(columnsReading));
    const local_db::$CustomFieldDefsTable fields;
    auto fieldsReading = session.select(fields, QStringLiteral("project_id = ?"), {projectId});
    rows.fields = listOf(co_await std::move(fieldsReading));
    const local_db::$LabelsTable labels;
    auto labelsReading = session.select(labels, QStringLiteral("project_id = ?"), {projectId});
    rows.labels = listOf(co_await std::move(labelsReading));
    const local_db::$ProjectAdminsTable admins;
    auto adminsReading = session.select(admins, QStringLiteral("project_id = ?"), {projectId});
    rows.admins = listOf(co_await std::move(adminsReading));
    co_return local_db::projectConfigFromRows(projectId, rows);
}

// A table that a loader starts to read must also be named in the set below, or its changes would
// leave old values in the cache. The connection is tied to `context_`, so it ends with the cache
// and the captured `this` is not used afterwards.
WorkConfigCache::WorkConfigCache(local_db::GeneratedDatabase &db) {
    QObject::connect(&db, &local_db::GeneratedDatabase::tablesUpdated, &context_,
                     [this](const local_db::TableUpdateSet &updates) {
                         // The tables loadProject and loadProjectConfig read.
                         static const QSet<QString> sources{
                             QStringLiteral("projects"),          QStringLiteral("workflows"),
                             QStringLiteral("work_item_types"),   QStringLiteral("project_types"),
                             QStringLiteral("workflow_statuses"), QStringLiteral("workflow_transitions"),
                             QStringLiteral("board_columns"),     QStringLiteral("custom_field_defs"),
                             QStringLiteral("labels"),            QStringLiteral("project_admins")};
                         for (const local_db::TableUpdate &u : updates) {
                             if (sources.contains(u.table)) {
                                 // Clearing the maps is not enough, because a read already under
                                 // way would put its older value back; the new generation stops
                                 // that. Only table names are compared, so a change to one project
                                 // drops all of them. One match settles the whole batch.
                                 ++generation_;
                                 projects_.clear();
                                 configs_.clear();
                                 return;
                             }
                         }
                     });
}

namespace {

// The cached value of `key`, or else `load`'s, kept only when no change came in meanwhile.
// The cache's owner (a repository its callers hold by shared pointer, or the reference reader's
// `configs`) outlives the read.
template <class Value, class Load>
// await-safe: `cache` and `generation` are the members of the WorkConfigCache that awaits this
QCoro::Task<Value> cachedRead(QHash<QString, Value> &cache, const quint64 &generation, QString key, Load load) {
    // A stored nullopt is a hit as well, so a project found missing is not looked up again until a
    // source table changes.
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        Value copy = *found;  // co_return would move from the cached value itself
        co_return copy;
    }
    // Taken before the load starts, so that a change during any of its suspensions is noticed. If
    // it is 4 here and an update makes it 5 during the await, the caller still gets the value but
    // it is not stored.
    const quint64 before = generation;
    auto loading = load();
    Value value = co_await std::move(loading);
    if (generation == before) {
        cache.insert(key, value);
    }
    co_return value;
}

}  // namespace

// The key is the project id alone; the session is used only on a miss. It is captured by reference
// and must live until the returned task has finished.
QCoro::Task<std::optional<Project>> WorkConfigCache::project(local_db::DatabaseSession &session, QString projectId) {
    return cachedRead(projects_, generation_, projectId, [&session, projectId] { return loadProject(session, projectId); });
}

// Shares the generation with `project` but has its own map, so a cached project row does not spare
// the configuration its reads.
QCoro::Task<std::optional<ProjectConfig>> WorkConfigCache::config(local_db::DatabaseSession &session,
                                                                  QString projectId) {
    return cachedRead(configs_, generation_, projectId,
                      [&session, projectId] { return loadProjectConfig(session, projectId); });
}

}  // namespace vantery::work
