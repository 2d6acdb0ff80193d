/*
 * Resolves work references to the rows behind them in the organisation database, batching the
 * lookups through IN lists. References are deduplicated and split into items and initiatives: item
 * ids lead to summaries, summaries to projects, and projects to the configurations that supply
 * type and status, while initiatives are found by number. A reference whose row is not held still
 * gets an entry, marked noAccess. The watch runs the same read again after table changes and
 * shares one configuration cache between its reads.
 */
#include "vantery/features/work/data/work_ref_targets.h"

#include <QtCore/QSet>

#include <vector>

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/work/data/project_repository.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_key_suggestions.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

namespace {

// SQLite caps the bound parameters of one statement, so longer lists are split over several
// statements.
constexpr qsizetype kIdChunk = 500;

// `values` as the arguments of statements with at most kIdChunk placeholders each.
std::vector<local_db::SqlArgs> chunksOf(const QList<local_db::SqlValue> &values) {
    // An empty list gives no chunks, so callers run no statement and an empty "IN ()" is not
    // built.
    std::vector<local_db::SqlArgs> out;
    for (qsizetype at = 0; at < values.size(); at += kIdChunk) {
        // The last chunk takes the remainder: 1,200 values give chunks of 500, 500 and 200.
        const qsizetype n = std::min(kIdChunk, values.size() - at);
        out.emplace_back(values.begin() + at, values.begin() + at + n);
    }
    return out;
}

// "(?, …)" closing an IN list of `args`.
QString inList(const local_db::SqlArgs &args) {
    // Adds only the closing bracket, so the SQL in front must already end with "IN (".
    return outbox::sqlPlaceholders(qsizetype(args.size())) + QLatin1Char(')');
}

// Runs sqlHead once per chunk and turns the rows into records. A row the reader throws on is
// logged and left out while the rest are kept; a statement that fails is not caught here and ends
// the whole read.
template <class T>
QCoro::Task<QList<T>> readIn(local_db::OrgDatabase &db, QString sqlHead, QList<local_db::SqlValue> values,
                             T (*reader)(const WorkRow &)) {
    QList<T> out;
    std::vector<local_db::SqlArgs> chunks = chunksOf(values);
    for (local_db::SqlArgs &args : chunks) {
        const QString sql = sqlHead + inList(args);  // before the arguments move
        auto reading = db.customSelect(sql, std::move(args));
        const local_db::SqlResultSet rs = co_await std::move(reading);
        for (const std::vector<local_db::SqlValue> &values : rs.rows) {
            try {
                out.append(reader(rowMapOf(rs.columns, values)));
            } catch (...) {
                logUnreadableWorkRow(rowMapOf(rs.columns, values), std::current_exception());
            }
        }
    }
    co_return out;
}

Project projectOf(const WorkRow &row) { return Project::fromRow(row); }
Initiative initiativeOf(const WorkRow &row) { return Initiative::fromRow(row); }

}  // namespace

// Includes the tables behind the configurations, not only those selected in this read: without
// workflow_statuses, for instance, a renamed status would not make the watch read again.
QSet<QString> workRefTargetTables() {
    return {QStringLiteral("work_items"),       QStringLiteral("projects"),          QStringLiteral("initiatives"),
            QStringLiteral("project_keys"),     QStringLiteral("workflow_statuses"), QStringLiteral("work_item_types"),
            QStringLiteral("project_types"),    QStringLiteral("workflows")};
}

