// The repository's reads as watches of the organisation database.

#include "vantery/core/local_db/mappers/record_mappers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/local_work_key_reads.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

// A null database drops the statement and gives the default-constructed watch, which holds no
// query and signals once from its own constructor. That is why the methods below can pass
// deps_.db.get() without checking it first.
std::unique_ptr<WorkItemsWatch> itemsWatch(local_db::OrgDatabase *db, LocalWorkItemRepository::Statement statement) {
    if (!db) {
        return std::make_unique<WorkItemsWatch>();
    }
    return std::make_unique<WorkItemsWatch>(*db, std::move(statement));
}

// The row-list counterpart of itemsWatch: without a database the watch starts and stays on an
// empty list. T has to supply a static fromRow that takes a WorkRow, as WorkLink and WorkItemPage
// do for the two callers below.
template <class T>
std::unique_ptr<WorkRowsWatch<T>> rowsWatch(local_db::OrgDatabase *db, QString sql, SqlArgs args,
                                            QSet<QString> tables) {
    if (!db) {
        return std::make_unique<WorkRowsWatch<T>>(QList<T>{});
    }
    // The table set travels beside the SQL and is not derived from it, so a query changed to read
    // another table needs its set changed in the same edit.
    auto query = std::make_unique<WorkQueryWatch>(*db, std::move(sql), std::move(args), std::move(tables));
    return std::make_unique<WorkRowsWatch<T>>(std::move(query), [](const WorkRow &row) { return T::fromRow(row); });
}

// Builds one item from two reads, the stored row and then a queued description, and gives nullopt
// when the row is absent or marked deleted. The database pointer and the id are taken by value,
// because the coroutine outlives the call that started it and references could dangle across the
// awaits.
QCoro::Task<std::optional<WorkItem>> loadItem(std::shared_ptr<local_db::OrgDatabase> db, QString id) {
    SqlArgs args{id};
    auto reading = db->customSelect(QStringLiteral("SELECT * FROM work_items WHERE id = ? AND deleted_at IS NULL"),
                                    std::move(args));
    const auto found = co_await std::move(reading);
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    WorkRow row = rowMapOf(found.columns, found.rows.front());
    // The first read received its own copy of the id, so it is still intact here for the second.
    SqlArgs draftArgs{id};
    // Drafts flagged as needing attention are left out, so their text does not replace the stored
    // one. With a stored description "A" and a draft "B", the item shows "B" while needs_attention
    // is 0 and "A" once it is set.
    auto drafting = db->customSelect(
        QStringLiteral("SELECT description FROM work_drafts WHERE item_id = ? AND needs_attention = 0"),
        std::move(draftArgs));
    const auto draft = co_await std::move(drafting);
    if (!draft.rows.empty()) {
        // A queued save shows its text until the server confirms it.
        row["description"] = rowMapOf(draft.columns, draft.rows.front())["description"];
    }
    // The mapping comes last so that the draft text, already written into the row map, goes
    // through the same conversion as the other columns.
    co_return local_db::workItemFromData(row);
}

// What the full disk keeps of the item's writes over what the device stores.
QCoro::Task<std::optional<WorkItem>> loadKeptItem(std::shared_ptr<local_db::OrgDatabase> db, QString id) {
    // The kept edits go on after loadItem has finished, so they are laid over both the stored row
    // and any draft text it picked up.
    auto loading = loadItem(std::move(db), std::move(id));
    std::optional<WorkItem> item = co_await std::move(loading);
    // Kept edits are applied to an item that was found; they do not bring back one that is missing
    // or deleted, which stays nullopt.
    if (item) item = keptWorkEdits().over(std::move(*item));
    co_return item;
}

