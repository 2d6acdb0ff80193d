/*
 * Stores work items in the organisation's local database and carries their changes to the server.
 * Creates, patches, watches and descriptions change local rows and add an outbox entry in one
 * transaction, so they work offline. The online operations call the remote first and then either
 * adjust the local row or ask for a pull. Patch, watch and description writes also pass through a
 * wrapper that keeps them when the disk is full, and the kept fields are laid over stored records
 * until they are written. Reads are built as statements that carry their SQL, arguments and
 * tables, so the same statement can be run once or watched for changes.
 */
#include "vantery/features/work/data/local_work_item_repository.h"

#include "vantery/features/work/data/work_filter_compiler.h"
#include "vantery/features/work/data/work_remote.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>
#include <algorithm>
#include <cmath>

#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/mappers/work_mappers.h"
#include "vantery/core/local_db/mappers/record_mappers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/work/data/work_config_reads.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work {

using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::OutboxOp;

namespace {

// The fields patchStored accepts; a key outside this set makes the whole patch fail. Description,
// project, type and rank are absent because saveDescription, move, changeType and rerank handle
// them under other rules.
const QSet<QString> &patchKeys() {
    static const QSet<QString> keys{QStringLiteral("title"),       QStringLiteral("status_id"),
                                    QStringLiteral("priority"),    QStringLiteral("assignee_id"),
                                    QStringLiteral("assignee_agent_app_id"), QStringLiteral("parent_id"),
                                    QStringLiteral("initiative_id"), QStringLiteral("start_date"),
                                    QStringLiteral("due_date"),    QStringLiteral("estimate"),
                                    QStringLiteral("sprint_id"),   QStringLiteral("fix_release_id"),
                                    QStringLiteral("label_ids"),   QStringLiteral("needs"),
                                    QStringLiteral("custom")};
    return keys;
}

// Counted in UTF-8 bytes and not in characters, so text with accents reaches the limit sooner: "é"
// takes two bytes. A text of exactly this size still passes.
constexpr qsizetype kMaxDescriptionBytes = 262144;
// Inclusive: 500 ids pass and 501 are refused before anything is sent.
constexpr qsizetype kMaxBulkIds = 500;

// Converts between the two JSON types by writing the object out and parsing it again. Anything
// that is not an object becomes an empty object, so callers get an object in every case.
QJsonObject qjson(const Json &object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.is_object() ? object.dump() : "{}")).object();
}

// A whole real number becomes an integer; everything else passes unchanged.
Json normalised(const Json &value) { return value.is_number_float() ? writeNumber(value.get<double>()) : value; }

// Judges the trimmed title but reports the text as it was given, so the error shows what the user
// typed. Callers must store the returned value, not their input, or the spaces come back.
QString checkedTitle(const Json &value) {
    const QString given = toQString(value);
    const QString title = given.trimmed();
    if (!workTitleFits(title)) {
        throw WorkArgumentError(QStringLiteral("title"), given);
    }
    return title;
}

// Inserts the item row as the server mapper maps it: pending, never confirmed.
QCoro::Task<void> insertItemRow(local_db::Transaction &tx, QJsonObject row) {
    // The mapper is the one used for server rows, so a locally created row has the same column
    // formats as one that is pulled later.
    const local_db::MappedRow mapped = local_db::mapServerRow(local_db::workItemFromServer, row, 0);
    const local_db::TableSchema &schema = mapped.table();
    QStringList columns;
    SqlArgs args;
    for (const auto &[index, value] : mapped.columns()) {
        const QString name = QLatin1String(schema.columns[index].name);
        // Both columns record contact with the server, which this row has not had, so they are
        // left out of the insert.
        if (name == QLatin1String("fetched_at") || name == QLatin1String("server_updated_at")) {
            continue;
        }
        columns << name;
        args.push_back(value);
    }
    // Names and arguments have to grow in step: the question marks are counted from the names, and
    // the values are bound by position.
    columns << QStringLiteral("local_state");
    args.emplace_back(QStringLiteral("pending"));
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    co_await tx.customUpdate(QStringLiteral("INSERT INTO work_items (") + columns.join(QStringLiteral(", ")) +
                                 QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
                             std::move(args));
}

// Returns the SQL that narrows a list to one section and appends its arguments to those already
// there. The text starts with " AND", so it can only follow an existing condition; no section adds
// nothing.
QString sectionPart(const std::optional<WorkSection> &section, SqlArgs &args) {
    if (!section) {
        return {};
    }
    if (const auto *sprint = std::get_if<WorkSprintSection>(&*section)) {
        args.emplace_back(sprint->sprintId);
        return QStringLiteral(" AND w.sprint_id = ?");
    }
    // The backlog holds items without a sprint, items whose sprint is completed, and items whose
    // sprint has no local row. With sprint s1, an item shows here once s1 is completed, but not
    // while s1 exists in another state.
    QString sql = QStringLiteral(
        " AND (w.sprint_id IS NULL OR NOT EXISTS (SELECT 1 FROM sprints s WHERE s.id = w.sprint_id AND s.state <> "
        "'completed'))");
    if (!std::get<WorkBacklogSection>(*section).includeClosed) {
        sql += QStringLiteral(" AND w.status_category IN ('not_started', 'started')");
    }
    return sql;
}

// Builds the condition shared by the item lists and the section totals, so both count the same
// rows. Arguments are appended in the order of their placeholders: filter, project, section.
// Callers must append their own after this call.
QString whereClause(const QString &projectId, const WorkCondition &filter, const std::optional<WorkSection> &section,
                    SqlArgs &args) {
    args.insert(args.end(), filter.args.begin(), filter.args.end());
    args.emplace_back(projectId);
    // The brackets keep an OR inside the filter from escaping the project and deletion tests. The
    // filter's SQL has to name the table as w.
    return QLatin1Char('(') + filter.sql + QStringLiteral(") AND w.deleted_at IS NULL AND w.project_id = ?") +
           sectionPart(section, args);
}

}  // namespace

