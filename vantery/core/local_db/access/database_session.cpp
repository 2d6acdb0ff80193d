/*
 * Builds SQL text and bound values for typed writes and runs them on the executor that session()
 * gives once the database is open. A Batch stores each distinct statement text once, plus runs
 * that pair a text's index with its values. Consecutive rows that share a one-row text gather in
 * an open group, which closeRows() turns into multi-row statements before any other run is added
 * or the batch is taken. The DatabaseSession coroutines that take a table or a batch read it
 * before their first wait, then await session() and the executor's call in turn.
 */
#include "vantery/core/local_db/access/database_session.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <algorithm>
#include <iterator>

namespace vantery::local_db {

namespace {
// Keeps the order of the columns, which has to match the order of the placeholders in the
// statement built from the same list.
SqlArgs argsOf(const ColumnValues &columns) {
    SqlArgs args;
    args.reserve(columns.size());
    for (const auto &entry : columns) {
        args.push_back(entry.second);
    }
    return args;
}

// The quotes let a name that is also an SQL keyword, such as order, stand as a table name.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
}  // namespace

namespace {
// SQLite's default limit of bound parameters per statement.
constexpr int kMaxParameters = 32766;
}  // namespace

void Batch::customStatement(const QString &sql, SqlArgs args) { addRun(sql, std::move(args)); }

// Closing the open row group first keeps the runs in the order they were added: a delete added
// after some inserts also runs after them.
void Batch::addRun(const QString &sql, SqlArgs &&args) {
    closeRows();
    batch_.runs.push_back({statementIndex(sql), std::move(args)});
}

// The texts a and b become ["a","b"]. An empty list becomes [], which json_each expands to no
// rows, so the IN test matches nothing.
SqlValue jsonListArg(const QStringList &texts) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

void Batch::upsertColumns(const GeneratedTable &table, ColumnValues columns,
                          const std::function<QString()> &describe) {
    // Checked before the batch is touched, so a rejected row leaves the rows already added as they
    // were.
    table.checkColumns(columns, true, describe);
    addRow(table, std::move(columns), true);
}

// Appends the row's values to the open group when its one-row statement text is the same, and
// otherwise closes that group and starts another. The group keeps a pointer to the table, which
// must stay alive until closeRows() has built the SQL.
void Batch::addRow(const GeneratedTable &table, ColumnValues &&columns, bool upsert) {
    const QString single = upsert ? table.upsertSql(columns) : table.insertSql(columns);
    if (columns.empty()) {
        addRun(single, {});  // DEFAULT VALUES writes one row per statement
        return;
    }
    // The statement texts are cached per column set, so equal texts usually share their data.
    const bool joins = rows_ && (rows_->single.constData() == single.constData() || rows_->single == single);
    if (!joins) {
        closeRows();
        rows_ = RowGroup{&table, {}, single, upsert, 0, batch_.runs.size()};
        // A placeholder with no statement yet (-1) that collects the group's values. It also makes
        // isEmpty() false while the group is open; closeRows() replaces it before the runs are
        // handed out.
        batch_.runs.push_back({-1, {}});
        if (expectedRows_ > 1) {
            batch_.runs.back().args.reserve(size_t(expectedRows_) * columns.size());
        }
        // The expected count serves one group only; the next group reserves nothing unless
        // expectRows() is called again.
        expectedRows_ = 0;
    }
    SqlArgs &args = batch_.runs[rows_->run].args;
    for (auto &entry : columns) {
        args.push_back(std::move(entry.second));
    }
    ++rows_->rows;
    if (!joins) {
        rows_->shape = std::move(columns);  // only the column indexes are used
    }
}

// Does nothing without an open group, so callers need not check first. An open group has at least
// one row and one column, since addRow() sends rows without columns elsewhere.
void Batch::closeRows() {
    if (!rows_) {
        return;
    }
    const RowGroup group = std::move(*rows_);
    rows_.reset();
    // The group's run is the last one; it is replaced by runs of the statements that write it.
    SqlArgs all = std::move(batch_.runs[group.run].args);
    batch_.runs.pop_back();
    const size_t width = group.shape.size();
    // With 10 columns a statement holds 32766 / 10 = 3276 rows, so 7000 rows are written as 3276,
    // 3276 and 448. The lower bound of 1 keeps the loop moving when one row alone has more columns
    // than the limit.
    const int most = std::max(1, kMaxParameters / int(width));
    int left = group.rows;
    auto from = all.begin();
    while (left > 0) {
        const int n = std::min(left, most);
        // A single row uses the plain one-row text and is not marked as bulk.
        const int index = n == 1 ? statementIndex(group.single)
                                 : bulkStatement(group.upsert ? group.table->upsertSql(group.shape, n)
                                                                : group.table->insertSql(group.shape, n));
        if (n == group.rows) {
            // One statement writes them all: its values are the run's as they stand.
            batch_.runs.push_back({index, std::move(all)});
            break;
        }
        // Each part takes the next n * width values, moved out of the full list rather than
        // copied.
        const auto to = from + std::ptrdiff_t(size_t(n) * width);
        batch_.runs.push_back({index, SqlArgs(std::make_move_iterator(from), std::make_move_iterator(to))});
        from = to;
        left -= n;
    }
}

BatchedStatements Batch::takeStatements() {
    closeRows();
    // The remembered indexes point into the statement list that is about to leave; kept, they
    // would give the next batch's texts positions that no longer exist.
    indexes_.clear();
    lastSql_.clear();
    lastIndex_ = -1;
    return std::exchange(batch_, {});
}

void Batch::addUpdate(const GeneratedTable &table, const ColumnValues &columns) {
    SqlArgs keyArgs;
    const QString where = table.keyCondition(columns, keyArgs);
    SqlArgs args = argsOf(columns);
    // Values bind by position: those of the SET list come first, then those of the key condition.
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    addRun(table.updateSql(columns, where), std::move(args));
}

void Batch::addDelete(const GeneratedTable &table, const QString &where, SqlArgs args) {
    QString sql = QStringLiteral("DELETE FROM ") + quoted(table.actualTableName());
    // An empty condition adds no WHERE, so the statement deletes every row of the table.
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    addRun(sql, std::move(args));
}

int Batch::bulkStatement(const QString &sql) {
    const int index = statementIndex(sql);
    // The flags grow only as far as the highest bulk index, so the list can be shorter than the
    // list of statements.
    if (batch_.bulk.size() <= size_t(index)) {
        batch_.bulk.resize(size_t(index) + 1, false);
    }
    batch_.bulk[size_t(index)] = true;
    return index;
}

// Gives a text its position in the statement list, adding it on first sight: texts A, B, A get 0,
// 1, 0.
int Batch::statementIndex(const QString &sql) {
    // Rows of one table share the cached statement text: skip hashing it again.
    if (lastIndex_ >= 0 && sql.constData() == lastSql_.constData() && sql.size() == lastSql_.size()) {
        return lastIndex_;
    }
    // Holding this copy keeps the shared text data alive, so its address cannot be reused by a
    // different text and fool the pointer comparison above.
    lastSql_ = sql;
    auto it = indexes_.constFind(sql);
    if (it != indexes_.constEnd()) {
        lastIndex_ = it.value();
        return lastIndex_;
    }
    const int index = int(batch_.statements.size());
    batch_.statements << sql;
    indexes_.insert(sql, index);
    lastIndex_ = index;
    return index;
}

// The text and values are taken by value so that the coroutine's frame owns them while it waits
// for the database to open.
QCoro::Task<SqlResultSet> DatabaseSession::customSelect(QString sql, SqlArgs args) {
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runSelect(sql, args);
    co_return co_await std::move(run);
}

QCoro::Task<void> DatabaseSession::customSelectInto(QString sql, SqlArgs args, std::shared_ptr<SqlRowReader> reader) {
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runSelectInto(sql, args, std::move(reader));
    co_await std::move(run);
}

QCoro::Task<void> DatabaseSession::customStatement(QString sql, SqlArgs args) {
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runCustom(sql, args);
    co_await std::move(run);
}

QCoro::Task<int> DatabaseSession::customUpdate(QString sql, SqlArgs args, TableUpdateSet updates) {
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runUpdate(sql, args);
    const int changed = co_await std::move(run);
    // Reached only when the write succeeded; an error leaves at the wait above and no tables are
    // noted.
    if (!updates.isEmpty()) {
        noteUpdates(updates);
    }
    co_return changed;
}

// The condition and order are inserted as they stand, so values belong in bound parameters. A
// negative limit means no limit, while 0 gives LIMIT 0 and no rows.
QString DatabaseSession::selectSql(const GeneratedTable &table, const QString &where, const QString &orderBy,
                                   qint64 limit) {
    QString sql = QStringLiteral("SELECT * FROM ") + quoted(table.actualTableName());
    if (table.aliasedName() != table.actualTableName()) {
        sql += QStringLiteral(" AS ") + quoted(table.aliasedName());
    }
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    if (!orderBy.isEmpty()) {
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    }
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ") + QString::number(limit);
    }
    return sql;
}

