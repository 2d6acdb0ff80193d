#pragma once

#include <chrono>

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/query_executor.h"

#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

namespace vantery::local_db {

class Transaction;
class QueryWatch;

// A write to `table` (of `kind`, or of any kind) makes a trigger write `affects`; their
// watchers must re-run too.
struct UpdateRule {
    QString table;
    std::optional<TableUpdateKind> kind;
    std::vector<TableUpdate> affects;
};

// The base of the three database classes: the schema entities in creation order, schema
// version and hash, the tables kept across a rebuild, the update rules of its triggers, and
// the statements, transactions, batches and watch queries run through its executor.
// Used from the thread that created it; every statement runs on the executor's worker.
class GeneratedDatabase : public QObject, public QueryExecutorUser, public DatabaseSession {
    Q_OBJECT

public:
    explicit GeneratedDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent = nullptr);
    ~GeneratedDatabase() override;

    // Every table, index and trigger, in creation order.
    virtual std::vector<const SchemaEntity *> allSchemaEntities() const = 0;
    // The tables (and full-text tables) among them, in the same order.
    std::vector<const GeneratedTable *> allTables() const;
    virtual int schemaVersion() const { return 1; }
    virtual quint32 schemaHash() const = 0;
    virtual QSet<QString> tablesKeptAcrossRebuild() const = 0;
    virtual std::vector<UpdateRule> updateRules() const { return {}; }
    // An upgrade in place: a file of version `fromVersion` stamped with `fromHash` gets the
    // entities `added` and becomes version `fromVersion + 1`, its rows kept.
    struct SchemaUpgrade {
        int fromVersion;
        quint32 fromHash;
        std::vector<const SchemaEntity *> added;
    };
    // Oldest first; a file no chain of them brings to the current version is rebuilt.
    virtual std::vector<SchemaUpgrade> schemaUpgrades() const { return {}; }

    // The migration run on first open. The default creates the schema in an empty file and
    // stamps version and hash; the schema-hash rebuild replaces it.
    using MigrationStrategy = std::function<QCoro::Task<void>(QueryExecutor &, GeneratedDatabase &)>;
    void setMigrationStrategy(MigrationStrategy strategy) { migration_ = std::move(strategy); }
    QCoro::Task<void> beforeOpen(QueryExecutor &executor) override;
    // Creates every entity in list order, then writes user_version and application_id, in one
    // transaction.
    static QCoro::Task<void> createSchema(QueryExecutor &executor, const GeneratedDatabase &database);
    // The statements that stamp the file with the class's version and hash.
    static QString versionStamp(const GeneratedDatabase &database);

    QCoro::Task<void> ensureOpen();
    QueryExecutor &executor() const { return *executor_; }

    // A transaction that rolls back unless committed.
    std::unique_ptr<Transaction> transaction();

    // A query that runs now and again after every committed transaction that touched one of
    // `readsTables` (after the update rules are applied).
    std::unique_ptr<QueryWatch> watch(QString sql, SqlArgs args, QSet<QString> readsTables);
    // The same, each run read through a new reader from `makeReader` (see SqlRowReader).
    std::unique_ptr<QueryWatch> watchInto(QString sql, SqlArgs args, QSet<QString> readsTables,
                                          std::function<std::shared_ptr<SqlRowReader>()> makeReader);

    // The updates with everything the rules add to them, to a fixed point.
    TableUpdateSet propagate(const TableUpdateSet &updates) const;
    // Publishes committed updates (after the rules) on `tablesUpdated`.
    void publishUpdates(const TableUpdateSet &updates);

Q_SIGNALS:
    void tablesUpdated(const vantery::local_db::TableUpdateSet &updates);

protected:
    QCoro::Task<QueryExecutor *> session() override;
    void noteUpdates(const TableUpdateSet &updates) override { publishUpdates(updates); }

private:
    std::shared_ptr<QueryExecutor> executor_;
    MigrationStrategy migration_;
    mutable std::optional<std::vector<UpdateRule>> rules_;
};

// A transaction (or, nested, a savepoint) on a database. Dropped without commit() it rolls
// back. Not movable: keep it where it was made (a local of the coroutine that uses it).
// It begins at its first statement, once the database is open (as every other call opens
// it first); one never used commits and rolls back nothing.
class Transaction final : public DatabaseSession {
public:
    explicit Transaction(GeneratedDatabase &database, Transaction *parent = nullptr);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction() override;

    QCoro::Task<void> commit();
    QCoro::Task<void> rollback();
    // A savepoint inside this transaction.
    std::unique_ptr<Transaction> nested();

protected:
    QCoro::Task<QueryExecutor *> session() override;
    void noteUpdates(const TableUpdateSet &updates) override { named_.unite(updates); }

private:
    // The database opened and this transaction begun (inside its parent's, when nested).
    QCoro::Task<TransactionExecutor *> begun();

    GeneratedDatabase &database_;
    std::shared_ptr<TransactionExecutor> executor_;  // null until the first statement
    Transaction *parent_;
    TableUpdateSet named_;
    bool ended_ = false;
};

// A savepoint in `outer` when the caller holds a transaction, else a transaction of its own.
inline std::unique_ptr<Transaction> transactionWithin(GeneratedDatabase &database, Transaction *outer) {
    return outer ? outer->nested() : database.transaction();
}

// A watch query: its latest result, and a signal after every run. A run the full disk refused
// runs again every few seconds until one answers.
class QueryWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFullDiskRetry{3000};
    using ReaderFactory = std::function<std::shared_ptr<SqlRowReader>()>;

    QueryWatch(GeneratedDatabase &database, QString sql, SqlArgs args, QSet<QString> readsTables,
               ReaderFactory makeReader = {});
    ~QueryWatch() override;

    bool hasResult() const { return hasResult_; }
    // The rows of the latest run; empty for a watch that reads through readers.
    const SqlResultSet &result() const { return result_; }
    // The reader of the latest run, for a watch made with a reader factory.
    template <class Reader>
    std::shared_ptr<const Reader> readerAs() const {
        return std::static_pointer_cast<const Reader>(reader_);
    }
    // How many times the query ran (tests and diagnostics).
    int runCount() const { return runs_; }
    std::exception_ptr lastError() const { return error_; }

Q_SIGNALS:
    void resultChanged();
    void failed();

private:
    void onTablesUpdated(const TableUpdateSet &updates);
    QCoro::Task<void> refresh();

    GeneratedDatabase &database_;
    QString sql_;
    SqlArgs args_;
    QSet<QString> tables_;
    ReaderFactory makeReader_;
    SqlResultSet result_;
    std::shared_ptr<const SqlRowReader> reader_;
    bool hasResult_ = false;
    bool running_ = false;
    bool dirty_ = false;
    bool retryPending_ = false;
    int runs_ = 0;
    std::exception_ptr error_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Typed reading of a watch over one table's rows.
template <class Table>
std::vector<typename Table::Row> watchedRows(const Table &table, const QueryWatch &watch) {
    return table.mapAll(watch.result());
}

}  // namespace vantery::local_db