// Without a database there is no organisation, and then configCache_ stays empty too. The methods
// that use the cache therefore go through refuseWithoutOrganisation first.
LocalWorkItemRepository::LocalWorkItemRepository(WorkRepositoryDeps deps) : deps_(std::move(deps)) {
    if (deps_.db) {
        configCache_ = std::make_unique<WorkConfigCache>(*deps_.db);
    }
    // Fills in random UUIDs when no generator is given, so the rest of the class can call newId
    // without testing it.
    if (!deps_.newId) {
        deps_.newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

// Local timestamps written by this class come from here, so an injected clock governs all of them.
qint64 LocalWorkItemRepository::nowMicros() const {
    return local_db::toMicros(deps_.clock ? deps_.clock() : systemNow());
}

std::shared_ptr<WorkItemRepository> LocalWorkItemRepository::noWorkItems() {
    return std::make_shared<NoWorkItemsRepository>();
}

// The check for writes that can wait in the outbox: they need a database but no connection. It
// throws the same error as being offline.
void LocalWorkItemRepository::refuseWithoutOrganisation() const {
    if (!deps_.db) {
        throw WorkNeedsConnection();
    }
}

// The check for operations that need the server now. If no offline callback was given, the device
// counts as online.
void LocalWorkItemRepository::online() const {
    refuseWithoutOrganisation();
    if (deps_.offline && deps_.offline()) {
        throw WorkNeedsConnection();
    }
}

// Asked for anew by each operation, so a changed connection is picked up. Callers keep the
// returned pointer in a local variable, which holds the remote alive while they wait for its
// answer.
std::shared_ptr<WorkRemote> LocalWorkItemRepository::remote() const {
    std::shared_ptr<WorkRemote> now = deps_.remote ? deps_.remote() : nullptr;
    if (!now) {
        throw WorkNeedsConnection();
    }
    return now;
}

// The local writes call this after changing their rows but before the commit, so a missing outbox
// ends them without committing a change that was not queued.
std::shared_ptr<outbox::Outbox> LocalWorkItemRepository::outbox() const {
    std::shared_ptr<outbox::Outbox> now = deps_.outbox ? deps_.outbox() : nullptr;
    if (!now) {
        throw WorkNeedsConnection();
    }
    return now;
}

// Asks for a pull after the server has been changed. Errors are swallowed because that change
// already happened; passing them on would report a finished operation as failed.
void LocalWorkItemRepository::refresh() const {
    if (deps_.requestPull) {
        try {
            deps_.requestPull();
        } catch (...) {
        }
    }
}

// Guarantees that the returned actor has a user id, which is why callers dereference userId
// without a test. A missing user is a logic error here, not one of the work errors.
QCoro::Task<WorkActor> LocalWorkItemRepository::requireUser() const {
    WorkActor actor = deps_.actor ? deps_.actor() : WorkActor{};
    if (!actor.userId) {
        throw std::logic_error("No signed-in user");
    }
    co_return actor;
}

// Refuses changes in an archived project. A project that is not stored locally passes, since
// nothing is known against it.
QCoro::Task<void> LocalWorkItemRepository::requireLive(local_db::Transaction &tx, QString projectId) {
    auto reading = configCache_->project(tx, projectId);
    const std::optional<Project> project = co_await std::move(reading);
    if (project && project->archivedAt) {
        throw WorkException(WorkError(WorkErrorCode::archived));
    }
}

// Finds the channel that an outbox entry is filed under. A missing project row gives an empty
// string, the same fallback create and patchStored use.
QCoro::Task<QString> LocalWorkItemRepository::channelOf(local_db::Transaction &tx, QString projectId) {
    SqlArgs args{projectId};
    const auto found =
        co_await tx.customSelect(QStringLiteral("SELECT channel_id FROM projects WHERE id = ?"), std::move(args));
    // A NULL channel comes back as another variant type, so the type test is needed before
    // std::get, which would throw.
    if (found.rows.empty() || !std::holds_alternative<QString>(found.rows.front().front())) {
        co_return QString();
    }
    co_return std::get<QString>(found.rows.front().front());
}

// Organisation administrators count as administrators of every project, so they are answered
// without a query. Others need a row for this project and user.
QCoro::Task<bool> LocalWorkItemRepository::isAdmin(local_db::Transaction &tx, QString projectId, WorkActor actor) {
    if (actor.orgAdmin) {
        co_return true;
    }
    SqlArgs args{projectId, actor.userId.value_or(QString())};
    const auto found = co_await tx.customSelect(
        QStringLiteral("SELECT 1 FROM project_admins WHERE project_id = ? AND user_id = ? LIMIT 1"), std::move(args));
    co_return !found.rows.empty();
}

// Treats a missing row and a deleted row alike. Callers return quietly on an empty result, so an
// edit that arrives after a deletion does nothing; presence tells the two apart.
QCoro::Task<std::optional<WorkRow>> LocalWorkItemRepository::liveRow(local_db::Transaction &tx, QString id) {
    auto reading = storedItem(tx, id);
    std::optional<WorkRow> row = co_await std::move(reading);
    if (!row || !rowValue(*row, "deleted_at").is_null()) {
        co_return std::nullopt;
    }
    co_return row;
}

// --- create ---------------------------------------------------------------------------------

QCoro::Task<QString> LocalWorkItemRepository::create(WorkItemDraft draft) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    // Comes first because the transaction and the configuration cache below both depend on the
    // database.
    refuseWithoutOrganisation();
    const QString title = draft.title.trimmed();
    if (!workTitleFits(title)) {
        throw WorkArgumentError(QStringLiteral("title"), draft.title);
    }
    auto requiring = requireUser();
    const WorkActor actor = co_await std::move(requiring);
    // The id is made here and not by the server. The row, the outbox entry and the thread root
    // share it, so the item can be opened and changed before it is sent.
    const QString id = deps_.newId();

    // The rank lookup, the new row and the outbox entry share this transaction. A refusal on the
    // way leaves before the commit, so neither the row nor the entry stays.
    auto tx = deps_.db->transaction();
    auto projectReading = configCache_->project(*tx, draft.projectId);
    const std::optional<Project> project = co_await std::move(projectReading);
    // Stays empty for a project that is not stored locally. The type and workflow checks below are
    // then skipped for members.
    std::optional<ProjectConfig> config;
    if (project) {
        if (project->archivedAt) {
            throw WorkException(WorkError(WorkErrorCode::archived));
        }
        auto configReading = configCache_->config(*tx, draft.projectId);
        config = co_await std::move(configReading);
    }
    // Guests may not assign, plan or estimate. They may name a status only if it is the one the
    // type starts with.
    if (actor.guest) {
        bool violation = draft.assigneeId || draft.assigneeAgentAppId || draft.sprintId || draft.fixReleaseId ||
                         draft.estimate;
        if (draft.statusId) {
            const WorkflowStatus *initial = config ? config->initialStatusForType(draft.typeId) : nullptr;
            // Without a configuration the initial status is unknown, so a guest who names any
            // status is refused.
            violation = violation || !initial || initial->id != *draft.statusId;
        }
        if (violation) {
            throw WorkException(WorkError(WorkErrorCode::guestField));
        }
    }
    if (config && !config->type(draft.typeId)) {
        throw WorkException(WorkError(WorkErrorCode::typeNotInProject));
    }
    // Takes the status the draft names, or the type's initial one. If the configuration does not
    // know it, this stays empty, the workflow check is skipped and the draft's own id is stored.
    std::optional<WorkflowStatus> status;
    if (config) {
        const WorkflowStatus *found =
            draft.statusId ? config->status(*draft.statusId) : config->initialStatusForType(draft.typeId);
        if (found) {
            status = *found;
        }
    }
    const QString channel = project ? project->channelId : QString();
    if (!actor.guest && config && status) {
        // The rules judge a summary, so the draft is first turned into a complete row. This row
        // exists for the check alone; the rank that is stored is worked out further down.
        WorkRow probe = draft.toInsert(id, QStringLiteral("a0"), status->id);
        probe["org_id"] = deps_.orgId.toStdString();
        const WorkItemSummary summary = WorkItemSummary::fromRow(probe);
        // The configuration already holds the project's admins.
        const bool admin = actor.orgAdmin || config->hasAdminRow(actor.userId.value_or(QString()));
        const WorkflowRules rules(*config, project);
        // Guests do not reach this check, as their status is already held to the initial one.
        if (const auto error = transitionError(rules.check(summary, status->id, admin, WorkRow::object(), true))) {
            throw WorkException(*error);
        }
    }

    // Deleted items are included, so a new item is ranked after them as well and cannot share a
    // rank with one that is restored later.
    SqlArgs lastArgs{draft.projectId};
    const auto last = co_await tx->customSelect(
        QStringLiteral("SELECT rank FROM work_items WHERE project_id = ? ORDER BY rank DESC LIMIT 1"),
        std::move(lastArgs));
    std::optional<QString> lastRank;
    if (!last.rows.empty() && std::holds_alternative<QString>(last.rows.front().front())) {
        lastRank = std::get<QString>(last.rows.front().front());
    }
    // No upper bound places the item after the last one. In an empty project both bounds are
    // missing.
    const QString rank = rankBetween(lastRank, std::nullopt);
    const std::optional<QString> statusId = status ? std::optional(status->id) : draft.statusId;
    const WorkRow payload = draft.toInsert(id, rank, statusId);

    // Copied after the payload was built, so the fields added below exist in the local row and do
    // not travel with the queued create.
    WorkRow row = payload;
    row["org_id"] = deps_.orgId.toStdString();
    row["number"] = nullptr;
    // An unknown status counts as not started, which keeps the item among the open ones in the
    // lists.
    row["status_category"] = wireName(status ? status->category : WorkStatusCategory::notStarted).toStdString();
    row["reporter_id"] = actor.userId->toStdString();
    row["thread_root_id"] = id.toStdString();
    // Both versions start at 1. saveDescriptionStored compares its base with description_version,
    // so a first description based on version 1 is not taken for a conflict.
    row["version"] = 1;
    row["description_version"] = 1;
    const Json now = writeWorkTime(nowMicros());
    row["created_at"] = now;
    row["updated_at"] = now;
    co_await insertItemRow(*tx, qjson(row));

    // If the parent's own create is still queued, this entry names it as its dependency; sent
    // earlier, the child would point at a parent the server does not have.
    std::optional<qint64> dependsOn;
    if (draft.parentId) {
        dependsOn = co_await pendingWorkItemCreate(*tx, *draft.parentId);
    }
    // Passing the transaction makes the entry part of it, so the row and its queued create appear
    // together. There is no base, because a new item has no earlier values.
    auto enqueueing = outbox()->enqueue(OutboxOp::createWorkItem, id, QStringLiteral("work_items"), payload,
                                            std::nullopt, channel, dependsOn, tx.get());
    co_await std::move(enqueueing);
    co_await tx->commit();
    co_return id;
}

// --- patch ----------------------------------------------------------------------------------

QCoro::Task<void> LocalWorkItemRepository::patchStored(QString id, WorkRow fields) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    // Reached through patch, which may run it again later after a full disk, so it reads the
    // stored row afresh on each run and compares against that.
    refuseWithoutOrganisation();
    if (!fields.is_object() || fields.empty()) {
        co_return;
    }
    // All unknown keys are gathered before throwing, so the error names them together and nothing
    // has been written yet.
    QStringList unknown;
    // await-safe: this loop does not wait; a later `it` is another loop's own
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!patchKeys().contains(QString::fromStdString(it.key()))) {
            unknown << QString::fromStdString(it.key());
        }
    }
    if (!unknown.isEmpty()) {
        throw WorkArgumentError(QStringLiteral("fields"), unknown.join(QStringLiteral(", ")));
    }
    Json values = Json::object();
    // await-safe: this loop does not wait; a later `it` is another loop's own
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Values are brought to their stored form before they are compared. " Fix " against a
        // stored "Fix", or 3.0 against 3, then counts as no change and is not queued.
        values[it.key()] = it.key() == "title" && it.value().is_string() ? Json(checkedTitle(it.value()).toStdString())
                                                                          : normalised(it.value());
    }

    auto tx = deps_.db->transaction();
    auto reading = liveRow(*tx, id);
    const std::optional<WorkRow> stored = co_await std::move(reading);
    if (!stored) {
        co_return;
    }
    // Passing the row through the record type gives the stored values the same JSON form as the
    // patch, so that deepEquals compares like with like.
    const WorkItem item = local_db::workItemFromData(*stored);
    const WorkRow current = item.toRow();
    // The two objects keep the same keys: the new value in changes, the value it replaces in base.
    // The outbox entry carries both.
    Json changes = Json::object();
    Json base = Json::object();
    // await-safe: this loop does not wait; a later `it` is another loop's own
    for (auto it = values.begin(); it != values.end(); ++it) {
        const Json &before = rowValue(current, it.key().c_str());
        if (deepEquals(it.value(), before)) {
            continue;
        }
        if (it.key() == "custom") {
            // Only the keys that changed travel, so a replay never overwrites another member's
            // change of a field this user did not touch.
            const Json mine = jsonObject(it.value());
            const Json old = jsonObject(before);
            Json partial = Json::object();
            Json partialBase = Json::object();
            // A key missing on one side reads as null, so removing a field travels as null. With
            // old {a:1, b:2} and new {a:1, c:3}, partial becomes {b:null, c:3} and partialBase
            // becomes {b:2, c:null}.
            const auto consider = [&](const std::string &key) {
                const Json m = mine.contains(key) ? mine[key] : Json();
                const Json o = old.contains(key) ? old[key] : Json();
                if (!deepEquals(m, o)) {
                    partial[key] = m;
                    partialBase[key] = o;
                }
            };
            // Old keys are taken first and then those found only in the new object, so a key
            // present in both is considered once.
            for (auto k = old.begin(); k != old.end(); ++k) {
                consider(k.key());
            }
            for (auto k = mine.begin(); k != mine.end(); ++k) {
                if (!old.contains(k.key())) {
                    consider(k.key());
                }
            }
            changes["custom"] = partial;
            base["custom"] = partialBase;
            continue;
        }
        changes[it.key()] = it.value();
        base[it.key()] = before;
    }
    // A patch that repeats the stored values ends here, with no pending mark and no outbox entry.
    if (changes.empty()) {
        co_return;
    }
    auto projectReading = configCache_->project(*tx, item.projectId);
    const std::optional<Project> project = co_await std::move(projectReading);
    // Tested after the comparison, so a patch without effect on an archived project returns
    // quietly and does not throw.
    if (project && project->archivedAt) {
        throw WorkException(WorkError(WorkErrorCode::archived));
    }
    auto requiring = requireUser();
    const WorkActor actor = co_await std::move(requiring);
    // A guest may change the title, alone, and only on an item they reported.
    if (actor.guest) {
        const bool titleOnly = changes.size() == 1 && changes.contains("title");
        if (!titleOnly || item.reporterId != actor.userId) {
            throw WorkException(WorkError(WorkErrorCode::guestField));
        }
    }
    // Starts as a copy of the changes and may gain fields that follow from a new status. Those go
    // into the local row, while the outbox entry carries the plain changes.
    Json rowUpdate = changes;
    if (changes.contains("status_id") && changes["status_id"].is_string()) {
        const QString statusId = toQString(changes["status_id"]);
        if (project) {
            auto configReading = configCache_->config(*tx, item.projectId);
            // A project without a stored configuration is judged against an empty one, in which
            // the status lookup below finds nothing.
            const ProjectConfig config = (co_await std::move(configReading)).value_or(ProjectConfig{});
            auto adminReading = isAdmin(*tx, item.projectId, actor);
            const bool admin = co_await std::move(adminReading);
            const WorkflowRules rules(config, project);
            Json checkChanges = changes;
            // changes holds just the custom fields that differ. The rules get the full set the
            // caller gave, or a field that was filled in but left unchanged would look absent to
            // them.
            if (checkChanges.contains("custom")) {
                checkChanges["custom"] = jsonObject(values["custom"]);
            }
            if (const auto error = transitionError(rules.check(item, statusId, admin, checkChanges))) {
                throw WorkException(*error);
            }
            // The fields derived from the new status are written at once, so lists that sort or
            // filter by them are right before the server answers.
            if (const WorkflowStatus *status = config.status(statusId)) {
                const WorkRow statusFields = statusChangeFields(item, *status, nowMicros());
                for (auto it = statusFields.begin(); it != statusFields.end(); ++it) {
                    rowUpdate[it.key()] = it.value();
                }
            }
        }
    }
    // The field values, the pending mark and the outbox entry form one unit, closed by the commit
    // at the end. An error between them leaves the stored item as it was.
    co_await writeItemFields(*tx, id, qjson(rowUpdate));
    // The transaction is handed over so that this write joins it and does not run beside it.
    co_await local_db::setLocalState(*deps_.db, QStringLiteral("work_items"), id, local_db::LocalState::pending,
                                     tx.get());
    // When the item moves under a parent whose create is still queued, the patch must wait for
    // that create.
    std::optional<qint64> dependsOn;
    if (changes.contains("parent_id") && changes["parent_id"].is_string()) {
        dependsOn = co_await pendingWorkItemCreate(*tx, toQString(changes["parent_id"]));
    }
    const QString channel = project ? project->channelId : QString();
    auto enqueueing = outbox()->enqueue(OutboxOp::patchWorkItem, id, QStringLiteral("work_items"), changes, base,
                                            channel, dependsOn, tx.get());
    co_await std::move(enqueueing);
    co_await tx->commit();
}