// Tells three states apart, which is why the query does not filter on deleted_at: a filtered query
// would give no rows for a deleted item as well as for an unknown one.
QCoro::Task<WorkItemPresence> loadPresence(std::shared_ptr<local_db::OrgDatabase> db, QString id) {
    SqlArgs args{id};
    auto reading = db->customSelect(QStringLiteral("SELECT deleted_at FROM work_items WHERE id = ?"), std::move(args));
    const auto found = co_await std::move(reading);
    if (found.rows.empty()) {
        co_return WorkItemPresence::missing;
    }
    // The query selects a single column, so the first value of the first row is deleted_at. SQL
    // NULL arrives as nullptr_t and means live; a value of another type means the item was
    // deleted.
    co_return std::holds_alternative<std::nullptr_t>(found.rows.front().front()) ? WorkItemPresence::live
                                                                                 : WorkItemPresence::deleted;
}

// Turns the rows of activityStatement into a map from item id to counts. The statement drops items
// with nothing to report, so an id absent from the map stands for zero counts and no live parent,
// not for an unknown item.
QCoro::Task<WorkActivityMap> loadActivity(std::shared_ptr<local_db::OrgDatabase> db, QString projectId) {
    LocalWorkItemRepository::Statement s = LocalWorkItemRepository::activityStatement(projectId);
    auto reading = db->customSelect(s.sql, std::move(s.args));
    const auto found = co_await std::move(reading);
    WorkActivityMap out;
    for (const auto &values : found.rows) {
        const WorkRow row = rowMapOf(found.columns, values);
        WorkItemActivity a;
        // These names are the column aliases in activityStatement; renaming one there means
        // renaming it here.
        a.comments = rowInt(row, "comments");
        a.unread = rowInt(row, "unread");
        a.done = rowInt(row, "done");
        a.total = rowInt(row, "total");
        // Stays empty when the item has no parent or its parent is deleted, since the join then
        // finds no row.
        a.parentNumber = rowIntOrNull(row, "parent_number");
        out.insert(rowString(row, "id"), a);
    }
    co_return out;
}

// Items in the order asked, then initiatives; a key written twice is listed once.
QCoro::Task<WorkKeyResolution> loadKeys(std::shared_ptr<local_db::OrgDatabase> db, QList<WorkKeyRef> refs) {
    // The resolver gets a plain reference to the database, and the shared_ptr held in this
    // coroutine's frame keeps it alive until the await is done.
    auto resolving = resolveWorkKeysOnDevice(*db, std::move(refs));
    const WorkKeyResolution resolved = co_await std::move(resolving);
    WorkKeyResolution out;
    QSet<QString> seen;
    for (const auto &entry : resolved) {
        // The first entry for a key wins and keeps its place: entries for A, B and A again come
        // out as A, B. A later entry with the same key is dropped even if it resolved to something
        // else.
        if (!seen.contains(entry.first)) {
            seen.insert(entry.first);
            out.push_back(entry);
        }
    }
    co_return out;
}

// Wraps the read in a coroutine that owns a share of the database, since the read itself is handed
// just a reference and may finish after the watch's callback has returned.
QCoro::Task<QList<WorkRef>> loadPageLinks(std::shared_ptr<local_db::OrgDatabase> db, QString pageId) {
    auto reading = pageLinkedItemsOnDevice(*db, std::move(pageId));
    QList<WorkRef> refs = co_await std::move(reading);
    co_return refs;
}

// Latin-1 conversion is enough because the names passed in are plain ASCII literals.
QSet<QString> tablesOf(std::initializer_list<const char *> names) {
    QSet<QString> out;
    for (const char *n : names) {
        out.insert(QString::fromLatin1(n));
    }
    return out;
}

}  // namespace

