#include "vantery/core/local_db/access/generated_database.h"

#include <QtCore/QTimer>

#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery::local_db {

GeneratedDatabase::GeneratedDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent)
    : QObject(parent), executor_(std::move(executor)) {
    executor_->setTableUpdateListener([this](const TableUpdateSet &updates) { publishUpdates(updates); });
}

GeneratedDatabase::~GeneratedDatabase() { executor_->setTableUpdateListener({}); }

std::vector<const GeneratedTable *> GeneratedDatabase::allTables() const {
    std::vector<const GeneratedTable *> out;
    for (const SchemaEntity *e : allSchemaEntities()) {
        if (e->entityKind() == EntityKind::table || e->entityKind() == EntityKind::virtualTable) {
            out.push_back(static_cast<const GeneratedTable *>(e));
        }
    }
    return out;
}

QString GeneratedDatabase::versionStamp(const GeneratedDatabase &database) {
    return QStringLiteral("PRAGMA user_version = %1; PRAGMA application_id = %2")
        .arg(database.schemaVersion())
        .arg(qint32(database.schemaHash()));
}

QCoro::Task<void> GeneratedDatabase::createSchema(QueryExecutor &executor, const GeneratedDatabase &database) {
    auto tx = executor.beginTransaction();
    // await-safe: the loop holds a copy of the list; its entities are `database`'s, which every caller awaits
    for (const SchemaEntity *entity : database.allSchemaEntities()) {
        const QString sql = entity->createStatement();
        auto run = tx->runCustom(sql, {});
        co_await std::move(run);
    }
    const QString stamp = versionStamp(database);
    auto stamping = tx->runCustom(stamp, {});
    co_await std::move(stamping);
    auto commit = tx->send();
    co_await std::move(commit);
}

// await-safe: the open that runs it holds the database (the open of a tracked database locks it; any other
// caller of ensureOpen() holds it while it waits)
QCoro::Task<void> GeneratedDatabase::beforeOpen(QueryExecutor &executor) {
    if (migration_) {
        auto run = migration_(executor, *this);
        co_await std::move(run);
        co_return;
    }
    const QString probe = QStringLiteral("SELECT count(*) FROM sqlite_master");
    auto counting = executor.runSelect(probe, {});
    const SqlResultSet objects = co_await std::move(counting);
    if (std::get<qint64>(objects.rows.at(0).at(0)) == 0) {
        auto creating = createSchema(executor, *this);
        co_await std::move(creating);
        co_return;
    }
    const QString readHash = QStringLiteral("PRAGMA application_id");
    auto reading = executor.runSelect(readHash, {});
    const SqlResultSet stored = co_await std::move(reading);
    if (quint32(std::get<qint64>(stored.rows.at(0).at(0))) != schemaHash()) {
        // The rebuild for a changed schema belongs to the migration strategy set by the store.
        logSafe(QStringLiteral("local data: schema hash differs and no migration is set"));
    }
}

QCoro::Task<void> GeneratedDatabase::ensureOpen() {
    auto opening = executor_->ensureOpen(*this);
    co_await std::move(opening);
}

// await-safe: only this database's own statements call it, awaited at once while their callers hold the database
QCoro::Task<QueryExecutor *> GeneratedDatabase::session() {
    auto opening = executor_->ensureOpen(*this);
    co_await std::move(opening);
    co_return executor_.get();
}

std::unique_ptr<Transaction> GeneratedDatabase::transaction() { return std::make_unique<Transaction>(*this); }

std::unique_ptr<QueryWatch> GeneratedDatabase::watch(QString sql, SqlArgs args, QSet<QString> readsTables) {
    return std::make_unique<QueryWatch>(*this, std::move(sql), std::move(args), std::move(readsTables));
}

std::unique_ptr<QueryWatch> GeneratedDatabase::watchInto(QString sql, SqlArgs args, QSet<QString> readsTables,
                                                     std::function<std::shared_ptr<SqlRowReader>()> makeReader) {
    return std::make_unique<QueryWatch>(*this, std::move(sql), std::move(args), std::move(readsTables),
                                        std::move(makeReader));
}

TableUpdateSet GeneratedDatabase::propagate(const TableUpdateSet &updates) const {
    if (!rules_) {
        rules_ = updateRules();
    }
    TableUpdateSet out = updates;
    QList<TableUpdate> work(updates.begin(), updates.end());
    while (!work.isEmpty()) {
        const TableUpdate u = work.takeLast();
        for (const UpdateRule &rule : *rules_) {
            if (rule.table != u.table || (rule.kind && *rule.kind != u.kind)) {
                continue;
            }
            for (const TableUpdate &next : rule.affects) {
                if (!out.contains(next)) {
                    out.insert(next);
                    work.append(next);
                }
            }
        }
    }
    return out;
}