// --- watch ----------------------------------------------------------------------------------

QCoro::Task<void> LocalWorkItemRepository::setWatchingStored(QString id, bool watching) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    refuseWithoutOrganisation();
    auto tx = deps_.db->transaction();
    auto reading = liveRow(*tx, id);
    const std::optional<WorkRow> stored = co_await std::move(reading);
    if (!stored) {
        co_return;
    }
    auto requiring = requireUser();
    const WorkActor actor = co_await std::move(requiring);
    // The query looks for the user's own row on this item, since a watch belongs to one person.
    SqlArgs findArgs{id, *actor.userId};
    const auto found = co_await tx->customSelect(
        QStringLiteral("SELECT id, reason, watching, created_at, server_updated_at, fetched_at "
                       "FROM work_item_watchers WHERE work_item_id = ? AND user_id = ? LIMIT 1"),
        std::move(findArgs));
    std::optional<WorkRow> existing;
    if (!found.rows.empty()) {
        existing = rowMapOf(found.columns, found.rows.front());
        // The wanted state is already stored, so there is nothing to write or queue.
        if (rowBool(*existing, "watching") == watching) {
            co_return;
        }
    }
    const qint64 now = nowMicros();
    // Takes a column from the row that was found, or the fallback if there is no row or the column
    // is NULL. This keeps the id, the reason and the creation time of an existing watch.
    const auto keep = [&existing](const char *column, SqlValue fallback) -> SqlValue {
        if (!existing) {
            return fallback;
        }
        const Json &v = rowValue(*existing, column);
        if (v.is_string()) {
            return toQString(v);
        }
        if (v.is_number_integer()) {
            return v.get<qint64>();
        }
        return fallback;
    };
    // The kept id decides what the insert below does: an existing id meets the conflict clause, a
    // new one adds a row. The order here must match the column list.
    SqlArgs args{keep("id", deps_.newId()),
                 deps_.orgId,
                 id,
                 *actor.userId,
                 keep("reason", QStringLiteral("manual")),
                 watching ? qint64(1) : qint64(0),
                 keep("created_at", now),
                 now,
                 keep("server_updated_at", nullptr),
                 keep("fetched_at", nullptr)};
    // On a conflict only the state and the change time are replaced. The other values are needed
    // for a first watch.
    co_await tx->customUpdate(
        QStringLiteral("INSERT INTO work_item_watchers (id, org_id, work_item_id, user_id, reason, watching, "
                       "created_at, updated_at, server_updated_at, fetched_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (id) DO UPDATE SET watching = excluded.watching, updated_at = excluded.updated_at"),
        std::move(args));
    Json payload = Json::object();
    payload["watching"] = watching;
    // No base means there was no row before, which differs from a row that said the user was not
    // watching.
    std::optional<Json> base;
    if (existing) {
        base = Json::object();
        (*base)["watching"] = rowBool(*existing, "watching");
    }
    const QString channel = co_await channelOf(*tx, toQString(rowValue(*stored, "project_id")));
    // Filed under the item's id and not the watcher row's, because the change is addressed to the
    // item.
    auto enqueueing = outbox()->enqueue(OutboxOp::setWorkItemWatch, id, QStringLiteral("work_items"), payload,
                                            base, channel, std::nullopt, tx.get());
    co_await std::move(enqueueing);
    co_await tx->commit();
}