// Builds the query for one project's activity map. It is used in two halves: loadActivity takes
// the SQL and arguments, while watchActivity takes the table set, so keeping both in one Statement
// stops them drifting apart.
LocalWorkItemRepository::Statement LocalWorkItemRepository::activityStatement(const QString &projectId) {
    Statement s;
    // The comment count is the reply_count of the message sharing the item's id, or a count of
    // undeleted messages under that id when no such message exists. The comparisons inside sum
    // yield 1 or 0, so children that are done, done, canceled and open give total 3 and done 2. A
    // parent whose children are all canceled has total 0 and needs another reason to be listed.
    // Children count only within this project, while the parent may belong to another one. The
    // outer select exists to filter on the computed columns.
    s.sql = QStringLiteral(
        "SELECT a.* FROM (\n"
        "  SELECT w.id AS id,\n"
        "         CASE WHEN r.id IS NOT NULL THEN r.reply_count\n"
        "              ELSE (SELECT count(*) FROM messages c\n"
        "                     WHERE c.parent_id = w.id AND c.deleted_at IS NULL)\n"
        "         END AS comments,\n"
        "         coalesce(t.unread_count, 0) AS unread,\n"
        "         p.number AS parent_number,\n"
        "         coalesce(k.total, 0) AS total,\n"
        "         coalesce(k.done, 0) AS done\n"
        "    FROM work_items w\n"
        "    LEFT JOIN messages r ON r.id = w.id\n"
        "    LEFT JOIN thread_state t ON t.root_id = w.id\n"
        "    LEFT JOIN work_items p ON p.id = w.parent_id AND p.deleted_at IS NULL\n"
        "    LEFT JOIN (\n"
        "      SELECT parent_id,\n"
        "             sum(status_category <> 'canceled') AS total,\n"
        "             sum(status_category = 'done') AS done\n"
        "        FROM work_items\n"
        "       WHERE project_id = ?1 AND parent_id IS NOT NULL AND deleted_at IS NULL\n"
        "       GROUP BY parent_id\n"
        "    ) k ON k.parent_id = w.id\n"
        "   WHERE w.project_id = ?1 AND w.deleted_at IS NULL\n"
        ") a\n"
        "WHERE a.comments > 0 OR a.unread > 0 OR a.parent_number IS NOT NULL\n"
        "   OR a.total > 0");
    // One argument is enough for both places in the SQL, because each is written as the numbered
    // parameter ?1.
    s.args = {projectId};
    // work_items covers three roles in the query: the item itself, its parent and its children.
    s.tables = tablesOf({"work_items", "messages", "thread_state"});
    return s;
}

// The full list of a project under a filter. The four nullopts leave out, in order, the section,
// the page start, the limit and the closing-time cut that the methods below fill in.
std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchItems(const QString &projectId,
                                                                    const WorkFilter &filter) const {
    if (!deps_.db) {
        return itemsWatch(nullptr, {});
    }
    return itemsWatch(deps_.db.get(), projectItemsStatement(projectId, projectCondition(projectId, filter), std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt));
}

// Lists the most recently updated items across projects, built here rather than through
// projectItemsStatement because no single project bounds it. Items are kept when they belong to
// this repository's organisation or carry no organisation, and their project must exist and not be
// archived.
std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchOrgItems(const WorkFilter &filter, int limit) const {
    if (!deps_.db) return itemsWatch(nullptr, {});
    const WorkCondition c = condition(filter);
    Statement s;
    // The filter's SQL sits in parentheses so that an OR inside it cannot bypass the deleted,
    // organisation and archive conditions joined to it by AND. Ordering by id after the time
    // settles ties, so the limit cuts at the same place on each run.
    s.sql = QStringLiteral("SELECT ") + workSummaryColumns() +
            QStringLiteral(" FROM work_items w JOIN projects p ON p.id = w.project_id WHERE (") + c.sql +
            QStringLiteral(") AND w.deleted_at IS NULL AND (w.org_id = ? OR w.org_id IS NULL) AND p.archived_at IS NULL "
                           "ORDER BY w.updated_at DESC, w.id LIMIT ?");
    // Arguments bind by position, so this order must follow the SQL: first the filter's own, then
    // the organisation, then the limit.
    s.args = c.args;
    s.args.emplace_back(deps_.orgId);
    s.args.emplace_back(qint64(limit));
    // The filter may read tables of its own; the two that the query names directly are added to
    // those, and the set absorbs repeats.
    s.tables = c.tables;
    s.tables.insert(QStringLiteral("work_items"));
    s.tables.insert(QStringLiteral("projects"));
    return itemsWatch(deps_.db.get(), std::move(s));
}