// Both shared pointers are taken by value, so database and cache stay alive while the coroutine is
// suspended. Without a cache the configurations are loaded through the repository.
QCoro::Task<WorkRefTargets> readWorkRefTargets(std::shared_ptr<local_db::OrgDatabase> db, QList<WorkRef> refs,
                                               std::shared_ptr<WorkConfigCache> configCache) {
    WorkRefTargets out;
    QHash<QString, WorkRef> items;
    QHash<QString, WorkRef> initiatives;
    QList<QString> itemOrder;
    for (const WorkRef &r : refs) {
        // The key of the result map. As the tests show, it is the id for an item that has one,
        // "ENG-99" for an item without, and "initiative:3" for an initiative.
        const QString key = r.target();
        if (r.kind == WorkRefKind::initiative) {
            if (!initiatives.contains(key)) initiatives.insert(key, r);
        } else if (!items.contains(key)) {
            items.insert(key, r);
            itemOrder.append(key);
        }
    }
    QList<local_db::SqlValue> ids;
    for (const WorkRef &r : std::as_const(items)) {
        // A reference without an id takes no part in the query and ends as noAccess below.
        if (r.id) ids.append(*r.id);
    }
    QHash<QString, WorkItemSummary> summaries;
    summaries.reserve(ids.size());
    // Targets are large: room for all of them at once, so none is moved again as the table grows.
    out.reserve(items.size() + initiatives.size());
    // The summary columns only, made into records where the statement runs.
    std::vector<local_db::SqlArgs> idChunks = chunksOf(ids);
    for (local_db::SqlArgs &args : idChunks) {
        const QString sql = QStringLiteral("SELECT ") + workSummaryColumns() +
                            QStringLiteral(" FROM work_items w WHERE w.id IN (") + inList(args);
        auto reading = selectSummaries(*db, sql, std::move(args));
        for (WorkItemSummary &s : co_await std::move(reading)) summaries.insert(s.id, std::move(s));
    }
    QList<local_db::SqlValue> projectIds;
    // Items often share a project; taking its id once keeps the number of configuration loads at
    // the number of projects, not of items.
    QSet<QString> seenProjects;
    for (const WorkItemSummary &s : std::as_const(summaries)) {
        if (!seenProjects.contains(s.projectId)) {
            seenProjects.insert(s.projectId);
            projectIds.append(s.projectId);
        }
    }
    QHash<QString, Project> projects;
    QHash<QString, std::optional<ProjectConfig>> configs;
    if (!projectIds.isEmpty()) {
        auto reading =
            readIn<Project>(*db, QStringLiteral("SELECT * FROM projects WHERE id IN ("), projectIds, &projectOf);
        for (Project &p : co_await std::move(reading)) projects.insert(p.id, std::move(p));
        for (auto it = projects.constBegin(); it != projects.constEnd(); ++it) {
            if (configCache) {
                auto loading = configCache->config(*db, it.key());
                configs.insert(it.key(), co_await std::move(loading));
            } else {
                auto loading = LocalProjectRepository::loadConfig(db, it.key());
                configs.insert(it.key(), co_await std::move(loading));
            }
        }
    }
    for (const QString &key : std::as_const(itemOrder)) {
        const WorkRef &ref = items[key];
        WorkRefTarget t;
        t.ref = ref;
        // A missing id and an id without a stored row both end at constEnd(), so one test below
        // covers them.
        const auto summary = ref.id ? summaries.constFind(*ref.id) : summaries.constEnd();
        const auto project = summary != summaries.constEnd() ? projects.constFind(summary->projectId) : projects.constEnd();
        // An item whose project row is missing or unreadable counts as not held, even when its own
        // summary was read.
        if (summary == summaries.constEnd() || project == projects.constEnd()) {
            t.access = WorkRefAccess::noAccess;
            out.emplace(key, std::move(t));
            continue;
        }
        t.item = *summary;
        t.project = *project;
        // Deletion wins: a deleted item in an archived project is reported as deleted.
        t.access = summary->deletedAt ? WorkRefAccess::deleted
                   : project->archivedAt ? WorkRefAccess::archived
                                         : WorkRefAccess::live;
        // A project without a configuration yields an empty optional. The target then keeps its
        // item and project and leaves type and status unset, as it does for a type or status the
        // configuration does not know.
        if (const std::optional<ProjectConfig> &config = configs.value(project->id)) {
            if (const WorkItemType *type = config->type(summary->typeId)) t.type = *type;
            if (const WorkflowStatus *status = config->status(summary->statusId)) t.status = *status;
        }
        out.emplace(key, std::move(t));
    }
    if (!initiatives.isEmpty()) {
        QList<local_db::SqlValue> numbers;
        for (const WorkRef &r : std::as_const(initiatives)) numbers.append(r.number);
        // Initiatives are matched by number alone; the prefix written in the reference is not
        // compared.
        auto reading = readIn<Initiative>(*db, QStringLiteral("SELECT * FROM initiatives WHERE number IN ("), numbers,
                                          &initiativeOf);
        QHash<qint64, Initiative> byNumber;
        for (Initiative &i : co_await std::move(reading)) byNumber.insert(i.number, std::move(i));
        // Asked once for all initiatives of the read, and not at all when there are none.
        auto askingPrefix = initiativePrefixOnDevice(*db);
        const std::optional<QString> prefix = co_await std::move(askingPrefix);
        for (auto it = initiatives.constBegin(); it != initiatives.constEnd(); ++it) {
            WorkRefTarget t;
            t.ref = it.value();
            const auto found = byNumber.constFind(it.value().number);
            if (found == byNumber.constEnd()) {
                t.access = WorkRefAccess::noAccess;
            } else {
                t.initiative = *found;
                t.initiativePrefix = prefix;
                t.access = found->archivedAt ? WorkRefAccess::archived : WorkRefAccess::live;
            }
            out.emplace(it.key(), std::move(t));
        }
    }
    co_return out;
}

std::unique_ptr<WorkTablesWatch<WorkRefTargets>> watchWorkRefTargets(std::shared_ptr<local_db::OrgDatabase> db,
                                                                      QList<WorkRef> refs) {
    // With nothing to look up the caller still gets a watch, holding an empty map, so it need not
    // test for null.
    if (!db || refs.isEmpty()) return std::make_unique<WorkTablesWatch<WorkRefTargets>>(WorkRefTargets{});
    local_db::OrgDatabase &database = *db;
    // Created once outside the lambda, so successive reads share it. The lambda's copy of db holds
    // the database for as long as the lambda exists.
    auto configs = std::make_shared<WorkConfigCache>(database);
    return std::make_unique<WorkTablesWatch<WorkRefTargets>>(
        database, workRefTargetTables(), [db, refs, configs] { return readWorkRefTargets(db, refs, configs); });
}

}  // namespace vantery::work