// The text and values are ready before the first wait, so the table reference is not used after
// the coroutine suspends.
QCoro::Task<qint64> DatabaseSession::insertColumns(const GeneratedTable &table, ColumnValues values, bool upsert) {
    const QString sql = upsert ? table.upsertSql(values) : table.insertSql(values);
    const SqlArgs args = argsOf(values);
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runInsert(sql, args);
    co_return co_await std::move(run);
}

// With byKey the condition passed in is replaced by one built from the values' primary key.
QCoro::Task<int> DatabaseSession::updateColumns(const GeneratedTable &table, ColumnValues values, QString where,
                                                SqlArgs whereArgs, bool byKey) {
    SqlArgs keyArgs;
    if (byKey) {
        where = table.keyCondition(values, keyArgs);
    }
    // With no columns to write there is no SET list to build, so it reports 0 changed rows without
    // opening the database.
    if (values.empty()) {
        co_return 0;
    }
    const QString sql = table.updateSql(values, where);
    SqlArgs args = argsOf(values);
    // SET values, then key values, then the caller's condition values. Two columns and a condition
    // with one parameter bind three values, the condition's last.
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    args.insert(args.end(), whereArgs.begin(), whereArgs.end());
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runUpdate(sql, args);
    co_return co_await std::move(run);
}