// Differs from watchItems in the last argument alone, where closedSince is handed to the
// statement.
std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchBoardItems(const QString &projectId,
                                                                         const WorkFilter &filter,
                                                                         WorkTime closedSince) const {
    if (!deps_.db) {
        return itemsWatch(nullptr, {});
    }
    return itemsWatch(deps_.db.get(), projectItemsStatement(projectId, projectCondition(projectId, filter), std::nullopt, std::nullopt,
                                                            std::nullopt, closedSince));
}

// One page of one section, starting at the given position or at the beginning when after is empty.
// Each page is a watch of its own.
std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchSectionPage(const QString &projectId,
                                                                          const WorkFilter &filter,
                                                                          const WorkSection &section,
                                                                          const std::optional<WorkPageAfter> &after,
                                                                          int limit) const {
    // Checked before the database, so a limit of 0 or less throws whether or not there is one to
    // read. NoWorkItemsRepository makes the same check, which keeps callers' mistakes visible
    // there too.
    if (limit <= 0) {
        throw WorkArgumentError(QStringLiteral("limit"), QString::number(limit));
    }
    if (!deps_.db) {
        return itemsWatch(nullptr, {});
    }
    return itemsWatch(deps_.db.get(),
                      projectItemsStatement(projectId, projectCondition(projectId, filter), section, after, limit, std::nullopt));
}

// Without a database the totals are zeros rather than an absent value, so a section header has
// numbers to show either way.
std::unique_ptr<WorkRowWatch<WorkSectionTotals>> LocalWorkItemRepository::watchSectionTotals(
    const QString &projectId, const WorkFilter &filter, const WorkSection &section) const {
    if (!deps_.db) {
        return std::make_unique<WorkRowWatch<WorkSectionTotals>>(WorkSectionTotals{});
    }
    Statement s = sectionTotalsStatement(projectId, projectCondition(projectId, filter), section);
    auto query = std::make_unique<WorkQueryWatch>(*deps_.db, std::move(s.sql), std::move(s.args), std::move(s.tables));
    return std::make_unique<WorkRowWatch<WorkSectionTotals>>(std::move(query), [](const WorkRow &row) {
        // The names n, points and done must match the columns of sectionTotalsStatement. Points
        // may be null and then count as 0.
        return WorkSectionTotals{rowInt(row, "n"), rowDoubleOrNull(row, "points").value_or(0), rowInt(row, "done")};
    });
}

std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchItemsByIds(const QStringList &ids,
                                                                         bool includeDeleted) const {
    // No ids: one empty list and no query.
    if (ids.isEmpty()) {
        return itemsWatch(nullptr, {});
    }
    // The statement is built even when the database is null; itemsWatch then discards it.
    return itemsWatch(deps_.db.get(), itemsByIdsStatement(ids, includeDeleted));
}

std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchItemsBySourceMessage() const {
    return itemsWatch(deps_.db.get(), itemsBySourceMessageStatement());
}

std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchChildren(const QString &parentId) const {
    return itemsWatch(deps_.db.get(), childrenStatement(parentId));
}

// The organisation comes from the caller here and in the next two methods, whereas watchOrgItems
// uses the one in deps_.
std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchMyWork(const QString &orgId,
                                                                     const QString &userId) const {
    return itemsWatch(deps_.db.get(), myWorkStatement(orgId, userId));
}

std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchReportedBy(const QString &orgId,
                                                                         const QString &userId) const {
    return itemsWatch(deps_.db.get(), reportedByStatement(orgId, userId));
}

std::unique_ptr<WorkItemsWatch> LocalWorkItemRepository::watchWatchedBy(const QString &orgId,
                                                                        const QString &userId) const {
    return itemsWatch(deps_.db.get(), watchedByStatement(orgId, userId));
}