// --- writes a full disk refused ---------------------------------------------------------------

QString keptWorkWriteId(const QString &itemId, const QString &what) {
    // Writes with the same item and the same part share an id. A patch of title and priority on
    // item i1 gives "work:i1:priority,title".
    return QStringLiteral("work:") + itemId + QLatin1Char(':') + what;
}

// Notes the fields of a write before its first attempt. A repeated id replaces the earlier edit
// and takes a new, higher order number, so the newest text is laid on top. The last member marks
// it as under way, which shields it from prune.
void KeptWorkEdits::trying(const QString &writeId, const QString &itemId, WorkRow fields) {
    _edits.insert(writeId, Edit{itemId, std::move(fields), ++_order, true});
}

// Ends the first attempt. The edit is kept if the unstored writes hold its id, meaning the disk
// refused it; otherwise the write was stored or failed for another reason, and the edit is
// dropped.
void KeptWorkEdits::tried(const QString &writeId) {
    const auto it = _edits.find(writeId);
    if (it == _edits.end()) return;
    it->trying = false;
    if (!local_db::appUnstoredWrites().text(writeId)) _edits.erase(it);
}

// Drops edits whose writes are no longer held. One still in its first attempt is spared, since it
// is not among the unstored writes yet and would otherwise be lost before tried can judge it.
void KeptWorkEdits::prune() {
    for (auto it = _edits.begin(); it != _edits.end();) {
        if (!it->trying && !local_db::appUnstoredWrites().text(it.key())) {
            // Erasing makes the iterator invalid, so the loop goes on from the one returned and
            // advances by itself only when nothing was erased.
            it = _edits.erase(it);
        } else {
            ++it;
        }
    }
}

// Lays the kept fields of one item over its stored record and reads the result back as the same
// type. It works on a copy, so the stored values show again once the write is no longer held.
template <class T>
T KeptWorkEdits::overRow(T stored) const {
    if (_edits.isEmpty()) return stored;
    std::vector<const Edit *> held;
    for (auto it = _edits.constBegin(); it != _edits.constEnd(); ++it) {
        // Asks the unstored writes again, so an edit shows only while its write is really held and
        // not during a first attempt that may succeed.
        if (it->itemId == stored.id && local_db::appUnstoredWrites().text(it.key())) held.push_back(&*it);
    }
    if (held.empty()) return stored;
    // The container's order says nothing about time, so edits are sorted by attempt. If the title
    // was set to "A" and then to "B" in a larger patch, "B" is applied last and shows.
    std::sort(held.begin(), held.end(), [](const Edit *a, const Edit *b) { return a->order < b->order; });
    WorkRow row = stored.toRow();
    // Whole fields are replaced, so a kept custom object covers the stored one completely and is
    // not merged with it.
    for (const Edit *edit : held) {
        for (auto f = edit->fields.begin(); f != edit->fields.end(); ++f) row[f.key()] = f.value();
    }
    try {
        return T::fromRow(row);
    } catch (...) {
        // A kept value the record cannot read leaves the stored one shown.
        return stored;
    }
}

WorkItem KeptWorkEdits::over(WorkItem stored) const { return overRow(std::move(stored)); }
WorkItemSummary KeptWorkEdits::over(WorkItemSummary stored) const { return overRow(std::move(stored)); }

// Never destroyed: the unstored writes it follows outlive the function-local objects too.
KeptWorkEdits &keptWorkEdits() {
    static auto *edits = new KeptWorkEdits;
    // Connected once, on the first call. Each change in the unstored writes then clears finished
    // edits, which lets overRow return early again when none are left.
    static const QMetaObject::Connection pruning = QObject::connect(
        &local_db::appUnstoredWrites(), &local_db::UnstoredWrites::changed, [] { edits->prune(); });
    Q_UNUSED(pruning);
    return *edits;
}

// Runs a write now and has it kept for later if the disk is full. id names the write, text is what
// is kept of it for the user, and fields are what the item shows in the meantime.
QCoro::Task<void> LocalWorkItemRepository::keptOnFullDisk(QString id, local_db::UnstoredKind kind, QString text,
                                                          StoredWrite write, QString itemId, WorkRow fields) {
    // Has to come before the attempt: if the disk refuses the write, views redraw on the change
    // signal and must find the edit already there.
    keptWorkEdits().trying(id, itemId, std::move(fields));
    // A guard, so the attempt is closed on success, on an exception and when the coroutine is
    // dropped. It holds its own copy of the id because the original is moved away below.
    const auto tried = qScopeGuard([id] { keptWorkEdits().tried(id); });
    // The tries after the first run on a repository of their own: this one may be gone by then
    // (another organisation on screen), the write still belongs to its organisation's database.
    local_db::DiskFullWrites::Attempt again = [deps = deps_, write] { return writeOn(deps, write); };
    // The first attempt runs on this object; later ones use the copied dependencies and do not
    // touch it.
    auto storing = local_db::storeOrKeep(
        deps_.diskFull, deps_.owner, std::move(id), kind, std::move(text), [this, write] { return write(*this); },
        std::move(again));
    co_await std::move(storing);
}

// Runs a kept write on a repository that lives in this coroutine's frame. It is not shared, so the
// hold inside the write is null there, and the frame keeps the object alive until the write ends.
QCoro::Task<void> LocalWorkItemRepository::writeOn(WorkRepositoryDeps deps, StoredWrite write) {
    // The database is looked up anew because the one in the copied dependencies may have been
    // closed since. If there is none at the moment, the exception says that the write goes on
    // waiting.
    if (deps.currentDb) {
        deps.db = deps.currentDb();
        if (!deps.db) throw local_db::KeptWriteWaits();
    }
    LocalWorkItemRepository repository(std::move(deps));
    auto writing = write(repository);
    co_await std::move(writing);
}

