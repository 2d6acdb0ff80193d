/*
 * Reads work items from the organisation's local database, writes server rows and edits back into
 * it, and merges offline changes with the server's values. List queries stream through
 * WorkSummaryReader, which tries a quick read by column position and falls back to the general row
 * reader, so that one bad row is skipped and logged instead of failing the list. writeServerItem
 * stores a server row in one transaction and then has reapplyQueued lay the edits still waiting in
 * the outbox over it, which keeps them visible. The two merge functions touch no database; they
 * compare base, server and local values.
 */
#include "vantery/features/work/data/work_item_store.h"

#include <QtCore/QJsonDocument>
#include <iterator>

#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/mappers/work_mappers.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery::work {

using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::OutboxEntry;
using outbox::OutboxOp;

namespace {

// Tries integer, real and text in turn; a null cell, or anything else, becomes JSON null.
Json sqlJson(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) {
        return Json(*i);
    }
    if (const auto *d = std::get_if<double>(&v)) {
        return Json(*d);
    }
    if (const auto *s = std::get_if<QString>(&v)) {
        return Json(s->toStdString());
    }
    return Json();
}

// Converts by way of JSON text. A value that is not an object gives an empty object, which
// writeItemFields treats as nothing to write.
QJsonObject qjson(const Json &object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).object();
}

}  // namespace

// Queries using this list must give work_items the alias w. The description text is left out and
// only its version is read. Keep the names in step with kSummaryColumns: if a name there is
// missing from a result, every row takes the slower general path.
const QString &workSummaryColumns() {
    static const QString columns = QStringLiteral(
        "w.id, w.org_id, w.project_id, w.number, w.type_id, w.status_id, w.status_category, w.parent_id, "
        "w.initiative_id, w.title, w.description_version, w.priority, w.assignee_id, w.assignee_agent_app_id, "
        "w.reporter_id, w.start_date, w.due_date, w.estimate, w.sprint_id, w.fix_release_id, w.label_ids, w.needs, "
        "w.custom, w.rank, w.source_message_id, w.thread_root_id, w.version, w.started_at, w.completed_at, "
        "w.canceled_at, w.created_at, w.updated_at, w.deleted_at, w.deleted_by");
    return columns;
}

WorkRow rowMapOf(const QStringList &columns, const std::vector<SqlValue> &values) {
    WorkRow row = Json::object();
    // Stops at the shorter of the two lists. If a column name occurs twice, the later value
    // replaces the earlier one.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(columns.size()); ++i) {
        row[columns[static_cast<qsizetype>(i)].toStdString()] = sqlJson(values[i]);
    }
    return row;
}

// Runs a result already held in memory through the same reader as selectSummaries, so both treat
// unreadable rows alike.
QList<WorkItemSummary> summariesOf(const local_db::SqlResultSet &result) {
    WorkSummaryReader reader;
    local_db::readResultSet(result, reader);
    reader.logSkipped();
    return reader.takeItems();
}

namespace {

// The summary columns in record order, as readPlain reads them.
constexpr const char *kSummaryColumns[] = {
    "id",          "org_id",       "project_id",     "number",         "type_id",        "status_id",
    "status_category", "parent_id", "initiative_id", "title",          "description_version", "priority",
    "assignee_id", "assignee_agent_app_id", "reporter_id", "start_date", "due_date",       "estimate",
    "sprint_id",   "fix_release_id", "label_ids",    "needs",          "custom",         "rank",
    "source_message_id", "thread_root_id", "version", "started_at",   "completed_at",   "canceled_at",
    "created_at",  "updated_at",   "deleted_at",     "deleted_by"};
constexpr int kSummaryColumnCount = int(std::size(kSummaryColumns));

// One row read by column position. Every accessor accepts exactly the cells the row readers of
// the model take as they stand; anything else sets `plain` to false and the row is read again
// the general way.
class PlainCells {
public:
    using Kind = local_db::SqlCursorRow::Kind;
    PlainCells(const local_db::SqlCursorRow &row, const std::vector<int> &at) : row_(row), at_(at) {}
    // Starts true and is only ever cleared, so readPlain can read all fields and check once at the
    // end.
    bool plain = true;