// One item with everything laid over it: the stored row, a queued description and the edits kept
// outside the database. Each of the three sources needs its own way to wake the watch, two through
// the table set and the third through a signal.
std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> LocalWorkItemRepository::watchItem(const QString &id) const {
    if (!deps_.db) {
        return std::make_unique<WorkTablesWatch<std::optional<WorkItem>>>(std::nullopt);
    }
    std::shared_ptr<local_db::OrgDatabase> db = deps_.db;
    // The loader runs after this method has returned and may run many times, so it captures its
    // own share of the database and a copy of the id.
    auto watch = std::make_unique<WorkTablesWatch<std::optional<WorkItem>>>(
        *db, tablesOf({"work_items", "work_drafts"}), [db, id] { return loadKeptItem(db, id); });
    // Kept edits live outside the tables, so a change to them would go unnoticed without this
    // connection. Passing the watch as the context object makes Qt drop the connection when the
    // watch is destroyed, so the raw pointer in the lambda is not used afterwards. Returning the
    // unique_ptr moves ownership but leaves the object at the same address.
    QObject::connect(&local_db::appUnstoredWrites(), &local_db::UnstoredWrites::changed, watch.get(),
                     [w = watch.get()] { w->reload(); });
    return watch;
}

// Without a database the answer is missing, the same as for an id that has no row.
std::unique_ptr<WorkTablesWatch<WorkItemPresence>> LocalWorkItemRepository::watchPresence(const QString &id) const {
    if (!deps_.db) {
        return std::make_unique<WorkTablesWatch<WorkItemPresence>>(WorkItemPresence::missing);
    }
    std::shared_ptr<local_db::OrgDatabase> db = deps_.db;
    return std::make_unique<WorkTablesWatch<WorkItemPresence>>(*db, tablesOf({"work_items"}),
                                                                [db, id] { return loadPresence(db, id); });
}

std::unique_ptr<WorkTablesWatch<WorkActivityMap>> LocalWorkItemRepository::watchActivity(
    const QString &projectId) const {
    if (!deps_.db) {
        return std::make_unique<WorkTablesWatch<WorkActivityMap>>(WorkActivityMap{});
    }
    std::shared_ptr<local_db::OrgDatabase> db = deps_.db;
    // This call to activityStatement is for its table set; loadActivity builds the statement again
    // for the SQL on each load.
    return std::make_unique<WorkTablesWatch<WorkActivityMap>>(
        *db, activityStatement(projectId).tables, [db, projectId] { return loadActivity(db, projectId); });
}

std::unique_ptr<WorkRowsWatch<WorkLink>> LocalWorkItemRepository::watchLinks(const QString &itemId) const {
    // The id is bound twice, once for each end, so a link shows up whether the item is its source
    // or its target.
    return rowsWatch<WorkLink>(deps_.db.get(),
                               QStringLiteral("SELECT * FROM work_item_links WHERE from_item_id = ? OR to_item_id = ? "
                                              "ORDER BY id"),
                               {itemId, itemId}, tablesOf({"work_item_links"}));
}

std::unique_ptr<WorkRowsWatch<WorkItemPage>> LocalWorkItemRepository::watchDocs(const QString &itemId) const {
    // Pages attached at the same time fall back to page_id, which keeps their order steady between
    // loads.
    return rowsWatch<WorkItemPage>(
        deps_.db.get(),
        QStringLiteral("SELECT * FROM work_item_pages WHERE work_item_id = ? ORDER BY created_at, page_id"), {itemId},
        tablesOf({"work_item_pages"}));
}

// Reads the draft whatever its needs_attention flag says, unlike loadItem. A draft that needs
// attention is therefore visible here while the item shows its stored description.
std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> LocalWorkItemRepository::watchDraft(const QString &itemId) const {
    if (!deps_.db) {
        return std::make_unique<WorkRowWatch<WorkDescriptionDraft>>(std::nullopt);
    }
    auto query = std::make_unique<WorkQueryWatch>(*deps_.db,
                                                  QStringLiteral("SELECT * FROM work_drafts WHERE item_id = ?"),
                                                  SqlArgs{itemId}, tablesOf({"work_drafts"}));
    return std::make_unique<WorkRowWatch<WorkDescriptionDraft>>(
        std::move(query), [](const WorkRow &row) { return WorkDescriptionDraft::fromRow(row); });
}