// Wraps patchStored. Errors such as an unknown key or a guest's forbidden field come from there,
// not from here.
QCoro::Task<void> LocalWorkItemRepository::patch(QString id, WorkRow fields) {
    QStringList keys;
    QString text;
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) keys << QString::fromStdString(it.key());
        const auto title = fields.find("title");
        // A title is kept as readable text; a patch without one keeps its whole JSON, so the user
        // can still see what was not saved.
        text = title != fields.end() && title->is_string() ? QString::fromStdString(title->get<std::string>())
                                                            : QString::fromStdString(fields.dump());
    }
    // Sorted so that the same set of fields gives the same id, and a later patch of those fields
    // replaces the kept one. A patch of another set has its own id, and both are held.
    keys.sort();
    auto storing = keptOnFullDisk(keptWorkWriteId(id, keys.join(QLatin1Char(','))), local_db::UnstoredKind::workEdit,
                                  text, [id, fields](LocalWorkItemRepository &r) { return r.patchStored(id, fields); },
                                  id, fields);
    co_await std::move(storing);
}

// Both directions share one id, so switching on and then off leaves a single kept edit, the last.
// The empty fields mean nothing is laid over the item.
QCoro::Task<void> LocalWorkItemRepository::setWatching(QString id, bool watching) {
    auto storing =
        keptOnFullDisk(keptWorkWriteId(id, QStringLiteral("watching")), local_db::UnstoredKind::workEdit, QString(),
                       [id, watching](LocalWorkItemRepository &r) { return r.setWatchingStored(id, watching); }, id,
                       WorkRow::object());
    co_await std::move(storing);
}

// The kept attempt carries the original base version. If the stored description has moved on
// before the retry, saveDescriptionStored treats the text as an overlap and does not overwrite the
// newer one.
QCoro::Task<void> LocalWorkItemRepository::saveDescription(QString id, QString text, qint64 baseVersion) {
    auto storing = keptOnFullDisk(keptWorkWriteId(id, QStringLiteral("description")), local_db::UnstoredKind::description, text,
                                  [id, text, baseVersion](LocalWorkItemRepository &r) {
                                      return r.saveDescriptionStored(id, text, baseVersion);
                                  },
                                  id, WorkRow{{"description", text.toStdString()}});
    co_await std::move(storing);
}

// --- description ----------------------------------------------------------------------------

QCoro::Task<void> LocalWorkItemRepository::saveDescriptionStored(QString id, QString text, qint64 baseVersion) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    refuseWithoutOrganisation();
    if (text.toUtf8().size() > kMaxDescriptionBytes) {
        throw WorkArgumentError(QStringLiteral("text"), QString::number(text.size()));
    }
    auto tx = deps_.db->transaction();
    auto reading = liveRow(*tx, id);
    const std::optional<WorkRow> stored = co_await std::move(reading);
    if (!stored) {
        co_return;
    }
    // The project comes from the stored row, so the archive test and the channel both follow where
    // the item is now.
    const QString projectId = toQString(rowValue(*stored, "project_id"));
    co_await requireLive(*tx, projectId);
    auto requiring = requireUser();
    const WorkActor actor = co_await std::move(requiring);
    // Guests may describe the items they reported and no others.
    if (actor.guest && rowStringOrNull(*stored, "reporter_id") != actor.userId) {
        throw WorkException(WorkError(WorkErrorCode::guestField));
    }
    SqlArgs draftArgs{id};
    const auto draftFound = co_await tx->customSelect(
        QStringLiteral("SELECT base_version, base_description, description, needs_attention FROM work_drafts "
                       "WHERE item_id = ?"),
        std::move(draftArgs));
    // The base starts as the stored row: its text and its version. An earlier draft that is still
    // waiting to be sent replaces both below.
    QString baseText = toQString(rowValue(*stored, "description"));
    const qint64 rowVersion = rowInt(*stored, "description_version", 1);
    qint64 version = rowVersion;
    const qint64 now = nowMicros();
    // With a draft present, the caller's baseVersion is not consulted: either the draft's own base
    // is continued, or, if it needs attention, the save settles the conflict on top of the current
    // row.
    if (!draftFound.rows.empty()) {
        const WorkRow draft = rowMapOf(draftFound.columns, draftFound.rows.front());
        if (!rowBool(draft, "needs_attention")) {
            if (toQString(rowValue(draft, "description")) == text) {
                co_return;
            }
            // Successive saves keep the base of the first. If the draft began at version 4 and is
            // saved three times, the queue still says version 4 and carries the text of that
            // version, which is what the change must be compared with.
            baseText = toQString(rowValue(draft, "base_description"));
            version = rowInt(draft, "base_version", 1);
        }
    } else {
        // The caller edited an older text. With base 3 and a stored version 4, the text is kept as
        // a draft marked for attention, and it is neither queued nor marked pending.
        if (rowVersion != baseVersion) {
            SqlArgs args{id, baseVersion, text, now};
            co_await tx->customUpdate(
                QStringLiteral("INSERT INTO work_drafts (item_id, base_version, description, needs_attention, "
                               "attention_reason, updated_at) VALUES (?, ?, ?, 1, 'overlap', ?)"),
                std::move(args));
            // This branch has its own commit, as it leaves before the one at the end and the draft
            // would be lost without it.
            co_await tx->commit();
            co_return;
        }
        // Compared only when there is no draft; going back to the stored text while a draft waits
        // is a real change and must be queued.
        if (text == baseText) {
            co_return;
        }
    }
    // The new text goes into the draft, not into the item row, so the stored description remains
    // available as the base. item() lays the draft over the row when reading.
    SqlArgs upsertArgs{id, version, baseText, text, now};
    co_await tx->customUpdate(
        QStringLiteral("INSERT INTO work_drafts (item_id, base_version, base_description, description, "
                       "needs_attention, attention_reason, updated_at) VALUES (?, ?, ?, ?, 0, NULL, ?) "
                       "ON CONFLICT (item_id) DO UPDATE SET base_version = excluded.base_version, "
                       "base_description = excluded.base_description, description = excluded.description, "
                       "needs_attention = 0, attention_reason = NULL, updated_at = excluded.updated_at"),
        std::move(upsertArgs));
    co_await local_db::setLocalState(*deps_.db, QStringLiteral("work_items"), id, local_db::LocalState::pending,
                                     tx.get());
    // The payload is the new text; the base carries version and old text together, so a difference
    // in either can be recognised.
    Json payload = Json::object();
    payload["description"] = text.toStdString();
    Json base = WorkDescriptionBase{version, baseText}.toJson();
    const QString channel = co_await channelOf(*tx, projectId);
    auto enqueueing = outbox()->enqueue(OutboxOp::saveWorkItemDescription, id, QStringLiteral("work_items"),
                                            payload, base, channel, std::nullopt, tx.get());
    co_await std::move(enqueueing);
    co_await tx->commit();
}

// Deletes only a draft that needs attention. One without the mark belongs to a queued save and has
// to stay until that is dealt with. Without a database there is nothing to discard, so this
// returns and does not throw.
QCoro::Task<void> LocalWorkItemRepository::discardDraft(QString id) {
    if (!deps_.db) {
        co_return;
    }
    SqlArgs args{id};
    auto deleting = deps_.db->customUpdate(
        QStringLiteral("DELETE FROM work_drafts WHERE item_id = ? AND needs_attention = 1"), std::move(args));
    co_await std::move(deleting);
}

QCoro::Task<void> LocalWorkItemRepository::keepRefusedDraft(QString id, QString text, qint64 baseVersion,
                                                           QString reason) {
    refuseWithoutOrganisation();
    // A queued save of this item keeps its entry; only the refused text is kept beside it.
    SqlArgs args{id, baseVersion, text, reason, nowMicros()};
    // On an existing draft the text and the reason are replaced, but its base version and base
    // text stay. baseVersion therefore counts only when this creates the row.
    auto writing = deps_.db->customUpdate(
        QStringLiteral("INSERT INTO work_drafts (item_id, base_version, description, needs_attention, "
                       "attention_reason, updated_at) VALUES (?, ?, ?, 1, ?, ?) "
                       "ON CONFLICT (item_id) DO UPDATE SET description = excluded.description, "
                       "needs_attention = 1, attention_reason = excluded.attention_reason, "
                       "updated_at = excluded.updated_at"),
        std::move(args));
    co_await std::move(writing);
}

// --- online ---------------------------------------------------------------------------------

