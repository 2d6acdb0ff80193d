#pragma once

#include "vantery/core/local_db/access/generated_table.h"
#include "vantery/core/local_db/query_executor.h"

#include <QCoroTask>

#include <optional>
#include <utility>
#include <vector>

namespace vantery::local_db {

// A list of texts bound as one parameter: its JSON array text, which SQL expands with
// "IN (SELECT value FROM json_each(?))", however many texts there are.
SqlValue jsonListArg(const QStringList &texts);

// Several writes sent to the connection as one unit, all or nothing. Each value is checked
// when it is added, so a bad one throws before anything runs.
class Batch {
public:
    template <class Table>
    void insert(const Table &table, const typename Table::Companion &value) {
        addRow(table, table.checkedColumns(value, true), false);
    }
    template <class Table>
    void insertAll(const Table &table, const std::vector<typename Table::Companion> &values) {
        for (const auto &v : values) {
            insert(table, v);
        }
    }
    // Inserts, or on a primary-key conflict updates exactly the columns the value carries.
    template <class Table>
    void upsert(const Table &table, const typename Table::Companion &value) {
        addRow(table, table.checkedColumns(value, true), true);
    }
    template <class Table>
    void upsertAll(const Table &table, const std::vector<typename Table::Companion> &values) {
        for (const auto &v : values) {
            upsert(table, v);
        }
    }
    // The same for column values already in stored form (in column order), checked as a
    // new row; `describe` names the rejected row in the error and runs only on failure.
    void upsertColumns(const GeneratedTable &table, ColumnValues columns, const std::function<QString()> &describe);
    // Room for about `rows` rows in the next run of rows, whose values would otherwise be
    // moved again each time their list grows.
    void expectRows(qsizetype rows) { expectedRows_ = rows; }
    // Updates the row with the value's primary key; only present columns are written.
    template <class Table>
    void update(const Table &table, const typename Table::Companion &value) {
        addUpdate(table, table.checkedColumns(value, false));
    }
    template <class Table>
    void deleteWhere(const Table &table, const QString &where, SqlArgs args = {}) {
        addDelete(table, where, std::move(args));
    }
    void customStatement(const QString &sql, SqlArgs args = {});

    // The statements to run; the batch is empty afterwards.
    BatchedStatements takeStatements();
    bool isEmpty() const { return batch_.runs.empty(); }

private:
    // Consecutive inserts (or upserts) of the same columns into one table are written by one
    // statement of many rows: the statement journal, and the full-text index flush that the
    // search triggers cause at every statement, are then paid once per run of rows instead
    // of once per row.
    struct RowGroup {
        const GeneratedTable *table = nullptr;
        ColumnValues shape;  // the columns of every row (values unused)
        QString single;      // the one-row statement text
        bool upsert = false;
        int rows = 0;
        size_t run = 0;  // the run collecting the rows' values
    };
    void addRun(const QString &sql, SqlArgs &&args);
    void addRow(const GeneratedTable &table, ColumnValues &&columns, bool upsert);
    void closeRows();
    void addUpdate(const GeneratedTable &table, const ColumnValues &columns);
    void addDelete(const GeneratedTable &table, const QString &where, SqlArgs args);
    int statementIndex(const QString &sql);
    int bulkStatement(const QString &sql);

    BatchedStatements batch_;
    std::optional<RowGroup> rows_;
    QHash<QString, int> indexes_;
    QString lastSql_;
    int lastIndex_ = -1;
    qsizetype expectedRows_ = 0;
};

// Typed statements over one executor: the database itself, or a transaction on it.
// Every statement is built from declared names and bound parameters only.
class DatabaseSession {
public:
    virtual ~DatabaseSession() = default;

    QCoro::Task<SqlResultSet> customSelect(QString sql, SqlArgs args = {});
    // The rows through `reader`, read where the statement runs (see SqlRowReader).
    QCoro::Task<void> customSelectInto(QString sql, SqlArgs args, std::shared_ptr<SqlRowReader> reader);
    QCoro::Task<void> customStatement(QString sql, SqlArgs args = {});
    // A raw write. `updates` names tables the connection cannot see change (for example
    // ones written through a virtual table); their watchers re-run at commit too.
    QCoro::Task<int> customUpdate(QString sql, SqlArgs args = {}, TableUpdateSet updates = {});

    template <class Table>
    QCoro::Task<std::vector<typename Table::Row>> select(const Table &table, QString where = {}, SqlArgs args = {},
                                                         QString orderBy = {}, qint64 limit = -1) {
        const Table copy = table;  // the caller's object may be a temporary alias
        const QString sql = selectSql(table, where, orderBy, limit);
        auto run = customSelect(sql, std::move(args));
        const SqlResultSet result = co_await std::move(run);
        co_return copy.mapAll(result);
    }

    // The inserted row's id.
    template <class Table>
    QCoro::Task<qint64> insert(const Table &table, const typename Table::Companion &value) {
        auto run = insertColumns(table, table.checkedColumns(value, true), false);
        co_return co_await std::move(run);
    }
    template <class Table>
    QCoro::Task<qint64> insertRow(const Table &table, const typename Table::Row &row) {
        table.validateIntegrity(row, true);
        auto run = insertColumns(table, row.toColumns(true), false);
        co_return co_await std::move(run);
    }
    // INSERT ... ON CONFLICT (primary key) DO UPDATE of exactly the columns the value carries.
    template <class Table>
    QCoro::Task<qint64> upsert(const Table &table, const typename Table::Companion &value) {
        auto run = insertColumns(table, table.checkedColumns(value, true), true);
        co_return co_await std::move(run);
    }
    // Updates the row with the value's primary key; only its present columns are written.
    template <class Table>
    QCoro::Task<int> update(const Table &table, const typename Table::Companion &value) {
        auto run = updateColumns(table, table.checkedColumns(value, false), QString(), {}, true);
        co_return co_await std::move(run);
    }
    template <class Table>
    QCoro::Task<int> updateWhere(const Table &table, const typename Table::Companion &value, QString where,
                                 SqlArgs args = {}) {
        auto run = updateColumns(table, table.checkedColumns(value, false), std::move(where), std::move(args), false);
        co_return co_await std::move(run);
    }
    // Deletes the row with the value's primary key.
    template <class Table>
    QCoro::Task<int> deleteOne(const Table &table, const typename Table::Companion &value) {
        auto run = deleteByKey(table, value.toColumns());
        co_return co_await std::move(run);
    }
    QCoro::Task<int> deleteWhere(const GeneratedTable &table, QString where = {}, SqlArgs args = {});

    QCoro::Task<void> runBatch(const Batch &batch);
    // Hands the batch's statements over without copying them.
    QCoro::Task<void> runBatch(Batch &&batch);

protected:
    // The executor to run on, once the database is open.
    virtual QCoro::Task<QueryExecutor *> session() = 0;
    // Tables named by a raw write; published with the next commit.
    virtual void noteUpdates(const TableUpdateSet &updates) = 0;

private:
    static QString selectSql(const GeneratedTable &table, const QString &where, const QString &orderBy,
                             qint64 limit);
    QCoro::Task<qint64> insertColumns(const GeneratedTable &table, ColumnValues values, bool upsert);
    QCoro::Task<int> updateColumns(const GeneratedTable &table, ColumnValues values, QString where, SqlArgs args,
                                   bool byKey);
    QCoro::Task<int> deleteByKey(const GeneratedTable &table, ColumnValues values);
};

}  // namespace vantery::local_db