std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> LocalWorkItemRepository::watchKeysOnDevice(
    const QList<WorkKeyRef> &refs) const {
    // With nothing to resolve there is no reason to watch five tables, so empty refs are answered
    // like a missing database.
    if (!deps_.db || refs.isEmpty()) {
        return std::make_unique<WorkTablesWatch<WorkKeyResolution>>(WorkKeyResolution{});
    }
    std::shared_ptr<local_db::OrgDatabase> db = deps_.db;
    // A key can change its meaning through any of these tables, for example when an alias is
    // added, so all five are passed on.
    return std::make_unique<WorkTablesWatch<WorkKeyResolution>>(
        *db, tablesOf({"project_keys", "work_items", "work_item_aliases", "initiatives", "projects"}),
        [db, refs] { return loadKeys(db, refs); });
}

std::unique_ptr<WorkTablesWatch<QList<WorkRef>>> LocalWorkItemRepository::watchLinkedItemsByPage(
    const QString &pageId) const {
    if (!deps_.db) {
        return std::make_unique<WorkTablesWatch<QList<WorkRef>>>(QList<WorkRef>{});
    }
    std::shared_ptr<local_db::OrgDatabase> db = deps_.db;
    // The linked items are references built from more than the link table, so items and projects
    // are in the set as well.
    return std::make_unique<WorkTablesWatch<QList<WorkRef>>>(*db, tablesOf({"work_item_pages", "work_items", "projects"}),
                                                             [db, pageId] { return loadPageLinks(db, pageId); });
}

// There is no query to wait for, so the empty list is announced straight away.
WorkItemsWatch::WorkItemsWatch() { emitChanged(); }

// --- the null object -------------------------------------------------------------------------

namespace {

// Gives a task that fails when awaited. T must be default-constructible for the co_return to
// compile.
template <class T>
QCoro::Task<T> refused() {
    throw WorkNeedsConnection();
    // Not reached, but needed: a co_return makes the function a coroutine, so the exception is
    // stored in the task and surfaces at the caller's co_await. Without it the throw would leave
    // the call itself, before the caller had a task to await.
    co_return T{};
}

// The same for tasks without a value; its co_return has the same purpose.
QCoro::Task<void> refusedVoid() {
    throw WorkNeedsConnection();
    co_return;
}

}  // namespace