QCoro::Task<void> LocalWorkItemRepository::checkWorkflowChange(QString id, QString statusId, QString typeId,
                                                               std::optional<QString> targetProjectId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    // The transaction gives all reads below one consistent state. Nothing is written, so it ends
    // without a commit.
    auto tx = deps_.db->transaction();
    auto reading = liveRow(*tx, id);
    const std::optional<WorkRow> stored = co_await std::move(reading);
    // An item that is not stored, or is deleted, cannot be judged here; the caller goes on and
    // leaves the decision to the server.
    if (!stored) {
        co_return;
    }
    const WorkItemSummary item = local_db::workItemSummaryFromData(*stored);
    // A move within the item's own project changes nothing the workflow judges.
    if (targetProjectId && *targetProjectId == item.projectId) {
        co_return;
    }
    // A move is judged by the rules of the project it goes to, including whether the user is an
    // administrator there.
    const QString projectId = targetProjectId.value_or(item.projectId);
    auto configReading = loadProjectConfig(*tx, projectId);
    const std::optional<ProjectConfig> config = co_await std::move(configReading);
    // Without the project's configuration there are no rules to apply, so the request passes this
    // check.
    if (!config) {
        co_return;
    }
    const WorkActor actor = deps_.actor ? deps_.actor() : WorkActor{};
    auto adminReading = isAdmin(*tx, projectId, actor);
    const bool admin = co_await std::move(adminReading);
    const std::optional<Project> project = co_await loadProject(*tx, projectId);
    const WorkflowRules rules(*config, project);
    // The presence of a target project selects the rule: move passes one, while changeType and
    // convert pass none.
    const TransitionCheck verdict = targetProjectId ? rules.checkMove(item, typeId, statusId, actor.guest, admin)
                                                    : rules.checkTypeChange(item, typeId, statusId, actor.guest, admin);
    if (const auto error = transitionError(verdict)) {
        throw WorkException(*error);
    }
}

// The server is asked first, and the local rank changes only after it agrees. A failed call throws
// before the update and leaves the list as it was.
QCoro::Task<void> LocalWorkItemRepository::rerank(QString id, QString rank) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->rerank(id, rank);
    co_await std::move(remoteCall);
    SqlArgs args{rank, id};
    co_await deps_.db->customUpdate(QStringLiteral("UPDATE work_items SET rank = ? WHERE id = ?"), std::move(args));
}

// Sends the moves one by one and stops at the first the server refuses. With moves a, b and c and
// a failure at b, applied holds a, error holds b's exception, and c is not sent.
QCoro::Task<WorkRerankResult> LocalWorkItemRepository::rerankMany(QList<RankedItem> moves) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    WorkRerankResult result;
    for (const RankedItem &m : moves) {
        try {
            auto sending = remoteNow->rerank(m.id, m.rank);
            co_await std::move(sending);
        } catch (...) {
            // Stored and not rethrown, so the caller still learns which moves took effect.
            result.error = std::current_exception();
            break;
        }
        // Written after each accepted move and not at the end, so the local order matches the
        // server even if a later move fails.
        SqlArgs args{m.rank, m.id};
        auto writing = deps_.db->customUpdate(QStringLiteral("UPDATE work_items SET rank = ? WHERE id = ?"),
                                              std::move(args));
        co_await std::move(writing);
        result.applied.push_back(m);
    }
    // Also runs after a failure, because some ranks may have changed by then.
    if (!moves.isEmpty()) {
        refresh();
    }
    co_return result;
}

// The local check comes first, so a move the workflow forbids fails with a precise error and
// without a request. The row itself is not changed here; the pull brings the result.
QCoro::Task<void> LocalWorkItemRepository::move(QString id, QString statusId, QString targetProjectId, QString typeId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    co_await checkWorkflowChange(id, statusId, typeId, targetProjectId);
    // Fetched after the check, which waits on the database, so the call uses the remote that is
    // current at that moment.
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->move(id, statusId, targetProjectId, typeId);
    co_await std::move(remoteCall);
    refresh();
}

// Works like move within one project: passing no target makes the check use the type-change rules
// and the item's own project.
QCoro::Task<void> LocalWorkItemRepository::changeType(QString id, QString statusId, QString typeId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    co_await checkWorkflowChange(id, statusId, typeId, std::nullopt);
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->changeType(id, statusId, typeId);
    co_await std::move(remoteCall);
    refresh();
}

// Status and type are checked locally as for changeType. The new parent is not looked at here and
// goes straight to the server.
QCoro::Task<void> LocalWorkItemRepository::convert(QString id, std::optional<QString> parentId, QString statusId,
                                                   QString typeId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    co_await checkWorkflowChange(id, statusId, typeId, std::nullopt);
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->convert(id, parentId, statusId, typeId);
    co_await std::move(remoteCall);
    refresh();
}

// The row is marked as deleted, not removed, once the server has agreed. liveRow then hides it,
// while presence can still report it as deleted and not missing.
QCoro::Task<void> LocalWorkItemRepository::deleteItem(QString id) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->deleteItem(id);
    co_await std::move(remoteCall);
    const WorkActor actor = deps_.actor ? deps_.actor() : WorkActor{};
    // Without a signed-in user the time is still set and the deleting user is stored as NULL.
    SqlArgs args{nowMicros(), actor.userId ? SqlValue(*actor.userId) : SqlValue(nullptr), id};
    co_await deps_.db->customUpdate(QStringLiteral("UPDATE work_items SET deleted_at = ?, deleted_by = ? WHERE id = ?"),
                                    std::move(args));
}

QCoro::Task<void> LocalWorkItemRepository::bulkUpdate(QStringList ids, WorkRow patch) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    // Tested before the connection, so a list that is too long gives the same error offline.
    if (ids.size() > kMaxBulkIds) {
        throw WorkArgumentError(QStringLiteral("ids"), QString::number(ids.size()));
    }
    online();
    Json values = Json::object();
    // Whole real numbers become integers, as in patchStored, so both ways of changing a field send
    // the same form.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        values[it.key()] = normalised(it.value());
    }
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->bulkUpdate(ids, qjson(values));
    co_await std::move(remoteCall);
    refresh();
}

// The returned link is stored at once, so it shows without waiting for a pull. It goes through the
// same upsert as server rows, and a later pull of that link meets the existing row.
QCoro::Task<WorkLink> LocalWorkItemRepository::link(QString fromId, QString toId, WorkLinkKind kind) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->link(fromId, toId, kind);
    const WorkLink made = co_await std::move(remoteCall);
    QList<local_db::ServerRow> rows{qjson(made.toRow())};
    co_await local_db::upsertRowsAt(*deps_.db, QStringLiteral("work_item_links"), std::move(rows), nowMicros());
    co_return made;
}

QCoro::Task<void> LocalWorkItemRepository::unlink(QString linkId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->unlink(linkId);
    co_await std::move(remoteCall);
    // Runs only after the server has removed the link. On an error the row stays and the link
    // remains visible.
    SqlArgs args{linkId};
    co_await deps_.db->customUpdate(QStringLiteral("DELETE FROM work_item_links WHERE id = ?"), std::move(args));
}

QCoro::Task<void> LocalWorkItemRepository::linkDoc(QString id, QString pageId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->linkDoc(id, pageId);
    co_await std::move(remoteCall);
    // The call returns no row that could be stored, so the new connection shows once the pull has
    // run.
    refresh();
}

QCoro::Task<void> LocalWorkItemRepository::unlinkDoc(QString id, QString pageId) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<LocalWorkItemRepository> hold = weak_from_this().lock();
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->unlinkDoc(id, pageId);
    co_await std::move(remoteCall);
    // The pair of item and page identifies the row, so it can be removed directly without a pull.
    SqlArgs args{id, pageId};
    co_await deps_.db->customUpdate(QStringLiteral("DELETE FROM work_item_pages WHERE work_item_id = ? AND page_id = ?"),
                                    std::move(args));
}

// Read from the server on each call and not stored, so it needs a connection. The same holds for
// backlinks, watchers and query.
QCoro::Task<QList<WorkEvent>> LocalWorkItemRepository::history(QString id, std::optional<qint64> beforeId) {
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->history(id, beforeId);
    QList<WorkEvent> events = co_await std::move(remoteCall);
    co_return events;
}

QCoro::Task<WorkBacklinks> LocalWorkItemRepository::backlinks(QString id) {
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->backlinks(id);
    WorkBacklinks links = co_await std::move(remoteCall);
    co_return links;
}

QCoro::Task<QStringList> LocalWorkItemRepository::watchers(QString id) {
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    auto remoteCall = remoteNow->watchers(id);
    QStringList users = co_await std::move(remoteCall);
    co_return users;
}

