#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHashFunctions>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "vantery/core/errors/sqlite_exception.h"

namespace vantery::local_db {

// A value bound to a statement or read from a result: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;
using SqlArgs = std::vector<SqlValue>;

// The rows of a SELECT, with the result's column names.
struct SqlResultSet {
    QStringList columns;
    std::vector<std::vector<SqlValue>> rows;
};

// One result row read in place: where the statement runs, straight from it (a text that repeats
// down a column is decoded once per result); elsewhere from a result set. A reader that builds
// its records from these skips the row of values a result set holds.
class SqlCursorRow {
public:
    enum class Kind { null, integer, real, text, blob };
    virtual ~SqlCursorRow() = default;
    virtual int size() const = 0;
    virtual Kind kind(int column) const = 0;
    // Each gives the value when `kind` is its own, else nothing (0, a null text, no bytes).
    virtual qint64 integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual QString text(int column) const = 0;
    virtual QByteArray blob(int column) const = 0;

    SqlValue value(int column) const {
        switch (kind(column)) {
            case Kind::integer:
                return integer(column);
            case Kind::real:
                return real(column);
            case Kind::text:
                return text(column);
            case Kind::blob:
                return blob(column);
            case Kind::null:
                break;
        }
        return nullptr;
    }

    // Appends the cell as bytes that are equal exactly when two cells are, so a reader can tell
    // a row it read before without making its values. Where the statement runs a text is its
    // stored bytes, not decoded.
    virtual void appendKey(int column, QByteArray &out) const {
        const Kind k = kind(column);
        out.append(char('0' + int(k)));
        switch (k) {
            case Kind::integer: {
                const qint64 v = integer(column);
                out.append(reinterpret_cast<const char *>(&v), sizeof v);
                break;
            }
            case Kind::real: {
                const double v = real(column);
                out.append(reinterpret_cast<const char *>(&v), sizeof v);
                break;
            }
            case Kind::text: appendSized(text(column).toUtf8(), out); break;
            case Kind::blob: appendSized(blob(column), out); break;
            case Kind::null: break;
        }
    }

protected:
    static void appendSized(QByteArrayView bytes, QByteArray &out) {
        const qint64 n = bytes.size();
        out.append(reinterpret_cast<const char *>(&n), sizeof n);
        out.append(bytes);
    }
};

// Turns the rows of a SELECT into a reader's own records, on the thread that runs the
// statement (the database worker for the background executor). An exception a reader throws
// fails the select with it.
class SqlRowReader {
public:
    virtual ~SqlRowReader() = default;
    // Once, before the first row (also when there is none).
    virtual void columns(const QStringList &names) = 0;
    virtual void row(const SqlCursorRow &row) = 0;
    // After the last row.
    virtual void finish() {}
};

// One row of a result set as a cursor row.
class SqlCellRow final : public SqlCursorRow {
public:
    explicit SqlCellRow(const std::vector<SqlValue> *cells = nullptr) : cells_(cells) {}
    void setCells(const std::vector<SqlValue> *cells) { cells_ = cells; }