void GeneratedDatabase::publishUpdates(const TableUpdateSet &updates) {
    if (updates.isEmpty()) {
        return;
    }
    Q_EMIT tablesUpdated(propagate(updates));
}

Transaction::Transaction(GeneratedDatabase &database, Transaction *parent) : database_(database), parent_(parent) {}

// Dropping the executor of an unfinished transaction rolls it back on the worker.
Transaction::~Transaction() = default;

// await-safe: the frame that made the transaction owns it, awaits its statements at once and holds its database
QCoro::Task<TransactionExecutor *> Transaction::begun() {
    if (parent_) {
        auto beginning = parent_->begun();
        TransactionExecutor *outer = co_await std::move(beginning);
        if (!executor_) {
            executor_ = outer->beginTransaction();
        }
    } else {
        auto opening = database_.ensureOpen();
        co_await std::move(opening);
        if (!executor_) {
            executor_ = database_.executor().beginTransaction();
        }
    }
    co_return executor_.get();
}

QCoro::Task<QueryExecutor *> Transaction::session() {
    if (ended_) {
        throw SqliteException(21, QStringLiteral("the transaction has already ended"));
    }
    auto beginning = begun();
    co_return co_await std::move(beginning);
}

// await-safe: the frame that made the transaction owns it, awaits its commit at once and holds its database
QCoro::Task<void> Transaction::commit() {
    if (ended_) {
        throw SqliteException(21, QStringLiteral("the transaction has already ended"));
    }
    ended_ = true;
    if (executor_) {
        auto sending = executor_->send();
        co_await std::move(sending);
    }
    if (parent_) {
        parent_->named_.unite(named_);
    } else {
        database_.publishUpdates(named_);
    }
}

QCoro::Task<void> Transaction::rollback() {
    if (ended_) {
        co_return;
    }
    ended_ = true;
    if (executor_) {
        auto undoing = executor_->rollback();
        co_await std::move(undoing);
    }
}

std::unique_ptr<Transaction> Transaction::nested() { return std::make_unique<Transaction>(database_, this); }

namespace {
bool refusedForRoom(const std::exception_ptr &error) {
    constexpr int kSqliteFull = 13;  // SQLITE_FULL: the disk or the user's quota is full
    try {
        std::rethrow_exception(error);
    } catch (const SqliteException &e) {
        return e.primaryCode() == kSqliteFull;
    } catch (...) {
        return false;
    }
}
}  // namespace

QueryWatch::QueryWatch(GeneratedDatabase &database, QString sql, SqlArgs args, QSet<QString> readsTables,
                       ReaderFactory makeReader)
    : database_(database),
      sql_(std::move(sql)),
      args_(std::move(args)),
      tables_(std::move(readsTables)),
      makeReader_(std::move(makeReader)) {
    connect(&database_, &GeneratedDatabase::tablesUpdated, this, &QueryWatch::onTablesUpdated);
    refresh();
}

QueryWatch::~QueryWatch() { *alive_ = false; }

void QueryWatch::onTablesUpdated(const TableUpdateSet &updates) {
    for (const TableUpdate &u : updates) {
        if (tables_.contains(u.table)) {
            refresh();
            return;
        }
    }
}

// await-safe: alive_ is looked at after each wait (and after each signal) before a member is
QCoro::Task<void> QueryWatch::refresh() {
    if (running_) {
        dirty_ = true;  // one more run once the current one is done
        co_return;
    }
    running_ = true;
    auto alive = alive_;
    do {
        dirty_ = false;
        std::exception_ptr error;
        SqlResultSet result;
        std::shared_ptr<SqlRowReader> reader = makeReader_ ? makeReader_() : nullptr;
        try {
            if (reader) {
                auto run = database_.customSelectInto(sql_, args_, reader);
                co_await std::move(run);
            } else {
                auto run = database_.customSelect(sql_, args_);
                result = co_await std::move(run);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!*alive) {
            co_return;
        }
        ++runs_;
        if (error) {
            error_ = error;
            Q_EMIT failed();
            // Nothing else may ever run it again: the tables it reads may see no write until the
            // screen that waits for it answers. A full disk is waited out instead.
            if (*alive && refusedForRoom(error) && !retryPending_) {
                retryPending_ = true;
                QTimer::singleShot(kFullDiskRetry, this, [this] {
                    retryPending_ = false;
                    auto running = refresh();
                    Q_UNUSED(running);
                });
            }
        } else {
            error_ = nullptr;
            result_ = std::move(result);
            reader_ = std::move(reader);
            hasResult_ = true;
            Q_EMIT resultChanged();
        }
        if (!*alive) {
            co_return;
        }
    } while (dirty_);
    running_ = false;
}

}  // namespace vantery::local_db