QCoro::Task<WorkQueryPage> LocalWorkItemRepository::query(WorkFilter filter, std::optional<QString> cursor, int limit,
                                                           WorkSort sort) {
    online();
    const std::shared_ptr<WorkRemote> remoteNow = remote();
    // The organisation is added here, so callers of query do not pass it.
    auto asking = remoteNow->query(std::move(filter), std::move(cursor), limit, deps_.orgId, std::move(sort));
    WorkQueryPage page = co_await std::move(asking);
    co_return page;
}

// Turns a filter into SQL, using the injected compiler or the local one. The time and the user are
// fixed at this call, so a condition has to be built again when either changes.
WorkCondition LocalWorkItemRepository::condition(const WorkFilter &filter) const {
    const LocalWorkFilterCompiler fallback;
    // A reference to one of two objects that both outlive the compile call; the fallback lives
    // until the function returns.
    const WorkFilterCompiler &compiler = deps_.compiler ? *deps_.compiler : fallback;
    const WorkActor actor = deps_.actor ? deps_.actor() : WorkActor{};
    return compiler.compile(filter, deps_.clock ? deps_.clock() : systemNow(), actor.userId.value_or(QString()));
}

// Adds the project to a copy of the filter if it names none. If it names some, they are kept, and
// since whereClause also requires the project, a filter for other projects matches nothing.
WorkCondition LocalWorkItemRepository::projectCondition(const QString &projectId, const WorkFilter &filter) const {
    if (!filter.projects.isEmpty()) {
        return condition(filter);
    }
    WorkFilter scoped = filter;
    scoped.projects = {projectId};
    return condition(scoped);
}

// --- reads ----------------------------------------------------------------------------------

LocalWorkItemRepository::Statement LocalWorkItemRepository::projectItemsStatement(
    const QString &projectId, const WorkCondition &filter, const std::optional<WorkSection> &section,
    const std::optional<WorkPageAfter> &after, std::optional<int> limit, std::optional<WorkTime> closedSince) {
    // No limit means all rows, while zero or less is taken as a caller's mistake and refused.
    if (limit && *limit <= 0) {
        throw WorkArgumentError(QStringLiteral("limit"), QString::number(*limit));
    }
    // Arguments are bound by position, so they must be appended in the order in which their
    // question marks appear: filter, project, section, closing date, page start, limit.
    Statement s;
    QString sql = QStringLiteral("SELECT ") + workSummaryColumns() + QStringLiteral(" FROM work_items w WHERE ") +
                  whereClause(projectId, filter, section, s.args) + QLatin1Char(' ');
    // Hides items closed before the given time. Open items always pass; closed ones are dated by
    // completion, else cancellation, else last change, and an item with none of these is kept.
    if (closedSince) {
        sql += QStringLiteral(
            "AND (w.status_category IN ('not_started', 'started') OR COALESCE(w.completed_at, w.canceled_at, "
            "w.updated_at) IS NULL OR COALESCE(w.completed_at, w.canceled_at, w.updated_at) >= ?) ");
        s.args.emplace_back(*closedSince);
    }
    // Continues after the last row of the previous page, in the same order as the ORDER BY. After
    // rank "b" and id "i5", the item ("b", "i6") follows and ("b", "i5") does not repeat. The rank
    // is bound twice, once for each of its placeholders.
    if (after) {
        sql += QStringLiteral("AND (w.rank > ? OR (w.rank = ? AND w.id > ?)) ");
        s.args.emplace_back(after->rank);
        s.args.emplace_back(after->rank);
        s.args.emplace_back(after->id);
    }
    sql += QStringLiteral("ORDER BY w.rank, w.id");
    if (limit) {
        sql += QStringLiteral(" LIMIT ?");
        s.args.emplace_back(qint64(*limit));
    }
    s.sql = sql;
    // A watch runs again when one of these tables changes, so each table the SQL reads must be
    // listed. The backlog condition looks into sprints, which the filter does not know about.
    s.tables = filter.tables;
    s.tables.insert(QStringLiteral("work_items"));
    if (section && std::holds_alternative<WorkBacklogSection>(*section)) {
        s.tables.insert(QStringLiteral("sprints"));
    }
    return s;
}

namespace {

// Open items come before closed ones, then dated before undated, then by date, priority and rank.
// "due_date IS NULL" is 0 for a dated item, which puts it first. The id settles ties, so the order
// is stable between runs.
const QString &myWorkOrder() {
    static const QString order = QStringLiteral(
        "ORDER BY CASE WHEN w.status_category IN ('not_started', 'started') THEN 0 ELSE 1 END, w.due_date IS NULL, "
        "w.due_date, CASE w.priority WHEN 'urgent' THEN 0 WHEN 'high' THEN 1 WHEN 'medium' THEN 2 WHEN 'low' THEN 3 "
        "ELSE 4 END, w.rank, w.id");
    return order;
}

// Lists items from all projects that are not archived. The condition must contain exactly one
// question mark, for the user, because it stands before the one for the organisation.
LocalWorkItemRepository::Statement acrossLiveProjects(const QString &condition, const QString &orgId,
                                                      const QString &userId, const QSet<QString> &extraTables) {
    LocalWorkItemRepository::Statement s;
    // The inner join also drops items whose project has no local row. Items without an
    // organisation id are accepted as belonging to this one.
    s.sql = QStringLiteral("SELECT ") + workSummaryColumns() +
            QStringLiteral(" FROM work_items w JOIN projects p ON p.id = w.project_id WHERE (") + condition +
            QStringLiteral(") AND w.deleted_at IS NULL AND (w.org_id = ? OR w.org_id IS NULL) AND p.archived_at IS "
                           "NULL ") +
            myWorkOrder();
    s.args = {userId, orgId};
    s.tables = extraTables;
    s.tables.insert(QStringLiteral("work_items"));
    s.tables.insert(QStringLiteral("projects"));
    return s;
}

// The common form for lists built on one condition. Just work_items is registered for watching, so
// a condition that reads another table would not be refreshed when that table changes.
LocalWorkItemRepository::Statement itemsWhere(const QString &condition, local_db::SqlArgs args,
                                              const QString &order = QStringLiteral("w.rank, w.id")) {
    LocalWorkItemRepository::Statement s;
    s.sql = QStringLiteral("SELECT ") + workSummaryColumns() + QStringLiteral(" FROM work_items w WHERE ") + condition +
            QStringLiteral(" ORDER BY ") + order;
    s.args = std::move(args);
    s.tables = {QStringLiteral("work_items")};
    return s;
}

}  // namespace

// Does not join projects, so assigned items in archived projects stay in this list, unlike in the
// reported and watched lists.
LocalWorkItemRepository::Statement LocalWorkItemRepository::myWorkStatement(const QString &orgId,
                                                                            const QString &userId) {
    Statement s;
    s.sql = QStringLiteral("SELECT ") + workSummaryColumns() +
            QStringLiteral(" FROM work_items w WHERE w.assignee_id = ? AND w.deleted_at IS NULL AND (w.org_id = ? OR "
                           "w.org_id IS NULL) ") +
            myWorkOrder();
    s.args = {userId, orgId};
    s.tables = {QStringLiteral("work_items")};
    return s;
}

LocalWorkItemRepository::Statement LocalWorkItemRepository::reportedByStatement(const QString &orgId,
                                                                                const QString &userId) {
    return acrossLiveProjects(QStringLiteral("w.reporter_id = ?"), orgId, userId, {});
}

// EXISTS and not a join, so an item cannot appear twice. The watchers table is passed along so
// that the list changes when a watch is switched on or off.
LocalWorkItemRepository::Statement LocalWorkItemRepository::watchedByStatement(const QString &orgId,
                                                                               const QString &userId) {
    return acrossLiveProjects(QStringLiteral("EXISTS (SELECT 1 FROM work_item_watchers ww WHERE ww.work_item_id = "
                                             "w.id AND ww.user_id = ? AND ww.watching = 1)"),
                              orgId, userId, {QStringLiteral("work_item_watchers")});
}

LocalWorkItemRepository::Statement LocalWorkItemRepository::initiativeEpicsStatement(const QString &initiativeId) {
    return itemsWhere(QStringLiteral("w.initiative_id = ? AND w.deleted_at IS NULL"), {initiativeId});
}