// The watches from here on answer as LocalWorkItemRepository does without a database: empty lists,
// zero totals or an absent value, and no error. Screens can therefore subscribe without knowing
// which repository they hold.
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchItems(const QString &, const WorkFilter &) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchBoardItems(const QString &, const WorkFilter &, WorkTime) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchSectionPage(const QString &, const WorkFilter &,
                                                                       const WorkSection &,
                                                                       const std::optional<WorkPageAfter> &,
                                                                       int limit) const {
    // The sole check among these watches; it mirrors the local repository, so a bad page size
    // fails in the same way in both.
    if (limit <= 0) {
        throw WorkArgumentError(QStringLiteral("limit"), QString::number(limit));
    }
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkRowWatch<WorkSectionTotals>> NoWorkItemsRepository::watchSectionTotals(const QString &,
                                                                                          const WorkFilter &,
                                                                                          const WorkSection &) const {
    // Wrapped explicitly as a present value holding zeros, which is distinct from the nullopt that
    // watchDraft gives.
    return std::make_unique<WorkRowWatch<WorkSectionTotals>>(std::optional<WorkSectionTotals>(WorkSectionTotals{}));
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchItemsByIds(const QStringList &, bool) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchItemsBySourceMessage() const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchChildren(const QString &) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchMyWork(const QString &, const QString &) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchReportedBy(const QString &, const QString &) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkItemsWatch> NoWorkItemsRepository::watchWatchedBy(const QString &, const QString &) const {
    return std::make_unique<WorkItemsWatch>();
}
std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> NoWorkItemsRepository::watchItem(const QString &) const {
    return std::make_unique<WorkTablesWatch<std::optional<WorkItem>>>(std::optional<WorkItem>{});
}
std::unique_ptr<WorkTablesWatch<WorkItemPresence>> NoWorkItemsRepository::watchPresence(const QString &) const {
    // Missing rather than deleted, because nothing here shows that the item ever existed.
    return std::make_unique<WorkTablesWatch<WorkItemPresence>>(WorkItemPresence::missing);
}
std::unique_ptr<WorkTablesWatch<WorkActivityMap>> NoWorkItemsRepository::watchActivity(const QString &) const {
    return std::make_unique<WorkTablesWatch<WorkActivityMap>>(WorkActivityMap{});
}
std::unique_ptr<WorkRowsWatch<WorkLink>> NoWorkItemsRepository::watchLinks(const QString &) const {
    return std::make_unique<WorkRowsWatch<WorkLink>>(QList<WorkLink>{});
}
std::unique_ptr<WorkRowsWatch<WorkItemPage>> NoWorkItemsRepository::watchDocs(const QString &) const {
    return std::make_unique<WorkRowsWatch<WorkItemPage>>(QList<WorkItemPage>{});
}
std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> NoWorkItemsRepository::watchDraft(const QString &) const {
    return std::make_unique<WorkRowWatch<WorkDescriptionDraft>>(std::nullopt);
}
std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> NoWorkItemsRepository::watchKeysOnDevice(const QList<WorkKeyRef> &) const {
    return std::make_unique<WorkTablesWatch<WorkKeyResolution>>(WorkKeyResolution{});
}
std::unique_ptr<WorkTablesWatch<QList<WorkRef>>> NoWorkItemsRepository::watchLinkedItemsByPage(const QString &) const {
    return std::make_unique<WorkTablesWatch<QList<WorkRef>>>(QList<WorkRef>{});
}

// From here the methods return tasks. Apart from discardDraft they drop their arguments and fail
// with WorkNeedsConnection once awaited, so a caller is not led to believe that a change was
// stored.
QCoro::Task<QString> NoWorkItemsRepository::create(WorkItemDraft) { return refused<QString>(); }
QCoro::Task<void> NoWorkItemsRepository::patch(QString, WorkRow) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::setWatching(QString, bool) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::saveDescription(QString, QString, qint64) { return refusedVoid(); }
// Completes normally, unlike its neighbours: watchDraft reports no draft in this repository, so
// discarding one leaves things as they already were.
QCoro::Task<void> NoWorkItemsRepository::discardDraft(QString) { co_return; }
QCoro::Task<void> NoWorkItemsRepository::keepRefusedDraft(QString, QString, qint64, QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::rerank(QString, QString) { return refusedVoid(); }
QCoro::Task<WorkRerankResult> NoWorkItemsRepository::rerankMany(QList<RankedItem>) {
    return refused<WorkRerankResult>();
}
QCoro::Task<void> NoWorkItemsRepository::move(QString, QString, QString, QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::changeType(QString, QString, QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::convert(QString, std::optional<QString>, QString, QString) {
    return refusedVoid();
}
QCoro::Task<void> NoWorkItemsRepository::deleteItem(QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::bulkUpdate(QStringList, WorkRow) { return refusedVoid(); }
QCoro::Task<WorkLink> NoWorkItemsRepository::link(QString, QString, WorkLinkKind) { return refused<WorkLink>(); }
QCoro::Task<void> NoWorkItemsRepository::unlink(QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::linkDoc(QString, QString) { return refusedVoid(); }
QCoro::Task<void> NoWorkItemsRepository::unlinkDoc(QString, QString) { return refusedVoid(); }
// One-off reads are refused like the writes, in contrast to the watches above. An empty history
// would read as a real answer, while the error says that none could be fetched.
QCoro::Task<QList<WorkEvent>> NoWorkItemsRepository::history(QString, std::optional<qint64>) {
    return refused<QList<WorkEvent>>();
}
QCoro::Task<WorkBacklinks> NoWorkItemsRepository::backlinks(QString) { return refused<WorkBacklinks>(); }
QCoro::Task<QStringList> NoWorkItemsRepository::watchers(QString) { return refused<QStringList>(); }
// The page size is not checked here, since the task fails whatever is asked for.
QCoro::Task<WorkQueryPage> NoWorkItemsRepository::query(WorkFilter, std::optional<QString>, int, WorkSort) {
    return refused<WorkQueryPage>();
}

}  // namespace vantery::work