    // For columns that must be present: null clears the flag here, unlike in the accessors ending
    // in OrNull. The empty text returned then never reaches a caller, because the whole item is
    // dropped.
    QString text(int field) {
        const int i = at_[size_t(field)];
        if (row_.kind(i) == Kind::text) {
            return row_.text(i);
        }
        plain = false;
        return {};
    }
    std::optional<QString> textOrNull(int field) {
        const int i = at_[size_t(field)];
        switch (row_.kind(i)) {
            case Kind::text:
                return row_.text(i);
            case Kind::null:
                return std::nullopt;
            default:
                plain = false;
                return std::nullopt;
        }
    }
    // Only integer cells pass. A number stored as a real goes to the general path instead of being
    // rounded here.
    std::optional<qint64> integerOrNull(int field) {
        const int i = at_[size_t(field)];
        switch (row_.kind(i)) {
            case Kind::integer:
                return row_.integer(i);
            case Kind::null:
                return std::nullopt;
            default:
                plain = false;
                return std::nullopt;
        }
    }
    // An integer cell is widened, so a stored 3 reads as 3.0.
    std::optional<double> realOrNull(int field) {
        const int i = at_[size_t(field)];
        switch (row_.kind(i)) {
            case Kind::real:
                return row_.real(i);
            case Kind::integer:
                return double(row_.integer(i));
            case Kind::null:
                return std::nullopt;
            default:
                plain = false;
                return std::nullopt;
        }
    }
    std::optional<WorkTime> timeOrNull(int field) {
        const int i = at_[size_t(field)];
        switch (row_.kind(i)) {
            case Kind::integer:
                // An integer outside the range for stored times leaves the switch and clears the
                // flag like a cell of the wrong kind.
                if (const qint64 v = row_.integer(i); isStoredTimeInRange(v)) {
                    return v;
                }
                break;
            case Kind::null:
                return std::nullopt;
            default:
                break;
        }
        plain = false;
        return std::nullopt;
    }

private:
    // Both are references, so an object of this class must not outlive the row it was made for.
    const local_db::SqlCursorRow &row_;
    const std::vector<int> &at_;
};

}  // namespace

// Has to run before the rows of a result. It notes for each summary field where its column stands:
// if title comes first and id second, at_[0] is 1 and at_[9] is 0.
void WorkSummaryReader::columns(const QStringList &names) {
    columns_.emplace(names);
    cells_.assign(size_t(names.size()), nullptr);
    at_.clear();
    for (const char *name : kSummaryColumns) {
        const int i = names.indexOf(QLatin1String(name));
        // One missing column empties the whole map, so at_ is either complete or empty and
        // readPlain can tell by its size alone.
        if (i < 0) {
            at_.clear();
            return;
        }
        at_.push_back(i);
    }
}