QCoro::Task<int> DatabaseSession::deleteByKey(const GeneratedTable &table, ColumnValues values) {
    SqlArgs keyArgs;
    const QString where = table.keyCondition(values, keyArgs);
    auto run = deleteWhere(table, where, keyArgs);
    co_return co_await std::move(run);
}

// Without a condition this deletes every row of the table.
QCoro::Task<int> DatabaseSession::deleteWhere(const GeneratedTable &table, QString where, SqlArgs args) {
    QString sql = QStringLiteral("DELETE FROM ") + quoted(table.actualTableName());
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runDelete(sql, args);
    co_return co_await std::move(run);
}

// Taking the statements closes the row group and empties the batch, so this works on a copy and
// the caller's batch can be run again.
QCoro::Task<void> DatabaseSession::runBatch(const Batch &batch) {
    if (batch.isEmpty()) {
        co_return;
    }
    Batch copy = batch;
    auto shared = std::make_shared<const BatchedStatements>(copy.takeStatements());
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runBatchedShared(std::move(shared));
    co_await std::move(run);
}

QCoro::Task<void> DatabaseSession::runBatch(Batch &&batch) {
    if (batch.isEmpty()) {
        co_return;
    }
    // The caller's batch is emptied here, before the database is opened, and stays empty even if
    // opening or running then fails.
    auto shared = std::make_shared<const BatchedStatements>(batch.takeStatements());
    auto opening = session();
    QueryExecutor *executor = co_await std::move(opening);
    auto run = executor->runBatchedShared(std::move(shared));
    co_await std::move(run);
}

}  // namespace vantery::local_db