LocalWorkItemRepository::Statement LocalWorkItemRepository::childrenStatement(const QString &parentId) {
    return itemsWhere(QStringLiteral("w.parent_id = ? AND w.deleted_at IS NULL"), {parentId});
}

// Rows come back by rank, not in the order of the ids, and ids without a row are simply absent.
// Callers that need their own order must arrange the result.
LocalWorkItemRepository::Statement LocalWorkItemRepository::itemsByIdsStatement(const QStringList &ids,
                                                                                bool includeDeleted) {
    // Repeated ids are dropped first. For a, b, a there are two placeholders and two arguments;
    // both are taken from this list, so their numbers agree.
    QStringList unique;
    for (const QString &id : ids) {
        if (!unique.contains(id)) {
            unique << id;
        }
    }
    // An empty set reads nothing.
    const QString in = unique.isEmpty() ? QStringLiteral("0") : QStringLiteral("w.id IN (") +
                                                                     outbox::sqlPlaceholders(unique.size()) +
                                                                     QLatin1Char(')');
    return itemsWhere(in + (includeDeleted ? QString() : QStringLiteral(" AND w.deleted_at IS NULL")),
                      local_db::SqlArgs(unique.begin(), unique.end()));
}

// Sorted by creation time and not by rank, so items made from the same message keep the order in
// which they were made.
LocalWorkItemRepository::Statement LocalWorkItemRepository::itemsBySourceMessageStatement() {
    return itemsWhere(QStringLiteral("w.source_message_id IS NOT NULL AND w.deleted_at IS NULL"), {},
                      QStringLiteral("w.created_at, w.id"));
}

// Runs a statement once. Its tables are not needed here; they matter to WorkItemsWatch.
QCoro::Task<QList<WorkItemSummary>> LocalWorkItemRepository::items(Statement statement) {
    auto reading = selectSummaries(*deps_.db, std::move(statement.sql), std::move(statement.args));
    QList<WorkItemSummary> items = co_await std::move(reading);
    co_return items;
}

QCoro::Task<QList<WorkItemSummary>> LocalWorkItemRepository::projectItems(QString projectId, WorkCondition filter,
                                                                         std::optional<WorkSection> section,
                                                                         std::optional<WorkPageAfter> after,
                                                                         std::optional<int> limit,
                                                                         std::optional<WorkTime> closedSince) {
    // Uses the same builder a watch can use, so a single read and a watched list agree on filter
    // and order.
    Statement s = projectItemsStatement(projectId, filter, section, after, limit, closedSince);
    auto reading = selectSummaries(*deps_.db, std::move(s.sql), std::move(s.args));
    QList<WorkItemSummary> items = co_await std::move(reading);
    co_return items;
}

// Counts and sums in one query with the condition the list uses. For estimates 3, NULL and 5 this
// gives n 3 and points 8. COALESCE is needed because a sum over no rows is NULL.
LocalWorkItemRepository::Statement LocalWorkItemRepository::sectionTotalsStatement(const QString &projectId,
                                                                                   const WorkCondition &filter,
                                                                                   const WorkSection &section) {
    Statement s;
    s.sql = QStringLiteral(
                "SELECT COUNT(*) AS n, COALESCE(SUM(w.estimate), 0) AS points, "
                "COALESCE(SUM(w.status_category = 'done'), 0) AS done FROM work_items w WHERE ") +
            whereClause(projectId, filter, section, s.args);
    s.tables = filter.tables;
    s.tables.insert(QStringLiteral("work_items"));
    // Listed for sprint sections as well, where it is not read; that can cause an extra run but no
    // missed one.
    s.tables.insert(QStringLiteral("sprints"));
    return s;
}

QCoro::Task<WorkSectionTotals> LocalWorkItemRepository::sectionTotals(QString projectId, WorkCondition filter,
                                                                      WorkSection section) {
    Statement s = sectionTotalsStatement(projectId, filter, section);
    auto reading = deps_.db->customSelect(s.sql, std::move(s.args));
    const auto result = co_await std::move(reading);
    // An aggregate without GROUP BY returns exactly one row even if nothing matches, so front()
    // has a row to return.
    const WorkRow row = rowMapOf(result.columns, result.rows.front());
    co_return WorkSectionTotals{rowInt(row, "n"), rowDoubleOrNull(row, "points").value_or(0), rowInt(row, "done")};
}

// Returns the item with the user's unsent description in place of the stored one. Row and draft
// are read in one transaction, so a save between the two reads cannot mix old and new.
QCoro::Task<std::optional<WorkItem>> LocalWorkItemRepository::item(QString id) {
    auto tx = deps_.db->transaction();
    auto reading = liveRow(*tx, id);
    std::optional<WorkRow> row = co_await std::move(reading);
    if (!row) {
        co_return std::nullopt;
    }
    SqlArgs args{id};
    // A draft that needs attention is left out: its text is in conflict, so the stored description
    // shows, and draft() delivers the other text.
    const auto draft = co_await tx->customSelect(
        QStringLiteral("SELECT description FROM work_drafts WHERE item_id = ? AND needs_attention = 0"),
        std::move(args));
    if (!draft.rows.empty()) {
        (*row)["description"] = rowMapOf(draft.columns, draft.rows.front())["description"];
    }
    co_await tx->commit();
    co_return local_db::workItemFromData(*row);
}

// Separates what liveRow merges: no row at all means missing, a row with a deletion time means
// deleted, and NULL in that column means live.
QCoro::Task<WorkItemPresence> LocalWorkItemRepository::presence(QString id) {
    SqlArgs args{id};
    const auto found =
        co_await deps_.db->customSelect(QStringLiteral("SELECT deleted_at FROM work_items WHERE id = ?"), std::move(args));
    if (found.rows.empty()) {
        co_return WorkItemPresence::missing;
    }
    co_return std::holds_alternative<std::nullptr_t>(found.rows.front().front()) ? WorkItemPresence::live
                                                                                 : WorkItemPresence::deleted;
}

// Returns a draft with or without the attention mark, so callers must test the mark before
// treating it as a conflict.
QCoro::Task<std::optional<WorkDescriptionDraft>> LocalWorkItemRepository::draft(QString itemId) {
    SqlArgs args{itemId};
    const auto found = co_await deps_.db->customSelect(QStringLiteral("SELECT * FROM work_drafts WHERE item_id = ?"),
                                                       std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    co_return WorkDescriptionDraft::fromRow(rowMapOf(found.columns, found.rows.front()));
}

// Keeps a list current from two sources. A new query result replaces stored_, and a change in the
// unstored writes redraws it; both end in show, which lays the kept edits over it.
WorkItemsWatch::WorkItemsWatch(local_db::OrgDatabase &db, LocalWorkItemRepository::Statement statement)
    : watch_(db.watchInto(statement.sql, statement.args, statement.tables,
                          [] { return std::make_shared<WorkSummaryReader>(); })) {
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        // Read into summaries on the database thread; each run has a reader of its own.
        const auto reader = watch_->readerAs<WorkSummaryReader>();
        reader->logSkipped();
        // The stored result is kept apart from what is shown, so that when a kept write is finally
        // saved or dropped the list can be rebuilt without it.
        stored_ = reader->items();
        show();
    });
    connect(&local_db::appUnstoredWrites(), &local_db::UnstoredWrites::changed, this, [this] {
        // Before the first result there is nothing to lay edits over, and showing then would
        // announce an empty list as if it had been loaded.
        if (hasValue()) show();
    });
    // A failed run is reported rather than leaving the list loading for ever.
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { emitFailed(watch_->lastError()); });
}

WorkItemsWatch::~WorkItemsWatch() = default;

// Builds the visible list from a copy and announces it only if it differs, so a query that ran
// again with the same outcome causes no redraw.
void WorkItemsWatch::show() {
    QList<WorkItemSummary> next = stored_;
    if (!keptWorkEdits().isEmpty()) {
        for (WorkItemSummary &item : next) item = keptWorkEdits().over(std::move(item));
    }
    // The error test matters after a failed run: even an unchanged list must then be announced, or
    // the failure would stay on screen.
    if (hasValue() && next == items_ && !error()) {
        return;
    }
    // Set before the signal, so listeners that read the items in response get the new list.
    items_ = std::move(next);
    emitChanged();
}

}  // namespace vantery::work