bool WorkSummaryReader::readPlain(const local_db::SqlCursorRow &row) {
    if (at_.size() != size_t(kSummaryColumnCount)) {
        return false;
    }
    // The item is filled in place at the end of the list to spare a copy. Every path that returns
    // false must take it off again.
    WorkItemSummary &s = items_.emplaceBack();
    PlainCells c(row, at_);
    try {
        // In record order; the numbers are positions in kSummaryColumns.
        s.id = c.text(0);
        // An item made before its project's configuration arrived has no organisation,
        // type or status yet: it is listed with empty ones.
        s.orgId = c.textOrNull(1).value_or(QString());
        s.projectId = c.text(2);
        s.number = c.integerOrNull(3);
        s.typeId = c.textOrNull(4).value_or(QString());
        s.statusId = c.textOrNull(5).value_or(QString());
        // With a null cell the member keeps its default value; the same holds for the priority,
        // the dates and the custom fields below.
        if (const auto category = c.textOrNull(6)) {
            s.statusCategory = parseWorkStatusCategoryText(*category);
        }
        s.parentId = c.textOrNull(7);
        s.initiativeId = c.textOrNull(8);
        s.title = c.text(9);
        // A missing version counts as 1, here and for the row version further down.
        s.descriptionVersion = c.integerOrNull(10).value_or(1);
        if (const auto priority = c.textOrNull(11)) {
            s.priority = parseWorkPriorityText(*priority);
        }
        s.assigneeId = c.textOrNull(12);
        s.assigneeAgentAppId = c.textOrNull(13);
        s.reporterId = c.textOrNull(14);
        if (const auto start = c.textOrNull(15)) {
            s.startDate = WorkDate::parse(*start);
        }
        if (const auto due = c.textOrNull(16)) {
            s.dueDate = WorkDate::parse(*due);
        }
        s.estimate = c.realOrNull(17);
        s.sprintId = c.textOrNull(18);
        s.fixReleaseId = c.textOrNull(19);
        if (const auto labels = c.textOrNull(20)) {
            s.labelIds = stringsOfText(*labels, "label_ids").value_or(QStringList());
        }
        if (const auto needs = c.textOrNull(21)) {
            s.needs = stringsOfText(*needs, "needs").value_or(QStringList());
        }
        if (const auto custom = c.textOrNull(22)) {
            s.custom = jsonMapOfCellText(*custom);
        }
        s.rank = c.text(23);
        s.sourceMessageId = c.textOrNull(24);
        s.threadRootId = c.textOrNull(25);
        s.version = c.integerOrNull(26).value_or(1);
        s.startedAt = c.timeOrNull(27);
        s.completedAt = c.timeOrNull(28);
        s.canceledAt = c.timeOrNull(29);
        s.createdAt = c.timeOrNull(30);
        s.updatedAt = c.timeOrNull(31);
        s.deletedAt = c.timeOrNull(32);
        s.deletedBy = c.textOrNull(33);
    } catch (...) {
        // The general path reads the row again and keeps its error.
        c.plain = false;
    }
    // This also removes an item left half filled by an exception. Without it the general path
    // would add the same row a second time.
    if (!c.plain) {
        items_.removeLast();
    }
    return c.plain;
}

void WorkSummaryReader::row(const local_db::SqlCursorRow &row) {
    if (readPlain(row)) {
        return;
    }
    // The general path copies the cells first, as the nulls replaced below must not touch the row
    // itself.
    cells_.resize(size_t(row.size()));
    for (int i = 0; i < row.size(); ++i) {
        cells_[size_t(i)] = row.value(i);
    }
    // Gives these three columns the same empty text that readPlain uses for null, so both paths
    // list an item that still lacks them.
    for (const char *name : {"org_id", "type_id", "status_id"}) {
        const int i = columns_->indexOf(name, 0);
        if (i >= 0 && std::holds_alternative<std::nullptr_t>(cells_[size_t(i)])) {
            cells_[size_t(i)] = QString();
        }
    }
    try {
        // The stored cells are read in place: plain columns need no JSON at all.
        items_.push_back(WorkItemSummary::fromRow(WorkRowRef(*columns_, cells_)));
    } catch (...) {
        // One unreadable row (malformed JSON in a list column, a missing title) must not
        // take the whole list with it.
        const auto *id = cells_.empty() ? nullptr : std::get_if<QString>(&cells_.front());
        // The first cell serves as the id in the log, which fits queries that begin with id as
        // workSummaryColumns does. If it is not text, the id stays empty. The exception is kept
        // for logSkipped.
        skipped_.push_back(Skipped{id ? *id : QString(), std::current_exception()});
    }
}

void WorkSummaryReader::logSkipped() const {
    for (const Skipped &s : skipped_) {
        logSafe(QStringLiteral("work: skipped unreadable item row ") + s.id, s.error);
    }
}

QCoro::Task<QList<WorkItemSummary>> selectSummaries(local_db::DatabaseSession &session, QString sql,
                                                    local_db::SqlArgs args) {
    // The reader is shared with the session, which feeds it during the query; the coroutine takes
    // the items out once the query has ended.
    auto reader = std::make_shared<WorkSummaryReader>();
    auto reading = session.customSelectInto(std::move(sql), std::move(args), reader);
    co_await std::move(reading);
    reader->logSkipped();
    QList<WorkItemSummary> items = reader->takeItems();
    co_return items;
}