    int size() const override { return int(cells_->size()); }
    Kind kind(int column) const override {
        if (column < 0 || column >= size()) return Kind::null;
        // The alternatives of SqlValue come in the order of Kind.
        return static_cast<Kind>((*cells_)[size_t(column)].index());
    }
    qint64 integer(int column) const override { return at<qint64>(column).value_or(0); }
    double real(int column) const override { return at<double>(column).value_or(0.0); }
    QString text(int column) const override { return at<QString>(column).value_or(QString()); }
    QByteArray blob(int column) const override { return at<QByteArray>(column).value_or(QByteArray()); }

private:
    template <class T>
    std::optional<T> at(int column) const {
        if (column < 0 || column >= size()) return std::nullopt;
        const T *v = std::get_if<T>(&(*cells_)[size_t(column)]);
        return v ? std::optional<T>(*v) : std::nullopt;
    }
    const std::vector<SqlValue> *cells_;
};

// A result set's rows through a reader, as a connection would feed them.
inline void readResultSet(const SqlResultSet &set, SqlRowReader &reader) {
    reader.columns(set.columns);
    SqlCellRow row;
    for (const auto &cells : set.rows) {
        row.setCells(&cells);
        reader.row(row);
    }
    reader.finish();
}

// Several statements run as one unit: each entry runs statement `statementIndex` with `args`.
struct BatchedStatements {
    QStringList statements;
    struct Run {
        int statementIndex = 0;
        SqlArgs args;
    };
    std::vector<Run> runs;
    // Statements that write many rows at once (by index; missing means false). Their texts vary
    // with the row count, so the connection keeps only the last few of them prepared.
    std::vector<bool> bulk;
};

// What a committed write did to a table.
enum class TableUpdateKind { insert, update, remove };

struct TableUpdate {
    QString table;
    TableUpdateKind kind = TableUpdateKind::update;
    friend bool operator==(const TableUpdate &, const TableUpdate &) = default;
};
inline size_t qHash(const TableUpdate &u, size_t seed = 0) {
    return qHashMulti(seed, u.table, static_cast<int>(u.kind));
}
using TableUpdateSet = QSet<TableUpdate>;

// The tables a committed transaction (or a single statement outside one) changed.
using TableUpdateListener = std::function<void(const TableUpdateSet &)>;

class QueryExecutor;

// The object an executor opens for (the database object): it runs its migration the
// first time the executor opens.
class QueryExecutorUser {
public:
    virtual ~QueryExecutorUser() = default;
    // Called once, on first open, with the executor to run the migration on.
    virtual QCoro::Task<void> beforeOpen(QueryExecutor &executor) = 0;
};

class TransactionExecutor;

// Runs statements on one database connection that lives on its own worker thread.
// Every operation completes on the calling (UI) thread; the caller never waits on SQLite.
// Callers hold statement text and arguments in named variables while awaiting.
class QueryExecutor {
public:
    virtual ~QueryExecutor() = default;

    // Opens the database (running `user`'s migration on first open); true when open.
    virtual QCoro::Task<bool> ensureOpen(QueryExecutorUser &user) = 0;

    virtual QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) = 0;
    // The rows of a SELECT through `reader`, on the connection's thread where there is one;
    // the caller reads the reader's records once this completes.
    virtual QCoro::Task<void> runSelectInto(const QString &sql, const SqlArgs &args,
                                            std::shared_ptr<SqlRowReader> reader) {
        auto selecting = runSelect(sql, args);
        const SqlResultSet set = co_await std::move(selecting);
        readResultSet(set, *reader);
    }
    // The row id of the inserted row.
    virtual QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) = 0;
    // The number of changed rows.
    virtual QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) = 0;
    virtual QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) = 0;
    virtual QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) = 0;
    virtual QCoro::Task<void> runBatched(const BatchedStatements &batch) = 0;
    // The same, taking shared ownership instead of a copy (large batches).
    virtual QCoro::Task<void> runBatchedShared(std::shared_ptr<const BatchedStatements> batch) {
        co_await runBatched(*batch);
    }

    // A transaction on this connection: statements run through it until it is committed
    // with send() or rolled back.
    virtual std::shared_ptr<TransactionExecutor> beginTransaction() = 0;
    virtual std::shared_ptr<TransactionExecutor> beginExclusive() = 0;

    virtual QCoro::Task<void> close() = 0;

    // Receives, on the executor's own thread, the tables changed by each committed
    // transaction. Wrapping executors forward it to the executor they wrap.
    virtual void setTableUpdateListener(TableUpdateListener listener) { (void)listener; }
};

class TransactionExecutor : public QueryExecutor {
public:
    // Commits.
    virtual QCoro::Task<void> send() = 0;
    virtual QCoro::Task<void> rollback() = 0;
};

}  // namespace vantery::local_db