// Gives the sequence number of the earliest queued creation of the item, or nothing when none is
// waiting.
QCoro::Task<std::optional<qint64>> pendingWorkItemCreate(local_db::DatabaseSession &session, QString itemId) {
    SqlArgs args{itemId};
    const auto found = co_await session.customSelect(
        QStringLiteral("SELECT seq FROM outbox WHERE entity_table = 'work_items' AND entity_id = ? "
                       "AND op = 'createWorkItem' ORDER BY seq LIMIT 1"),
        std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    co_return std::get<qint64>(found.rows.front().front());
}

QCoro::Task<std::vector<OutboxEntry>> laterWorkEntries(local_db::DatabaseSession &session, QString itemId, qint64 seq,
                                                       std::optional<QSet<OutboxOp>> ops) {
    auto listing = outbox::laterOutboxEntries(session, itemId, QStringLiteral("work_items"), seq, std::move(ops));
    const std::vector<local_db::OutboxRow> rows = co_await std::move(listing);
    std::vector<OutboxEntry> out;
    for (const auto &row : rows) {
        // Rows that cannot be turned into an entry are left out, so the result may be shorter than
        // the listing.
        if (auto entry = outbox::outboxEntryOrNull(row)) {
            out.push_back(std::move(*entry));
        }
    }
    co_return out;
}

// Reads every column, including the description that the summaries leave out.
QCoro::Task<std::optional<WorkRow>> storedItem(local_db::DatabaseSession &session, QString id) {
    SqlArgs args{id};
    const auto found = co_await session.customSelect(QStringLiteral("SELECT * FROM work_items WHERE id = ?"),
                                                     std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    co_return rowMapOf(found.columns, found.rows.front());
}

// Writes a partial item in the server's field names to an existing row. It never inserts: for an
// unknown id the UPDATE matches nothing.
QCoro::Task<void> writeItemFields(local_db::DatabaseSession &session, QString id, QJsonObject fields) {
    if (fields.isEmpty()) {
        co_return;
    }
    // Custom fields arrive as changes, not as the full object, so they are laid over the stored
    // ones key by key, with null meaning removal. Stored {"a":1,"b":2} with changes
    // {"a":null,"c":3} becomes {"b":2,"c":3}. Writing the changes directly would lose b.
    if (fields.value(QStringLiteral("custom")).isObject()) {
        auto reading = storedItem(session, id);
        const std::optional<WorkRow> stored = co_await std::move(reading);
        if (stored) {
            Json custom = rowJsonMap(*stored, "custom");
            const Json changes = local_db::toOrderedJson(fields.value(QStringLiteral("custom")));
            for (auto it = changes.begin(); it != changes.end(); ++it) {
                if (it.value().is_null()) {
                    custom.erase(it.key());
                } else {
                    custom[it.key()] = it.value();
                }
            }
            fields.insert(QStringLiteral("custom"), qjson(custom));
        }
    }
    // The mapping gets the id with the fields, but the loop below keeps it out of the SET list; it
    // is used in the WHERE clause only.
    fields.insert(QStringLiteral("id"), id);
    const local_db::MappedRow mapped = local_db::mapServerRow(local_db::workItemFromServer, fields, 0);
    const local_db::TableSchema &schema = mapped.table();
    QStringList sets;
    SqlArgs args;
    for (const auto &[index, value] : mapped.columns()) {
        const QString name = QLatin1String(schema.columns[index].name);
        // The last three columns record how the row relates to the server. A local edit must leave
        // them alone, or the row would look freshly fetched or change its state.
        if (name == QLatin1String("id") || name == QLatin1String("fetched_at") ||
            name == QLatin1String("server_updated_at") || name == QLatin1String("local_state")) {
            continue;
        }
        sets << name + QStringLiteral(" = ?");
        args.push_back(value);
    }
    if (sets.isEmpty()) {
        co_return;
    }
    // Bound last because its placeholder stands after all those of the SET list.
    args.emplace_back(id);
    co_await session.customUpdate(
        QStringLiteral("UPDATE work_items SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"),
        std::move(args));
}

// Text and version go in one statement, so the row never pairs a text with the version of another
// one.
QCoro::Task<void> writeItemDescription(local_db::DatabaseSession &session, QString id, QString description,
                                       qint64 version) {
    SqlArgs args{description, version, id};
    co_await session.customUpdate(
        QStringLiteral("UPDATE work_items SET description = ?, description_version = ? WHERE id = ?"),
        std::move(args));
}

// Must run in the transaction that wrote the server's row, so that no reader sees the item without
// its queued edits. Entries are applied in listing order, and for a field set twice the later one
// wins.
QCoro::Task<void> reapplyQueued(local_db::OrgDatabase &db, local_db::Transaction &tx, QString id, qint64 seq) {
    auto listing = laterWorkEntries(tx, id, seq);
    const std::vector<OutboxEntry> later = co_await std::move(listing);
    // Leaving early keeps the state the caller has set, which is synced in writeServerItem.
    if (later.empty()) {
        co_return;
    }
    for (const OutboxEntry &entry : later) {
        QJsonObject fields;
        if (entry.op == OutboxOp::patchWorkItem) {
            fields = qjson(entry.payload);
        } else if (entry.op == OutboxOp::saveWorkItemDescription && entry.payload.contains("description")) {
            // Only the text is laid over the row. The description version stays the server's,
            // since the queued save has not been accepted yet.
            fields.insert(QStringLiteral("description"), qjson(entry.payload).value(QStringLiteral("description")));
        }
        // Entries of other kinds leave fields empty and write nothing here, yet they still make
        // the item pending below.
        co_await writeItemFields(tx, id, fields);
    }
    co_await local_db::setLocalState(db, QStringLiteral("work_items"), id, local_db::LocalState::pending, &tx);
}

// The seq is that of the entry just dealt with; only entries after it are applied again. All steps
// share one transaction and become visible together at the commit.
QCoro::Task<void> writeServerItem(local_db::OrgDatabase &db, qint64 nowMicros, QString id, QJsonObject serverRow,
                                  qint64 seq) {
    auto tx = db.transaction();
    // This has to come before reapplyQueued, which sets the state back to pending if entries
    // remain. In the reverse order an item with unsent edits would be marked as synced.
    co_await local_db::setLocalState(db, QStringLiteral("work_items"), id, local_db::LocalState::synced, tx.get());
    QList<local_db::ServerRow> rows{serverRow};
    co_await local_db::upsertRowsAt(db, QStringLiteral("work_items"), std::move(rows), nowMicros, tx.get());
    co_await reapplyQueued(db, *tx, id, seq);
    co_await tx->commit();
}

// Null, arrays and plain values count as an object without keys, so the merge below can take
// whatever a cell held.
Json jsonObject(const Json &value) { return value.is_object() ? value : Json::object(); }

// Starts from the server's object and changes only the keys that differ between base and mine. If
// both sides changed a key, ours wins: base 1, server 5 and mine 2 give 2.
Json mergeCustomChanges(const Json &baseIn, const Json &serverIn, const Json &mineIn) {
    const Json base = jsonObject(baseIn);
    const Json mine = jsonObject(mineIn);
    Json result = jsonObject(serverIn);
    const auto apply = [&](const std::string &key) {
        const auto b = base.find(key);
        const auto m = mine.find(key);
        // A missing key and a null value are treated as the same thing. A null in mine for a key
        // the base never had is therefore no change, and a server value under that key stays.
        const Json baseValue = b == base.end() ? Json() : *b;
        const Json mineValue = m == mine.end() ? Json() : *m;
        if (deepEquals(baseValue, mineValue)) {
            return;
        }
        if (mineValue.is_null()) {
            result.erase(key);
        } else {
            result[key] = mineValue;
        }
    };
    for (auto it = base.begin(); it != base.end(); ++it) {
        apply(it.key());
    }
    // Keys in the base were handled by the first loop, so this one takes only those added here and
    // no key is applied twice.
    for (auto it = mine.begin(); it != mine.end(); ++it) {
        if (!base.contains(it.key())) {
            apply(it.key());
        }
    }
    return result;
}

// Merges by membership, with the server's order first and our additions after it. Base p, q with
// server q and mine p, q, r gives q, r: p was removed at the server and stays removed, because its
// presence in mine is no addition.
QStringList mergeLabelChanges(const QStringList &base, const QStringList &server, const QStringList &mine) {
    QStringList out;
    for (const QString &id : server) {
        // A label missing from mine counts as removed only if the base had it; otherwise it was
        // added at the server and is kept.
        const bool removed = base.contains(id) && !mine.contains(id);
        if (!removed && !out.contains(id)) {
            out.push_back(id);
        }
    }
    for (const QString &id : mine) {
        if (!base.contains(id) && !out.contains(id)) {
            out.push_back(id);
        }
    }
    return out;
}

}  // namespace vantery::work
